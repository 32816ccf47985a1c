/*
 * Turns the raw bytes and addresses of an update into decisions: manifest text into key and value
 * pairs, versions into an order, a URL into a local file name, header lines into a size. Each
 * function works from its arguments alone and keeps no state between calls, so they can be called
 * in any order. Input that does not fit comes back as an empty value, 0 or a reason text, which
 * the caller has to test.
 */
#include "UpdateRules.h"

#include "Windows1252.h"

#include <QFileInfo>
#include <QStringDecoder>

QString DecodeUpdateText(QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    // Stateless makes a multi-byte character cut off at the end count as an error, so such bytes
    // also fall through to Windows-1252.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens on the conversion to QString; hasError() tells nothing until that is done.
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return fromWindows1252(bytes);
}

TUpdateManifest TUpdateManifest::Read(QByteArrayView bytes, const QString &section)
{
    TUpdateManifest manifest;
    const QString wanted = section.trimmed().toLower();
    const QString text = DecodeUpdateText(bytes);
    enum { Before, Inside, After } state = Before;
    for (QStringView line : QStringView(text).split(u'\n')) {
        // Trimming also drops the "\r" that a CRLF line keeps after the split at "\n".
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            // A header without "]" takes the rest of the line: "[abc" and "[abc]" both give "abc".
            const QString name = line.mid(1, close < 0 ? -1 : close - 1).trimmed().toString().toLower();
            // Whatever header follows the wanted section ends it, even one that repeats its name,
            // so two sections are never merged.
            if (state == Inside)
                state = After; // the first section of that name counts
            else if (state == Before && name == wanted)
                state = Inside;
            if (state == After)
                break;
            continue;
        }
        if (state != Inside)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // Skips lines without "=" and lines with nothing before it. Only the first "=" separates,
        // so "a=b=c" gives key "a" the value "b=c".
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed().toString().toLower();
        // QMap::insert would replace the value, so this test is what lets the first line of a key
        // count.
        if (!manifest.m_values.contains(key))
            manifest.m_values.insert(key, line.mid(equals + 1).trimmed().toString());
    }
    // Also true for a section without keys, which Values() alone could not tell from a missing
    // one.
    manifest.m_sectionFound = state != Before;
    return manifest;
}

int CompareVersions(const QString &a, const QString &b)
{
    // The first differing code unit decides: "1.10" sorts below "1.9" because "1" is below "9".
    // Length counts only when one text begins with the other, as with "1.2" below "1.2.1".
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (a.at(i) != b.at(i))
            return a.at(i).unicode() < b.at(i).unicode() ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

QString FileNameFromURL(const QString &url)
{
    const qsizetype slash = url.lastIndexOf(u'/');
    // A URL ending in "/" gives an empty name, which UnsafeFileNameReason refuses. A query after
    // the last "/" stays part of the name.
    return slash < 0 ? url : url.mid(slash + 1);
}

QString UnsafeFileNameReason(const QString &fileName)
{
    if (fileName.isEmpty())
        return QStringLiteral("de URL eindigt niet op een bestandsnaam");
    if (fileName == u"." || fileName == u"..")
        return QStringLiteral("\"%1\" is geen bestandsnaam").arg(fileName);
    for (const QChar c : fileName) {
        if (c == u'\\')
            return QStringLiteral("de naam bevat het teken \"\\\"");
        // The installer receives the path between single quotes; installers of earlier builds drop every quote in
        // it, so a name with one would make them take another file than the one checked here.
        if (c == u'\'')
            return QStringLiteral("de naam bevat het teken \"'\"");
        // The category adds the control characters U+0080 to U+009F to the two ranges tested by
        // number.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            return QStringLiteral("de naam bevat een stuurteken");
    }
    return {};
}

std::optional<QUrl> WebPageUrl(const QString &url)
{
    // StrictMode makes a malformed address invalid; the default mode would try to repair it.
    const QUrl page(url.trimmed(), QUrl::StrictMode);
    const QString scheme = page.scheme().toLower();
    if (!page.isValid() || (scheme != u"http" && scheme != u"https") || page.host().isEmpty())
        return std::nullopt;
    return page;
}

qint32 ContentLengthFromHeader(const QStringList &headerLines)
{
    static const QString prefix = QStringLiteral("content-length: ");
    for (const QString &line : headerLines) {
        if (!line.toLower().startsWith(prefix))
            continue;
        const QString number = line.mid(prefix.size());
        // A decimal number with an optional sign, nothing else, within 32 bits.
        qsizetype i = 0;
        if (i < number.size() && (number.at(i) == u'+' || number.at(i) == u'-'))
            ++i;
        if (i == number.size())
            return 0;
        // toInt would accept blanks around the number; this loop makes "12 " give 0.
        for (qsizetype j = i; j < number.size(); ++j) {
            if (number.at(j) < u'0' || number.at(j) > u'9')
                return 0;
        }
        bool ok = false;
        const qint32 value = number.toInt(&ok, 10);
        // A number beyond 32 bits fails here: "2147483648" gives 0. A minus sign is accepted, so
        // the result can be negative.
        return ok ? value : 0;
    }
    return 0;
}

QString FormatFileSize(qint64 bytes, TAppUpdateFileSizeUnit unit, const QLocale &locale)
{
    constexpr qint64 KB = 1024;
    constexpr qint64 MB = 1024 * KB;
    constexpr qint64 GB = 1024 * MB;
    const auto text = [&](qint64 number, const char *unitName) {
        return locale.toString(number) + QLatin1Char(' ') + QLatin1String(unitName);
    };
    // A fixed unit: 0 stays 0, anything below one unit shows as 1.
    const auto fixed = [&](qint64 size, const char *unitName) {
        if (bytes == 0)
            return text(0, unitName);
        // Division drops the remainder: 2560 bytes in KB show as 2.
        return bytes >= size ? text(bytes / size, unitName) : text(1, unitName);
    };
    switch (unit) {
    case TAppUpdateFileSizeUnit::Auto:
        // The limits are exclusive: exactly 1024 bytes still show in B, 1025 show as 1 KB.
        if (bytes > GB)
            return text(bytes / GB, "GB");
        if (bytes > MB)
            return text(bytes / MB, "MB");
        if (bytes > KB)
            return text(bytes / KB, "KB");
        return text(bytes, "B");
    case TAppUpdateFileSizeUnit::Bytes:
        return text(bytes, "B");
    case TAppUpdateFileSizeUnit::KiloBytes:
        return fixed(KB, "KB");
    case TAppUpdateFileSizeUnit::MegaBytes:
        return fixed(MB, "MB");
    case TAppUpdateFileSizeUnit::GigaBytes:
        return fixed(GB, "GB");
    }
    return text(bytes, "B");
}

QString UpdateSectionFor(const QString &programFile)
{
    const QString name = QFileInfo(programFile).fileName();
    // Cuts at the first dot, not the last: "Tool.2.exe" gives "Tool".
    const qsizetype dot = name.indexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

QString SqlScriptsRefusalText(const QString &requiredSqlVersion)
{
    return QStringLiteral("U kunt de beschikbare update momenteel niet installeren.\r\n\r\nZavik Molvar  beschikt niet "
                          "over de juiste database versie en u moet vooraf de SQL scripts uitvoeren.\r\n\r\n"
                          "Noodzakelijke versie SQL scripts: ")
        + requiredSqlVersion;
}

QString PackageManagedText()
{
    // The installer appends this to a sentence of its own, so it has to remain a whole sentence.
    return QStringLiteral("Deze installatie wordt bijgewerkt via de pakketbeheerder.");
}
