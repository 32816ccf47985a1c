#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Settings of the ODBC layer.
struct TOdbcSettings
{
    // Name of the ODBC driver as registered with the driver manager. Defaults to the environment variable
    // MOLVAR_ODBC_DRIVER when set, otherwise "FreeTDS" (the name Debian's tdsodbc registers).
    QString driver = defaultDriver();

    static QString defaultDriver();
};

// An OLE DB connection string: "Key=Value;" pairs. A value may be enclosed in double quotes (a doubled "" inside
// stands for one quote) or in single quotes (doubled ''); a bare value is trimmed. Keys are compared without
// regard to case, and the last occurrence of a key wins. Parsing a malformed string raises EDatabaseError.
class TOleDbConnectionString final
{
public:
    TOleDbConnectionString() = default;
    explicit TOleDbConnectionString(const QString &text);

    bool contains(const QString &key) const;
    QString value(const QString &key) const; // empty when absent
    QStringList keys() const; // in order of first appearance, as written

    // The ODBC connection string for SQLDriverConnect: DRIVER, Server/Port from "Data Source" (host, host\instance,
    // host,port), UID from "User ID", PWD from "Password", Database from "Initial Catalog", plus TDS_Version=7.4
    // and ClientCharset=UTF-8. Every value is carried in ODBC braces, so no value can add or change a key.
    QString toOdbc(const TOdbcSettings &settings = {}) const;

private:
    QList<QPair<QString, QString>> m_pairs; // key as written (last spelling), value
};

// The ODBC value form: {value} with every "}" doubled.
QString odbcBraced(const QString &value);

// Shorthand for TOleDbConnectionString(oleDb).toOdbc(settings).
QString odbcConnectionString(const QString &oleDb, const TOdbcSettings &settings = {});
