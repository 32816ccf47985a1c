// "UPDATE SOFTWARE" on the main window: the installation's update settings reach the component, the program
// file is copied into Backups before the check, while a check runs no second one starts and the window does not
// close, and while the download runs no other window of the tool takes input.
#include "AppUpdate.h"
#include "AppUpdateDownload.h"
#include "AppUpdateNotify.h"
#include "Hoofdscherm.h"
#include "HttpClient.h"
#include "HttpTestServer.h"
#include "SettingsStore.h"
#include "Shell.h"
#include "WindowTestSupport.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

class UpdateButtonTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        // Either call fails the test: no test of this class expects a page to be opened or the
        // application to end, not even the one that starts a download, since it cancels it.
        TShell::setOpenRecorder([](const QString &url) { ADD_FAILURE() << "opened " << url.toStdString(); });
        TShell::setEndRecorder([] { ADD_FAILURE() << "end requested"; });
        server.addFile(QStringLiteral("ridurezizu/MolvarSQL/Updates.txt"), "[MolvarSQL]\r\nVersion=9.0.1.20\r\n");
        manifestUrl = server.url(QStringLiteral("ridurezizu/MolvarSQL/Updates.txt"));
        writeFile(QStringLiteral("MolvarSQL"), "the running program");
        // Makes the small file above the program, so that the copy in Backups is taken from it and
        // can be recognised by its words.
        TSystem::setProgramFile(programFolder() + QStringLiteral("MolvarSQL"));
    }
    void TearDown() override
    {
        // The recorders are set through static calls and would outlive this test object, so they
        // are taken away here.
        TShell::clearRecorders();
        WindowTest::TearDown();
    }

    // The folder must exist already, as opening a file does not create one; existing content is
    // replaced. A failed ASSERT leaves only this helper: the test is marked as failed but runs on.
    void writeFile(const QString &relative, const QByteArray &content)
    {
        QFile file(programFolder() + relative);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A missing file and an empty one both give an empty array, so compare with content that is
    // not empty, or ask for the file's existence separately.
    QByteArray readFile(const QString &relative) const
    {
        QFile file(programFolder() + relative);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The URL goes into the XML unescaped and must therefore hold neither & nor <: "?rate=12"
    // fits, a second parameter joined with & would not. Call this before shownWindow.
    void writeSettings(const QString &updateFileURL)
    {
        writeFile(QStringLiteral("MolvarSQLServer.xml"),
                  "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n  <Hoofdscherm>\r\n"
                  "    <AppUpdate1_UpdateFileURL>"
                      + updateFileURL.toUtf8()
                      + "</AppUpdate1_UpdateFileURL>\r\n"
                        "    <AppUpdate1_UpdatePageURL>https://www.molvar.invalid/</AppUpdate1_UpdatePageURL>\r\n"
                        "  </Hoofdscherm>\r\n</Configuration>\r\n");
    }
    // The version is set by hand after the window is shown, so that the outcome of a check depends
    // on the manifest alone. The caller owns the window, and it goes at the end of the caller's
    // scope.
    std::unique_ptr<THoofdscherm> shownWindow()
    {
        auto window = createWindow();
        showWindow(*window);
        window->AppUpdate1->setVersion(QStringLiteral("9.0.1.20"));
        return window;
    }

    HttpTestServer server;
    QString manifestUrl;
};

TEST_F(UpdateButtonTest, SettingsReachTheComponentAndTheProgramIsBackedUpBeforeTheCheck)
{
    writeSettings(manifestUrl);
    ASSERT_TRUE(QDir(programFolder()).mkdir(QStringLiteral("Backups")));
    // An older file under the same name shows that the backup is replaced: a copy that refuses an
    // existing target would leave these words behind.
    writeFile(QStringLiteral("Backups/MolvarSQL"), "an older backup");
    auto window = shownWindow();
    EXPECT_EQ(window->AppUpdate1->UpdateFileURL(), manifestUrl);
    EXPECT_EQ(window->AppUpdate1->UpdatePageURL(), QStringLiteral("https://www.molvar.invalid/"));
    // writeSettings writes no proxy elements, so these are the values that the component has
    // without any.
    EXPECT_EQ(window->AppUpdate1->ProxyAddress(), QString());
    EXPECT_EQ(window->AppUpdate1->ProxyPort(), QStringLiteral("80"));

    // Queued before the click, because the dialog comes up and is answered inside click().
    m_dialogs->answer(TMsgDlgBtn::OK);
    window->Button2->click();
    EXPECT_EQ(readFile(QStringLiteral("Backups/MolvarSQL")), QByteArray("the running program"));
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_EQ(m_dialogs->requests().last().text, QStringLiteral("Er is geen nieuwe versie beschikbaar."));
    // Only the manifest is fetched: with equal versions there is nothing further to ask for.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(QFile::exists(programFolder() + QStringLiteral("Backups/MolvarSQL.kopie")));
}

// The packager's key reaches the component when the settings file's element is empty, as a build without a key
// wrote it; a key in the element wins.
TEST_F(UpdateButtonTest, AnEmptyKeyElementMeansThePackagersKey)
{
    const QString packager = QStringLiteral("cGFja2FnZXIta2V5LWZvci10aGUtdGVzdHMtLS0tLS0=");
    TUpdateSettings::setPackagerPublicKey(packager);
    // The key is set through a static call and would reach the tests that follow; the guard undoes
    // it on every way out, a failed assertion included.
    const auto restore = qScopeGuard([] { TUpdateSettings::setPackagerPublicKey(QString()); });
    // The three cases are an empty element, no element at all and an element with a key of its
    // own. The first two must give the same result.
    for (const QByteArray &element : {QByteArray("<AppUpdate1_UpdatePublicKey/>"), QByteArray(),
                                      QByteArray("<AppUpdate1_UpdatePublicKey>eigen</AppUpdate1_UpdatePublicKey>")}) {
        SCOPED_TRACE(element.toStdString());
        writeFile(QStringLiteral("MolvarSQLServer.xml"),
                  "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n  <Hoofdscherm>\r\n    "
                      + element + "\r\n  </Hoofdscherm>\r\n</Configuration>\r\n");
        // Made anew in each pass, after the file has been rewritten; the window of the previous
        // pass is gone by then.
        auto window = shownWindow();
        EXPECT_EQ(window->AppUpdate1->UpdatePublicKey(),
                  element.contains("eigen") ? QStringLiteral("eigen") : packager);
    }
}

TEST_F(UpdateButtonTest, WithoutBackupsTheCheckRunsAllTheSame)
{
    writeSettings(manifestUrl);
    auto window = shownWindow();
    // Removed only once the window stands, directly before the click, so that nothing done while
    // making the window can bring the folder back unnoticed.
    ASSERT_TRUE(QDir(programFolder() + QStringLiteral("Backups")).removeRecursively());
    m_dialogs->answer(TMsgDlgBtn::OK);
    window->Button2->click();
    EXPECT_FALSE(QFileInfo::exists(programFolder() + QStringLiteral("Backups")));
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_EQ(m_dialogs->requests().last().text, QStringLiteral("Er is geen nieuwe versie beschikbaar."));
}

TEST_F(UpdateButtonTest, WhileACheckRunsNoSecondOneStartsAndTheWindowStaysOpen)
{
    // The manifest trickles in for about two seconds.
    writeSettings(manifestUrl + QStringLiteral("?rate=12"));
    auto window = shownWindow();
    bool checkedWhileRunning = false;
    // Started before the click and fired by the event loop that runs during the check; 700 ms
    // falls well within the time the manifest takes.
    QTimer::singleShot(700, [&] {
        checkedWhileRunning = true;
        EXPECT_TRUE(window->AppUpdate1->Running());
        EXPECT_FALSE(window->Button2->isEnabled());
        // A direct call passes by the disabled button, so the component or the window itself has
        // to turn it down. The single request and single dialog counted below show that it did.
        window->Button2Click(); // even when reached another way
        window->close();
        EXPECT_TRUE(window->isVisible());
    });
    m_dialogs->answer(TMsgDlgBtn::OK);
    window->Button2->click();
    // Without this the test would also pass if the timer had never fired and none of the checks in
    // it had been made.
    EXPECT_TRUE(checkedWhileRunning);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_TRUE(window->Button2->isEnabled());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(UpdateButtonTest, AFailureOfTheCheckEndsInTheApplicationErrorBox)
{
    // A scheme that the check refuses by throwing. The click must not let that error out, and it
    // must enable the button again on this path too.
    writeSettings(QStringLiteral("ftp://127.0.0.1/Updates.txt"));
    auto window = shownWindow();
    m_dialogs->answer(TMsgDlgBtn::OK);
    window->Button2->click();
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_EQ(m_dialogs->requests().last().kind, TDialogRequest::Kind::ApplicationError);
    EXPECT_TRUE(window->Button2->isEnabled());
}

TEST_F(UpdateButtonTest, DuringAStalledDownloadTheMainWindowTakesNoInput)
{
    const QByteArray content(300 * 1024, 'm');
    server.addFile(QStringLiteral("ridurezizu/MolvarSQL/MolvarSQL"), content);
    // Replaces the manifest from SetUp. The hash is that of the whole content, so the listing is a
    // valid one, although the download is cancelled long before its end.
    server.addFile(QStringLiteral("ridurezizu/MolvarSQL/Updates.txt"),
                   "[MolvarSQL]\r\nVersion=9.0.1.21\r\nDownloadFileURL="
                       + server.url(QStringLiteral("@stall=1000/ridurezizu/MolvarSQL/MolvarSQL")).toUtf8()
                       + "\r\nSHA1Hash=" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex().toUpper()
                       + "\r\n");
    writeSettings(manifestUrl);
    auto window = shownWindow();

    // The notice: download. Then, while the server sends nothing more, every button of the main window is clicked.
    QTimer poll;
    // The poll plays the user, since Button2->click() below does not return until the windows are
    // closed. It works in two steps, first the notification window and then the download window,
    // and the flags let each step happen once.
    poll.setInterval(20);
    int clicked = 0;
    bool downloadClicked = false;
    bool tried = false;
    QStringList windowsDuring;
    QString modalDuring;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!downloadClicked && AppUpdateNotifyBox && AppUpdateNotifyBox->isVisible()) {
            // Clicked once this poll has returned, so that the poll goes on during the download.
            downloadClicked = true;
            // With the window as context the queued click is dropped if the window is destroyed
            // first.
            QTimer::singleShot(0, AppUpdateNotifyBox,
                               [] { QTest::mouseClick(AppUpdateNotifyBox->DownloadButton, Qt::LeftButton); });
            return;
        }
        // Waits until as many bytes have come in as the number in "@stall=1000", so that the
        // download is really under way and not just beginning.
        if (tried || !AppUpdateDownloadBox || !AppUpdateDownloadBox->isVisible()
            || AppUpdateDownloadBox->HttpCli1->RcvdCount() < 1000)
            return;
        // Set, and the poll stopped, before the clicks: qWait below runs the event loop, and a
        // further timeout would otherwise enter this step a second time.
        tried = true;
        poll.stop();
        // As the window system delivers a click: to the main window, at the button's place.
        for (QPushButton *button : window->findChildren<QPushButton *>()) {
            if (button->isVisible() && button->isEnabled()) {
                // A click on the QWindow takes the route on which Qt holds back input for a window
                // blocked by a modal one. A click sent to the button widget itself would reach it
                // regardless and prove nothing.
                QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                                  button->mapTo(window.get(), button->rect().center()));
                ++clicked;
            }
        }
        // Gives a click that did get through the time to open its window before the open windows
        // are listed.
        QTest::qWait(200);
        if (QWidget *modal = QApplication::activeModalWidget())
            modalDuring = modal->objectName();
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible())
                windowsDuring << w->objectName();
        }
        // The download window itself still takes input: cancelling ends the download.
        QTest::mouseClick(AppUpdateDownloadBox->CancelButton, Qt::LeftButton);
    });
    poll.start();
    // Answers are used in the order in which they are queued: Yes to the question whether to
    // cancel, then OK to the message that it was cancelled.
    m_dialogs->answer(TMsgDlgBtn::Yes);
    m_dialogs->answer(TMsgDlgBtn::OK);
    window->Button2->click();

    EXPECT_TRUE(tried);
    // Makes sure that there were buttons to hold back; with none clicked, the checks on the
    // windows below would say nothing.
    EXPECT_GE(clicked, 3);
    EXPECT_EQ(modalDuring, QStringLiteral("AppUpdateDownloadBox"));
    // Only the main window and the download window were open: no second modal window.
    windowsDuring.sort();
    // Sorted, because topLevelWidgets promises no order.
    EXPECT_EQ(windowsDuring, (QStringList {QStringLiteral("AppUpdateDownloadBox"), QStringLiteral("Hoofdscherm")}));
    // The only dialogs were the download's own: the cancel question and its outcome.
    ASSERT_EQ(m_dialogs->requests().size(), 2);
    EXPECT_EQ(m_dialogs->requests().at(0).text, QStringLiteral("Deze software update afbreken?"));
    EXPECT_EQ(m_dialogs->requests().at(1).text, QStringLiteral("De software update werd afgebroken."));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Button2->isEnabled());
}

} // namespace
