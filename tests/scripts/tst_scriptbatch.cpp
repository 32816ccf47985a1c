// The script manager's download batch against a real FTP server: five turns at most, always from the top of the
// list, the question about an existing local file, and failures that end the batch without a partial file.
#include "ScriptManagerTestSupport.h"

namespace {

// The manager's dialog text is compared with this literally, so the two must change together.
const QString kQuestion = QStringLiteral("Zavik Molvar SQL script bestaat al, toch downloaden?");

} // namespace

// Each turn fetches the top entry and rebuilds the remote list without the scripts already held
// locally, so the next script moves up. Seven scripts minus five turns leaves 4-2-6 and 4-2-7, and
// the fifth turn closes the connection.
TEST_F(ScriptManagerTest, SevenScriptsFetchFiveFromTheTopThenLogOut)
{
    startServer();
    const auto scripts = putScripts({1, 2, 3, 4, 5, 6, 7});
    openManager();
    login();
    // The selected entry plays no part: the batch starts at the top.
    manager->SQLBestandenFTP->setCurrentRow(2);
    // The control states are checked before the click because click() on a disabled Qt button does
    // nothing.
    EXPECT_STATES_WITHIN("0101", 1500);
    manager->OphalenBestand->click();

    // The click returns only when the whole batch is over, so the results can be checked straight
    // away.
    EXPECT_FALSE(manager->FTP->Connected());
    EXPECT_EQ(localList(), QStringList({"4-2-1.sql", "4-2-2.sql", "4-2-3.sql", "4-2-4.sql", "4-2-5.sql"}));
    // The folder on disk is compared with the list widget, so a stray file the widget doesn't show
    // would fail here.
    EXPECT_EQ(entries(scriptFolder()), localList()); // nothing else was written
    for (const QString &name : localList())
        EXPECT_EQ(readFile(scriptFolder() + QLatin1Char('/') + name), scripts[name]) << name.toStdString();
    EXPECT_EQ(manager->OverzichtBestanden->currentRow(), 0);
    EXPECT_EQ(remote(), QStringList({"4-2-6.sql", "4-2-7.sql"})); // the list keeps its last contents
    // All five turns share the connection made by the login.
    EXPECT_EQ(manager->FTP->ConnectionsOpened(), 1);
    for (QWidget *control :
         std::initializer_list<QWidget *> {manager->SQLBestandenFTP, manager->OphalenBestand, manager->DriveComboBox1,
                                           manager->OverzichtBestanden, manager->SQLBestandenLokaal})
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_STATES_WITHIN("1010", 1500);

    // A fresh listing gives the same two names, because the five fetched files are now in the
    // local folder.
    login();
    EXPECT_EQ(remote(), QStringList({"4-2-6.sql", "4-2-7.sql"}));
}

// With three scripts the list runs empty before the fifth turn, so the batch ends without logging
// out. Both transfer modes must give the same files and the same end state.
TEST_F(ScriptManagerTest, FewerThanFiveFetchAllAndStayLoggedInActiveAndPassive)
{
    startServer();
    const auto scripts = putScripts({1, 2, 3}, 300000);
    openManager();
    for (const bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        // The previous pass left all three scripts here. Unless they are removed before the login,
        // its listing would offer nothing to fetch.
        for (const QString &name : entries(scriptFolder()))
            QFile::remove(scriptFolder() + QLatin1Char('/') + name);
        manager->OverzichtBestanden->Update();
        // The mode is set before the login, so the first listing uses it as well as the transfers.
        manager->Passive->setChecked(passive);
        login();
        EXPECT_STATES_WITHIN("0101", 1500);
        manager->OphalenBestand->click();
        EXPECT_TRUE(manager->FTP->Connected());
        EXPECT_EQ(remote(), QStringList());
        EXPECT_EQ(localList(), QStringList({"4-2-1.sql", "4-2-2.sql", "4-2-3.sql"}));
        for (const QString &name : localList())
            EXPECT_EQ(readFile(scriptFolder() + QLatin1Char('/') + name), scripts[name]) << name.toStdString();
        EXPECT_EQ(manager->StatusText(), QStringLiteral("FTP->Directory opgehaald"));
        EXPECT_STATES_WITHIN("0011", 1500); // nothing selected remotely
        // The batch leaves the connection open here, so the next pass needs this to start from a
        // logged-out window.
        manager->VerbrekenClick();
    }
}

