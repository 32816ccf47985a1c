#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

// The text rules of an upgrade script: reading its bytes, its version from its name, the stamping statement and
// its lines in the log. Pure functions of their input (no files, no database), so they can be tried on any bytes.
//
// A script is named by the version that it brings the database to, in script-name form ("4-2-8.sql"); the
// database keeps that version in database form ("4.2.8") in DatabaseInstellingen.dat_versie, row dat_id 1.

// The text of a script file's bytes: a byte-order mark selects UTF-8, UTF-16 little-endian or UTF-16 big-endian
// and is dropped; bytes without one are Windows-1252. Every line break (CR, LF or CR LF) becomes CR LF, and
// CR LF follows the last line; an empty file gives an empty text.
QString ScriptText(QByteArrayView bytes);

// The version a script brings the database to: its file name without folder and extension (the last "." and
// what follows it), every "-" replaced by ".". "4-2-8.sql" gives "4.2.8", "patch.sql" gives "patch".
QString ScriptVersion(const QString &path);

// The version in script-name form: every "." replaced by "-". The filter key of the remote listing.
QString VersionKey(const QString &versie);

// The statement that stamps row 1 with the version and the server's clock. The version is a string literal
// with its single quotes doubled, so a file name cannot change what the statement does; it is not shortened.
QString StampStatement(const QString &version);

// The command text as lines for the log: CR LF, CR and LF end a line; the break after the last line adds no
// empty line.
QStringList LogLines(const QString &text);
