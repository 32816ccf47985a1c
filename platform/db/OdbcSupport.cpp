/*
 * Runs SQL batches through the ODBC API and turns the driver's answers into Qt values or an
 * EDatabaseError. A Statement is made on an open connection; run() executes the text, walks the
 * results of the batch and converts the first result set cell by cell according to each column's
 * SQL type. Failures take one path: diagnostics() reads a handle's records, failureRecords() drops
 * the warnings, and raise() joins the texts and throws. Records must be read before the next ODBC
 * call on the same handle, which may replace them. The environment and the brace answers per
 * driver are shared by the whole process and made on first use.
 */
#include "OdbcSupport.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>

namespace molvar::odbc {

namespace {

// "01000" is a warning and gives false, "42000" gives true. The empty state of this layer's own
// records counts as a failure too, so failureRecords() keeps them.
bool isFailureState(const QString &state)
{
    return !state.startsWith(QLatin1String("01"));
}

// States that mean the statement as a whole can go no further (driver, connection or time-out failures), as
// opposed to one statement of the batch failing on the server.
bool endsTheBatch(const QString &state)
{
    // run() stops at these states instead of asking for further results. "HYT00", a time-out,
    // matches through its class, while "23000", a broken constraint, lets the batch go on to its
    // next statement.
    return state.startsWith(QLatin1String("HY")) || state.startsWith(QLatin1String("08"))
        || state.startsWith(QLatin1String("IM")) || state == QLatin1String("07002");
}

// Reads a character column in pieces of up to 2047 UTF-16 units. SQL NULL and a failed read both
// return an invalid QVariant; the failure also adds to errors, which is how run() learns of it.
QVariant readText(SQLHSTMT stmt, SQLUSMALLINT column, QList<EDatabaseError::Record> &errors)
{
    std::vector<SQLWCHAR> buffer(2048);
    QString text;
    bool gotData = false;
    for (;;) {
        SQLLEN indicator = 0;
        // Repeated calls for the same column continue where the last one stopped. The size is
        // passed in bytes, and the driver ends every piece with a null, which takes one unit of
        // the buffer.
        const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, buffer.data(),
                                        SQLLEN(buffer.size() * sizeof(SQLWCHAR)), &indicator);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc)) {
            errors += failureRecords(diagnostics(SQL_HANDLE_STMT, stmt));
            return {};
        }
        if (indicator == SQL_NULL_DATA)
            return {};
        gotData = true;
        const qsizetype capacity = qsizetype(buffer.size()) - 1;
        // The indicator tells the bytes that were left before this call. For a text of 5000 units
        // the first call reports 10000 bytes, so 2047 units are taken and the loop goes on; the
        // second finds 2953 units and takes 2047 again; the third finds 906, which fit.
        // SQL_NO_TOTAL means the driver doesn't know the rest, so the full buffer is taken then as
        // well.
        if (rc == SQL_SUCCESS_WITH_INFO
            && (indicator == SQL_NO_TOTAL || indicator / SQLLEN(sizeof(SQLWCHAR)) > capacity)) {
            text += fromSqlWide(buffer.data(), capacity);
            continue;
        }
        text += fromSqlWide(buffer.data(), qsizetype(indicator / SQLLEN(sizeof(SQLWCHAR))));
        break;
    }
    return gotData ? QVariant(text) : QVariant(QString());
}

// Works like readText(), but binary pieces have no terminator, so the whole buffer is data: 10000
// bytes arrive as 4096, 4096 and 1808.
QVariant readBinary(SQLHSTMT stmt, SQLUSMALLINT column, QList<EDatabaseError::Record> &errors)
{
    QByteArray data;
    char buffer[4096];
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_BINARY, buffer, sizeof buffer, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc)) {
            errors += failureRecords(diagnostics(SQL_HANDLE_STMT, stmt));
            return {};
        }
        if (indicator == SQL_NULL_DATA)
            return {};
        if (rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > SQLLEN(sizeof buffer))) {
            data.append(buffer, sizeof buffer);
            continue;
        }
        data.append(buffer, qsizetype(indicator));
        break;
    }
    return QVariant(data);
}

// For types of fixed size, which one SQLGetData call delivers whole. False means the read failed
// and errors has the reason; value may be used only when the result is true and isNull is false.
template<typename T>
bool readFixed(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, T &value, bool &isNull,
               QList<EDatabaseError::Record> &errors)
{
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(stmt, column, cType, &value, sizeof value, &indicator);
    if (!SQL_SUCCEEDED(rc)) {
        errors += failureRecords(diagnostics(SQL_HANDLE_STMT, stmt));
        return false;
    }
    isNull = indicator == SQL_NULL_DATA;
    return true;
}

