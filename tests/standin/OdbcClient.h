#pragma once

// A small raw-ODBC client for the stand-in's own tests: connects through the driver manager and collects
// every result, row count and diagnostic record of a batch.

#include <QString>
#include <QStringList>

#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <vector>

struct OdbcDiag
{
    QString state;
    SQLINTEGER native = 0;
    QString text;
};

struct OdbcColumn
{
    QString name;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    bool autoIncrement = false;
};

struct OdbcResult
{
    std::vector<OdbcColumn> columns; // empty: a row count only
    std::vector<std::vector<std::optional<QString>>> rows;
    SQLLEN rowCount = -1;
};

struct OdbcOutcome
{
    bool failed = false; // some call returned SQL_ERROR
    std::vector<OdbcResult> results;
    std::vector<OdbcDiag> diags; // every record, in order
    QString errorText() const; // the texts of the error records (state not 01xxx), joined by '\n'
    bool hasState(const QString &state) const;
    bool hasNative(SQLINTEGER native) const;
    // The first result with columns, or null.
    const OdbcResult *firstRowset() const;
};

class OdbcClient final
{
public:
    OdbcClient();
    ~OdbcClient();
    OdbcClient(const OdbcClient &) = delete;
    OdbcClient &operator=(const OdbcClient &) = delete;

    // Connects without prompting; false on failure, with the driver's records in lastDiags().
    bool connect(const QString &connectionString);
    void disconnect();
    bool connected() const { return m_connected; }
    SQLHDBC handle() const { return m_dbc; }
    const std::vector<OdbcDiag> &lastDiags() const { return m_diags; }
    QString lastErrorText() const;

    // Runs one batch with SQLExecDirect and walks all of its results; queryTimeout 0 = none.
    OdbcOutcome exec(const QString &sql, SQLULEN queryTimeout = 0);
    // Runs a script of several batches as a client tool does: cut at its GO lines (splitSqlBatches), each batch
    // sent on its own, all of them even after a failure; the outcomes are joined in order.
    OdbcOutcome execScript(const QString &script);
    // The single value of the first row of the first result (a convenience for checks).
    std::optional<QString> scalar(const QString &sql);

private:
    SQLHENV m_env = SQL_NULL_HENV;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    bool m_connected = false;
    std::vector<OdbcDiag> m_diags;
};
