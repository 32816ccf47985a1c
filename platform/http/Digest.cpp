/*
 * Computes a file's checksum in one pass: each block read goes either to zlib's running CRC or to
 * Qt's hash object, and the final value becomes upper-case hex. Open and read failures leave
 * through the same throwing helper.
 */
#include "Digest.h"

#include "MolvarError.h"

#include <QCryptographicHash>
#include <QFile>

#include <memory>
#include <zlib.h>

namespace {

[[noreturn]] void fileError(const QFile &file)
{
    throw EMolvarError(
        QStringLiteral("Het bestand %1 kan niet gelezen worden: %2").arg(file.fileName(), file.errorString()));
}

} // namespace

QString FileDigest(const QString &path, TDigestKind kind)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        fileError(file);

    const auto buffer = std::make_unique<char[]>(kDigestBlockSize);
    uLong crc = crc32(0L, Z_NULL, 0);
    QCryptographicHash hash(kind == TDigestKind::MD5 ? QCryptographicHash::Md5 : QCryptographicHash::Sha1);
    for (;;) {
        const qint64 n = file.read(buffer.get(), kDigestBlockSize);
        // A negative count is a read error, zero the end of the file; an empty file therefore
        // gives 00000000 as its CRC.
        if (n < 0)
            fileError(file);
        if (n == 0)
            break;
        if (kind == TDigestKind::CRC32)
            crc = crc32(crc, reinterpret_cast<const Bytef *>(buffer.get()), uInt(n));
        else
            hash.addData(QByteArrayView(buffer.get(), n));
    }
    // Padding keeps leading zeros: 0x1a2b becomes 00001A2B.
    if (kind == TDigestKind::CRC32)
        return QStringLiteral("%1").arg(quint32(crc), 8, 16, QLatin1Char('0')).toUpper();
    return QString::fromLatin1(hash.result().toHex().toUpper());
}
