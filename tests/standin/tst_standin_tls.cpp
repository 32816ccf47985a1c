// The stand-in's TLS inside TDS, as SQL Server serves it, seen by three clients written elsewhere: FreeTDS's ODBC
// driver and its tsql, and tedious (Microsoft's TDS client for Node.js). A recording relay between client and
// stand-in shows what crosses the wire: by default the login (and so the password) is encrypted, with encryption
// asked for or forced the statements and their results too, and without a certificate everything is in clear.

#include "OdbcClient.h"
#include "PythonPeerProcess.h"
#include "SqlServerStandIn.h"
#include "TcpProxy.h"
#include "TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

using TlsMode = SqlServerStandIn::TlsMode;

const QString kPassword = QStringLiteral("Tls-Geheim-4711");
// A statement whose text and result both carry a marker that only the wire could show.
const QString kStatement = QStringLiteral("SELECT N'stmt-marker-' + N'result-marker' AS marker");
const QString kResult = QStringLiteral("stmt-marker-result-marker");

QByteArray utf16(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// The password as LOGIN7 carries it: UTF-16LE, each byte's halves swapped, then XOR 0xA5.
QByteArray scrambled(const QString &text)
{
    QByteArray bytes = utf16(text);
    for (char &c : bytes) {
        const auto b = uchar(c);
        c = char(uchar((b << 4) | (b >> 4)) ^ 0xA5);
    }
    return bytes;
}

class StandInTls : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        for (TlsMode mode : {TlsMode::Offer, TlsMode::Force, TlsMode::None}) {
            auto server = std::make_unique<SqlServerStandIn>(QStringLiteral("sa"), kPassword, mode);
            ASSERT_TRUE(server->start()) << server->errorString().toStdString();
            servers[mode] = std::move(server);
        }
        // A forcing server whose certificate, from the same authority, is for another host.
        const TestCertificates *certificates = SqlServerStandIn::sharedCertificates();
        ASSERT_NE(certificates, nullptr);
        otherHost = std::make_unique<SqlServerStandIn>(QStringLiteral("sa"), kPassword, TlsMode::Force);
        otherHost->setCertificate(certificates->certificate(QStringLiteral("other-host")),
                                  certificates->key(QStringLiteral("other-host")),
                                  certificates->certificate(QStringLiteral("ca")));
        ASSERT_TRUE(otherHost->start()) << otherHost->errorString().toStdString();
    }
    static void TearDownTestSuite()
    {
        servers.clear();
        otherHost.reset();
    }

    static SqlServerStandIn &server(TlsMode mode) { return *servers.at(mode); }
    // A certificate file trusted by nobody: verifying against it is verifying against an unknown authority.
    static QString unknownAuthority()
    {
        return SqlServerStandIn::sharedCertificates()->certificate(QStringLiteral("self-signed"));
    }

    static std::map<TlsMode, std::unique_ptr<SqlServerStandIn>> servers;
    static std::unique_ptr<SqlServerStandIn> otherHost;
};

std::map<TlsMode, std::unique_ptr<SqlServerStandIn>> StandInTls::servers;
std::unique_ptr<SqlServerStandIn> StandInTls::otherHost;

struct WireCase
{
    const char *name;
    TlsMode server;
    const char *encryption; // FreeTDS's Encryption keyword; "" leaves it out (FreeTDS then asks for "request")
    bool connects;
    bool passwordCrosses; // in either of its forms
    bool statementCrosses; // the statement's text, or its result
};

TEST_F(StandInTls, FreeTdsOverTheWireFollowsSqlServersMatrix)
{
    const WireCase cases[] = {
        {"default server, default client: login encrypted", TlsMode::Offer, "", true, false, true},
        {"default server, client requires: whole session", TlsMode::Offer, "require", true, false, false},
        {"default server, client without encryption", TlsMode::Offer, "off", true, true, true},
        {"forcing server, default client: whole session", TlsMode::Force, "", true, false, false},
        {"forcing server, client requires: whole session", TlsMode::Force, "require", true, false, false},
        {"forcing server refuses a client without encryption", TlsMode::Force, "off", false, false, false},
        {"server without certificate, default client", TlsMode::None, "", true, true, true},
        {"client requiring encryption refuses a server without", TlsMode::None, "require", false, false, false},
    };
    for (const WireCase &c : cases) {
        SCOPED_TRACE(c.name);
        TcpProxy relay(server(c.server).port());
        ASSERT_TRUE(relay.start());
        relay.setRecording(true);
        QString connection = QStringLiteral("Driver=FreeTDS;Server=127.0.0.1;Port=%1;Database={master};UID={sa};"
                                            "PWD=%2;TDS_Version=7.4;")
                                 .arg(relay.port())
                                 .arg(SqlServerStandIn::odbcBraced(kPassword));
        if (*c.encryption)
            connection += QStringLiteral("Encryption=%1;").arg(QLatin1String(c.encryption));
        {
            OdbcClient client;
            ASSERT_EQ(client.connect(connection), c.connects) << client.lastErrorText().toStdString();
            if (c.connects) {
                EXPECT_EQ(client.scalar(kStatement).value_or(QString()), kResult);
                // What the server says of the connection agrees with what the wire shows.
                EXPECT_EQ(client
                              .scalar(QStringLiteral("SELECT encrypt_option FROM sys.dm_exec_connections "
                                                     "WHERE session_id = @@SPID"))
                              .value_or(QString()),
                          QLatin1String(c.statementCrosses ? "FALSE" : "TRUE"));
            }
        }
        const QByteArray sent = relay.clientBytes();
        const QByteArray received = relay.serverBytes();
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.contains(utf16(kPassword)) || sent.contains(scrambled(kPassword)), c.passwordCrosses);
        EXPECT_EQ(sent.contains(utf16(kStatement)) || received.contains(utf16(kResult)), c.statementCrosses);
    }
}

