/*
 * Reads a site's database state from two sides, the files at the location and the server's catalog
 * views, and tells the business type from the computed columns. A TDatabaseState starts in
 * DatabaseAtLocation, which fills in the name, the expected paths and the file check without a
 * connection; ReadDatabasePresence then completes the same object from the server, so it needs the
 * name set first. ReadBusinessType stands apart: it compares the stored column definitions with
 * the kit's own, both passed through ComparableExpression. A state that could not be looked at
 * stays an empty optional, which LifecycleStateJson writes as null.
 */
#include "SiteState.h"

#include "ADOConnection.h"
#include "ADOQuery.h"
#include "ConnectionString.h"
#include "LifecycleCommands.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

// A path of the location on this machine: the server's backslashes as this system's separators.
QString localPath(const QString &serverPath)
{
    // The replace is needed where the system's separator is not the backslash: there
    // fromNativeSeparators leaves backslashes alone, and "D:\Data" would count as one file name.
    return QDir::fromNativeSeparators(QString(serverPath).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

// The tokens of an expression: names (without their brackets, in lower case), numbers, strings, operators and
// parentheses; blanks left out.
QStringList tokens(const QString &text)
{
    // Names get the prefix "n:", numbers "v:" and strings "s:". So the name [2] and the number 2
    // stay different, and ComparableExpression knows a function's parenthesis by the "n:" token
    // before it.
    QStringList out;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('[')) {
            qsizetype end = i + 1;
            QString name;
            while (end < text.size()) {
                // Inside brackets "]]" stands for one "]" of the name, so [a]]b] gives "n:a]b". A
                // bracket that is not closed takes the rest of the text.
                if (text.at(end) == QLatin1Char(']')) {
                    if (end + 1 < text.size() && text.at(end + 1) == QLatin1Char(']')) {
                        name += QLatin1Char(']');
                        end += 2;
                        continue;
                    }
                    break;
                }
                name += text.at(end++);
            }
            out << QStringLiteral("n:") + name.toLower();
            i = end + 1;
        } else if (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char('@')
                   || c == QLatin1Char('#')) {
            qsizetype end = i;
            while (end < text.size()
                   && (text.at(end).isLetterOrNumber() || text.at(end) == QLatin1Char('_')
                       || text.at(end) == QLatin1Char('.') || text.at(end) == QLatin1Char('@')
                       || text.at(end) == QLatin1Char('#') || text.at(end) == QLatin1Char('$')))
                ++end;
            const QString word = text.mid(i, end - i).toLower();
            // The first character decides: 1.19 becomes "v:1.19" and Bedrag "n:bedrag". A sign is
            // no part of the number; -1 gives the two tokens "-" and "v:1".
            out << (word.at(0).isDigit() || word.at(0) == QLatin1Char('.') ? QStringLiteral("v:")
                                                                           : QStringLiteral("n:"))
                    + word;
            i = end;
        } else if (c == QLatin1Char('\'')) {
            qsizetype end = i + 1;
            while (end < text.size()) {
                if (text.at(end) == QLatin1Char('\'')) {
                    if (end + 1 < text.size() && text.at(end + 1) == QLatin1Char('\'')) {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            // Unlike a name, a string keeps its case and its quotes, doubled ones included. When
            // the closing quote is missing, mid() stops at the end of the text.
            out << QStringLiteral("s:") + text.mid(i, end + 1 - i);
            i = end + 1;
        } else {
            out << QString(c);
            ++i;
        }
    }
    return out;
}

// The index of the parenthesis that closes the one at `open`, or -1.
qsizetype closing(const QStringList &list, qsizetype open)
{
    // `open` must be the index of a "(": the first step brings the depth to 1, and its own partner
    // brings it back to 0.
    int depth = 0;
    for (qsizetype i = open; i < list.size(); ++i) {
        if (list.at(i) == QLatin1String("("))
            ++depth;
        else if (list.at(i) == QLatin1String(")") && --depth == 0)
            return i;
    }
    return -1;
}

} // namespace

QString ComparableExpression(const QString &expression)
{
    QStringList list = tokens(expression);
    bool changed = true;
    // A removal shifts the indexes and can bring another pair within the rules, so the scan
    // restarts until a pass removes nothing; each restart has cost two tokens, so this ends.
    // "([aantal]*(2))" first loses the pair around the whole, then the one around 2, and comes out
    // as "n:aantal * v:2".
    while (changed) {
        changed = false;
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i) != QLatin1String("("))
                continue;
            const qsizetype end = closing(list, i);
            // Without a closing partner the clean-up ends here and the tokens left are joined as
            // they stand.
            if (end < 0)
                break;
            // A function's parentheses stay: "round(x)" is not "round x".
            const bool call = i > 0 && list.at(i - 1).startsWith(QLatin1String("n:"));
            const bool single = end == i + 2 && !call;
            const bool doubled
                = !call && i + 1 < end && list.at(i + 1) == QLatin1String("(") && closing(list, i + 1) == end - 1;
            const bool whole = i == 0 && end == list.size() - 1;
            if (single || doubled || whole) {
                // The closing one goes first; taking out index i first would shift `end` by one.
                list.removeAt(end);
                list.removeAt(i);
                changed = true;
                break;
            }
        }
    }
    return list.join(QLatin1Char(' '));
}

