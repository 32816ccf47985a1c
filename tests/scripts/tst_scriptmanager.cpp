// The script manager window: its controls, login and log out, the listing against a real FTP server, the button
// states, the main window's button that opens it, and the script server settings dialog.
#include "ScriptManagerTestSupport.h"

#include "FTPInstellingen.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStorageInfo>
#include <QStyle>
#include <QTimer>

namespace {

// Drops every "&" from a caption, so the comparisons below hold wherever a button or label puts
// its keyboard mnemonic.
QString plain(const QString &caption)
{
    return QString(caption).remove(QLatin1Char('&'));
}

// Builds one line in the style of a Unix directory listing with fixed rights, size and date. The
// name is appended as it stands, so separators, control characters or an empty name reach the
// window's parser unchanged.
QString listingLine(const QString &name)
{
    return QStringLiteral("-rw-r--r--   1 ftp      ftp          1204 Mar 01 10:00 ") + name;
}

} // namespace

TEST_F(ScriptManagerTest, OpensWithItsControlsInTheirStartStates)
{
    openMain();
    ASSERT_TRUE(QDir().mkpath(scriptFolder()));
    // Three names differ only in the case of their extension, and notes.txt is the one the mask
    // has to leave out. Each temporary QFile closes at the end of its statement, leaving an empty
    // file.
    for (const char *name : {"4-2-8.sql", "4-2-9.SQL", "notes.txt", "4-3-0.Sql"})
        QFile(scriptFolder() + QLatin1Char('/') + QLatin1String(name)).open(QIODevice::WriteOnly);
    openManager();
    TFMolvarFTP &w = *manager;

    EXPECT_EQ(w.objectName(), QStringLiteral("FMolvarFTP"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Zavik Molvar SQL script beheerder"));
    struct Button
    {
        QAbstractButton *button;
        const char *name;
        const char *caption;
        const char *hint;
        bool enabled;
    };
    // The four switching buttons stand here in the order of the digits in the state strings: log
    // in, fetch, run, log out. The start state of this table is therefore "1000"; the close button
    // is not part of those strings.
    const Button buttons[] = {
        {w.Verbinden, "Verbinden", "Inloggen", "Inloggen in de Zavik Molvar script server", true},
        {w.OphalenBestand, "OphalenBestand", "Ophalen", "Ophalen scriptbestand", false},
        {w.ScriptUitvoeren, "ScriptUitvoeren", "Script uitvoeren", "Uitvoeren scriptbestand", false},
        {w.Verbreken, "Verbreken", "Uitloggen", "Uitloggen in de Zavik Molvar script server", false},
        {w.BtnSluit, "BtnSluit", "Sluiten", "Sluit venster", true},
    };
    for (const Button &b : buttons) {
        EXPECT_EQ(b.button->objectName(), QLatin1String(b.name));
        EXPECT_EQ(plain(b.button->text()), QLatin1String(b.caption)) << b.name;
        EXPECT_EQ(b.button->toolTip(), QLatin1String(b.hint)) << b.name;
        EXPECT_EQ(b.button->isEnabled(), b.enabled) << b.name;
        EXPECT_EQ(b.button->accessibleName(), QLatin1String(b.caption)) << b.name;
    }
    EXPECT_EQ(plain(w.Passive->text()), QStringLiteral("PASSIVE MODE INSCHAKELEN"));
    EXPECT_FALSE(w.Passive->isChecked());
    EXPECT_EQ(plain(w.Label1->text()), QStringLiteral("Beschikbare SQL scripts online"));
    EXPECT_EQ(w.Label1->buddy(), w.SQLBestandenFTP);
    EXPECT_EQ(plain(w.Label2->text()), QStringLiteral("Locatie (lokale computer)"));
    EXPECT_EQ(w.Label2->buddy(), w.SQLBestandenLokaal);
    EXPECT_EQ(plain(w.Label3->text()), QStringLiteral("Nog uit te voeren scripts"));
    EXPECT_EQ(w.Label3->buddy(), w.OverzichtBestanden);
    EXPECT_TRUE(w.Controller->isActive());
    // The button states follow this one-second timer, so a wait of 1500 ms covers one full round
    // and leaves 500 ms to spare.
    EXPECT_EQ(w.Controller->interval(), 1000);
    EXPECT_TRUE(w.VersieSleutel.isEmpty());
    EXPECT_FALSE(w.StopOphalen);
    EXPECT_FALSE(w.FTP->Connected());
    EXPECT_EQ(w.SQLBestandenFTP->count(), 0);

    // The local folder is the script folder beside the program; the mask matches without regard to case.
    EXPECT_EQ(QDir(w.SQLBestandenLokaal->Directory()), QDir(scriptFolder()));
    EXPECT_EQ(localList(), QStringList({"4-2-8.sql", "4-2-9.SQL", "4-3-0.Sql"}));
    EXPECT_GT(w.DriveComboBox1->count(), 0);
    EXPECT_EQ(w.DriveComboBox1->currentText(), QStorageInfo(scriptFolder()).rootPath());

    // "Script uitvoeren" follows the selection of a local file, without any connection.
    w.OverzichtBestanden->setCurrentRow(1);
    // The third digit turns to 1 through the local selection alone, while the first stays 1
    // because nobody is logged in.
    EXPECT_STATES_WITHIN("1010", 1500);
    EXPECT_EQ(w.OverzichtBestanden->FileName(), scriptFolder() + QStringLiteral("/4-2-9.SQL"));
    w.OverzichtBestanden->setCurrentRow(-1);
    EXPECT_STATES_WITHIN("1000", 1500);

    // Opening another folder in the folder list refills the file list.
    const QString other = programFolder() + QStringLiteral("Scripts");
    // QFile creates the file but no folder, so the "Scripts" folder must exist by now; otherwise
    // the list below would stay empty.
    QFile(other + QStringLiteral("/x.sql")).open(QIODevice::WriteOnly);
    w.SQLBestandenLokaal->setDirectory(other);
    EXPECT_EQ(localList(), QStringList({"x.sql"}));
}

TEST_F(ScriptManagerTest, LoginListsTheNewScriptsAndLogoutClearsTheList)
{
    startServer();
    // Stored as 9, 8, 10, while the list is expected with 8 before 9.
    putScripts({9, 8, 10});
    ASSERT_TRUE(server->putFile(QStringLiteral("4-2-7.sql"), "old"));
    openManager();
    // Forgets what was reported while the window opened, so the exact comparison below sees the
    // texts of the login only.
    statusTexts.clear();
    manager->Passive->setChecked(true);
    // The key has to be in place before the login, because the listing is filtered against it. The
    // script 4-2-7.sql itself is not offered, although its full name sorts after "4-2-7"; the
    // extension therefore must not count in the comparison.
    manager->VersieSleutel = QStringLiteral("4-2-7");
    login();
    EXPECT_EQ(statusTexts,
              QStringList({"FTP->Verbinding opgebouwd", "FTP->Account ingelogd", "FTP->Directory opgehaald"}));
    // Textual comparison: "4-2-10" sorts before the key "4-2-7".
    EXPECT_EQ(remote(), QStringList({"4-2-8.sql", "4-2-9.sql"}));
    // The login leaves the first script current, which is why the fetch button is enabled in the
    // state that follows.
    EXPECT_EQ(manager->SQLBestandenFTP->currentRow(), 0);
    EXPECT_STATES_WITHIN("0101", 1500);
    // A picture of the logged-in window for a person to look at, under <build>/artifacts/.
    const QString artifacts
        = qEnvironmentVariable("MOLVAR_BINARY_DIR") + QStringLiteral("/artifacts/") + QGuiApplication::platformName();
    // Saving a picture does not create folders, so the path is made first. The platform name in it
    // keeps the pictures of different Qt platforms apart.
    ASSERT_TRUE(QDir().mkpath(artifacts));
    EXPECT_TRUE(manager->grab().save(artifacts + QStringLiteral("/scriptmanager.png")));

    // Clearing the selection of a Qt item view does not reset its current item, so the fetch
    // button has to follow the selection and not the current row.
    manager->SQLBestandenFTP->clearSelection();
    EXPECT_STATES_WITHIN("0001", 1500);

    manager->Verbreken->click();
    // Connection, list and status text are checked straight after the click, so logging out must
    // finish within it. Only the buttons may wait for the timer.
    EXPECT_FALSE(manager->FTP->Connected());
    EXPECT_EQ(manager->SQLBestandenFTP->count(), 0);
    EXPECT_EQ(manager->StatusText(), QStringLiteral("FTP->Verbinding verbroken"));
    EXPECT_STATES_WITHIN("1000", 1500);

    // Nothing newer than the key: the list stays empty and "Ophalen" disabled.
    manager->VersieSleutel = QStringLiteral("4-3");
    login();
    EXPECT_EQ(manager->SQLBestandenFTP->count(), 0);
    EXPECT_STATES_WITHIN("0001", 1500);
}

TEST_F(ScriptManagerTest, ARefusedLoginShowsTheServersErrorAndLeavesInloggenEnabled)
{
    startServer();
    putScripts({8});
    openMain();
    main->SettingsStore().setFtpSettings(server->server(), server->user(), QStringLiteral("Fout-Paswoord-9"));
    openManager();
    manager->Verbinden->click();
    EXPECT_EQ(manager->StatusText(), QStringLiteral("Authentication failed."));
    EXPECT_FALSE(manager->FTP->Connected());
    EXPECT_EQ(manager->SQLBestandenFTP->count(), 0);
    // The buttons stay so after the next round of the window's timer.
    int rounds = 0;
    // Slots run in the order in which they were connected, so a handler the window connected while
    // opening has already run when the counter goes up. The states can then be read at once,
    // without a further wait.
    QObject::connect(manager->Controller, &QTimer::timeout, [&] { ++rounds; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return rounds > 0; }, 5000));
    EXPECT_EQ(states(), QStringLiteral("1000"));
    // The refused password must not show up in any status text gathered so far.
    for (const QString &text : std::as_const(statusTexts))
        EXPECT_FALSE(text.contains(QStringLiteral("Fout-Paswoord-9")));

    // Settings that name no usable server say so in the status bar.
    const std::pair<const char *, QString> bad[] = {
        {"", QStringLiteral("Er is geen script server ingesteld")},
        {"127.0.0.1:99999", QStringLiteral("Ongeldige poort in de naam van de script server: \"127.0.0.1:99999\"")},
        {"scripts server", QStringLiteral("Ongeldige naam van de script server: \"scripts server\"")},
    };
    // Each case overwrites the stored settings and calls the handler directly, so the settings
    // must be read anew at every attempt. The cases are an empty name, a port above 65535 and a
    // name with a space in it.
    for (const auto &[setting, said] : bad) {
        main->SettingsStore().setFtpSettings(QString::fromLatin1(setting), server->user(), server->password());
        manager->VerbindenClick();
        EXPECT_FALSE(manager->FTP->Connected()) << setting;
        EXPECT_EQ(manager->StatusText(), said) << setting;
    }
}

TEST_F(ScriptManagerTest, ButtonsFollowWhenTheServerDropsAnIdleConnection)
{
    FtpServer::Options options;
    // The first state check must succeed within 1.5 seconds, before this limit of 2 seconds ends
    // the connection. The drop then shows after at most about 2 + 1 = 3 seconds, inside the 4.5
    // seconds allowed.
    options.idleTimeout = 2;
    startServer(options);
    putScripts({8, 9});
    openManager();
    login();
    EXPECT_STATES_WITHIN("0101", 1500);
    // The server closes the connection after two idle seconds; the timer notices within its next second.
    EXPECT_STATES_WITHIN("1000", 4500);
    EXPECT_EQ(manager->StatusText(), QStringLiteral("FTP->Verbinding verbroken"));
    EXPECT_EQ(remote(), QStringList({"4-2-8.sql", "4-2-9.sql"})); // the list is not cleared
    login();
    // One connection for each of the two logins: the timer may notice the drop, but must not
    // reconnect by itself.
    EXPECT_EQ(manager->FTP->ConnectionsOpened(), 2);
}

TEST_F(ScriptManagerTest, HeaderLinesHostileNamesAndLocalTwinsAreNotOffered)
{
    FtpServer::Options options;
    options.extraLines = QStringList {QStringLiteral("total 96"),
                                      listingLine(QStringLiteral("../4-9-9.sql")),
                                      listingLine(QStringLiteral("..\\4-9-9.sql")),
                                      listingLine(QStringLiteral("4-9-9") + QChar(0x1b) + QStringLiteral(".sql")),
                                      listingLine(QStringLiteral("..")),
                                      listingLine(QString())};
    startServer(options);
    putScripts({8, 9});
    // This name is expected back as "spatie.sql": only what follows the last space of the listing
    // line counts as the name.
    ASSERT_TRUE(server->putFile(QStringLiteral("script met spatie.sql"), "x"));
    ASSERT_TRUE(server->putFile(QStringLiteral("4-3-0.sql"), "x"));
    openMain();
    // Same name as a script on the server, so of 8 and 9 only 4-2-8.sql remains on offer.
    QFile(scriptFolder() + QStringLiteral("/4-2-9.sql")).open(QIODevice::WriteOnly);
    // A local twin in other letters hides the remote script as well: the local list offers it already.
    QFile(scriptFolder() + QStringLiteral("/4-3-0.SQL")).open(QIODevice::WriteOnly);
    openManager();
    login();
    // The key is empty (no version record): every safe name not present locally is offered.
    EXPECT_EQ(remote(), QStringList({"4-2-8.sql", "spatie.sql"}));
}

TEST_F(ScriptManagerTest, ControlerenSqlScriptsOpensAFreshWindowEachTime)
{
    startServer();
    putScripts({8});
    openMain();
    QStringList seen;
    // The click on Button8 does not return until the modal window closes. The inspection is
    // therefore queued first and runs inside that window's own event loop; it must end by closing
    // the window, or the test would hang.
    auto inspectAndClose = [&](bool loginFirst) {
        QTimer::singleShot(0, [&, loginFirst] {
            auto *window = qobject_cast<TFMolvarFTP *>(QApplication::activeModalWidget());
            if (!window) {
                seen << QStringLiteral("no modal script manager");
                return;
            }
            // The flags print as 0 or 1, so "0 0 1" means not connected, an empty list and modal.
            seen << QStringLiteral("%1 %2 %3")
                        .arg(window->FTP->Connected())
                        .arg(window->SQLBestandenFTP->count())
                        .arg(window->isModal());
            if (loginFirst)
                window->VerbindenClick();
            seen << QString::number(window->SQLBestandenFTP->count());
            window->BtnSluit->click();
        });
        main->Button8->click();
    };
    inspectAndClose(true);
    // The window must be gone, not merely hidden, once the click returns.
    EXPECT_EQ(main->findChildren<TFMolvarFTP *>().size(), 0);
    inspectAndClose(false);
    // The first window lists one script after its login; the second starts again at "0 0 1", so
    // neither connection nor list is carried over.
    EXPECT_EQ(seen, QStringList({"0 0 1", "1", "0 0 1", "0"}));
    EXPECT_EQ(main->findChildren<TFMolvarFTP *>().size(), 0);
}

TEST_F(ScriptManagerTest, ServerSettingsAreEnteredInADialogAndKeptProtected)
{
    openManager();
    // Queues the typing before the click that opens the modal dialog. The inner lambda copies the
    // three texts, so it does not depend on the references it was given.
    auto fill = [&](const QString &server, const QString &user, const QString &password) {
        QTimer::singleShot(0, [=] {
            auto *dialog = qobject_cast<TFTPInstellingen *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            EXPECT_EQ(dialog->P_FTPPASWOORD->echoMode(), QLineEdit::Password);
            EXPECT_EQ(dialog->P_FTPPASWOORD->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                                dialog->P_FTPPASWOORD),
                      '*');
            EXPECT_EQ(dialog->Label3->buddy(), dialog->P_FTPPASWOORD);
            dialog->P_FTPSERVER->setText(server);
            dialog->P_FTPINLOGNAAM->setText(user);
            dialog->P_FTPPASWOORD->setText(password);
            dialog->BtnOK->click();
            // A refused entry leaves the dialog open after OK. Cancelling it then lets the click
            // that opened it return.
            if (dialog->isVisible())
                dialog->BtnAnnuleren->click();
        });
        manager->FTPInstellingen->click();
    };
    // A port that is no port is refused with a warning, and nothing is kept.
    m_dialogs->answer(TMsgDlgBtn::OK);
    fill(QStringLiteral("scripts.example.nl:77777"), QStringLiteral("beheer"), QStringLiteral("Geheim;\"1"));
    // Stops the test here if no warning came, since the next line reads the first request.
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_EQ(m_dialogs->requests()[0].type, TMsgDlgType::Warning);
    EXPECT_TRUE(main->SettingsStore().ftpServer().isEmpty());

    fill(QStringLiteral("scripts.example.nl:2121"), QStringLiteral("beheer"), QStringLiteral("Geheim;\"1"));
    EXPECT_EQ(main->SettingsStore().ftpServer(), QStringLiteral("scripts.example.nl:2121"));
    EXPECT_EQ(main->SettingsStore().ftpInlognaam(), QStringLiteral("beheer"));
    // The semicolon and the quotation mark in the password must survive storing, both here and
    // after the restart below.
    EXPECT_EQ(main->SettingsStore().ftpPaswoord(), QStringLiteral("Geheim;\"1"));

    // Kept across a restart of the tool, the password protected in the settings file.
    manager->close();
    // The manager goes before the main window, and the file is read only when both are gone, so it
    // shows what a closed program leaves behind.
    manager.reset();
    main->close();
    main.reset();
    const QByteArray file = readFile(programFolder() + QStringLiteral("MolvarSQLServer.xml"));
    EXPECT_TRUE(file.contains("<P_FTPSERVER_Text>scripts.example.nl:2121</P_FTPSERVER_Text>")) << file.constData();
    EXPECT_TRUE(file.contains("<P_FTPINLOGNAAM_Text>beheer</P_FTPINLOGNAAM_Text>"));
    EXPECT_TRUE(file.contains("<P_FTPPASWOORD_Text>MVP1:"));
    // The readable part of the password may appear nowhere in the file, not just outside its own
    // element.
    EXPECT_FALSE(file.contains("Geheim"));
    // A new main window has only the file to go by, so the plain password returned below proves
    // that the protected form can be read back.
    openMain();
    EXPECT_EQ(main->SettingsStore().ftpServer(), QStringLiteral("scripts.example.nl:2121"));
    EXPECT_EQ(main->SettingsStore().ftpInlognaam(), QStringLiteral("beheer"));
    EXPECT_EQ(main->SettingsStore().ftpPaswoord(), QStringLiteral("Geheim;\"1"));
}