// Chooses the C type to ask the driver for, so that a column type yields one kind of variant:
// bool, qint64, double, QDateTime, QByteArray or QString. NULL becomes an invalid variant for each
// of them.
QVariant readCell(SQLHSTMT stmt, SQLUSMALLINT column, const Column &info, QList<EDatabaseError::Record> &errors)
{
    bool isNull = false;
    switch (info.sqlType) {
    case SQL_BIT: {
        unsigned char value = 0;
        if (!readFixed(stmt, column, SQL_C_BIT, value, isNull, errors) || isNull)
            return {};
        return QVariant(value != 0);
    }
    // The driver widens the smaller integers to 64 bits, so callers meet one integer type whatever
    // the column's width.
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: {
        SQLBIGINT value = 0;
        if (!readFixed(stmt, column, SQL_C_SBIGINT, value, isNull, errors) || isNull)
            return {};
        return QVariant(qint64(value));
    }
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: {
        double value = 0;
        if (!readFixed(stmt, column, SQL_C_DOUBLE, value, isNull, errors) || isNull)
            return {};
        return QVariant(value);
    }
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
    case SQL_DATETIME: {
        SQL_TIMESTAMP_STRUCT value {};
        if (!readFixed(stmt, column, SQL_C_TYPE_TIMESTAMP, value, isNull, errors) || isNull)
            return {};
        const QDate date(value.year, value.month, value.day);
        // ODBC counts the fraction in billionths of a second, while QTime takes thousandths:
        // 123456700 becomes 123, the rest being cut off. A plain date arrives with a zero time and
        // so becomes midnight.
        const QTime time(value.hour, value.minute, value.second, int(value.fraction / 1000000));
        return QVariant(QDateTime(date, time));
    }
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return readBinary(stmt, column, errors);
    // Character types end here, and so do decimals, whose digits stay exact as text where a double
    // would round them.
    default:
        return readText(stmt, column, errors);
    }
}

// Must run before the first row is read, because readCell() picks its conversion from the sqlType
// stored here. A failure raises at once instead of joining the errors run() gathers.
void describe(SQLHSTMT stmt, SQLSMALLINT count, ResultSet &result)
{
    result.columns.clear();
    for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(count); ++i) {
        SQLWCHAR name[512];
        SQLSMALLINT nameLength = 0;
        Column column;
        SQLSMALLINT nullable = 0;
        if (!SQL_SUCCEEDED(SQLDescribeColW(stmt, i, name, SQLSMALLINT(std::size(name)), &nameLength, &column.sqlType,
                                           &column.size, &column.decimals, &nullable)))
            raise(SQL_HANDLE_STMT, stmt, QStringLiteral("The result's columns cannot be described"));
        // nameLength is the full length of the name even when the buffer cut it, so at most 511
        // units are taken, leaving out the terminator.
        column.name = fromSqlWide(name, qMin<qsizetype>(nameLength, qsizetype(std::size(name)) - 1));
        // A driver that can't answer this doesn't spoil the description; autoIncrement then stays
        // false.
        SQLLEN autoUnique = SQL_FALSE;
        if (SQL_SUCCEEDED(SQLColAttributeW(stmt, i, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &autoUnique)))
            column.autoIncrement = autoUnique == SQL_TRUE;
        result.columns.push_back(std::move(column));
    }
}

} // namespace

// The static is initialised once even when several threads arrive together. If the allocation
// throws, it stays uninitialised and the next call tries again. The handle is kept until the
// process ends.
SQLHENV environment()
{
    static const SQLHENV env = [] {
        SQLHENV handle = SQL_NULL_HENV;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle)))
            throw EDatabaseError(QStringLiteral("The ODBC driver manager cannot be initialised"));
        // The version has to be set before a connection handle is allocated from this environment,
        // since the driver manager refuses the allocation otherwise.
        SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return handle;
    }();
    return env;
}

// The lock is held during the probe as well, so a second thread asking about the same driver waits
// and then finds the answer in the table.
TOdbcSettings::Braces driverBraces(const QString &driver)
{
    static QMutex mutex;
    static QHash<QString, TOdbcSettings::Braces> known;
    QMutexLocker lock(&mutex);
    if (const auto it = known.constFind(driver); it != known.cend())
        return *it;

    // Read with doubled braces, UID is "a};Server=127.0.0.1;Servername=y" and no server is named; read the older
    // FreeTDS way, UID is "a}" and both Server and Servername are named, which that driver refuses.
    const QString probe
        = QStringLiteral("DRIVER=") + odbcBraced(driver) + QStringLiteral(";UID={a}};Server=127.0.0.1;Servername=y}");
    // Doubled, the ODBC rule, remains the answer unless a record below names SERVERNAME.
    TOdbcSettings::Braces braces = TOdbcSettings::Braces::Doubled;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment(), &dbc))) {
        SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(1)), 0);
        std::vector<SQLWCHAR> text = toSqlWide(probe);
        const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, text.data(), SQLSMALLINT(probe.size()), nullptr, 0,
                                               nullptr, SQL_DRIVER_NOPROMPT);
        if (SQL_SUCCEEDED(rc)) {
            // A connection handle can't be freed while it is connected.
            SQLDisconnect(dbc);
        } else {
            for (const auto &record : diagnostics(SQL_HANDLE_DBC, dbc)) {
                if (record.message.contains(QLatin1String("SERVERNAME"), Qt::CaseInsensitive))
                    braces = TOdbcSettings::Braces::Undoubled;
            }
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    known.insert(driver, braces);
    return braces;
}

