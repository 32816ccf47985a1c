// FTP over TLS against a real FTP server on loopback (pyftpdlib's TLS handler): login, listing and fetch in
// passive and active mode, and the servers a login must refuse before it sends the user name and password.
#include "FtpClient.h"
#include "FtpServer.h"
#include "TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FtpsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        certificates = new TestCertificates;
        ASSERT_TRUE(certificates->make()) << certificates->errorString().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete certificates;
        certificates = nullptr;
    }

    // A server over TLS with the named certificate, or plain FTP when the name is empty.
    void start(const QString &certificate)
    {
        FtpServer::Options options;
        if (!certificate.isEmpty()) {
            options.tlsCertificate = certificates->certificate(certificate);
            options.tlsKey = certificates->key(certificate);
        }
        server = std::make_unique<FtpServer>(options);
        ASSERT_TRUE(server->start()) << server->errorString().toStdString();
    }

    void aim(TFtpClient &client, bool passive = true)
    {
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(server->port());
        client.setUsername(server->user());
        client.setPassword(server->password());
        client.setPassive(passive);
        client.setRequireTls(true);
        client.setExtraCertificatesFile(certificates->certificate(QStringLiteral("ca")));
    }

    static TestCertificates *certificates;
    std::unique_ptr<FtpServer> server;
    QTemporaryDir folder;
};

TestCertificates *FtpsTest::certificates = nullptr;

} // namespace

TEST_F(FtpsTest, LoginListingAndFetchOverTlsPassiveAndActive)
{
    start(QStringLiteral("server"));
    QByteArray script(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < script.size(); ++i)
        script[i] = char((i * 131) >> 3);
    ASSERT_TRUE(server->putFile(QStringLiteral("4-2-8.sql"), script));
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        TFtpClient client;
        aim(client, passive);
        ASSERT_NO_THROW(client.Connect());
        ASSERT_TRUE(client.Connected());
        client.ChangeDir(QStringLiteral("/"));
        const QStringList lines = client.List();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.first().endsWith(QStringLiteral(" 4-2-8.sql"))) << lines.first().toStdString();
        client.setTransferType(TFtpTransferType::Binary);
        const QString local = QDir(folder.path()).filePath(passive ? "passive.sql" : "active.sql");
        client.Get(QStringLiteral("4-2-8.sql"), local, true, true);
        EXPECT_EQ(readFile(local), script);
        client.Disconnect();
    }
    // TLS came before the login, and every data connection was protected (the server refuses any other).
    const QStringList commands = server->receivedCommands();
    ASSERT_GE(commands.size(), 3);
    EXPECT_EQ(commands.mid(0, 3), QStringList({"AUTH", "USER", "PASS"}));
    EXPECT_TRUE(commands.contains(QStringLiteral("PROT")));
    EXPECT_EQ(commands.count(QStringLiteral("AUTH")), 2);
    // Active data connections where the libcurl in use protects them; passive ones where it cannot.
    const bool active = commands.contains(QStringLiteral("EPRT")) || commands.contains(QStringLiteral("PORT"));
    EXPECT_EQ(active, !TFtpClient::activeTlsBroken());
}

TEST_F(FtpsTest, ServersThatCannotProveThemselvesNeverSeeTheLogin)
{
    struct Case
    {
        const char *what;
        QString certificate; // empty: a server without TLS
        QString expected;
    };
    const Case cases[] = {
        {"a server without TLS", QString(),
         QStringLiteral("De script server biedt geen versleutelde verbinding (FTPS) aan")},
        {"a self-signed certificate", QStringLiteral("self-signed"),
         QStringLiteral("Het certificaat van de script server wordt niet vertrouwd: het is niet uitgegeven door een "
                        "vertrouwde certificaatautoriteit")},
        {"a certificate for another host name", QStringLiteral("other-host"),
         QStringLiteral("Het certificaat van de script server wordt niet vertrouwd: het is niet uitgegeven voor "
                        "127.0.0.1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(c.certificate);
        for (const bool passive : {true, false}) {
            TFtpClient client;
            aim(client, passive);
            try {
                client.Connect();
                ADD_FAILURE() << "logged in";
            } catch (const EFtpError &error) {
                EXPECT_TRUE(error.message().startsWith(c.expected)) << error.message().toStdString();
                EXPECT_TRUE(
                    error.message().endsWith(QStringLiteral("er is niet ingelogd en het paswoord is niet verzonden")))
                    << error.message().toStdString();
                EXPECT_FALSE(error.message().contains(server->password()));
            }
            EXPECT_FALSE(client.Connected());
        }
        const QStringList commands = server->receivedCommands();
        EXPECT_FALSE(commands.contains(QStringLiteral("USER"))) << commands.join(u' ').toStdString();
        EXPECT_FALSE(commands.contains(QStringLiteral("PASS"))) << commands.join(u' ').toStdString();
    }
}

TEST_F(FtpsTest, TheSystemStoreAloneDoesNotTrustTheSitesOwnAuthority)
{
    // Without the extra certificate file the server's authority is unknown: refused, nothing sent.
    start(QStringLiteral("server"));
    TFtpClient client;
    aim(client);
    client.setExtraCertificatesFile(QString());
    EXPECT_THROW(client.Connect(), EFtpError);
    EXPECT_FALSE(server->receivedCommands().contains(QStringLiteral("PASS")));

    // An extra file that cannot be read is said so, before anything is sent.
    client.setExtraCertificatesFile(QDir(folder.path()).filePath(QStringLiteral("ontbreekt.pem")));
    try {
        client.Connect();
        ADD_FAILURE() << "logged in";
    } catch (const EFtpError &error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Het certificaatbestand ")))
            << error.message().toStdString();
    }
    EXPECT_FALSE(client.Connected());
}
