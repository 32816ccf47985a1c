// The script manager against FTP servers that misbehave as real ones do (pyftpdlib set up for each case): a
// session closed in the middle of a listing, servers without EPSV, EPRT or SIZE whose transfers then end short,
// break off or stall, a server that refuses "CWD /", a resume cut off, and proxies named in the environment.
// Each time the window shows the failure that really happened, keeps it in the main window's log, and leaves no
// partial script in the folder or on offer.
#include "FMolvarFTP.h"
#include "FtpClient.h"
#include "FtpServer.h"
#include "HttpTestServer.h"
#include "ScriptManagerTestSupport.h"

#include <QListWidget>
#include <QScopeGuard>

namespace {

FtpServer::Options droppingListings()
{
    FtpServer::Options options;
    options.dropListing = true;
    return options;
}

TEST(FtpFaults, ClientReportsAListingCutOffWithTheSessionAndLogsInAgain)
{
    FtpServer server(droppingListings());
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    for (const char *name : {"4-2-8.sql", "4-2-9.sql", "4-3-0.sql"})
        ASSERT_TRUE(server.putFile(QString::fromLatin1(name), "select 1\r\n"));
    TFtpClient client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(server.port());
    client.setUsername(server.user());
    client.setPassword(server.password());
    client.setPassive(true);
    client.Connect();
    ASSERT_TRUE(client.Connected());
    client.ChangeDir(QStringLiteral("/"));
    EXPECT_THROW(client.List(), EFtpError);
    EXPECT_FALSE(client.Connected());
    client.Connect();
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(client.ConnectionsOpened(), 2);
}

class ScriptManagerFaults : public ScriptManagerTest
{
};

TEST_F(ScriptManagerFaults, AListingCutOffShowsTheFailureAndOffersNothing)
{
    startServer(droppingListings());
    putScripts({8, 9});
    openMain();
    openManager();
    manager->VerbindenClick();
    EXPECT_FALSE(manager->FTP->Connected());
    EXPECT_FALSE(manager->StatusText().isEmpty());
    EXPECT_EQ(remote(), QStringList()) << "nothing is offered from half a listing";
    EXPECT_EQ(entries(scriptFolder()), QStringList());
    for (const QString &text : std::as_const(statusTexts))
        EXPECT_FALSE(text.contains(server->password()));
    // The window goes on: the login button is there for another try.
    EXPECT_STATES_WITHIN("1000", 2500);
    EXPECT_TRUE(manager->isVisible());
}

TEST_F(ScriptManagerFaults, ASpoiltTransferShowsItsOwnFailureAndLeavesNothingBehind)
{
    struct Case
    {
        const char *label;
        bool passive;
        QStringList unknown;
        const char *fault;
        const char *message; // the start of the failure's text
    };
    const Case cases[] = {
        {"no EPSV or SIZE, a 226 after half the announced bytes",
         true,
         {"EPSV", "SIZE"},
         "short",
         "Het bestand is niet volledig ontvangen"},
        {"no EPSV, a 226 after half the bytes SIZE gave",
         true,
         {"EPSV"},
         "short",
         "Het bestand is niet volledig ontvangen"},
        {"no EPRT, the session dropped", false, {"EPRT"}, "drop", "Het bestand is niet volledig ontvangen"},
        {"no EPSV or SIZE, the transfer stalls",
         true,
         {"EPSV", "SIZE"},
         "stall",
         "De script server antwoordt niet binnen de wachttijd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        manager.reset();
        main.reset();
        FtpServer::Options options;
        options.unknown = c.unknown;
        options.announceSize = true;
        const QStringList spoilt {QStringLiteral("4-2-2.sql")};
        if (QLatin1String(c.fault) == QLatin1String("short"))
            options.shortOn = spoilt;
        else if (QLatin1String(c.fault) == QLatin1String("drop"))
            options.dropOn = spoilt;
        else
            options.stallOn = spoilt;
        startServer(options);
        const auto scripts = putScripts({1, 2, 3}, 300000);
        openMain();
        openManager();
        manager->FTP->setLowSpeedTime(2);
        manager->Passive->setChecked(c.passive);
        login();
        statusTexts.clear();
        manager->OphalenBestandClick();

        EXPECT_EQ(entries(scriptFolder()), QStringList({"4-2-1.sql"})) << "no partial file";
        EXPECT_EQ(localList(), QStringList({"4-2-1.sql"}));
        EXPECT_EQ(readFile(scriptFolder() + QStringLiteral("/4-2-1.sql")), scripts[QStringLiteral("4-2-1.sql")]);
        const QString log = main->Logboek->toPlainText();
        const QString line = QStringLiteral("Script 4-2-2.sql kon niet opgehaald worden: ") + QLatin1String(c.message);
        EXPECT_TRUE(log.contains(line)) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("not understood"))) << log.toStdString();
        EXPECT_TRUE(std::any_of(statusTexts.begin(), statusTexts.end(), [&](const QString &t) {
            return t.startsWith(QLatin1String(c.message));
        })) << statusTexts.join(QStringLiteral(" | ")).toStdString();
        // libcurl gives up the control connection of a transfer that ended wrongly; the error stays in view.
        EXPECT_FALSE(manager->FTP->Connected());
        EXPECT_TRUE(manager->StatusText().startsWith(QLatin1String(c.message))) << manager->StatusText().toStdString();
        // The script that did not arrive is offered again at the next login.
        login();
        EXPECT_EQ(remote(), QStringList({"4-2-2.sql", "4-2-3.sql"}));
    }
}

