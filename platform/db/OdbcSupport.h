#pragma once

// Internal helpers of the database layer over the ODBC API. Not part of the public headers.

#include "DatabaseError.h"
#include "OleDbConnectionString.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <sql.h>
#include <sqlext.h>
#include <vector>

namespace molvar::odbc {

// The process-wide ODBC environment (ODBC 3 behaviour), created on first use.
SQLHENV environment();

// Text conversion for the wide ODBC API (SQLWCHAR is UTF-16 with unixODBC).
std::vector<SQLWCHAR> toSqlWide(const QString &text);
QString fromSqlWide(const SQLWCHAR *text, qsizetype length);

// How the named driver reads "}" inside braced values, asked once per driver and process. The question is a
// connection string that the two readings split differently, each ending in a parse error before any network use.
TOdbcSettings::Braces driverBraces(const QString &driver);

// The diagnostic records of a handle, texts stripped of the driver's "[vendor][component]" prefixes.
QList<EDatabaseError::Record> diagnostics(SQLSMALLINT handleType, SQLHANDLE handle);
QString stripDriverPrefixes(const QString &message);

// Raises EDatabaseError from the records (see errorFrom); fallback is the text when there is no record.
[[noreturn]] void raise(const QList<EDatabaseError::Record> &records, const QString &fallback);
[[noreturn]] void raise(SQLSMALLINT handleType, SQLHANDLE handle, const QString &fallback);

// Keeps the records that describe the failure: informational ones (SQLSTATE class 01) are left out unless there
// is nothing else.
QList<EDatabaseError::Record> failureRecords(const QList<EDatabaseError::Record> &records);

struct Column
{
    QString name;
    SQLSMALLINT sqlType = 0;
    SQLULEN size = 0;
    SQLSMALLINT decimals = 0;
    bool autoIncrement = false;
};

struct ResultSet
{
    bool present = false; // the batch produced a result set
    std::vector<Column> columns;
    std::vector<std::vector<QVariant>> rows;
};

// A statement handle on a connection, freed on destruction.
class Statement final
{
public:
    Statement(SQLHDBC dbc, int timeoutSeconds);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Runs sql in one execution and walks every result. With `keep` set, the first result set is read into it.
    // Errors of all statements are gathered; the first failure raises EDatabaseError after the batch is drained.
    // Returns the sum of the row counts the statements reported.
    qint64 run(const QString &sql, ResultSet *keep);

private:
    SQLHSTMT m_stmt = SQL_NULL_HSTMT;
};

} // namespace molvar::odbc
