/*
 * Drives the ODBC driver manager over one environment and one connection handle and turns what
 * comes back into Qt values. The handles are made with the object, connect() must succeed before a
 * batch can run, and the destructor takes both down again. exec() does the work: it sends a text,
 * walks the results and gathers rows, counts and diagnostic records into an OdbcOutcome, on which
 * execScript() and scalar() build. Records of a connection attempt stay in the object, while those
 * of a batch travel in its outcome.
 */
#include "OdbcClient.h"

#include "SqlScriptBatches.h"

#include <sqlucode.h>

namespace {

// The length counts UTF-16 code units, not bytes and not whole characters; the cast holds because
// SQLWCHAR is two bytes wide here.
QString fromWide(const SQLWCHAR *text, qsizetype chars)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text), chars);
}

// Appends to out, so records of several calls line up in order. It has to run before the next ODBC
// call on the same handle, because such a call discards the records of the previous one. Record
// numbers start at 1, and the first number without a record ends the loop.
void collectDiags(SQLSMALLINT handleType, SQLHANDLE handle, std::vector<OdbcDiag> &out)
{
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[4096] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &native, text,
                                            SQLSMALLINT(sizeof text / sizeof text[0]), &length);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            break;
        // An SQLSTATE has five characters; the sixth element of the buffer holds the terminator.
        out.push_back({fromWide(state, 5), native, fromWide(text, length)});
    }
}

bool ok(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Reads one column of the current row as text, in pieces, since each SQLGetData call on the same
// column continues where the last one stopped. SQL NULL becomes nullopt, an empty string stays an
// empty text.
std::optional<QString> getText(SQLHSTMT stmt, SQLUSMALLINT column)
{
    QString value;
    std::vector<SQLWCHAR> buffer(2048);
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, buffer.data(),
                                        SQLLEN(buffer.size() * sizeof(SQLWCHAR)), &indicator);
        if (rc == SQL_NO_DATA)
            break;
        if (!ok(rc))
            return QStringLiteral("<SQLGetData failed>");
        // This test comes before the indicator is used as a length: SQL_NULL_DATA is a negative
        // marker, not a byte count.
        if (indicator == SQL_NULL_DATA)
            return std::nullopt;
        // One element goes to the terminator, so a piece carries at most 2047 units. With a driver
        // that reports the bytes still left, a text of 5000 units arrives as 2047, 2047 and 906.
        const qsizetype room = qsizetype(buffer.size()) - 1;
        const qsizetype chars = indicator == SQL_NO_TOTAL || indicator / qsizetype(sizeof(SQLWCHAR)) > room
            ? room
            : indicator / qsizetype(sizeof(SQLWCHAR));
        value += fromWide(buffer.data(), chars);
        // A cut-off piece comes with SQL_SUCCESS_WITH_INFO and the loop goes on; plain SQL_SUCCESS
        // marks the last one.
        if (rc == SQL_SUCCESS)
            break;
    }
    return value;
}

} // namespace

QString OdbcOutcome::errorText() const
{
    QStringList texts;
    for (const OdbcDiag &d : diags) {
        if (!d.state.startsWith(QLatin1String("01")))
            texts << d.text;
    }
    return texts.join(QLatin1Char('\n'));
}

bool OdbcOutcome::hasState(const QString &state) const
{
    for (const OdbcDiag &d : diags) {
        if (d.state == state)
            return true;
    }
    return false;
}

bool OdbcOutcome::hasNative(SQLINTEGER native) const
{
    for (const OdbcDiag &d : diags) {
        if (d.native == native)
            return true;
    }
    return false;
}

// The pointer leads into results, so it is valid only while this outcome lives and its results are
// left alone.
const OdbcResult *OdbcOutcome::firstRowset() const
{
    for (const OdbcResult &r : results) {
        if (!r.columns.empty())
            return &r;
    }
    return nullptr;
}

OdbcClient::OdbcClient()
{
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env);
    // The version has to be declared before a connection handle can be allocated from the
    // environment.
    SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc);
}

OdbcClient::~OdbcClient()
{
    // Handles go in the reverse order of their making; a connection that is still open could not
    // be freed.
    disconnect();
    SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, m_env);
}

bool OdbcClient::connect(const QString &connectionString)
{
    // Old records go first, so that lastErrorText() speaks of the latest attempt only.
    m_diags.clear();
    // Seconds; the login timeout counts only when it is set before connecting.
    SQLSetConnectAttr(m_dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(15)), 0);
    std::u16string text = connectionString.toStdU16String();
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnectW(m_dbc, nullptr, reinterpret_cast<SQLWCHAR *>(text.data()),
                                           SQLSMALLINT(text.size()), out, 1024, &outLength, SQL_DRIVER_NOPROMPT);
    collectDiags(SQL_HANDLE_DBC, m_dbc, m_diags);
    m_connected = ok(rc);
    return m_connected;
}