TEST_F(ScriptManagerFaults, AResumeCutOffKeepsTheLocalFileAsItWas)
{
    FtpServer::Options options;
    options.dropOn = QStringList {QStringLiteral("4-2-1.sql")};
    startServer(options);
    const auto scripts = putScripts({1}, 1 << 20);
    openMain();
    openManager();
    login();
    // The operator picks a folder that already holds the start of the script, and answers Yes.
    const QString other = programFolder() + QStringLiteral("Scripts");
    const QByteArray part = scripts[QStringLiteral("4-2-1.sql")].left(100000);
    {
        QFile file(other + QStringLiteral("/4-2-1.sql"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(part);
    }
    manager->SQLBestandenLokaal->setDirectory(other);
    m_dialogs->answer(TMsgDlgBtn::Yes);
    manager->OphalenBestandClick();
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_EQ(readFile(other + QStringLiteral("/4-2-1.sql")), part) << "a longer, still partial file";
    EXPECT_EQ(entries(other), QStringList({"4-2-1.sql"}));
    EXPECT_TRUE(main->Logboek->toPlainText().contains(QStringLiteral("Script 4-2-1.sql kon niet opgehaald worden: ")))
        << main->Logboek->toPlainText().toStdString();
}

TEST_F(ScriptManagerFaults, ARefusedRootLeavesTheLoginStandingWithTheServersReply)
{
    FtpServer::Options options;
    options.refuseRoot = true;
    startServer(options);
    putScripts({1});
    openMain();
    openManager();
    statusTexts.clear();
    manager->VerbindenClick();
    EXPECT_TRUE(manager->FTP->Connected());
    EXPECT_EQ(manager->StatusText(), QStringLiteral("No such directory."));
    EXPECT_EQ(statusTexts, QStringList({"FTP->Verbinding opgebouwd", "FTP->Account ingelogd", "No such directory."}));
    EXPECT_EQ(remote(), QStringList());
    EXPECT_STATES_WITHIN("0001", 2500);
}

TEST_F(ScriptManagerFaults, ProxiesNamedInTheEnvironmentNeverSeeTheLogin)
{
    HttpTestServer proxy;
    ASSERT_TRUE(proxy.start()) << proxy.errorString().toStdString();
    const char *names[] = {"ftp_proxy", "all_proxy", "http_proxy", "FTP_PROXY", "ALL_PROXY"};
    for (const char *name : names)
        qputenv(name, proxy.baseUrl().toUtf8());
    const auto unset = qScopeGuard([&] {
        for (const char *name : names)
            qunsetenv(name);
    });
    startServer();
    const auto scripts = putScripts({1, 2});
    openMain();
    openManager();
    login();
    EXPECT_EQ(remote(), QStringList({"4-2-1.sql", "4-2-2.sql"}));
    manager->OphalenBestandClick();
    EXPECT_EQ(localList(), QStringList({"4-2-1.sql", "4-2-2.sql"}));
    for (const QString &name : localList())
        EXPECT_EQ(readFile(scriptFolder() + QLatin1Char('/') + name), scripts[name]);
    EXPECT_EQ(proxy.requests(), QStringList());
}

} // namespace
