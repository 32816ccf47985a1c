#pragma once

#include <QString>
#include <QTemporaryDir>

#include "PythonPeerProcess.h"

#include <memory>

class TestCertificates;

// Starts the SQL Server stand-in (tests/support/sqlserver_standin.py) on a free port of 127.0.0.1 with a fresh
// data directory, for tests that talk to it through the real ODBC driver. The process ends with this object,
// and on its own when the test process dies (it watches its stdin).
//
// Encryption is served as SQL Server serves it (TLS inside TDS, TLS 1.2 at most), with the certificate "server" of
// the tests' own authority (TestCertificates, made once per test process): for 127.0.0.1 and localhost, trusted
// through caFile(). TlsMode picks the server's setting; see tests/support/standin/tds.py for the full matrix.
// What a connection settled on shows from inside ("SELECT encrypt_option FROM sys.dm_exec_connections WHERE
// session_id = @@SPID": TRUE only for a whole session in TLS) and from outside, through a recording TcpProxy
// between client and stand-in (what crossed the wire, e.g. the password in either of its forms).
//
// Set MOLVAR_STANDIN_VERBOSE=1 to see every request the stand-in receives on stderr, and what each connection
// settled on for encryption ("prelogin: client ENCRYPT_OFF, server ENCRYPT_OFF: encryption login").
class SqlServerStandIn final
{
public:
    enum class TlsMode {
        // A certificate, encryption not forced (SQL Server's default): a client that asks for encryption gets the
        // whole session in TLS; one that can encrypt but does not ask (FreeTDS's default) gets its login packet
        // encrypted, the rest in clear; one that cannot encrypt gets plain TCP.
        Offer,
        // "Force Encryption": the whole session in TLS for every client; a client that cannot encrypt is refused
        // (the connection closes after the pre-login answer).
        Force,
        // No certificate: the pre-login answer says encryption is not supported; everything crosses in clear.
        None,
    };

    explicit SqlServerStandIn(QString user = QStringLiteral("sa"), QString password = QStringLiteral("Geheim-01"),
                              TlsMode tls = TlsMode::Offer);
    ~SqlServerStandIn();

    SqlServerStandIn(const SqlServerStandIn &) = delete;
    SqlServerStandIn &operator=(const SqlServerStandIn &) = delete;

    // The encryption setting of the next start().
    void setTlsMode(TlsMode mode) { m_tls = mode; }
    TlsMode tlsMode() const { return m_tls; }
    // Another certificate for the next start() (PEM, with its private key), e.g. TestCertificates' "other-host"
    // or "self-signed"; `caFile` is then what caFile() reports. Empty paths go back to the tests' authority.
    void setCertificate(const QString &certificateFile, const QString &keyFile, const QString &caFile = {});
    // The certificate the stand-in serves, its key, and the authority that issued it (a PEM file a client trusts
    // to verify the stand-in). Empty with TlsMode::None, and before start() unless set by setCertificate().
    QString certificateFile() const { return m_tls == TlsMode::None ? QString() : m_certificate; }
    QString keyFile() const { return m_tls == TlsMode::None ? QString() : m_key; }
    QString caFile() const { return m_tls == TlsMode::None ? QString() : m_ca; }
    // The certificates of the tests' own authority shared by every stand-in of this process (made on first use);
    // null when they could not be made, `error` then says why.
    static const TestCertificates *sharedCertificates(QString *error = nullptr);

    // A file for the next start() that gets every statement a client sends, one JSON object per line ({"kind":
    // "batch" or "rpc <procedure>", "text": the statement}); empty (the default): none.
    void setStatementLog(const QString &path) { m_statementLog = path; }
    // Starts the server and waits (at most 15 s) until it listens. False on failure; errorString() says why.
    bool start();
    void stop();
    bool isRunning() const;
    // The server process, for tests that stop (SIGSTOP) or kill it; 0 when it is not running.
    qint64 processId() const { return m_process.processId(); }

    int port() const { return m_port; }
    // "127.0.0.1,<port>": the host,port form of a SQL Server data source.
    QString dataSource() const;
    // The directory that holds master's registry and the files of databases created without a path.
    QString dataDir() const;
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    QString errorString() const { return m_error; }

    // A ready ODBC connection string for FreeTDS's driver, with every value in braces.
    QString odbcConnectionString(const QString &database = QStringLiteral("master")) const;

    // A connection-string value in braces, as FreeTDS's ODBC driver (1.3) reads them: the value runs to the first
    // "};" or to the closing brace at the end of the string, and "}}" is NOT unescaped (it stays "}}"). So any
    // value works except one that contains "};".
    static QString odbcBraced(const QString &value);
    // The path of the stand-in script.
    static QString scriptPath();

private:
    QString m_user;
    QString m_password;
    TlsMode m_tls;
    QString m_certificate;
    QString m_key;
    QString m_ca;
    QString m_statementLog;
    std::unique_ptr<QTemporaryDir> m_dir;
    PythonPeerProcess m_process;
    int m_port = 0;
    QString m_error;
};
