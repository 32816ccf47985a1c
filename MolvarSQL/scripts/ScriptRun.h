#pragma once

#include "ScriptText.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

class TADOQuery;

// The rules of running an upgrade script and stamping the site database's version, without the window (the text
// rules are in ScriptText.h).

// The largest script file that is read.
constexpr qint64 kLargestScript = qint64(256) * 1024 * 1024;

// Reads a script file's bytes whole: a regular file of the user's own (or root's), not a link, in a folder nobody
// else may change (ReadRegularFile with TFileTrust::Own), of at most kLargestScript bytes. Raises EMolvarError naming
// the file and the reason when it cannot or may not be read; nothing is read then.
QByteArray ReadScriptBytes(const QString &path);
// Reads a script file whole as ScriptText. Raises EMolvarError naming the file when it cannot be read.
QString ReadScriptFile(const QString &path);

// "Zavik Molvar SQL script beheerder - v<versie> - dd-mm-yyyy".
QString ScriptManagerCaption(const QString &versie, const QDateTime &datum);

// The confirmation before a run: its text for a file name (with extension, without folder) and its title.
QString RunQuestion(const QString &fileName);
QString RunQuestionTitle();
// Asked first when the script's version is older than the database's (both in database form).
QString OlderScriptQuestion(const QString &fileName, const QString &scriptVersion, const QString &databaseVersion);

// The version record, row dat_id 1 of DatabaseInstellingen in the site database.
struct TVersionRecord
{
    QString versie; // empty when the row or the value is missing
    QDateTime datum; // the zero date 30-12-1899 when the row or the value is missing
};

// Gives a closed query the version record's text and its three declared fields: dat_id (read-only
// auto-increment), dat_versie (text, 10) and dat_datum (date and time).
void DeclareVersionQuery(TADOQuery &query);

// The record at the open query's current row.
TVersionRecord VersionRecordOf(const TADOQuery &query);

// Reads the version of the site database behind connectionString on a connection of its own, closed again
// before it returns. Raises EDatabaseError when the database cannot be read.
QString ReadDatabaseVersion(const QString &connectionString, int connectionTimeout);