// tsql, FreeTDS's own command-line client, with a configuration of its own that requires encryption and verifies
// the server's certificate and host name.
struct TsqlCase
{
    const char *name;
    bool otherHostCertificate;
    bool unknownAuthority;
    bool works;
};

TEST_F(StandInTls, TsqlVerifiesTheStandInsCertificate)
{
    const QString tsql = QStandardPaths::findExecutable(QStringLiteral("tsql"));
    ASSERT_FALSE(tsql.isEmpty()) << "tsql (freetds-bin) is not installed: run scripts/install-deps.sh";
    const TsqlCase cases[] = {
        {"certificate of the trusted authority for 127.0.0.1", false, false, true},
        {"certificate for another host", true, false, false},
        {"authority not trusted", false, true, false},
    };
    for (const TsqlCase &c : cases) {
        SCOPED_TRACE(c.name);
        const SqlServerStandIn &target = c.otherHostCertificate ? *otherHost : server(TlsMode::Force);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QFile conf(dir.filePath(QStringLiteral("freetds.conf")));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write(QStringLiteral("[standin]\n\thost = 127.0.0.1\n\tport = %1\n\ttds version = 7.4\n"
                                  "\tencryption = require\n\tca file = %2\n\tcheck certificate hostname = yes\n")
                       .arg(target.port())
                       .arg(c.unknownAuthority ? unknownAuthority() : target.caFile())
                       .toUtf8());
        conf.close();
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FREETDSCONF"), conf.fileName());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(tsql,
                      {QStringLiteral("-S"), QStringLiteral("standin"), QStringLiteral("-U"), QStringLiteral("sa"),
                       QStringLiteral("-P"), kPassword});
        process.write((kStatement + QStringLiteral("\ngo\nexit\n")).toUtf8());
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(60000));
        const QString output = QString::fromUtf8(process.readAll());
        EXPECT_EQ(output.contains(kResult), c.works) << output.toStdString();
    }
}

// tedious logs in over a whole-session TLS, verifying the certificate against the tests' authority.
struct TediousCase
{
    const char *name;
    TlsMode server;
    const char *serverName; // the host name the certificate must be for; "" = the address 127.0.0.1
    bool unknownAuthority;
    const char *error; // "" when the query runs
};

TEST_F(StandInTls, TediousLogsInOverTlsAndRefusesWhatItCannotVerify)
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    ASSERT_FALSE(node.isEmpty()) << "Node.js is not installed: run scripts/install-deps.sh";
    const QString script = PythonPeerProcess::supportScript(QStringLiteral("node/tedious_query.js"));
    ASSERT_TRUE(QFile::exists(QFileInfo(script).dir().filePath(QStringLiteral("node_modules/tedious/package.json"))))
        << "tedious is not installed: run scripts/install-deps.sh";
    const TediousCase cases[] = {
        {"host name localhost", TlsMode::Offer, "localhost", false, ""},
        {"address 127.0.0.1", TlsMode::Offer, "", false, ""},
        {"forcing server", TlsMode::Force, "localhost", false, ""},
        {"wrong host name", TlsMode::Offer, "other.example", false, "does not match certificate's altnames"},
        {"unknown authority", TlsMode::Offer, "localhost", true, "unable to verify the first certificate"},
    };
    for (const TediousCase &c : cases) {
        SCOPED_TRACE(c.name);
        const SqlServerStandIn &target = server(c.server);
        TcpProxy relay(target.port());
        ASSERT_TRUE(relay.start());
        relay.setRecording(true);
        QStringList args {script,
                          QStringLiteral("--port"),
                          QString::number(relay.port()),
                          QStringLiteral("--user"),
                          QStringLiteral("sa"),
                          QStringLiteral("--ca"),
                          c.unknownAuthority ? unknownAuthority() : target.caFile(),
                          QStringLiteral("--query"),
                          kStatement};
        if (*c.serverName)
            args << QStringLiteral("--server-name") << QLatin1String(c.serverName);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TEDIOUS_PASSWORD"), kPassword);
        env.insert(QStringLiteral("NODE_NO_WARNINGS"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.start(node, args);
        ASSERT_TRUE(process.waitForFinished(60000));
        const QByteArray line = process.readAllStandardOutput();
        const QJsonObject outcome = QJsonDocument::fromJson(line).object();
        ASSERT_FALSE(outcome.isEmpty()) << line.toStdString() << process.readAllStandardError().toStdString();
        if (!*c.error) {
            ASSERT_TRUE(outcome.value(QStringLiteral("ok")).toBool()) << line.toStdString();
            EXPECT_TRUE(outcome.value(QStringLiteral("encrypted")).toBool());
            const QJsonArray rows = outcome.value(QStringLiteral("rows")).toArray();
            ASSERT_EQ(rows.size(), 1);
            EXPECT_EQ(rows.at(0).toArray().at(0).toString(), kResult);
            EXPECT_FALSE(relay.clientBytes().contains(utf16(kStatement)));
            EXPECT_FALSE(relay.serverBytes().contains(utf16(kResult)));
        } else {
            EXPECT_FALSE(outcome.value(QStringLiteral("ok")).toBool());
            EXPECT_TRUE(outcome.value(QStringLiteral("error")).toString().contains(QLatin1String(c.error)))
                << line.toStdString();
        }
        // Refused or not, the password never crossed.
        EXPECT_FALSE(relay.clientBytes().contains(utf16(kPassword))
                     || relay.clientBytes().contains(scrambled(kPassword)));
    }
}

} // namespace
