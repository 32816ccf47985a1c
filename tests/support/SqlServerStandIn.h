#pragma once

#include <QString>
#include <QTemporaryDir>

#include "PythonPeerProcess.h"

#include <memory>

// Starts the SQL Server stand-in (tests/support/sqlserver_standin.py) on a free port of 127.0.0.1 with a fresh
// data directory, for tests that talk to it through the real ODBC driver. The process ends with this object,
// and on its own when the test process dies (it watches its stdin).
//
// Set MOLVAR_STANDIN_VERBOSE=1 to see every request the stand-in receives on stderr.
class SqlServerStandIn final
{
public:
    explicit SqlServerStandIn(QString user = QStringLiteral("sa"), QString password = QStringLiteral("Geheim-01"));
    ~SqlServerStandIn();

    SqlServerStandIn(const SqlServerStandIn &) = delete;
    SqlServerStandIn &operator=(const SqlServerStandIn &) = delete;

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
    std::unique_ptr<QTemporaryDir> m_dir;
    PythonPeerProcess m_process;
    int m_port = 0;
    QString m_error;
};
