#include "ListingRule.h"

#include <QRegularExpression>

namespace ListingRule {

QString NameOf(const QString &line)
{
    const qsizetype blank = line.lastIndexOf(QLatin1Char(' '));
    return blank < 0 ? line : line.mid(blank + 1);
}

bool IsHeader(const QString &line)
{
    // Most lines start with the entry's type or permissions; only those that could read "total" are matched.
    qsizetype start = 0;
    while (start < line.size() && line[start].isSpace())
        ++start;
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
    return dot > separator ? name.left(dot) : name;
}

bool IsNewer(const QString &name, const QString &versieSleutel)
{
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
    return folded != 0 ? folded < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
}

bool VersionOrderLess(const QString &a, const QString &b)
{
    const int versions = QString::compare(WithoutExtension(a), WithoutExtension(b), Qt::CaseSensitive);
    return versions != 0 ? versions < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
}

} // namespace ListingRule
