/*
 * Finds where a program file stores its version data and returns the offset and size without
 * reading the data itself. locateVersionResource picks the format by the first bytes: a PE file is
 * searched through its resource tree, anything else is tried as ELF and searched by section name.
 * Both go through readAt, which refuses ranges outside the file, so offsets taken from headers can
 * be tried as they are. A default TLocation means no version data was found; Damaged is kept for a
 * PE file that lists a version resource whose tree cannot be followed.
 */
#include "ExecutableImage.h"

#include <QtEndian>

#include <cstring>
#include <limits>

namespace ExecutableImage {

namespace {

// Upper bounds for the tables read in one piece; real programs stay far below them.
constexpr qint64 MaxSectionTable = 16 * 1024 * 1024;
constexpr qint64 MaxSectionNames = 1024 * 1024;

// Fixed-width fields of a header held in memory. Callers check that the header is long enough.
struct TFields
{
    // Only a reference, so the array must outlive this object.
    const QByteArray &bytes;
    bool bigEndian = false;

    template<typename T> T get(qsizetype pos) const
    {
        return bigEndian ? qFromBigEndian<T>(bytes.constData() + pos) : qFromLittleEndian<T>(bytes.constData() + pos);
    }
    quint16 u16(qsizetype pos) const { return get<quint16>(pos); }
    quint32 u32(qsizetype pos) const { return get<quint32>(pos); }
    quint64 u64(qsizetype pos) const { return get<quint64>(pos); }
};

// An offset too large for qint64 becomes -1, a value readAt refuses, instead of wrapping to some
// other number.
qint64 toOffset(quint64 value)
{
    return value > quint64(std::numeric_limits<qint64>::max()) ? -1 : qint64(value);
}

// ---- Windows PE ----

constexpr quint32 ResourceTypeVersion = 16;
constexpr quint32 HighBit = 0x80000000u;

// Holds what the address translation needs. locate fills m_resourceRva and m_sections before its
// first call to directoryEntries; until then map finds nothing.
class TPeImage
{
public:
    explicit TPeImage(QIODevice &file)
        : m_file(file)
    { }

    TLocation locate();

private:
    // File offset of `size` bytes at the relative virtual address `rva`, or -1 when no section holds them.
    qint64 map(qint64 rva, qint64 size) const;
    // The entries (8 bytes each) of the resource directory at `offset` within the resource section.
    std::optional<QByteArray> directoryEntries(qint64 offset) const;

