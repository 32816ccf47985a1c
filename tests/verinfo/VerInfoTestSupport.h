#pragma once

// Helpers shared by the version information tests: fixture paths, temporary files, finding the version
// resource in a fixture's bytes and writing small ELF files around a version resource.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <optional>

namespace verinfotest {

inline QString fixture(const QString &name)
{
    return QStringLiteral(VERINFO_FIXTURES "/") + name;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "cannot read " << path.toStdString();
    return file.readAll();
}

inline QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

inline quint16 word(const QByteArray &bytes, qsizetype pos)
{
    return qFromLittleEndian<quint16>(bytes.constData() + pos);
}

inline void putWord(QByteArray &bytes, qsizetype pos, quint16 value)
{
    qToLittleEndian<quint16>(value, bytes.data() + pos);
}

inline void putDword(QByteArray &bytes, qsizetype pos, quint32 value)
{
    qToLittleEndian<quint32>(value, bytes.data() + pos);
}

inline QByteArray utf16(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// Offset of the block whose key is `key` (its wLength field), searched in `bytes` from `from`; -1 if absent.
inline qsizetype blockOffset(const QByteArray &bytes, const QString &key, qsizetype from = 0)
{
    const qsizetype keyAt = bytes.indexOf(utf16(key) + QByteArray(2, '\0'), from);
    return keyAt < 6 ? -1 : keyAt - 6;
}

// The version resource stored in a file: the block "VS_VERSION_INFO" with the length it states.
inline QByteArray versionResource(const QByteArray &file)
{
    const qsizetype root = blockOffset(file, QStringLiteral("VS_VERSION_INFO"));
    if (root < 0)
        return {};
    return file.mid(root, word(file, root));
}

// A minimal ELF file: a null section, the section-name table and a section holding `data`.
struct TElfFile
{
    bool is64 = true;
    bool bigEndian = false;
    QByteArray sectionName = ".molvar_version";
    quint32 sectionType = 1; // PROGBITS
    QByteArray data;
    std::optional<quint64> statedSize; // sh_size of the data section, when not the data's size
    std::optional<quint64> statedOffset; // sh_offset of the data section, when not where the data is
    std::optional<quint16> namesIndex; // e_shstrndx, when not the name table's index
    std::optional<quint64> tableOffset; // e_shoff, when not where the section table is

    QByteArray build() const
    {
        QByteArray names = QByteArray(1, '\0') + ".shstrtab" + '\0' + sectionName + '\0';
        const qsizetype headerSize = is64 ? 64 : 52;
        const qsizetype entrySize = is64 ? 64 : 40;
        const qsizetype namesAt = headerSize;
        const qsizetype dataAt = (namesAt + names.size() + 3) & ~3;
        const qsizetype tableAt = (dataAt + data.size() + 7) & ~7;

        QByteArray out(tableAt + 3 * entrySize, '\0');
        out.replace(namesAt, names.size(), names);
        out.replace(dataAt, data.size(), data);

        auto put = [&](qsizetype pos, quint64 value, int width) {
            for (int i = 0; i < width; ++i) {
                const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
                out[pos + i] = char((value >> shift) & 0xFF);
            }
        };
        const int addressWidth = is64 ? 8 : 4;
        out.replace(0, 4,
                    "\x7f"
                    "ELF");
        out[4] = is64 ? 2 : 1;
        out[5] = bigEndian ? 2 : 1;
        out[6] = 1;
        put(16, 3, 2); // e_type: shared object
        put(18, is64 ? 62 : 3, 2); // e_machine
        put(20, 1, 4); // e_version
        const qsizetype rest = is64 ? 40 : 32; // e_shoff and the fields after it
        put(rest, tableOffset.value_or(tableAt), addressWidth);
        put(rest + addressWidth + 4, headerSize, 2); // e_ehsize
        put(rest + addressWidth + 10, entrySize, 2); // e_shentsize
        put(rest + addressWidth + 12, 3, 2); // e_shnum
        put(rest + addressWidth + 14, namesIndex.value_or(1), 2); // e_shstrndx

        auto section = [&](int index, quint32 name, quint32 type, quint64 flags, quint64 offset, quint64 size) {
            const qsizetype at = tableAt + index * entrySize;
            put(at, name, 4);
            put(at + 4, type, 4);
            put(at + 8, flags, addressWidth);
            put(at + 8 + 2 * addressWidth, offset, addressWidth);
            put(at + 8 + 3 * addressWidth, size, addressWidth);
        };
        section(1, 1, 3, 0, namesAt, names.size()); // .shstrtab: STRTAB
        section(2, 11, sectionType, 2, statedOffset.value_or(dataAt), statedSize.value_or(data.size()));
        return out;
    }
};

} // namespace verinfotest
