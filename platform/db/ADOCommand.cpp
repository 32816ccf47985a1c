#include "ADOCommand.h"

#include "OdbcSupport.h"

using namespace molvar::odbc;

TADOCommand::TADOCommand(QObject *parent)
    : QObject(parent)
{ }

qint64 TADOCommand::Execute()
{
    if (!m_connection)
        throw EDatabaseError(QStringLiteral("%1: Missing Connection or ConnectionString")
                                 .arg(objectName().isEmpty() ? QStringLiteral("ADOCommand") : objectName()));
    m_connection->Open();
    Statement statement(static_cast<SQLHDBC>(m_connection->odbcHandle()), m_commandTimeout);
    return statement.run(m_commandText, nullptr);
}