void OdbcClient::disconnect()
{
    if (m_connected)
        SQLDisconnect(m_dbc);
    m_connected = false;
}

QString OdbcClient::lastErrorText() const
{
    QStringList texts;
    for (const OdbcDiag &d : m_diags)
        texts << d.text;
    return texts.join(QLatin1Char('\n'));
}

// Each call uses a statement handle of its own. Without a connection that handle cannot be
// allocated, and the outcome is failed with the connection's records.
OdbcOutcome OdbcClient::exec(const QString &sql, SQLULEN queryTimeout)
{
    OdbcOutcome outcome;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &stmt))) {
        outcome.failed = true;
        collectDiags(SQL_HANDLE_DBC, m_dbc, outcome.diags);
        return outcome;
    }
    if (queryTimeout > 0)
        SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(queryTimeout), 0);
    std::u16string text = sql.toStdU16String();
    SQLRETURN rc = SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR *>(text.data()), SQLINTEGER(text.size()));
    // The bound keeps a driver that never reports the end of the results from hanging the caller.
    for (int step = 0; step < 10000; ++step) {
        // Only the first pass can get here with SQL_NO_DATA; on later passes the check after
        // SQLMoreResults has already left the loop.
        if (rc == SQL_NO_DATA) {
            // The first statement touched no rows: still a result, with a count of 0.
            outcome.results.push_back({{}, {}, 0});
        } else {
            // Read before SQLNumResultCols, which would clear the records. After an error the walk
            // still goes on, because later statements of the batch may have run.
            collectDiags(SQL_HANDLE_STMT, stmt, outcome.diags);
            if (rc == SQL_ERROR) {
                outcome.failed = true;
            } else if (ok(rc)) {
                OdbcResult result;
                SQLSMALLINT count = 0;
                SQLNumResultCols(stmt, &count);
                for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(count); ++c) {
                    OdbcColumn column;
                    SQLWCHAR name[256] = {};
                    SQLSMALLINT nameLength = 0;
                    SQLDescribeColW(stmt, c, name, 256, &nameLength, &column.type, &column.size, &column.digits,
                                    &column.nullable);
                    column.name = fromWide(name, nameLength);
                    SQLLEN autoUnique = 0;
                    SQLColAttributeW(stmt, c, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &autoUnique);
                    column.autoIncrement = autoUnique == SQL_TRUE;
                    result.columns.push_back(column);
                }
                if (count > 0) {
                    for (;;) {
                        const SQLRETURN frc = SQLFetch(stmt);
                        if (frc == SQL_NO_DATA)
                            break;
                        if (!ok(frc)) {
                            collectDiags(SQL_HANDLE_STMT, stmt, outcome.diags);
                            outcome.failed = true;
                            break;
                        }
                        std::vector<std::optional<QString>> row;
                        // Ascending order matters: many drivers let SQLGetData read columns only
                        // from left to right.
                        for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(count); ++c)
                            row.push_back(getText(stmt, c));
                        result.rows.push_back(std::move(row));
                    }
                } else {
                    // Only results without columns get a count; for a rowset rowCount keeps its
                    // -1.
                    SQLRowCount(stmt, &result.rowCount);
                }
                outcome.results.push_back(std::move(result));
            }
        }
        rc = SQLMoreResults(stmt);
        if (rc == SQL_NO_DATA) {
            // Errors of statements that end the stream (no result of their own) come with SQL_NO_DATA.
            const size_t before = outcome.diags.size();
            collectDiags(SQL_HANDLE_STMT, stmt, outcome.diags);
            // Only the records just added are judged here; warnings (01xxx) among them do not make
            // the batch fail.
            for (size_t i = before; i < outcome.diags.size(); ++i) {
                if (!outcome.diags[i].state.startsWith(QStringLiteral("01")))
                    outcome.failed = true;
            }
            break;
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return outcome;
}

OdbcOutcome OdbcClient::execScript(const QString &script)
{
    OdbcOutcome joined;
    // The batches share the connection, so a USE in one batch holds for those after it.
    for (const QString &batch : splitSqlBatches(script)) {
        OdbcOutcome outcome = exec(batch);
        joined.failed = joined.failed || outcome.failed;
        for (OdbcResult &r : outcome.results)
            joined.results.push_back(std::move(r));
        for (OdbcDiag &d : outcome.diags)
            joined.diags.push_back(std::move(d));
    }
    return joined;
}

// Tells SQL NULL (nullopt) from no row at all ("<no value>"). A failed batch is not reported
// separately: without a rowset it gives "<no value>" as well.
std::optional<QString> OdbcClient::scalar(const QString &sql)
{
    const OdbcOutcome outcome = exec(sql);
    const OdbcResult *rowset = outcome.firstRowset();
    if (rowset == nullptr || rowset->rows.empty() || rowset->rows.front().empty())
        return QStringLiteral("<no value>");
    return rowset->rows.front().front();
}
