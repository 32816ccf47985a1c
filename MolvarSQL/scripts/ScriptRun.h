#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>

class TADOQuery;

// The rules of running an upgrade script and stamping the site database's version, without the window.
//
// A script is named by the version that it brings the database to, in script-name form ("4-2-8.sql"); the
// database keeps that version in database form ("4.2.8") in DatabaseInstellingen.dat_versie, row dat_id 1.

// The text of a script file's bytes: a byte-order mark selects UTF-8, UTF-16 little-endian or UTF-16 big-endian
// and is dropped; bytes without one are Windows-1252. Every line break (CR, LF or CR LF) becomes CR LF, and
// CR LF follows the last line; an empty file gives an empty text.
QString ScriptText(QByteArrayView bytes);

// Reads a script file whole as ScriptText. Raises EMolvarError naming the file when it cannot be read.
QString ReadScriptFile(const QString &path);

// The version a script brings the database to: its file name without folder and extension (the last "." and
// what follows it), every "-" replaced by ".". "4-2-8.sql" gives "4.2.8", "patch.sql" gives "patch".
QString ScriptVersion(const QString &path);

// The version in script-name form: every "." replaced by "-". The filter key of the remote listing.
QString VersionKey(const QString &versie);

// The statement that stamps row 1 with the version and the server's clock. The version is a string literal
// with its single quotes doubled, so a file name cannot change what the statement does; it is not shortened.
QString StampStatement(const QString &version);

// "Zavik Molvar SQL script beheerder - v<versie> - dd-mm-yyyy".
QString ScriptManagerCaption(const QString &versie, const QDateTime &datum);

// The confirmation before a run: its text for a file name (with extension, without folder) and its title.
QString RunQuestion(const QString &fileName);
QString RunQuestionTitle();

// The command text as lines for the log: CR LF, CR and LF end a line; the break after the last line adds no
// empty line.
QStringList LogLines(const QString &text);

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
