// The FTP client against a real FTP server on loopback.
#include "FtpClient.h"
#include "FtpServer.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FtpClientTest : public ::testing::Test
{
protected:
    void start(FtpServer::Options options = {})
    {
        server = std::make_unique<FtpServer>(std::move(options));
        ASSERT_TRUE(server->start()) << server->errorString().toStdString();
    }

    void aim(TFtpClient &client, bool passive = true)
    {
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(server->port());
        client.setUsername(server->user());
        client.setPassword(server->password());
        client.setPassive(passive);
    }

    QStringList events(TFtpClient &client)
    {
        QObject::connect(&client, &TFtpClient::OnConnected, [this] { seen << "connected"; });
        QObject::connect(&client, &TFtpClient::OnAfterClientLogin, [this] { seen << "logged in"; });
        QObject::connect(&client, &TFtpClient::OnRetrievedDir, [this] { seen << "dir"; });
        QObject::connect(&client, &TFtpClient::OnDisconnected, [this] { seen << "disconnected"; });
        return seen;
    }

    QString local(const QString &name) const { return QDir(folder.path()).filePath(name); }
    QStringList localEntries() const
    {
        return QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    std::unique_ptr<FtpServer> server;
    QTemporaryDir folder;
    QStringList seen;
};

} // namespace

TEST_F(FtpClientTest, OneLoginCarriesEveryListingAndTransferPassiveAndActive)
{
    start();
    const QByteArray script = randomBytes(300000, 1);
    ASSERT_TRUE(server->putFile(QStringLiteral("4-2-8.sql"), script));
    ASSERT_TRUE(server->putFile(QStringLiteral("script met spatie.sql"), "select 1\r\n"));
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        seen.clear();
        TFtpClient client;
        events(client);
        aim(client, passive);
        EXPECT_FALSE(client.Connected());
        client.Connect();
        EXPECT_TRUE(client.Connected());
        client.ChangeDir(QStringLiteral("/"));
        const QStringList lines = client.List();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" 4-2-8.sql"))) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" script met spatie.sql")));
        client.setTransferType(TFtpTransferType::Binary);
        for (int round = 0; round < 3; ++round) {
            const QString path = local(QStringLiteral("copy%1-%2.sql").arg(passive).arg(round));
            client.Get(QStringLiteral("4-2-8.sql"), path, true, true);
            EXPECT_EQ(readFile(path), script);
            client.ChangeDir(QStringLiteral("/"));
            client.List();
        }
        client.Get(QStringLiteral("script met spatie.sql"), local(QStringLiteral("spatie.sql")), true, false);
        EXPECT_EQ(readFile(local(QStringLiteral("spatie.sql"))), QByteArray("select 1\r\n"));
        EXPECT_EQ(client.ConnectionsOpened(), 1);
        EXPECT_TRUE(client.Connected());
        client.Disconnect();
        EXPECT_FALSE(client.Connected());
        EXPECT_EQ(seen, QStringList({"connected", "logged in", "dir", "dir", "dir", "dir", "disconnected"}));
    }
}

