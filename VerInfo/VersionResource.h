#pragma once

// The VS_VERSIONINFO structure of a program file's version resource, as Windows lays it out:
// a tree of blocks, each
//
//   WORD  wLength       bytes of the block, its value and its children (not the padding after the block)
//   WORD  wValueLength  length of the value: UTF-16 code units for text (terminating null included), bytes else
//   WORD  wType         1 text, 0 binary
//   WCHAR szKey[]       UTF-16 key with its terminating null, then padding to a 32-bit boundary
//   value               then padding to a 32-bit boundary
//   children            each starting on a 32-bit boundary
//
// The root block "VS_VERSION_INFO" holds a VS_FIXEDFILEINFO as its value and the blocks "StringFileInfo"
// (string tables keyed by translation code, e.g. "041304E4") and "VarFileInfo" (value "Translation").
// The reader and the build's resource generator share this one definition of the layout.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

struct TFixedFileInfo
{
    static constexpr quint32 SignatureValue = 0xFEEF04BD;
    static constexpr int Size = 52;

    quint32 Signature = SignatureValue;
    quint32 StrucVersion = 0x00010000;
    quint32 FileVersionMS = 0;
    quint32 FileVersionLS = 0;
    quint32 ProductVersionMS = 0;
    quint32 ProductVersionLS = 0;
    quint32 FileFlagsMask = 0;
    quint32 FileFlags = 0;
    quint32 FileOS = 0;
    quint32 FileType = 0;
    quint32 FileSubtype = 0;
    quint32 FileDateMS = 0;
    quint32 FileDateLS = 0;

    QByteArray toBytes() const;
    // The fixed part when the bytes hold one (enough bytes and the right signature).
    static std::optional<TFixedFileInfo> fromBytes(QByteArrayView bytes);
};

struct TVersionBlock
{
    enum Type : quint16 { Binary = 0, Text = 1 };

    QString Key;
    quint16 ValueType = Binary;
    QByteArray Value; // raw value bytes; a text value is UTF-16LE with its terminating null
    QList<TVersionBlock> Children;

    static TVersionBlock block(const QString &key, QList<TVersionBlock> children = {});
    static TVersionBlock text(const QString &key, const QString &value);
    static TVersionBlock binary(const QString &key, const QByteArray &value);

    // The value read as text, up to its terminating null.
    QString textValue() const;
    // The first child whose key equals `key` without regard to case; nullptr when there is none.
    const TVersionBlock *child(QStringView key) const;
    // The block at a path of keys separated by "\" below this one ("\" or "" is this block itself).
    const TVersionBlock *find(QStringView path) const;

    // Writes the block and its children in the layout above (what the Windows resource compilers write).
    QByteArray serialize() const;
    // Reads a whole version resource. Every length is checked against the bytes given; a structure that
    // does not fit, or whose root is not "VS_VERSION_INFO", gives nothing.
    static std::optional<TVersionBlock> parse(QByteArrayView data);

    static constexpr QStringView RootKey = u"VS_VERSION_INFO";
};
