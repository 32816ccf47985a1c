// A real FTP server (pyftpdlib) that closes the session in the middle of a listing: the client reports the
// failure and is not connected, a new login works, and the script manager keeps running with the failure in its
// status bar, no script offered from half a listing and nothing written to the script folder.
#include "FMolvarFTP.h"
#include "FtpClient.h"
#include "FtpServer.h"
#include "ScriptManagerTestSupport.h"

#include <QListWidget>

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

} // namespace
