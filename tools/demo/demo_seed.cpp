// molvar_demo_seed: makes the demo's site database on a SQL Server (the local stand-in that scripts/run.sh
// starts), through the same database layer and ODBC driver as the tool.
//
//   molvar_demo_seed --server HOST,PORT --user LOGIN --database NAME --script FILE [--check]
//   molvar_demo_seed --server HOST,PORT --user LOGIN --database NAME --query SQL
//   molvar_demo_seed --server HOST,PORT --user LOGIN --database NAME --script FILE --existing
//
// The password comes from the environment variable MOLVAR_DEMO_PASSWORD, never from the command line (where
// other users of the machine could read it). When the database exists already nothing is changed; otherwise it
// is created and the script runs in it batch by batch (GO lines separate the batches, as in the management
// tools; GO itself is never sent). --check only reports whether the database exists (exit code 0) or not (3).
// --existing runs the script in a database that is there already (the server's model database, from which every new
// database starts, so that a database the kit creates has the site's tables), and fails when it is not there.
// --query runs one query in the database and prints its rows, values separated by tabs (the demo's walk-through
// reads the database with it). Exit code 1: bad arguments or an unreadable script; 2: the server refused (its message
// on stderr).
#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ADOQuery.h"
#include "ConnectionString.h"
#include "DatabaseError.h"
#include "SqlScriptBatches.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <cstdio>

namespace {

void fail(const QString &text)
{
    std::fprintf(stderr, "molvar_demo_seed: %s\n", qPrintable(text));
}

TConnectionSettings settingsFor(const QString &server, const QString &user, const QString &database)
{
    return {qEnvironmentVariable("MOLVAR_DEMO_PASSWORD"), user, database, server};
}

void run(TADOConnection &connection, const QString &sql)
{
    TADOCommand command;
    command.setConnection(&connection);
    command.setCommandText(sql);
    command.Execute();
}

bool databaseExists(TADOConnection &master, const QString &database)
{
    TADOQuery query;
    query.setConnection(&master);
    // The name is a literal with its quotes doubled; it comes from our own script, but stays data all the same.
    QString literal = database;
    literal.replace(QLatin1Char('\''), QLatin1String("''"));
    query.SQL() << QStringLiteral("SELECT name FROM sys.databases WHERE name = '%1'").arg(literal);
    query.Open();
    const bool found = !query.Eof();
    query.Close();
    return found;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Makes the demo's site database."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("server"), QStringLiteral("SQL Server (host,port)"), QStringLiteral("server")});
    parser.addOption({QStringLiteral("user"), QStringLiteral("SQL login"), QStringLiteral("login")});
    parser.addOption({QStringLiteral("database"), QStringLiteral("database to make"), QStringLiteral("name")});
    parser.addOption({QStringLiteral("script"), QStringLiteral("SQL script with GO lines"), QStringLiteral("file")});
    parser.addOption({QStringLiteral("check"), QStringLiteral("only report whether the database exists")});
    parser.addOption({QStringLiteral("existing"), QStringLiteral("run the script in a database that exists")});
    parser.addOption({QStringLiteral("query"), QStringLiteral("print the rows of a query"), QStringLiteral("sql")});
    parser.process(app);

    const QString server = parser.value(QStringLiteral("server"));
    const QString user = parser.value(QStringLiteral("user"));
    const QString database = parser.value(QStringLiteral("database"));
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,127}$"));
    if (server.isEmpty() || user.isEmpty() || !plainName.match(database).hasMatch()) {
        fail(QStringLiteral("--server, --user and --database (letters, digits, _) are required"));
        return 1;
    }

    if (parser.isSet(QStringLiteral("query"))) {
        try {
            TADOConnection site;
            site.setConnectionString(BuildConnectionString(settingsFor(server, user, database)));
            TADOQuery query;
            query.setConnection(&site);
            query.SQL() << parser.value(QStringLiteral("query"));
            query.Open();
            for (query.First(); !query.Eof(); query.Next()) {
                QStringList values;
                for (const QString &name : query.FieldNames())
                    values << query.FieldByName(name).AsString();
                std::printf("%s\n", qPrintable(values.join(QLatin1Char('\t'))));
            }
            return 0;
        } catch (const EMolvarError &e) {
            fail(e.message());
            return 2;
        }
    }

    QString script;
    const bool check = parser.isSet(QStringLiteral("check"));
    if (!check) {
        QFile file(parser.value(QStringLiteral("script")));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            fail(QStringLiteral("the script %1 cannot be read: %2").arg(file.fileName(), file.errorString()));
            return 1;
        }
        script = QString::fromUtf8(file.readAll());
    }

    try {
        TADOConnection master;
        master.setConnectionString(BuildConnectionString(settingsFor(server, user, QStringLiteral("master"))));
        master.Open();
        const bool exists = databaseExists(master, database);
        if (check)
            return exists ? 0 : 3;
        const bool existing = parser.isSet(QStringLiteral("existing"));
        if (existing && !exists) {
            fail(QStringLiteral("the database %1 is not there").arg(database));
            return 2;
        }
        if (exists && !existing) {
            std::printf("%s is there already\n", qPrintable(database));
            return 0;
        }
        if (!existing)
            run(master, QStringLiteral("CREATE DATABASE [%1]").arg(database));
        master.Close();

        TADOConnection site;
        site.setConnectionString(BuildConnectionString(settingsFor(server, user, database)));
        site.Open();
        const QStringList batches = splitSqlBatches(script);
        for (const QString &batch : batches)
            run(site, batch);
        site.Close();
        std::printf("%s made (%lld batches)\n", qPrintable(database), static_cast<long long>(batches.size()));
        return 0;
    } catch (const EMolvarError &e) {
        fail(e.message());
        return 2;
    }
}
