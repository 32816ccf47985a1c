#pragma once

#include "BusinessType.h"
#include "SettingsFields.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

class TADOConnection;
struct TEncryptionReport;

// What the command line reads of a site's state without changing it: whether its database is on the server and its
// files at the location, and the business type its computed columns show. Every query only reads.

// The site database as the server and the location show it.
struct TDatabaseState
{
    QString name; // MOLVAR_<ZOS ID>
    std::optional<bool> present; // unknown (nullopt) when the server could not be asked
    // Whether the data and the log file lie at the location, looked at on this machine as the window's folder field
    // shows it; unknown when the location is no absolute path here (a folder of another machine's server).
    std::optional<bool> filesAtLocation;
    // The files: the server's own paths when the database is present, else those create and attach name.
    QString dataFile;
    QString logFile;
};

// The database's name and the paths at the location, and whether the files lie there; nothing asked of the server.
TDatabaseState DatabaseAtLocation(const TSettingsFields &fields);

// Asks the server on an open connection (any current database) whether the site database is there, with its files.
// Raises EMolvarError when the server cannot answer.
void ReadDatabasePresence(TADOConnection &connection, TDatabaseState &state);

// {"database_present": bool|null, "files_at_location": bool|null}: the state before and after create, attach,
// detach and drop.
QJsonObject LifecycleStateJson(const TDatabaseState &state);

// The business type that the computed amount columns of the connection's current database show: "taxi" or
// "courier" when all six carry that kind's expression, "other" when they are there otherwise, nothing when neither
// table has a computed column (an empty database). The definitions are those SQL Server keeps
// (sys.computed_columns), compared with the kit's own expressions without regard to the brackets, parentheses,
// blanks and case in which the server normalises them. Raises EMolvarError when the server cannot answer.
std::optional<QString> ReadBusinessType(TADOConnection &connection);

// The expression in a form where SQL Server's normalised text and the text the kit writes meet: names without
// brackets and in lower case, no blanks, no parentheses around a single name or number, none doubled, none around
// the whole.
QString ComparableExpression(const QString &expression);

// A JSON value for an optional state: null when unknown.
template<typename T> QJsonValue OptionalJson(const std::optional<T> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// The session's encryption as "test" tells it: one line for a person, and as JSON ("session": encrypted,
// login-only, none or unknown; "certificate": none, authority, pin or authority+pin; "fingerprint_sha256",
// "host_name", "authority_file" where known).
QString EncryptionLine(const TEncryptionReport &report);
QJsonObject EncryptionJson(const TEncryptionReport &report);
