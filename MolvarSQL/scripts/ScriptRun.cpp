/*
 * Reads a script's bytes, words the Dutch questions put before a run, and reads the one version
 * row of the site database. ReadScriptFile is ReadScriptBytes followed by ScriptText; a caller
 * that must check the raw bytes before running them calls the two separately. The version query
 * has a fixed order: DeclareVersionQuery, Open, then VersionRecordOf on the row.
 * ReadDatabaseVersion goes through that order on a connection of its own.
 */
#include "ScriptRun.h"

#include "ADOConnection.h"
#include "ADOQuery.h"
#include "MolvarError.h"
#include "ReadFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

QByteArray ReadScriptBytes(const QString &path)
{
    // What runs against the database must be the user's own: a file another account put in the folder, or a link
    // to a file elsewhere, is never read, let alone sent to the server. A pipe or device never blocks the reading.
    QByteArray bytes;
    // A refusal becomes an exception here, so a caller never receives an empty array in place of
    // an unreadable script.
    if (const auto refusal = ReadRegularFile(path, kLargestScript, bytes, TFileTrust::Own))
        throw EMolvarError(ReadRefusalText(path, *refusal));
    return bytes;
}

QString ReadScriptFile(const QString &path)
{
    return ScriptText(ReadScriptBytes(path));
}

QString ScriptManagerCaption(const QString &versie, const QDateTime &datum)
{
    return QStringLiteral("Zavik Molvar SQL script beheerder - v") + versie + QStringLiteral(" - ")
        + datum.toString(QStringLiteral("dd-MM-yyyy"));
}

QString RunQuestion(const QString &fileName)
{
    return QStringLiteral("Wenst u het script ") + fileName + QStringLiteral(" uit te voeren?");
}

QString RunQuestionTitle()
{
    return QStringLiteral("Uitvoeren van een SQL script");
}

QString OlderScriptQuestion(const QString &fileName, const QString &scriptVersion, const QString &databaseVersion)
{
    // One call fills all three places, so a "%2" inside a file name is not itself replaced.
    return QStringLiteral("Het script %1 (versie %2) is ouder dan de databaseversie %3; toch uitvoeren?")
        .arg(fileName, scriptVersion, databaseVersion);
}

void DeclareVersionQuery(TADOQuery &query)
{
    // The same row that StampStatement updates, so a read after a run shows the new stamp.
    query.setSQL({QStringLiteral("select * from DatabaseInstellingen"), QStringLiteral("where dat_id=1")});
    // Fields from an earlier call go first, so declaring twice does not add them twice.
    query.clearFields();
    query.addField(QStringLiteral("dat_id"), TFieldType::AutoInc, 0, true);
    query.addField(QStringLiteral("dat_versie"), TFieldType::String, 10);
    query.addField(QStringLiteral("dat_datum"), TFieldType::DateTime);
}

TVersionRecord VersionRecordOf(const TADOQuery &query)
{
    return {query.FieldByName(QStringLiteral("dat_versie")).AsString(),
            query.FieldByName(QStringLiteral("dat_datum")).AsDateTime()};
}

QString ReadDatabaseVersion(const QString &connectionString, int connectionTimeout)
{
    TADOConnection connection;
    connection.setConnectionString(connectionString);
    connection.setConnectionTimeout(connectionTimeout);
    connection.setLoginPrompt(false);
    // Declared after the connection and so destroyed before it, also when Open raises: the query
    // never points at a connection that is gone.
    TADOQuery query;
    query.setObjectName(QStringLiteral("ADOQ"));
    query.setConnection(&connection);
    DeclareVersionQuery(query);
    query.Open();
    const QString versie = VersionRecordOf(query).versie;
    query.Close();
    connection.Close();
    return versie;
}