    QIODevice &m_file;
    QByteArray m_sections;
    qint64 m_resourceRva = 0;
};

// Measures against the raw size, since only those bytes are in the file. With a section at address
// 0x3000, raw size 0x800 and raw pointer 0x1200, 16 bytes at 0x3010 map to 0x1210, while 0x800
// bytes there exceed the remaining 0x7F0 and give -1.
qint64 TPeImage::map(qint64 rva, qint64 size) const
{
    const TFields s {m_sections};
    for (qsizetype pos = 0; pos + 40 <= m_sections.size(); pos += 40) {
        const qint64 virtualAddress = s.u32(pos + 12);
        const qint64 rawSize = s.u32(pos + 16);
        const qint64 rawPointer = s.u32(pos + 20);
        if (rva >= virtualAddress && rva - virtualAddress <= rawSize && size <= rawSize - (rva - virtualAddress))
            return rawPointer + (rva - virtualAddress);
    }
    return -1;
}

// A directory is a 16-byte header with its entries right behind it. One without entries gives an
// empty array, which callers tell apart from nullopt, an unreadable one. Two 16-bit counts limit
// the entries to 131070, just under 1 MiB.
std::optional<QByteArray> TPeImage::directoryEntries(qint64 offset) const
{
    const qint64 headerAt = map(m_resourceRva + offset, 16);
    if (headerAt < 0)
        return std::nullopt;
    const std::optional<QByteArray> header = readAt(m_file, headerAt, 16);
    if (!header)
        return std::nullopt;
    const TFields h {*header};
    const qint64 count = qint64(h.u16(12)) + h.u16(14); // named entries, then entries with an id
    const qint64 entriesAt = map(m_resourceRva + offset + 16, count * 8);
    if (entriesAt < 0)
        return std::nullopt;
    return readAt(m_file, entriesAt, count * 8);
}

TLocation TPeImage::locate()
{
    const std::optional<QByteArray> dos = readAt(m_file, 0, 64);
    if (!dos || !dos->startsWith("MZ"))
        return {};
    // The field at 0x3C of the DOS header holds the file offset of the PE header.
    const qint64 peAt = TFields {*dos}.u32(0x3C);
    // Four signature bytes and the 20-byte file header are read together, so the positions 6 and
    // 20 below count from the signature.
    const std::optional<QByteArray> fileHeader = readAt(m_file, peAt, 24);
    if (!fileHeader || std::memcmp(fileHeader->constData(), "PE\0\0", 4) != 0)
        return {};
    const TFields fh {*fileHeader};
    const qint64 sectionCount = fh.u16(6);
    const qint64 optionalSize = fh.u16(20);

    const std::optional<QByteArray> optional = readAt(m_file, peAt + 24, optionalSize);
    if (!optional || optional->size() < 2)
        return {};
    const TFields oh {*optional};
    qsizetype countAt = 0;
    // The magic number decides where the count of data directories stands; it lies 16 bytes
    // further on in PE32+, which has wider fields before it.
    switch (oh.u16(0)) {
    case 0x10B: // PE32
        countAt = 92;
        break;
    case 0x20B: // PE32+
        countAt = 108;
        break;
    default:
        return {};
    }
    const qsizetype directoriesAt = countAt + 4;
    // Resources are the third directory, index 2, at 8 bytes each: 92 + 4 + 16 = 112 for PE32 and
    // 128 for PE32+. Hence the count must be above 2.
    const qsizetype resourceDirectoryAt = directoriesAt + 2 * 8;
    if (optional->size() < resourceDirectoryAt + 8 || oh.u32(countAt) <= 2)
        return {};
    m_resourceRva = oh.u32(resourceDirectoryAt);
    if (m_resourceRva == 0 || oh.u32(resourceDirectoryAt + 4) == 0)
        return {};

    // The section table starts where the optional header ends by its stated size, not by the size
    // usual for the format.
    const std::optional<QByteArray> sections = readAt(m_file, peAt + 24 + optionalSize, sectionCount * 40);
    if (!sections)
        return {};
    m_sections = *sections;

    // Level 1: resource types. Without a readable root there are no resources to speak of.
    const std::optional<QByteArray> types = directoryEntries(0);
    if (!types)
        return {};
    const TFields t {*types};
    std::optional<quint32> versionNames;
    for (qsizetype pos = 0; pos + 8 <= types->size(); pos += 8) {
        const quint32 name = t.u32(pos);
        // With the high bit set the field points to a name instead of holding a number, so only a
        // numeric type can match.
        if (!(name & HighBit) && name == ResourceTypeVersion) {
            versionNames = t.u32(pos + 4);
            break;
        }
    }
    if (!versionNames)
        return {};
    // From here on the file has announced a version resource, so a broken link is reported as
    // damage and not as absence.
    const TLocation damaged {TLocation::Damaged};
    // The high bit of an entry's second field marks a further directory. The first two levels must
    // have it set, and the language level must have it clear because it leads to the data entry.
    if (!(*versionNames & HighBit))
        return damaged;

    // Level 2: names of the version resources; level 3: their languages. The first of each is used.
    const std::optional<QByteArray> names = directoryEntries(*versionNames & ~HighBit);
    if (!names)
        return damaged;
    if (names->isEmpty())
        return {};
    const quint32 languagesAt = TFields {*names}.u32(4);
    if (!(languagesAt & HighBit))
        return damaged;
    const std::optional<QByteArray> languages = directoryEntries(languagesAt & ~HighBit);
    if (!languages)
        return damaged;
    if (languages->isEmpty())
        return {};
    const quint32 dataEntryAt = TFields {*languages}.u32(4);
    if (dataEntryAt & HighBit)
        return damaged;

    // Offsets in the tree count from the start of the resources, so m_resourceRva is added. The
    // address inside the data entry is already relative to the image and goes to map as it is.
    const qint64 entryAt = map(m_resourceRva + dataEntryAt, 16);
    const std::optional<QByteArray> entry = entryAt < 0 ? std::nullopt : readAt(m_file, entryAt, 16);
    if (!entry)
        return damaged;
    const TFields e {*entry};
    const qint64 size = e.u32(4);
    // The location can be Found with offset -1, when no section holds the data.
    return {TLocation::Found, map(e.u32(0), size), size};
}

// ---- ELF ----

TLocation locateElf(QIODevice &file)
{
    const std::optional<QByteArray> ident = readAt(file, 0, 16);
    if (!ident
        || !ident->startsWith("\x7f"
                              "ELF"))
        return {};
    // Byte 4 tells 32-bit (1) from 64-bit (2), byte 5 little-endian (1) from big-endian (2). Every
    // later field position and read depends on these two.
    const char elfClass = ident->at(4);
    const char elfData = ident->at(5);
    if ((elfClass != 1 && elfClass != 2) || (elfData != 1 && elfData != 2))
        return {};
    const bool is64 = elfClass == 2;
    const bool bigEndian = elfData == 2;

    const std::optional<QByteArray> header = readAt(file, 0, is64 ? 64 : 52);
    if (!header)
        return {};
    const TFields h {*header, bigEndian};
    const quint64 tableAt = is64 ? h.u64(0x28) : h.u32(0x20);
    const qint64 entrySize = h.u16(is64 ? 0x3A : 0x2E);
    quint64 count = h.u16(is64 ? 0x3C : 0x30);
    quint64 namesIndex = h.u16(is64 ? 0x3E : 0x32);
    const qint64 minimumEntry = is64 ? 64 : 40;
    // Entries larger than the minimum are accepted, as entrySize is the stride through the table.
    // The lower bound also keeps the division by entrySize below from being one by zero.
    if (tableAt == 0 || toOffset(tableAt) < 0 || entrySize < minimumEntry)
        return {};

    // The fields used from a section header, wide enough for both classes.
    struct TSection
    {
        quint32 name = 0;
        quint32 type = 0;
        quint64 offset = 0;
        quint64 size = 0;
        quint32 link = 0;
    };
    auto sectionAt = [&](const QByteArray &table, qsizetype pos) {
        const TFields s {table, bigEndian};
        if (is64)
            return TSection {s.u32(pos), s.u32(pos + 4), s.u64(pos + 24), s.u64(pos + 32), s.u32(pos + 40)};
        return TSection {s.u32(pos), s.u32(pos + 4), s.u32(pos + 16), s.u32(pos + 20), s.u32(pos + 24)};
    };

    // Files with very many sections keep the real count and names index in the first section header.
    if (count == 0 || namesIndex == 0xFFFF) {
        const std::optional<QByteArray> first = readAt(file, qint64(tableAt), entrySize);
        if (!first)
            return {};
        const TSection zero = sectionAt(*first, 0);
        // With 70000 sections, for example, the header's count is 0 and the size field of section
        // 0 holds 70000.
        if (count == 0)
            count = zero.size;
        if (namesIndex == 0xFFFF)
            namesIndex = zero.link;
    }
    // Limits the count before it is multiplied: at 64 bytes an entry, at most 262144 sections
    // pass. The index test keeps the names section inside the table.
    if (count == 0 || count > quint64(MaxSectionTable / entrySize) || namesIndex >= count)
        return {};

    const std::optional<QByteArray> table = readAt(file, qint64(tableAt), qint64(count) * entrySize);
    if (!table)
        return {};
    const TSection namesSection = sectionAt(*table, qsizetype(namesIndex) * entrySize);
    if (namesSection.size > quint64(MaxSectionNames) || toOffset(namesSection.offset) < 0)
        return {};
    const std::optional<QByteArray> names = readAt(file, qint64(namesSection.offset), qint64(namesSection.size));
    if (!names)
        return {};

    // Comparing the null as well makes the whole name match, so a longer name that merely begins
    // the same is passed over.
    const QByteArrayView wanted(ElfSectionName, sizeof(ElfSectionName)); // with its terminating null
    for (quint64 i = 0; i < count; ++i) {
        const TSection section = sectionAt(*table, qsizetype(i) * entrySize);
        // A name offset outside the names table skips just this section; the search goes on.
        if (section.name >= quint64(names->size()))
            continue;
        const QByteArrayView name = QByteArrayView(*names).sliced(section.name);
        // The length is tested first because first() needs that many bytes, which a name near the
        // end of the table may not have.
        if (name.size() < wanted.size() || name.first(wanted.size()) != wanted)
            continue;
        constexpr quint32 SectionWithoutData = 8; // SHT_NOBITS
        if (section.type == SectionWithoutData)
            return {};
        // An oversized value is capped so that it stays positive; no file can hold that many
        // bytes, so readAt refuses it.
        const qint64 size = section.size > quint64(std::numeric_limits<qint64>::max())
            ? std::numeric_limits<qint64>::max()
            : qint64(section.size);
        return {TLocation::Found, toOffset(section.offset), size};
    }
    return {};
}

} // namespace

// Gives all `size` bytes or nothing, and moves the device's position. The bound is tested by
// subtraction so that huge values cannot overflow: with 100 bytes in total, 20 at offset 90 fail
// because only 10 remain.
std::optional<QByteArray> readAt(QIODevice &file, qint64 offset, qint64 size)
{
    const qint64 total = file.size();
    if (offset < 0 || size < 0 || offset > total || size > total - offset)
        return std::nullopt;
    if (!file.seek(offset))
        return std::nullopt;
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file.read(bytes.data() + done, size - done);
        // The device may return fewer bytes than asked, hence the loop; 0 must end it as well, or
        // a file that has become shorter would keep it running for ever.
        if (n <= 0)
            return std::nullopt;
        done += n;
    }
    return bytes;
}

TLocation locateVersionResource(QIODevice &file)
{
    // A file under four bytes is neither format and gives the default location.
    const std::optional<QByteArray> magic = readAt(file, 0, 4);
    if (!magic)
        return {};
    if (magic->startsWith("MZ"))
        return TPeImage(file).locate();
    return locateElf(file);
}

} // namespace ExecutableImage
