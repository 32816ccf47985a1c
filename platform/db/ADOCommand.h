#pragma once

#include "ADOConnection.h"

#include <QObject>
#include <QPointer>
#include <QString>

// Runs a command text on a connection, in the shape of the platform's ADO command component. The whole text
// goes to the server in one execution, unchanged: it is not scanned for parameters, so ":" and "?" pass as they
// are. Every result of the batch is walked, so an error raised by any statement (the last one included) raises
// EDatabaseError; informational messages such as "Changed database context to ..." do not.
class TADOCommand final : public QObject
{
    Q_OBJECT

public:
    explicit TADOCommand(QObject *parent = nullptr);

    TADOConnection *Connection() const { return m_connection; }
    void setConnection(TADOConnection *connection) { m_connection = connection; }

    QString CommandText() const { return m_commandText; }
    void setCommandText(const QString &text) { m_commandText = text; }

    // Seconds the execution may take before it is cancelled with a time-out error (0: no limit). Default 30.
    int CommandTimeout() const { return m_commandTimeout; }
    void setCommandTimeout(int seconds) { m_commandTimeout = seconds; }

    // Opens the connection if it is closed (through Open(), so beforeConnect runs), then executes CommandText.
    // Returns the number of rows the batch's statements affected (the sum of the counts the server reported).
    qint64 Execute();

private:
    QPointer<TADOConnection> m_connection;
    QString m_commandText;
    int m_commandTimeout = 30;
};