// The result has one more element than the text, a terminating zero: "ab" gives three. Callers
// pass the length without it. ODBC takes pointers to non-const text, hence a copy of its own.
std::vector<SQLWCHAR> toSqlWide(const QString &text)
{
    static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the wide ODBC API is expected to use UTF-16");
    std::vector<SQLWCHAR> out(size_t(text.size()) + 1, 0);
    std::copy(text.utf16(), text.utf16() + text.size(), out.begin());
    return out;
}

// The length counts UTF-16 units, not bytes, and excludes the terminator.
QString fromSqlWide(const SQLWCHAR *text, qsizetype length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text), length);
}

QString stripDriverPrefixes(const QString &message)
{
    // "[unixODBC][FreeTDS][SQL Server]Login failed ..." -> "Login failed ...". Only the components the driver
    // manager and drivers put there are removed, so a server text that itself starts with "[" stays whole.
    static const QRegularExpression prefixes(
        QStringLiteral(R"(^(\[(unixODBC|Driver Manager|FreeTDS|SQL Server|Microsoft|[^\]]*ODBC[^\]]*)\])+)"),
        QRegularExpression::CaseInsensitiveOption);
    QString text = message;
    // The pattern is tied to the start and repeats, so one removal takes the whole run of prefixes
    // and leaves brackets later in the text alone.
    text.remove(prefixes);
    return text;
}

// Records are numbered from 1 and read until the driver has no more. Reading them doesn't change
// them, so the second call for a long text gets the same record.
QList<EDatabaseError::Record> diagnostics(SQLSMALLINT handleType, SQLHANDLE handle)
{
    QList<EDatabaseError::Record> records;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        std::vector<SQLWCHAR> text(1024);
        SQLRETURN rc
            = SQLGetDiagRecW(handleType, handle, i, state, &native, text.data(), SQLSMALLINT(text.size()), &length);
        // length excludes the terminator: a message of 1500 units doesn't fit the first 1024, so
        // the buffer grows to 1501 and the record is read again whole.
        if (rc == SQL_SUCCESS_WITH_INFO && length >= SQLSMALLINT(text.size())) {
            text.resize(size_t(length) + 1);
            rc = SQLGetDiagRecW(handleType, handle, i, state, &native, text.data(), SQLSMALLINT(text.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        EDatabaseError::Record record;
        record.sqlState = fromSqlWide(state, 5);
        record.nativeError = int(native);
        record.message = stripDriverPrefixes(fromSqlWide(text.data(), qMin<qsizetype>(length, text.size() - 1)));
        records += record;
    }
    return records;
}

// When there are only warnings they are returned unchanged, so a call that failed with nothing but
// a warning still has a text to show. The result is empty only for an empty list.
QList<EDatabaseError::Record> failureRecords(const QList<EDatabaseError::Record> &records)
{
    QList<EDatabaseError::Record> failures;
    for (const auto &record : records) {
        if (isFailureState(record.sqlState))
            failures += record;
    }
    return failures.isEmpty() ? records : failures;
}

// A text that occurs twice is shown once, but both records stay in the exception. The fallback is
// used when no record has a text, even if there are records.
void raise(const QList<EDatabaseError::Record> &records, const QString &fallback)
{
    const QList<EDatabaseError::Record> failures = failureRecords(records);
    QStringList texts;
    for (const auto &record : failures) {
        if (!record.message.isEmpty() && !texts.contains(record.message))
            texts += record.message;
    }
    throw EDatabaseError(texts.isEmpty() ? fallback : texts.join(QLatin1Char('\n')), failures);
}

void raise(SQLSMALLINT handleType, SQLHANDLE handle, const QString &fallback)
{
    raise(diagnostics(handleType, handle), fallback);
}

// An exception here means the destructor won't run, so the constructor frees the handle itself
// before it raises.
Statement::Statement(SQLHDBC dbc, int timeoutSeconds)
{
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &m_stmt))) {
        m_stmt = SQL_NULL_HSTMT;
        raise(SQL_HANDLE_DBC, dbc, QStringLiteral("A statement cannot be created on the connection"));
    }
    // Zero means no time limit in ODBC, and negative values are treated the same way.
    const SQLULEN timeout = SQLULEN(qMax(0, timeoutSeconds));
    if (!SQL_SUCCEEDED(SQLSetStmtAttr(m_stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0))) {
        // Freeing the handle destroys its records, so they are copied first.
        const auto records = diagnostics(SQL_HANDLE_STMT, m_stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
        m_stmt = SQL_NULL_HSTMT;
        raise(records, QStringLiteral("The command time-out cannot be set"));
    }
}

