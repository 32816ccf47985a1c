#include "TransferFile.h"

#include "AtomicFile.h"
#include "MolvarError.h"
#include "ReadFile.h"
#include "Windows1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr char kUtf16LeBom[] = "\xFF\xFE";
constexpr char kUtf16BeBom[] = "\xFE\xFF";

QString shownPath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// UTF-16 text may hold a surrogate without its partner; no file can store such a character, so it reads as the
// replacement character, the way the UTF-8 reader treats a broken sequence, and a saved copy reads back equal.
QString withoutLoneSurrogates(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

QString decode(QByteArrayView bytes)
{
    if (bytes.startsWith(QByteArrayView(kUtf8Bom)))
        return QString::fromUtf8(bytes.sliced(3));
    if (bytes.startsWith(QByteArrayView(kUtf16LeBom))) {
        QStringDecoder decoder(QStringConverter::Utf16LE);
        return withoutLoneSurrogates(decoder(bytes.sliced(2)));
    }
    if (bytes.startsWith(QByteArrayView(kUtf16BeBom))) {
        QStringDecoder decoder(QStringConverter::Utf16BE);
        return withoutLoneSurrogates(decoder(bytes.sliced(2)));
    }
    return fromWindows1252(bytes);
}

bool holdsLineBreak(const QString &value)
{
    return value.contains(u'\r') || value.contains(u'\n');
}

} // namespace

const std::array<TTransferKey, 8> &TransferKeys()
{
    static const std::array<TTransferKey, 8> keys {{
        {"P_SQLSERVER", &TTransferSettings::sqlServer},
        {"P_INLOGNAAM", &TTransferSettings::inlognaam},
        {"P_PASWOORD", &TTransferSettings::paswoord},
        {"P_DATABASE", &TTransferSettings::database},
        {"P_ZOSID", &TTransferSettings::zosId},
        {"P_PINCODE", &TTransferSettings::pincode},
        {"LocatieDatabase", &TTransferSettings::locatieDatabase},
        {"BTWnummer", &TTransferSettings::btwNummer},
    }};
    return keys;
}

QByteArray TransferFileBytes(const TTransferSettings &settings)
{
    QString text;
    for (const TTransferKey &key : TransferKeys()) {
        const QString &value = settings.*key.value;
        // A line break would end the line early, and what follows it could read as another key.
        if (holdsLineBreak(value))
            throw EMolvarError(QStringLiteral("De waarde van %1 bevat een regeleinde en kan niet in een "
                                              "configuratiebestand bewaard worden")
                                   .arg(QLatin1String(key.key)));
        text += QLatin1String(key.key) + u'=' + value + QStringLiteral("\r\n");
    }
    bool lossless = false;
    QByteArray bytes = toWindows1252(text, &lossless);
    if (lossless)
        return bytes;
    // A character Windows-1252 cannot hold would come back as "?": UTF-8 with its byte-order mark instead.
    return QByteArray(kUtf8Bom) + text.toUtf8();
}

QStringList TransferFileLines(QByteArrayView bytes)
{
    const QString text = decode(bytes);
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.sliced(start, i - start));
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.sliced(start));
    return lines;
}

QString TransferValue(const QStringList &lines, QAnyStringView key)
{
    for (const QString &line : lines) {
        const qsizetype sign = line.indexOf(u'=');
        if (sign >= 0 && QAnyStringView::compare(QStringView(line).first(sign), key, Qt::CaseInsensitive) == 0)
            return line.sliced(sign + 1);
    }
    return {};
}

TTransferSettings ReadTransferFile(QByteArrayView bytes)
{
    const QStringList lines = TransferFileLines(bytes);
    TTransferSettings settings;
    for (const TTransferKey &key : TransferKeys())
        settings.*key.value = TransferValue(lines, QLatin1String(key.key));
    return settings;
}

void SaveTransferFile(const QString &path, const TTransferSettings &settings)
{
    const QByteArray bytes = TransferFileBytes(settings);
    QString error;
    if (!WriteFileAtomically(path, bytes, TFileAccess::OwnerOnly, &error))
        throw EMolvarError(QStringLiteral("Kan bestand \"%1\" niet bewaren: %2").arg(shownPath(path), error));
}

TTransferSettings LoadTransferFile(const QString &path)
{
    // A pipe or device would never end (or never start) reading, and a transfer file holds eight short lines:
    // only a regular file of a sensible size is read.
    QByteArray bytes;
    if (const auto refusal = ReadRegularFile(path, kLargestTransferFile, bytes))
        throw EMolvarError(ReadRefusalText(path, *refusal));
    return ReadTransferFile(bytes);
}
