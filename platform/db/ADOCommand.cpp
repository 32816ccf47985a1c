/*
 * Runs a command text on a connection, opening that connection first.
 */
#include "ADOCommand.h"

#include "OdbcSupport.h"

using namespace molvar::odbc;

TADOCommand::TADOCommand(QObject *parent)
    : QObject(parent)
{ }

qint64 TADOCommand::Execute()
{
    // The QPointer also turns null when the connection object is destroyed.
    if (!m_connection)
        throw EDatabaseError(QStringLiteral("%1: Missing Connection or ConnectionString")
                                 .arg(objectName().isEmpty() ? QStringLiteral("ADOCommand") : objectName()));
    m_connection->Open();
    return m_connection->run(m_commandText, m_commandTimeout, nullptr);
}
