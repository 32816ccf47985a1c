#pragma once

#include <QAnyStringView>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <array>

// Configuration transfer files (".zmd"): the connection and site settings of one site in eight KEY=value lines,
// carried to another site or another SQL server.
//
// Written: the eight lines in the order of TransferKeys(), every line ending in CR LF, each value exactly as
// typed. The bytes are Windows-1252 without a byte-order mark; only when a value holds a character that
// Windows-1252 cannot hold is the file written in UTF-8 with a byte-order mark, which every reader of these
// files accepts, so that nothing comes back as "?".
//
// Read: a UTF-8, UTF-16LE or UTF-16BE byte-order mark selects that encoding and is skipped, Windows-1252
// otherwise; CR LF, a lone CR and a lone LF each end a line. A key's value is taken from the first line whose
// text before its first "=" equals the key without regard to case: everything after that "=", blanks and
// further "=" included. A key that no line carries reads empty; the order of the lines does not matter.

// The values a transfer file carries: the texts of the settings fields of the same names.
struct TTransferSettings
{
    QString sqlServer; // P_SQLSERVER
    QString inlognaam; // P_INLOGNAAM
    QString paswoord; // P_PASWOORD, in plain text in the file
    QString database; // P_DATABASE
    QString zosId; // P_ZOSID
    QString pincode; // P_PINCODE
    QString locatieDatabase; // LocatieDatabase
    QString btwNummer; // BTWnummer

    friend bool operator==(const TTransferSettings &, const TTransferSettings &) = default;
};

// One line of the file: its key and the value it carries.
struct TTransferKey
{
    const char *key;
    QString TTransferSettings::*value;
};

// The eight keys in the order they are written (and in which the fields are set after reading).
const std::array<TTransferKey, 8> &TransferKeys();

// The file's bytes for the given values. Throws EMolvarError when a value holds a line break, which would split
// its line and make the file say something else than the fields do.
QByteArray TransferFileBytes(const TTransferSettings &settings);

// The text lines of a file's bytes (encoding and line ends as described above).
QStringList TransferFileLines(QByteArrayView bytes);
// The value of key among lines: the first line with that key wins; empty when none carries it.
QString TransferValue(const QStringList &lines, QAnyStringView key);
// All eight values of a file's bytes.
TTransferSettings ReadTransferFile(QByteArrayView bytes);

// Writes the file at path, replacing one of that name: readable and writable by its owner only (it carries the
// password), and in one step, so a failed write leaves an old file as it was and no partial file. Throws
// EMolvarError with the system's message when the file cannot be written.
void SaveTransferFile(const QString &path, const TTransferSettings &settings);
// The largest transfer file that is read: eight short lines take a few hundred bytes.
constexpr qint64 kLargestTransferFile = 1024 * 1024;
// Reads the file at path: a regular file of at most kLargestTransferFile bytes. Throws EMolvarError with the
// system's message (or why it is no file to read) when it cannot be opened or read.
TTransferSettings LoadTransferFile(const QString &path);
