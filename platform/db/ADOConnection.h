#pragma once

#include "DatabaseError.h"
#include "OleDbConnectionString.h"
#include "ServerTls.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <thread>

namespace molvar::odbc {
struct ResultSet;
class TServerTlsGuard;
} // namespace molvar::odbc

// A connection to SQL Server through ODBC, in the shape of the platform's ADO connection component.
// ConnectionString is in OLE DB form (as the tool builds it) and is translated for the ODBC driver at Open().
// All calls are synchronous and belong to the thread that owns the object. Failures raise EDatabaseError.
//
// Time-outs bound the waits: ConnectionTimeout bounds the whole Open() (name resolution, the SQL Server Browser's
// port of a named instance, the login), and a command that meets a server that stopped answering fails within a
// few seconds past its CommandTimeout. A connection that the driver reports lost (SQLSTATE class 08, a cancel the
// server never answered, a peer that closed the link) is closed by this layer (afterDisconnect is emitted), so
// that the next Open() connects anew.
class TADOConnection final : public QObject
{
    Q_OBJECT

public:
    explicit TADOConnection(QObject *parent = nullptr);
    ~TADOConnection() override; // closes an open connection (afterDisconnect is emitted)

    TADOConnection(const TADOConnection &) = delete;
    TADOConnection &operator=(const TADOConnection &) = delete;

    QString ConnectionString() const { return m_connectionString; }
    void setConnectionString(const QString &value) { m_connectionString = value; }

    // Seconds that Open() may take in all (0 waits as long as the driver does). Default 15.
    int ConnectionTimeout() const { return m_connectionTimeout; }
    void setConnectionTimeout(int seconds) { m_connectionTimeout = seconds; }

    // Seconds a statement run by Execute() on this connection may take (0: no limit). Default 30.
    int CommandTimeout() const { return m_commandTimeout; }
    void setCommandTimeout(int seconds) { m_commandTimeout = seconds; }

    // Kept for the component's shape; the credentials always come from the connection string, never a prompt.
    bool LoginPrompt() const { return m_loginPrompt; }
    void setLoginPrompt(bool value) { m_loginPrompt = value; }

    // The encryption follows the connection string ("Use Encryption for Data" and its companions, see
    // TServerEncryption). Under a mandatory encryption the driver connects through a guard of this process that
    // cuts the connection before the login when the server does not encrypt the whole session or its certificate
    // fails the checks (EServerCertificateError, whose message says that the password was not sent).
    //
    // A pinned certificate without a fingerprint yet is read and refused first; the question is then asked with the
    // server and the certificate's fingerprint, and on true the connection is made again, accepting only that
    // certificate (the handler keeps the fingerprint where the next connection string is built from).
    using CertificateQuestion = std::function<bool(const QString &server, const QString &fingerprint)>;
    void setCertificateQuestion(CertificateQuestion question) { m_certificateQuestion = std::move(question); }
    const CertificateQuestion &certificateQuestion() const { return m_certificateQuestion; }
    // Also an optional encryption goes through the guard, which then only watches, so that Encryption() can say
    // what the server agreed to.
    void setWatchEncryption(bool watch) { m_watchEncryption = watch; }
    // What the guard saw of the open connection (observed is false when it did not go through the guard).
    TEncryptionReport Encryption() const { return m_encryption; }

    TOdbcSettings OdbcSettings() const { return m_settings; }
    void setOdbcSettings(const TOdbcSettings &settings) { m_settings = settings; }

    // Opens the connection. Already open: nothing happens, no event (an open connection whose link is known to be
    // lost is closed first, with afterDisconnect, and opened anew). Otherwise emits beforeConnect() first (its
    // handler may set ConnectionString), connects, then emits afterConnect(). On failure the connection stays
    // closed and EDatabaseError carries the provider's message.
    void Open();
    // Disconnects an open connection, then emits afterDisconnect(). On a closed connection nothing happens.
    void Close();
    bool Connected() const { return m_dbc != nullptr; }

    // Runs sql as one batch on this connection (opening it first if needed) with CommandTimeout, walking every
    // result; an error of any statement in the batch raises EDatabaseError.
    void Execute(const QString &sql);

    // The database the open connection currently uses (follows USE statements); empty when closed.
    QString CurrentDatabase() const;

    // The ODBC connection handle (SQLHDBC) while connected, nullptr otherwise. For the components of this layer.
    void *odbcHandle() const { return m_dbc; }

    // For the components of this layer: runs sql in one execution on the open connection with the given time-out,
    // the first result set read into keep when given. A failure that lost the connection closes it before the
    // error is raised.
    qint64 run(const QString &sql, int timeoutSeconds, molvar::odbc::ResultSet *keep);

signals:
    void beforeConnect();
    void afterConnect();
    void afterDisconnect();

private:
    QString m_connectionString;
    int m_connectionTimeout = 15;
    int m_commandTimeout = 30;
    bool m_loginPrompt = false;
    TOdbcSettings m_settings;
    void *m_dbc = nullptr;
    CertificateQuestion m_certificateQuestion;
    bool m_watchEncryption = false;
    QString m_acceptedFingerprint; // trusted by the question in this run
    TEncryptionReport m_encryption;
    std::unique_ptr<molvar::odbc::TServerTlsGuard> m_guard;
    int m_socket = -1; // a duplicate of the driver's socket to the server, -1 when it was not found

    void disconnectHandles();
    bool linkLost() const;
};

// Readies a process's first connection on threads of its own while the caller does other work (reads the site's
// settings): the ODBC driver manager loads the driver with its libraries and the driver's reading of braces is
// learnt; for a connection that must be encrypted, OpenSSL's certificate checks are made ready as well. A
// connection opened meanwhile waits for what it needs; nothing goes over the network. The threads are joined when
// the object goes.
class TConnectionPreparation final
{
public:
    TConnectionPreparation();
    ~TConnectionPreparation();
    TConnectionPreparation(const TConnectionPreparation &) = delete;
    TConnectionPreparation &operator=(const TConnectionPreparation &) = delete;

    // The connection will check the server's certificate (its encryption is required or pinned).
    void PrepareServerChecks();

private:
    std::thread m_driver;
    std::thread m_checks;
};
