#pragma once

#include "ADOConnection.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <ostream>

class SqlServerStandIn;

// The site database of the company and business-type tests: made on a running stand-in from our own SQL fixture
// (fixtures/site_database.sql), reached through the real ODBC driver.

// Creates the database and runs the fixture in it, batch by batch (the fixture's GO lines separate them).
void BuildSiteDatabase(const SqlServerStandIn &server, const QString &database);

// A closed connection to the database with the server's login.
std::unique_ptr<TADOConnection> Connect(const SqlServerStandIn &server, const QString &database);

// Runs one batch; raises EDatabaseError as the tool's command would.
void RunSql(TADOConnection &connection, const QString &sql);

// Every row of a query's result, each value as text: null as "NULL", decimals without trailing zeros.
QList<QStringList> QueryRows(TADOConnection &connection, const QString &sql);

// "146.410000" -> "146.41", "200.00" -> "200", other texts unchanged.
QString PlainNumber(const QString &text);

// Readable texts in test failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
