/*
 * Turns script bytes into text with uniform line breaks, and carries a version between its written
 * forms. ScriptText decodes by byte order mark and then normalizes the breaks; LogLines splits
 * such text again for the log. A file "4-2-8.sql" gives "4.2.8" through ScriptVersion, which
 * StampStatement writes to the database, and VersionKey turns that back into "4-2-8" to compare
 * with file names.
 */
#include "ScriptText.h"

#include "Windows1252.h"

#include <QStringDecoder>

#include <algorithm>

namespace {

QString decode(QByteArrayView bytes)
{
    struct Mark
    {
        QByteArrayView bom;
        QStringConverter::Encoding encoding;
    };
    static const Mark marks[] = {
        {QByteArrayView("\xEF\xBB\xBF", 3), QStringConverter::Utf8},
        {QByteArrayView("\xFF\xFE", 2), QStringConverter::Utf16LE},
        {QByteArrayView("\xFE\xFF", 2), QStringConverter::Utf16BE},
    };
    for (const Mark &mark : marks) {
        if (bytes.startsWith(mark.bom)) {
            // Only the one mark is dropped: a second U+FEFF is part of the text.
            QStringDecoder decoder(mark.encoding,
                                   QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
            return decoder.decode(bytes.sliced(mark.bom.size()));
        }
    }
    // Without a mark nothing is detected: UTF-8 saved without one is read as Windows-1252 too, one
    // character per byte.
    return fromWindows1252(bytes);
}

} // namespace

QString ScriptText(QByteArrayView bytes)
{
    const QString text = decode(bytes);
    QString result;
    // Room for some lone breaks growing to two characters; a text with more of them only
    // reallocates.
    result.reserve(text.size() + text.size() / 16 + 2);
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            result += QLatin1String("\r\n");
            // A CR LF pair is consumed as one break, a lone CR or LF as one each: "a\r\n\nb"
            // becomes "a\r\n\r\nb\r\n".
            i += (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ? 2 : 1;
        } else {
            result += c;
            ++i;
        }
    }
    // A last line without its break gets one.
    if (!result.isEmpty() && !result.endsWith(QLatin1String("\r\n")))
        result += QLatin1String("\r\n");
    return result;
}

QString ScriptVersion(const QString &path)
{
    // The file's name: what follows the last folder separator of either form.
    QString name = path;
    const qsizetype slash = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    if (slash >= 0)
        name = name.sliced(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // Only the last extension goes: "4-2-8.sql" leaves "4-2-8", and the dashes then become dots.
    if (dot >= 0)
        name.truncate(dot);
    return name.replace(u'-', u'.');
}

QString VersionKey(const QString &versie)
{
    return QString(versie).replace(u'.', u'-');
}

QString StampStatement(const QString &version)
{
    // Doubling a quote keeps it inside the SQL literal instead of ending it.
    return QStringLiteral("update DatabaseInstellingen set dat_datum=getdate(), dat_versie='")
        + QString(version).replace(u'\'', QLatin1String("''")) + QStringLiteral("' where dat_id=1");
}

QStringList LogLines(const QString &text)
{
    QString normal = text;
    // Pairs go first; replacing CR beforehand would turn each CR LF into two breaks.
    normal.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    // Drops one final break, so "a\r\n" gives one line; an empty text still gives one empty line.
    if (normal.endsWith(u'\n'))
        normal.chop(1);
    return normal.split(u'\n');
}