TDatabaseState DatabaseAtLocation(const TSettingsFields &fields)
{
    TDatabaseState state;
    // With the name MOLVAR_12 and the location D:\Data the files are D:\Data\MOLVAR_12.mdf and
    // D:\Data\MOLVAR_12_log.ldf. `present` stays unknown here.
    state.name = SiteDatabaseName(fields.zosId);
    const QString location = fields.locatieDatabase;
    // As create and attach name them: server-side paths keep the backslash.
    state.dataFile = location + QLatin1Char('\\') + state.name + QLatin1String(".mdf");
    state.logFile = location + QLatin1Char('\\') + state.name + QLatin1String("_log.ldf");
    const QString data = localPath(state.dataFile);
    const QString log = localPath(state.logFile);
    // A relative path would be looked up from the program's current folder and give a misleading
    // "no", so it stays unknown. One file without the other counts as false.
    if (!Trim(location).isEmpty() && QDir::isAbsolutePath(data))
        state.filesAtLocation = QFileInfo(data).isFile() && QFileInfo(log).isFile();
    return state;
}

void ReadDatabasePresence(TADOConnection &connection, TDatabaseState &state)
{
    TADOQuery query;
    query.setObjectName(QStringLiteral("Status"));
    query.setConnection(&connection);
    // The LEFT JOIN keeps the database's row even when no file row matches, so presence does not
    // hang on the files.
    query.setSQL({QStringLiteral("SELECT d.name, f.type, f.physical_name FROM sys.databases d"),
                  QStringLiteral("LEFT JOIN sys.master_files f ON f.database_id = d.database_id"),
                  QStringLiteral("WHERE d.name = N'%1'").arg(EscapeLiteral(state.name))});
    query.Open();
    // Set only once the query has answered; if Open raises, `present` keeps the value it came
    // with.
    state.present = !query.Eof();
    for (query.First(); !query.Eof(); query.Next()) {
        // The outer join's row without a file: the paths already in the state stay.
        if (query.FieldByName(QStringLiteral("physical_name")).IsNull())
            continue;
        const QString path = query.FieldByName(QStringLiteral("physical_name")).AsString();
        // Type 1 is a log file in sys.master_files. With several files of one kind the last row
        // read is kept.
        if (query.FieldByName(QStringLiteral("type")).AsInteger() == 1)
            state.logFile = path;
        else
            state.dataFile = path;
    }
    query.Close();
}

QJsonObject LifecycleStateJson(const TDatabaseState &state)
{
    // The paths are left out, so states that differ only in their paths compare as equal in the
    // lifecycle command.
    return {{QStringLiteral("database_present"), OptionalJson(state.present)},
            {QStringLiteral("files_at_location"), OptionalJson(state.filesAtLocation)}};
}

std::optional<QString> ReadBusinessType(TADOConnection &connection)
{
    QStringList tables;
    for (const TComputedColumn &column : ComputedColumns())
        if (!tables.contains(column.table))
            tables << column.table;
    QStringList ids;
    // OBJECT_ID looks in the current database and gives NULL for a missing table; a NULL in the IN
    // list matches no row, so such a table simply yields no columns.
    for (const QString &table : std::as_const(tables))
        ids << QStringLiteral("OBJECT_ID(N'dbo.%1')").arg(EscapeLiteral(table));
    TADOQuery query;
    query.setObjectName(QStringLiteral("Status"));
    query.setConnection(&connection);
    query.setSQL(
        {QStringLiteral("SELECT OBJECT_NAME(object_id) AS table_name, name, definition"),
         QStringLiteral("FROM sys.computed_columns WHERE object_id IN (%1)").arg(ids.join(QStringLiteral(", ")))});
    query.Open();
    QHash<QString, QString> definitions; // "table.column" in lower case
    for (query.First(); !query.Eof(); query.Next())
        definitions.insert((query.FieldByName(QStringLiteral("table_name")).AsString() + QLatin1Char('.')
                            + query.FieldByName(QStringLiteral("name")).AsString())
                               .toLower(),
                           ComparableExpression(query.FieldByName(QStringLiteral("definition")).AsString()));
    query.Close();
    // A database without these tables' computed columns (an empty one) has no business type.
    if (definitions.isEmpty())
        return std::nullopt;
    // Each listed column can only rule a kind out. One that is missing gives an empty `found`,
    // which rules out both and ends in "other". Computed columns the kit does not list are not
    // compared.
    bool taxi = true;
    bool courier = true;
    for (const TComputedColumn &column : ComputedColumns()) {
        const QString found = definitions.value((column.table + QLatin1Char('.') + column.column).toLower());
        taxi = taxi && !found.isEmpty() && found == ComparableExpression(column.taxi);
        courier = courier && !found.isEmpty() && found == ComparableExpression(column.courier);
    }
    return taxi ? QStringLiteral("taxi") : courier ? QStringLiteral("courier") : QStringLiteral("other");
}
