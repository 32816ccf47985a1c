#include "ADOConnection.h"

#include "OdbcSupport.h"

using namespace molvar::odbc;

TADOConnection::TADOConnection(QObject *parent)
    : QObject(parent)
{ }

TADOConnection::~TADOConnection()
{
    // Handlers of the owner may already be gone while it is being destroyed, so no event is sent from here.
    if (m_dbc) {
        auto dbc = static_cast<SQLHDBC>(m_dbc);
        m_dbc = nullptr;
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
}

void TADOConnection::Open()
{
    if (m_dbc)
        return;

    emit beforeConnect();
    if (m_dbc) // a handler opened it
        return;

    TOdbcSettings settings = m_settings;
    if (settings.braces == TOdbcSettings::Braces::Detect)
        settings.braces = driverBraces(settings.driver);
    const QString odbc = TOleDbConnectionString(m_connectionString).toOdbc(settings);

    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment(), &dbc)))
        raise(SQL_HANDLE_ENV, environment(), QStringLiteral("A connection cannot be created"));

    const auto timeout = reinterpret_cast<SQLPOINTER>(SQLULEN(qMax(0, m_connectionTimeout)));
    SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, timeout, 0);
    SQLSetConnectAttrW(dbc, SQL_ATTR_CONNECTION_TIMEOUT, timeout, 0);

    std::vector<SQLWCHAR> text = toSqlWide(odbc);
    const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, text.data(), SQLSMALLINT(odbc.size()), nullptr, 0, nullptr,
                                           SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        auto records = failureRecords(diagnostics(SQL_HANDLE_DBC, dbc));
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        // The driver closes every failed login with its own summary, "Unable to connect to data source"; when the
        // server or the network said why, that reason is the message.
        if (records.size() > 1) {
            records.removeIf([](const EDatabaseError::Record &record) {
                return record.sqlState == QLatin1String("08001") && record.nativeError == 0;
            });
        }
        raise(records, QStringLiteral("The connection to the database server failed"));
    }
    m_dbc = dbc;
    emit afterConnect();
}

void TADOConnection::Close()
{
    if (!m_dbc)
        return;
    auto dbc = static_cast<SQLHDBC>(m_dbc);
    m_dbc = nullptr;
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    emit afterDisconnect();
}

void TADOConnection::Execute(const QString &sql)
{
    Open();
    Statement statement(static_cast<SQLHDBC>(m_dbc), m_commandTimeout);
    statement.run(sql, nullptr);
}

QString TADOConnection::CurrentDatabase() const
{
    if (!m_dbc)
        return {};
    SQLWCHAR name[512] = {};
    SQLINTEGER length = 0;
    if (!SQL_SUCCEEDED(
            SQLGetConnectAttrW(static_cast<SQLHDBC>(m_dbc), SQL_ATTR_CURRENT_CATALOG, name, sizeof name, &length)))
        return {};
    return fromSqlWide(name, qMin<qsizetype>(length / qsizetype(sizeof(SQLWCHAR)), qsizetype(std::size(name)) - 1));
}
