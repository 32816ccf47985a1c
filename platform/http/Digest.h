#pragma once

#include <QString>

// Digests of a whole file, read in large blocks (the file is never held in memory), as upper-case hexadecimal
// text: CRC-32 (IEEE 802.3, as zlib computes it) in 8 digits with the most significant first, MD5 in 32 and
// SHA-1 in 40 digits with the digest's bytes in order. A file that cannot be opened or read raises
// EMolvarError with the file system's message.
enum class TDigestKind { CRC32, MD5, SHA1 };

QString FileDigest(const QString &path, TDigestKind kind);

// The block size the digests read with.
constexpr qint64 kDigestBlockSize = 1 << 20;
