/*
 * Turns a kind of lifecycle command into its fixed data and its SQL. A table gives the flags and
 * texts that steer the shared sequence, while the batch builder fills names and paths into the
 * statements. Each inserted value passes one of two quoting helpers, chosen by where it lands:
 * brackets for an identifier, doubled quotes for a string literal.
 */
#include "LifecycleCommands.h"

#include "ConnectionString.h"

namespace {

// The rows must stay in the order of TLifecycleKind, because the lookup uses the enum value as the
// index and does not compare the kind member.
const TLifecycleCommand kCommands[] = {
    {TLifecycleKind::Create, false, true, true, QStringLiteral("Een nieuwe database aanmaken op de gekozen locatie?"),
     QStringLiteral("De database %1 werd met succes aangemaakt")},
    {TLifecycleKind::Attach, true, false, false, QStringLiteral("De database koppelen met de gekozen locatie?"),
     QStringLiteral("De database %1 werd met succes gekoppeld")},
    {TLifecycleKind::Drop, true, false, false, QStringLiteral("De database verwijderen op de gekozen locatie?"),
     QStringLiteral("De database %1 werd met succes verwijderd")},
    {TLifecycleKind::Detach, true, false, false, QStringLiteral("De database ontkoppelen van deze locatie?"),
     QStringLiteral("De database %1 werd met succes ontkoppeld")},
};

} // namespace

const TLifecycleCommand &LifecycleCommand(TLifecycleKind kind)
{
    return kCommands[static_cast<int>(kind)];
}

QString QuoteIdentifier(const QString &name)
{
    QString quoted = name;
    // For example, a]b becomes [a]]b].
    quoted.replace(QLatin1Char(']'), QLatin1String("]]"));
    return QLatin1Char('[') + quoted + QLatin1Char(']');
}

QString EscapeLiteral(const QString &value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('\''), QLatin1String("''"));
    return escaped;
}

QStringList LifecycleBatch(TLifecycleKind kind, const QString &zosId, const QString &location)
{
    const QString db = SiteDatabaseName(zosId);
    // Server-side paths keep the backslash whatever platform this tool runs on.
    const QString dataFile = EscapeLiteral(location + QLatin1Char('\\') + db + QLatin1String(".mdf"));
    // With ZOS ID 12 and location D:\Data the files are D:\Data\MOLVAR_12.mdf and
    // D:\Data\MOLVAR_12_log.ldf.
    const QString logFile = EscapeLiteral(location + QLatin1Char('\\') + db + QLatin1String("_log.ldf"));

    // Every batch first moves to master, as SQL Server does not drop or detach a database that is
    // in use.
    QStringList lines {QStringLiteral("USE master"), QStringLiteral(";")};
    switch (kind) {
    case TLifecycleKind::Create:
        // NAME gets the data file's logical name as an identifier and the log's as a literal,
        // hence the two different helpers.
        lines << QStringLiteral("CREATE DATABASE %1 ").arg(QuoteIdentifier(db)) << QStringLiteral("ON")
              << QStringLiteral("( NAME = %1,").arg(QuoteIdentifier(db + QLatin1String("_dat")))
              << QStringLiteral("FILENAME = '%1') ").arg(dataFile) << QStringLiteral("LOG ON")
              << QStringLiteral("(NAME = '%1',").arg(EscapeLiteral(db + QLatin1String("_log")))
              << QStringLiteral("FILENAME = '%1')").arg(logFile);
        break;
    case TLifecycleKind::Attach:
        lines << QStringLiteral("EXEC sp_attach_db @dbname = '%1',").arg(EscapeLiteral(db))
              << QStringLiteral("@filename1 = '%1',").arg(dataFile) << QStringLiteral("@filename2 = '%1'").arg(logFile);
        break;
    case TLifecycleKind::Drop:
        lines << QStringLiteral("DROP DATABASE %1 ").arg(QuoteIdentifier(db));
        break;
    case TLifecycleKind::Detach:
        lines << QStringLiteral("EXEC sp_detach_db '%1','false'").arg(EscapeLiteral(db));
        break;
    }
    lines << QStringLiteral(";");
    return lines;
}
