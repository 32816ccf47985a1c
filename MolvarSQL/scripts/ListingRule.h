#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <QList>
#include <QStringView>

#include <functional>

// How the script manager turns the lines of a remote directory listing into the scripts it offers.
//
// Each line's name is the text behind its last blank (a line without a blank is taken whole). A name is offered
// when it is safe to fetch, not present in the local folder, and its part before the extension compares strictly
// greater than the version key, code unit by code unit (so "4-2-8.sql" is newer than the key "4-2-7", and
// "9-0-1-100.sql" is not newer than "9-0-1-20"). Header lines such as "total 96" are never offered.
namespace ListingRule {

// The name a listing line carries: what follows its last space.
QString NameOf(const QString &line);
// A header line of a Unix-style listing ("total 96"), not an entry.
bool IsHeader(const QString &line);
// A name that can only ever mean a file directly inside the local folder: not empty, not "." or "..", without
// "/" or "\" and without control characters.
bool IsSafeName(const QString &name);
// A name the listing offers as itself, as a published script's name must be: safe, and without a blank (the
// listing takes only what follows a line's last blank).
bool IsScriptName(const QString &name);
// The name without its extension: up to the last "." that follows the last "\" or ":".
QString WithoutExtension(const QString &name);
// Whether the name's part before the extension compares strictly greater than the key.
bool IsNewer(const QString &name, const QString &versieSleutel);
// Whether it compares strictly less: a script that would take the database back to an older version.
bool IsOlder(const QString &name, const QString &versieSleutel);

// The files of the local folder, looked up without regard to case, as the original platform's file system
// compares names: a local 4-2-8.SQL is the file a fetch of 4-2-8.sql would meet.
class LocalNames
{
public:
    explicit LocalNames(const QStringList &files);
    bool contains(const QString &name) const { return m_folded.contains(name.toCaseFolded()); }

private:
    QSet<QString> m_folded;
};

// The names to offer, in the order of the lines. existsLocally tells whether a file of that name is in the local
// folder.
QStringList ScriptsOnOffer(const QStringList &lines, const QString &versieSleutel,
                           const std::function<bool(const QString &)> &existsLocally);

// The order of the list of scripts on offer: alphabetical without regard to case, ties by code unit.
bool ListOrderLess(const QString &a, const QString &b);
// Sorts names into the list's order (ListOrderLess), folding the case of each name once rather than at every
// comparison: a listing of thousands of names is sorted several times faster, in the same order.
void SortInListOrder(QStringList &names);
// The order in which scripts bring the database up: by the name's part before the extension, code unit by code
// unit as IsNewer compares it, ties by the whole name.
bool VersionOrderLess(const QString &a, const QString &b);

// The numbers of a version: digit groups (at most nine digits each) joined by `separator`, "4-2-8" in script-name
// form or "4.2.8" as the database holds it. Empty for any other text.
QList<quint32> VersionNumbers(QStringView text, QChar separator);
// Compares two versions number by number; a version comes before its own sub-versions (4.2.8 before 4.2.8.1).
int CompareVersionNumbers(const QList<quint32> &a, const QList<quint32> &b);
// A script name in version form: VersionNumbers of its part before the extension, and the extension ".sql" in
// any case ("4-2-8.sql", "4-2-8-1.SQL"; not "notes.sql" or "4-2-8 (kopie).sql").
bool IsVersionScriptName(const QString &name);

} // namespace ListingRule
