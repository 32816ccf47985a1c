#pragma once

#include "DatabaseError.h"
#include "OleDbConnectionString.h"

#include <QObject>
#include <QString>

// A connection to SQL Server through ODBC, in the shape of the platform's ADO connection component.
// ConnectionString is in OLE DB form (as the tool builds it) and is translated for the ODBC driver at Open().
// All calls are synchronous and belong to the thread that owns the object. Failures raise EDatabaseError.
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

    // Seconds to wait for the server at login (0 waits as long as the driver does). Default 15.
    int ConnectionTimeout() const { return m_connectionTimeout; }
    void setConnectionTimeout(int seconds) { m_connectionTimeout = seconds; }

    // Seconds a statement run by Execute() on this connection may take (0: no limit). Default 30.
    int CommandTimeout() const { return m_commandTimeout; }
    void setCommandTimeout(int seconds) { m_commandTimeout = seconds; }

    // Kept for the component's shape; the credentials always come from the connection string, never a prompt.
    bool LoginPrompt() const { return m_loginPrompt; }
    void setLoginPrompt(bool value) { m_loginPrompt = value; }

    TOdbcSettings OdbcSettings() const { return m_settings; }
    void setOdbcSettings(const TOdbcSettings &settings) { m_settings = settings; }

    // Opens the connection. Already open: nothing happens, no event. Otherwise emits beforeConnect() first (its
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
};
