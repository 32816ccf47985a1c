// FTP over TLS against a real FTP server on loopback (pyftpdlib's TLS handler): login, listing and fetch in
// passive and active mode (where the libcurl in use can protect active data connections), and the servers a login
// must refuse before it sends the user name and password.
#include "FtpClient.h"
#include "FtpServer.h"
#include "TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>
#include <curl/curl.h>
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

    // A server over TLS with the named certificate (up to the given TLS version only, when one is given), or plain
    // FTP when the name is empty.
    void start(const QString &certificate, const QString &tlsMaxVersion = {})
    {
        FtpServer::Options options;
        if (!certificate.isEmpty()) {
            options.tlsCertificate = certificates->certificate(certificate);
            options.tlsKey = certificates->key(certificate);
            options.tlsMaxVersion = tlsMaxVersion;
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

    // Logs in over TLS in the given mode, lists and fetches a script of 1 MiB, and logs out; returns the commands the
    // server received in that session, after checking that TLS came before the login and that every data
    // connection was protected (the server refuses any other).
    QStringList fetchSession(bool passive)
    {
        QByteArray script(1 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < script.size(); ++i)
            script[i] = char((i * 131) >> 3);
        EXPECT_TRUE(server->putFile(QStringLiteral("4-2-8.sql"), script));
        const qsizetype before = server->receivedCommands().size();
        TFtpClient client;
        aim(client, passive);
        EXPECT_NO_THROW(client.Connect());
        EXPECT_TRUE(client.Connected());
        if (!client.Connected())
            return {};
        client.ChangeDir(QStringLiteral("/"));
        const QStringList lines = client.List();
        EXPECT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.value(0).endsWith(QStringLiteral(" 4-2-8.sql"))) << lines.value(0).toStdString();
        client.setTransferType(TFtpTransferType::Binary);
        const QString local = QDir(folder.path()).filePath(QStringLiteral("4-2-8.sql"));
        client.Get(QStringLiteral("4-2-8.sql"), local, true, true);
        EXPECT_EQ(readFile(local), script);
        client.Disconnect();
        const QStringList commands = server->receivedCommands().mid(before);
        EXPECT_EQ(commands.mid(0, 3), QStringList({"AUTH", "USER", "PASS"}));
        EXPECT_EQ(commands.count(QStringLiteral("AUTH")), 1);
        EXPECT_TRUE(commands.contains(QStringLiteral("PROT")));
        return commands;
    }

    // The version of the libcurl this process uses, asked of the library itself (0 when it cannot be asked).
    static unsigned int libcurlVersion()
    {
        QLibrary library(QStringLiteral("curl"), 4);
        using VersionInfo = curl_version_info_data *(*)(CURLversion);
        const auto info = reinterpret_cast<VersionInfo>(library.resolve("curl_version_info"));
        const curl_version_info_data *data = info ? info(CURLVERSION_NOW) : nullptr;
        return data ? data->version_num : 0;
    }

    static TestCertificates *certificates;
    std::unique_ptr<FtpServer> server;
    QTemporaryDir folder;
};

TestCertificates *FtpsTest::certificates = nullptr;

} // namespace

// Passive data connections over TLS.
TEST_F(FtpsTest, LoginListingAndFetchOverTlsPassive)
{
    start(QStringLiteral("server"));
    const QStringList commands = fetchSession(true);
    EXPECT_TRUE(commands.contains(QStringLiteral("EPSV")) || commands.contains(QStringLiteral("PASV")))
        << commands.join(u' ').toStdString();
    EXPECT_FALSE(commands.contains(QStringLiteral("EPRT")) || commands.contains(QStringLiteral("PORT")))
        << commands.join(u' ').toStdString();
}

// Active data connections over TLS, where the libcurl in use can protect them. libcurl 7.87 and 7.88 (Debian 12
// ships 7.88.1) cannot: there the client asked for active mode uses passive data connections, still protected,
// which is what this test verifies on such a system; it then reports itself skipped, as active FTPS was not
// exercised.
TEST_F(FtpsTest, LoginListingAndFetchOverTlsActive)
{
    start(QStringLiteral("server"));
    const QStringList commands = fetchSession(false);
    const bool active = commands.contains(QStringLiteral("EPRT")) || commands.contains(QStringLiteral("PORT"));
    const bool passive = commands.contains(QStringLiteral("EPSV")) || commands.contains(QStringLiteral("PASV"));
    const unsigned int version = libcurlVersion();
    ASSERT_NE(version, 0u) << "the libcurl in use does not say its version";
    const bool activeTlsWorks = version < 0x075700 || version >= 0x080000;
    EXPECT_EQ(active, activeTlsWorks) << commands.join(u' ').toStdString();
    EXPECT_EQ(passive, !activeTlsWorks) << commands.join(u' ').toStdString();
    if (!activeTlsWorks)
        GTEST_SKIP() << "libcurl " << (version >> 16) << '.' << ((version >> 8) & 0xff) << '.' << (version & 0xff)
                     << " cannot protect active data connections: the session ran passive, so active FTPS was not "
                        "exercised on this system";
}

TEST_F(FtpsTest, ServersThatCannotProveThemselvesNeverSeeTheLogin)
{
    struct Case
    {
        const char *what;
        QString certificate; // empty: a server without TLS
        QString expected;
        QString tlsMaxVersion; // the newest TLS the server offers; empty: its own (1.3)
    };
    const Case cases[] = {
        {"a server without TLS",
         QString(),
         QStringLiteral("De script server biedt geen versleutelde verbinding (FTPS) aan"),
         {}},
        {"a self-signed certificate",
         QStringLiteral("self-signed"),
         QStringLiteral("Het certificaat van de script server wordt niet vertrouwd: het is niet uitgegeven door een "
                        "vertrouwde certificaatautoriteit"),
         {}},
        {"a certificate for another host name",
         QStringLiteral("other-host"),
         QStringLiteral("Het certificaat van de script server wordt niet vertrouwd: het is niet uitgegeven voor "
                        "127.0.0.1"),
         {}},
        {"an expired certificate",
         QStringLiteral("expired"),
         QStringLiteral("Het certificaat van de script server wordt niet vertrouwd: het is verlopen;"),
         {}},
        // The client asks for TLS 1.2 at least.
        {"a server with TLS 1.1 at most", QStringLiteral("server"),
         QStringLiteral("De versleutelde verbinding met de script server kon niet opgezet worden ("),
         QStringLiteral("1.1")},
        {"a server with TLS 1.0 only", QStringLiteral("server"),
         QStringLiteral("De versleutelde verbinding met de script server kon niet opgezet worden ("),
         QStringLiteral("1.0")},
    };
    // The refusal comes on the control connection, before any data connection, so it is the same in both modes;
    // both are run, also where the libcurl in use makes every data connection passive.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(c.certificate, c.tlsMaxVersion);
        for (const bool passive : {true, false}) {
            SCOPED_TRACE(passive ? "passive" : "active");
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