// The boundary case: the fifth turn empties the list and also reaches the limit, and the limit
// decides, so the connection closes, unlike with three scripts.
TEST_F(ScriptManagerTest, FiveScriptsFetchAllAndLogOut)
{
    startServer();
    putScripts({1, 2, 3, 4, 5});
    openManager();
    login();
    EXPECT_STATES_WITHIN("0101", 1500);
    manager->OphalenBestand->click();
    EXPECT_FALSE(manager->FTP->Connected());
    EXPECT_EQ(localList().size(), 5);
    EXPECT_EQ(remote(), QStringList());
}

TEST_F(ScriptManagerTest, ADoubleClickOnTheRemoteListRunsTheSameBatch)
{
    startServer();
    putScripts({1, 2});
    openManager();
    login();
    // Qt item views receive mouse events on their viewport, not on the widget itself. The point
    // lies near the top left corner, where the first row is.
    QTest::mouseDClick(manager->SQLBestandenFTP->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(localList(), QStringList({"4-2-1.sql", "4-2-2.sql"}));
    EXPECT_EQ(remote(), QStringList());
    EXPECT_TRUE(manager->FTP->Connected());

    // On an empty list, without a connection, it changes nothing but the selection of the first local file.
    manager->VerbrekenClick();
    // With no current row beforehand, finding row 0 afterwards shows that the double click set it.
    manager->OverzichtBestanden->setCurrentRow(-1);
    QTest::mouseDClick(manager->SQLBestandenFTP->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(localList(), QStringList({"4-2-1.sql", "4-2-2.sql"}));
    EXPECT_EQ(manager->OverzichtBestanden->currentRow(), 0);
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

// A listing leaves out scripts that exist locally, so the question arises only when the file
// appears after the listing. Each pass lists against one folder and then switches to another that
// holds the file.
TEST_F(ScriptManagerTest, AnExistingLocalFileIsResumedOnYesAndLeftOnNo)
{
    startServer();
    const auto scripts = putScripts({1, 2, 3}, 200000);
    openManager();
    const QString other = programFolder() + QStringLiteral("Scripts");
    const QString part = other + QStringLiteral("/4-2-1.sql");
    // Writes only the first 50000 bytes, so a completed file and an untouched one can be told
    // apart. A failing ASSERT in here leaves the lambda, not the test.
    auto putPart = [&] {
        QFile file(part);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(scripts[QStringLiteral("4-2-1.sql")].left(50000));
    };

    struct Case
    {
        const char *label;
        TMsgDlgBtn answer;
        QByteArray expected; // the local file afterwards
        // The partial file counts too: a list of just 4-2-1.sql means that no other script was
        // fetched.
        QStringList fetched; // local list afterwards
    };
    const Case cases[] = {
        {"Yes resumes and ends the batch", TMsgDlgBtn::Yes, scripts[QStringLiteral("4-2-1.sql")], {"4-2-1.sql"}},
        {"No fetches nothing and ends the batch",
         TMsgDlgBtn::No,
         scripts[QStringLiteral("4-2-1.sql")].left(50000),
         {"4-2-1.sql"}},
        // Closed without an answer: nothing for this entry, and the batch goes on with the rest.
        {"no answer goes on",
         TMsgDlgBtn::None,
         scripts[QStringLiteral("4-2-1.sql")].left(50000),
         {"4-2-1.sql", "4-2-2.sql", "4-2-3.sql"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        for (const QString &name : entries(other))
            QFile::remove(other + QLatin1Char('/') + name);
        manager->SQLBestandenLokaal->setDirectory(scriptFolder());
        login(); // listed against the script folder, which does not hold the file
        manager->SQLBestandenLokaal->setDirectory(other);
        putPart();
        // Old requests are dropped so that the count below covers this pass alone, and the answer
        // is queued first because the dialog comes up during the click.
        m_dialogs->clear();
        m_dialogs->answer(c.answer);
        EXPECT_STATES_WITHIN("0101", 1500);
        manager->OphalenBestand->click();
        ASSERT_EQ(m_dialogs->requests().size(), 1);
        EXPECT_EQ(m_dialogs->requests()[0].text, kQuestion);
        EXPECT_EQ(m_dialogs->requests()[0].type, TMsgDlgType::Confirmation);
        EXPECT_EQ(m_dialogs->requests()[0].buttons, TMsgDlgButtons(TMsgDlgBtn::Yes | TMsgDlgBtn::No));
        EXPECT_EQ(readFile(part), c.expected);
        EXPECT_EQ(localList(), c.fetched);
        EXPECT_EQ(entries(other), c.fetched);
        EXPECT_TRUE(manager->FTP->Connected());
        manager->VerbrekenClick();
    }
}

// The refused script is at the top, and the other two could be fetched. That they stay on the
// remote list shows that a failure ends the batch instead of skipping to the next entry.
TEST_F(ScriptManagerTest, ARefusedTransferEndsTheBatchWithItsMessageAndNoFile)
{
    FtpServer::Options options;
    options.refuse = QStringList {QStringLiteral("4-2-1.sql")};
    startServer(options);
    putScripts({1, 2, 3});
    openManager();
    login();
    EXPECT_STATES_WITHIN("0101", 1500);
    // Cleared after the login, so the texts found below come from the batch.
    statusTexts.clear();
    manager->OphalenBestand->click();
    EXPECT_TRUE(statusTexts.contains(QStringLiteral("Permission denied."))) << statusTexts.join(" | ").toStdString();
    // The listing of the same turn replaces the status text; the failure stays in the main window's log.
    EXPECT_EQ(manager->StatusText(), QStringLiteral("FTP->Directory opgehaald"));
    EXPECT_TRUE(main->Logboek->toPlainText().contains(
        QStringLiteral("Script 4-2-1.sql kon niet opgehaald worden: Permission denied.")))
        << main->Logboek->toPlainText().toStdString();
    EXPECT_EQ(entries(scriptFolder()), QStringList());
    EXPECT_EQ(remote(), QStringList({"4-2-1.sql", "4-2-2.sql", "4-2-3.sql"})); // rebuilt, nothing fetched
    EXPECT_TRUE(manager->StopOphalen);
    EXPECT_TRUE(manager->FTP->Connected());
}

// The first turn completes and the second loses its connection, so one whole file must survive
// while the broken one is removed.
TEST_F(ScriptManagerTest, ADroppedConnectionMidTransferEndsTheBatchAndLeavesNoPartialFile)
{
    FtpServer::Options options;
    options.dropOn = QStringList {QStringLiteral("4-2-2.sql")};
    startServer(options);
    const auto scripts = putScripts({1, 2, 3}, 1 << 20);
    openManager();
    login();
    EXPECT_STATES_WITHIN("0101", 1500);
    statusTexts.clear();
    manager->OphalenBestand->click();
    EXPECT_FALSE(manager->FTP->Connected());
    EXPECT_TRUE(statusTexts.contains(QStringLiteral("FTP->Verbinding verbroken")));
    // A leftover part of 4-2-2.sql would count as a local script, and the login below would no
    // longer offer it.
    EXPECT_EQ(entries(scriptFolder()), QStringList({"4-2-1.sql"}));
    EXPECT_EQ(localList(), QStringList({"4-2-1.sql"}));
    EXPECT_EQ(readFile(scriptFolder() + QStringLiteral("/4-2-1.sql")), scripts[QStringLiteral("4-2-1.sql")]);
    EXPECT_STATES_WITHIN("1000", 1500);

    // The tool keeps running: a new login offers the script that did not arrive.
    login();
    EXPECT_EQ(remote(), QStringList({"4-2-2.sql", "4-2-3.sql"}));
}

TEST_F(ScriptManagerTest, WithoutTheScriptFolderTheWindowOpensAndFetchesNothing)
{
    startServer();
    putScripts({1});
    // The main window is opened separately so that the folder can be removed before the manager
    // looks for it.
    openMain();
    ASSERT_TRUE(QDir(scriptFolder()).removeRecursively());
    openManager();
    EXPECT_TRUE(manager->StatusText().startsWith(QStringLiteral("Ongeldige map")))
        << manager->StatusText().toStdString();
    EXPECT_TRUE(manager->SQLBestandenLokaal->Directory().isEmpty());
    login();
    EXPECT_EQ(remote(), QStringList({"4-2-1.sql"}));
    statusTexts.clear();
    // The handler is called directly, so the check for a local folder is reached whatever the
    // state of the button.
    manager->OphalenBestandClick();
    EXPECT_TRUE(statusTexts.contains(QStringLiteral("Er is geen lokale map gekozen")));
    // A bare file name resolves against the working directory, where a fetch without a folder
    // could end up.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("4-2-1.sql"))); // nothing in the working directory
    EXPECT_FALSE(QFileInfo::exists(programFolder() + QStringLiteral("4-2-1.sql")));
}
