/*
 * Pure text rules for script names, without any file or network access. ScriptsOnOffer takes
 * listing lines through the filters in turn: header, name, safety, local presence, version key.
 * Two ways of ordering versions live here side by side: IsNewer, IsOlder and VersionOrderLess
 * compare text by code unit, while CompareVersionNumbers compares parsed numbers. They can
 * disagree, as "4-10-0" sorts before "4-9-0" as text but after it as numbers, so a caller must not
 * mix them.
 */
#include "ListingRule.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace ListingRule {

QString NameOf(const QString &line)
{
    // A line ending in "96 4-2-8.sql" gives "4-2-8.sql". A line that ends in a space gives an
    // empty name, which IsSafeName then refuses.
    const qsizetype blank = line.lastIndexOf(QLatin1Char(' '));
    return blank < 0 ? line : line.mid(blank + 1);
}

bool IsHeader(const QString &line)
{
    // Most lines start with the entry's type or permissions; only those that could read "total" are matched.
    qsizetype start = 0;
    while (start < line.size() && line[start].isSpace())
        ++start;
    // Spares most lines the regular expression. A name such as "total.sql" passes this test but
    // fails the expression, which wants blanks and digits after the word.
    if (start == line.size() || line[start].toLower() != QLatin1Char('t'))
        return false;
    static const QRegularExpression header(QStringLiteral("^\\s*total\\s+\\d+\\s*$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return header.match(line).hasMatch();
}

bool IsSafeName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool IsScriptName(const QString &name)
{
    return IsSafeName(name) && NameOf(name) == name;
}

QString WithoutExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const qsizetype separator = std::max(name.lastIndexOf(QLatin1Char('\\')), name.lastIndexOf(QLatin1Char(':')));
    // With no dot both positions can be -1, and the strict comparison then returns the name whole.
    // In "a.b:c" the dot at 1 lies before the separator at 3, so nothing is cut there either.
    return dot > separator ? name.left(dot) : name;
}

bool IsNewer(const QString &name, const QString &versieSleutel)
{
    // Strict, so a script equal to the key is neither newer nor older. A longer name wins over its
    // own beginning: "4-2-8-1" is newer than "4-2-8".
    return QString::compare(WithoutExtension(name), versieSleutel, Qt::CaseSensitive) > 0;
}

bool IsOlder(const QString &name, const QString &versieSleutel)
{
    return QString::compare(WithoutExtension(name), versieSleutel, Qt::CaseSensitive) < 0;
}

LocalNames::LocalNames(const QStringList &files)
{
    m_folded.reserve(files.size());
    for (const QString &name : files)
        m_folded.insert(name.toCaseFolded());
}

QStringList ScriptsOnOffer(const QStringList &lines, const QString &versieSleutel,
                           const std::function<bool(const QString &)> &existsLocally)
{
    QStringList offered;
    for (const QString &line : lines) {
        if (IsHeader(line))
            continue;
        const QString name = NameOf(line);
        if (!IsSafeName(name) || existsLocally(name))
            continue;
        if (IsNewer(name, versieSleutel))
            offered.append(name);
    }
    return offered;
}

bool ListOrderLess(const QString &a, const QString &b)
{
    const int folded = QString::compare(a, b, Qt::CaseInsensitive);
    // The tie-break leaves only identical names equal, so "A.sql" always comes before "a.sql" and
    // the result does not depend on the input order.
    return folded != 0 ? folded < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
}

void SortInListOrder(QStringList &names)
{
    // For names of ASCII alone, ListOrderLess compares the names with A-Z taken as a-z, unit by unit, then the
    // names themselves: the same as comparing their lower-case forms, made once here. A name with any other
    // character is compared by ListOrderLess itself, so the order is ListOrderLess's for every pair.
    struct Entry
    {
        QString name;
        QString folded; // the lower-case form of a name of ASCII alone; empty otherwise
        bool ascii = false;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(names.size()));
    for (QString &name : names) {
        const bool ascii = std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x80; });
        QString folded = ascii ? name.toLower() : QString();
        // The names are moved out of the list, whose size stays the same, and moved back in sorted
        // order at the end. The lower-case form must be made before this move.
        entries.push_back({std::move(name), std::move(folded), ascii});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        // One name outside ASCII is enough to take this path, so the empty folded form of such a
        // name is never compared.
        if (!a.ascii || !b.ascii)
            return ListOrderLess(a.name, b.name);
        const int folded = QString::compare(a.folded, b.folded, Qt::CaseSensitive);
        return folded != 0 ? folded < 0 : QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
    });
    for (qsizetype i = 0; i < names.size(); ++i)
        names[i] = std::move(entries[size_t(i)].name);
}

QList<quint32> VersionNumbers(QStringView text, QChar separator)
{
    QList<quint32> numbers;
    for (const QStringView part : text.split(separator)) {
        // Nine digits reach at most 999999999, which fits in 32 bits, whereas ten could overflow.
        // One bad part voids the whole text: "4--2" has an empty part and gives an empty list.
        if (part.isEmpty() || part.size() > 9)
            return {};
        quint32 value = 0;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return {};
            value = value * 10 + quint32(c.unicode() - u'0');
        }
        numbers << value;
    }
    return numbers;
}

int CompareVersionNumbers(const QList<quint32> &a, const QList<quint32> &b)
{
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a.at(i) != b.at(i))
            return a.at(i) < b.at(i) ? -1 : 1;
    // Reached when all shared positions are equal, so the length decides.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool IsVersionScriptName(const QString &name)
{
    const QString stem = WithoutExtension(name);
    // A shorter stem proves that an extension was cut off, and the rest of the name is then that
    // extension with its dot: "4-2-8.SQL" leaves ".SQL".
    return stem.size() < name.size()
        && QStringView(name).mid(stem.size()).compare(QLatin1String(".sql"), Qt::CaseInsensitive) == 0
        && !VersionNumbers(stem, u'-').isEmpty();
}

bool VersionOrderLess(const QString &a, const QString &b)
{
    // Whole names would sort wrongly here: "-" comes before ".", which would put "4-2-8-1.sql"
    // ahead of "4-2-8.sql". Comparing the stems first runs 4-2-8 before 4-2-8-1.
    const int versions = QString::compare(WithoutExtension(a), WithoutExtension(b), Qt::CaseSensitive);
    return versions != 0 ? versions < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
}

} // namespace ListingRule
