/*
 * Creates a database on the server, fills it from a SQL script and gives tests short helpers to
 * run statements and read rows back as text. BuildSiteDatabase works through master first, since
 * the new database does not exist yet, then runs the script over a second connection. Connect
 * returns its connection unopened, so the first command or query on it has to open it.
 */
#include "SiteDatabase.h"

#include "ADOCommand.h"
#include "ADOQuery.h"
#include "ConnectionString.h"
#include "SqlServerStandIn.h"

#include <QFile>
#include <QRegularExpression>
#include <stdexcept>

void BuildSiteDatabase(const SqlServerStandIn &server, const QString &database)
{
    QFile file(QStringLiteral(MOLVAR_SITE_FIXTURE));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::runtime_error("the site database fixture cannot be read");
    const QString text = QString::fromUtf8(file.readAll());

    auto master = Connect(server, QStringLiteral("master"));
    RunSql(*master, QStringLiteral("CREATE DATABASE [%1]").arg(database));
    master->Close();

    auto site = Connect(server, database);
    // GO separates batches for client tools and is not SQL the server accepts. A line such as "
    // go " splits the text, "GOTO" does not.
    static const QRegularExpression go(QStringLiteral("^\\s*GO\\s*$"),
                                       QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    for (const QString &batch : text.split(go)) {
        // Two GO lines in a row, or one at the end, leave a blank piece.
        if (!batch.trimmed().isEmpty())
            RunSql(*site, batch);
    }
}

std::unique_ptr<TADOConnection> Connect(const SqlServerStandIn &server, const QString &database)
{
    auto connection = std::make_unique<TADOConnection>();
    connection->setConnectionString(
        BuildConnectionString({server.password(), server.user(), database, server.dataSource()}));
    return connection;
}

void RunSql(TADOConnection &connection, const QString &sql)
{
    TADOCommand command;
    command.setConnection(&connection);
    command.setCommandText(sql);
    command.Execute();
}

QString PlainNumber(const QString &text)
{
    // Whole numbers such as "200" have no point, fail the match and keep their zeros.
    static const QRegularExpression decimal(QStringLiteral("^-?\\d+\\.\\d+$"));
    if (!decimal.match(text).hasMatch())
        return text;
    QString plain = text;
    // The point ends this loop: "200.00" becomes "200." here and "200" below.
    while (plain.endsWith(QLatin1Char('0')))
        plain.chop(1);
    if (plain.endsWith(QLatin1Char('.')))
        plain.chop(1);
    return plain;
}

QList<QStringList> QueryRows(TADOConnection &connection, const QString &sql)
{
    TADOQuery query;
    query.setConnection(&connection);
    query.SQL() << sql;
    query.Open();
    QList<QStringList> rows;
    for (query.First(); !query.Eof(); query.Next()) {
        QStringList row;
        for (const QString &name : query.FieldNames()) {
            const TField &field = query.FieldByName(name);
            row << (field.IsNull() ? QStringLiteral("NULL") : PlainNumber(field.AsString()));
        }
        rows << row;
    }
    return rows;
}