Statement::~Statement()
{
    if (m_stmt != SQL_NULL_HSTMT) {
        SQLFreeStmt(m_stmt, SQL_CLOSE);
        SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
    }
}

// The answer to the execution and those of SQLMoreResults pass through the same branches. An
// UPDATE of 3 rows, a SELECT and a DELETE of 2 rows return 5, as a result with columns adds
// nothing to the sum. An error in a cell or a fetch is gathered too, so keep may hold rows when
// this raises.
qint64 Statement::run(const QString &sql, ResultSet *keep)
{
    std::vector<SQLWCHAR> text = toSqlWide(sql);
    QList<EDatabaseError::Record> errors;
    qint64 affected = 0;

    SQLRETURN rc = SQLExecDirectW(m_stmt, text.data(), SQLINTEGER(sql.size()));
    QList<EDatabaseError::Record> previous;
    for (;;) {
        if (rc == SQL_ERROR || rc == SQL_NEED_DATA || rc == SQL_INVALID_HANDLE) {
            const auto records = failureRecords(diagnostics(SQL_HANDLE_STMT, m_stmt));
            if (records.isEmpty()) {
                // FreeTDS takes a "?" outside strings, comments and quoted names for a parameter marker and refuses
                // the text without a word; nothing has reached the server then.
                const bool marker = errors.isEmpty() && sql.contains(QLatin1Char('?'));
                errors += EDatabaseError::Record {
                    QString(), 0,
                    marker ? QStringLiteral("The command was not sent: the ODBC driver reads a \"?\" outside strings, "
                                            "comments and quoted names as a parameter marker")
                           : QStringLiteral("The command failed")};
                break;
            }
            // A driver that keeps answering with the same failure makes no progress through the batch.
            if (records == previous)
                break;
            errors += records;
            previous = records;
            // The first record decides whether the batch can continue. SQL_NEED_DATA and an
            // invalid handle end it whatever the records say.
            if (rc != SQL_ERROR || endsTheBatch(records.first().sqlState))
                break;
        } else if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
            // SQL_NO_DATA can come here only from the execution itself, when an UPDATE or DELETE
            // touched no row; later statements may still have results, so the loop goes on.
            SQLSMALLINT columns = 0;
            if (rc != SQL_NO_DATA && SQL_SUCCEEDED(SQLNumResultCols(m_stmt, &columns)) && columns > 0) {
                if (keep && !keep->present) {
                    describe(m_stmt, columns, *keep);
                    // Set before the rows are read, so an empty result set still counts as
                    // present, with its columns and no rows. Later sets are then skipped.
                    keep->present = true;
                    for (;;) {
                        const SQLRETURN fetched = SQLFetch(m_stmt);
                        if (fetched == SQL_NO_DATA)
                            break;
                        if (!SQL_SUCCEEDED(fetched)) {
                            errors += failureRecords(diagnostics(SQL_HANDLE_STMT, m_stmt));
                            break;
                        }
                        std::vector<QVariant> row;
                        row.reserve(keep->columns.size());
                        // ODBC columns count from 1, and they are read from left to right because
                        // many drivers refuse SQLGetData on a column before the last one read.
                        for (size_t c = 0; c < keep->columns.size(); ++c)
                            row.push_back(readCell(m_stmt, SQLUSMALLINT(c + 1), keep->columns[c], errors));
                        keep->rows.push_back(std::move(row));
                    }
                }
            } else {
                SQLLEN count = 0;
                // The driver reports -1 when it doesn't know the count, which would lower the sum.
                if (rc != SQL_NO_DATA && SQL_SUCCEEDED(SQLRowCount(m_stmt, &count)) && count > 0)
                    affected += count;
            }
        } else {
            errors += EDatabaseError::Record {QString(), 0,
                                              QStringLiteral("Unexpected answer %1 from the ODBC driver").arg(rc)};
            break;
        }
        // Only failures that follow each other directly are compared; a success between them
        // starts afresh.
        if (rc != SQL_ERROR)
            previous.clear();
        rc = SQLMoreResults(m_stmt);
        if (rc == SQL_NO_DATA)
            break;
    }

    // Raised after the walk, so the exception carries the failures of several statements, the
    // earliest first.
    if (!errors.isEmpty())
        raise(errors, QStringLiteral("The command failed"));
    return affected;
}

} // namespace molvar::odbc
