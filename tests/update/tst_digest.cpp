// File digests: the known values of the three algorithms, and a file of several blocks read in pieces gives
// the digest of the whole.
#include "Digest.h"
#include "MolvarError.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// The file is closed, and so flushed, when the function returns. It lives in dir, which must
// outlast the use of the path.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

TEST(Digest, KnownValuesInUpperCaseHex)
{
    QTemporaryDir dir;
    const QString abc = writeFile(dir, QStringLiteral("abc"), "abc");
    const QString empty = writeFile(dir, QStringLiteral("empty"), QByteArray());
    const QString digits = writeFile(dir, QStringLiteral("digits"), "123456789");
    EXPECT_EQ(FileDigest(abc, TDigestKind::CRC32), QStringLiteral("352441C2"));
    EXPECT_EQ(FileDigest(abc, TDigestKind::MD5), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    EXPECT_EQ(FileDigest(abc, TDigestKind::SHA1), QStringLiteral("A9993E364706816ABA3E25717850C26C9CD0D89D"));
    // CBF43926 is the customary check value of CRC-32 for these nine digits.
    EXPECT_EQ(FileDigest(digits, TDigestKind::CRC32), QStringLiteral("CBF43926"));
    // The CRC of no data is zero and must still come out as eight digits.
    EXPECT_EQ(FileDigest(empty, TDigestKind::CRC32), QStringLiteral("00000000"));
    EXPECT_EQ(FileDigest(empty, TDigestKind::MD5), QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
    EXPECT_EQ(FileDigest(empty, TDigestKind::SHA1), QStringLiteral("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"));
}

TEST(Digest, SeveralBlocksGiveTheDigestOfTheWholeFile)
{
    QTemporaryDir dir;
    // Two full blocks and a part of a third: with a block of 1000 bytes this would be 2503. A
    // digest that restarted at each block or dropped the short last one would differ.
    QByteArray content(qsizetype(2.5 * kDigestBlockSize) + 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7919) >> 3);
    const QString path = writeFile(dir, QStringLiteral("big"), content);

    // The inner call with a null buffer gives zlib's start value; the outer one takes the whole
    // content in one go, as a reference for the reading in pieces.
    const uLong crc
        = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(content.constData()), uInt(content.size()));
    EXPECT_EQ(FileDigest(path, TDigestKind::CRC32),
              QStringLiteral("%1").arg(quint32(crc), 8, 16, QLatin1Char('0')).toUpper());
    EXPECT_EQ(FileDigest(path, TDigestKind::MD5),
              QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toUpper()));
    EXPECT_EQ(FileDigest(path, TDigestKind::SHA1),
              QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex().toUpper()));
}

TEST(Digest, AMissingFileIsAnError)
{
    QTemporaryDir dir;
    // The caller gets an exception, not an empty digest that might be compared by mistake.
    EXPECT_THROW(FileDigest(dir.filePath(QStringLiteral("missing")), TDigestKind::SHA1), EMolvarError);
}

} // namespace