TEST_F(FtpClientTest, RefusedLoginsAndUnreachableServersLeaveTheClientNotConnected)
{
    FtpServer::Options options;
    options.echoPassword = true;
    start(options);
    TFtpClient client;
    events(client);
    aim(client);
    client.setPassword(QStringLiteral("Verkeerd-Wachtwoord-1"));
    try {
        client.Connect();
        FAIL() << "login with a wrong password succeeded";
    } catch (const EFtpError &error) {
        // The server's own reply, with the password it repeated masked.
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Login refused for scripts"))) << error.what();
        EXPECT_FALSE(error.message().contains(QStringLiteral("Verkeerd-Wachtwoord-1"))) << error.what();
    }
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(seen, QStringList({"connected"}));

    // A port where nobody listens.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    client.setPort(closedPort);
    client.setPassword(server->password());
    EXPECT_THROW(client.Connect(), EFtpError);
    EXPECT_FALSE(client.Connected());

    // Names that could carry commands or reach outside the URL are refused before anything is sent.
    aim(client);
    client.setUsername(QStringLiteral("scripts\r\nDELE 4-2-8.sql"));
    EXPECT_THROW(client.Connect(), EFtpError);
    client.setUsername(server->user());
    client.setHost(QStringLiteral("127.0.0.1/evil"));
    EXPECT_THROW(client.Connect(), EFtpError);
    EXPECT_FALSE(client.Connected());

    // host:port parsing of the setting
    QString host;
    int port = 0;
    TFtpClient::ParseServer(QStringLiteral(" scripts.example.nl "), host, port);
    EXPECT_EQ(host, QStringLiteral("scripts.example.nl"));
    EXPECT_EQ(port, 21);
    TFtpClient::ParseServer(QStringLiteral("10.1.2.3:2121"), host, port);
    EXPECT_EQ(host, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(port, 2121);
    for (const char *bad : {"", ":21", "host:0", "host:70000", "host:x", "user@host", "host name"})
        EXPECT_THROW(TFtpClient::ParseServer(QString::fromLatin1(bad), host, port), EFtpError) << bad;
}

TEST_F(FtpClientTest, ResumeContinuesTheLocalFileAndNeedsRestartSupport)
{
    const QByteArray script = randomBytes(200000, 2);
    for (const bool noRest : {false, true}) {
        SCOPED_TRACE(noRest ? "server without REST" : "server with REST");
        FtpServer::Options options;
        options.noRest = noRest;
        start(options);
        ASSERT_TRUE(server->putFile(QStringLiteral("4-2-8.sql"), script));
        const QString path = local(QStringLiteral("4-2-8.sql"));
        QFile part(path);
        ASSERT_TRUE(part.open(QIODevice::WriteOnly | QIODevice::Truncate));
        part.write(script.left(70000));
        part.close();

        TFtpClient client;
        aim(client);
        client.Connect();
        client.ChangeDir(QStringLiteral("/"));
        client.setTransferType(TFtpTransferType::Binary);
        EXPECT_THROW(client.Get(QStringLiteral("4-2-8.sql"), path, false, false), EFtpError);
        if (noRest) {
            EXPECT_THROW(client.Get(QStringLiteral("4-2-8.sql"), path, false, true), EFtpError);
            EXPECT_EQ(readFile(path), script.left(70000));
        } else {
            client.Get(QStringLiteral("4-2-8.sql"), path, false, true);
            EXPECT_EQ(readFile(path), script);
            client.Get(QStringLiteral("4-2-8.sql"), path, false, true); // already whole: nothing more
            EXPECT_EQ(readFile(path), script);
        }
        EXPECT_TRUE(client.Connected());
        EXPECT_EQ(client.ConnectionsOpened(), 1);
    }
}

TEST_F(FtpClientTest, FailedTransfersLeaveNoFile)
{
    FtpServer::Options options;
    options.refuse = QStringList {QStringLiteral("4-2-8.sql")};
    options.dropOn = QStringList {QStringLiteral("4-2-9.sql")};
    start(options);
    ASSERT_TRUE(server->putFile(QStringLiteral("4-2-8.sql"), randomBytes(1000, 3)));
    ASSERT_TRUE(server->putFile(QStringLiteral("4-2-9.sql"), randomBytes(1 << 20, 4)));
    TFtpClient client;
    events(client);
    aim(client);
    client.Connect();
    client.ChangeDir(QStringLiteral("/"));
    client.setTransferType(TFtpTransferType::Binary);

    try {
        client.Get(QStringLiteral("4-2-8.sql"), local(QStringLiteral("4-2-8.sql")), true, true);
        FAIL() << "a refused transfer succeeded";
    } catch (const EFtpError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Permission denied."));
    }
    EXPECT_TRUE(client.Connected());
    EXPECT_THROW(client.Get(QStringLiteral("ontbreekt.sql"), local(QStringLiteral("ontbreekt.sql")), true, true),
                 EFtpError);
    for (const char *hostile : {"../x.sql", "sub/x.sql", "..", "."})
        EXPECT_THROW(client.Get(QString::fromLatin1(hostile), local(QStringLiteral("x.sql")), true, true), EFtpError)
            << hostile;
    EXPECT_EQ(localEntries(), QStringList());

    // The server closes the session part-way through the transfer.
    EXPECT_THROW(client.Get(QStringLiteral("4-2-9.sql"), local(QStringLiteral("4-2-9.sql")), true, true), EFtpError);
    EXPECT_EQ(localEntries(), QStringList());
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(seen.count(QStringLiteral("disconnected")), 1);
    EXPECT_THROW(client.List(), EFtpError);
}

TEST_F(FtpClientTest, AnIdleCloseByTheServerIsNoticedWithoutARequest)
{
    FtpServer::Options options;
    options.idleTimeout = 1;
    start(options);
    TFtpClient client;
    events(client);
    aim(client);
    client.Connect();
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !client.Connected(); }, 5000));
    EXPECT_EQ(seen, QStringList({"connected", "logged in", "disconnected"}));
    EXPECT_THROW(client.List(), EFtpError);
    // Logging in again opens a new session.
    client.Connect();
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(client.ConnectionsOpened(), 2);
}
