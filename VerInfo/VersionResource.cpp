/*
 * Converts between the bytes of a version resource and a tree of TVersionBlock, in both
 * directions. serialize() and parse() wrap the recursive serializeInto() and parseAt(), which
 * handle one block and call themselves for its children. Padding is computed from offsets into the
 * whole buffer, so both start the root at offset 0. Writing fills in the lengths after the
 * children are known; reading checks each length against the enclosing block before using it.
 */
#include "VersionResource.h"

#include <QtEndian>

namespace {

constexpr qsizetype HeaderSize = 6; // wLength, wValueLength, wType
constexpr int MaxDepth = 8; // the structure is four levels deep; anything far deeper is damage

// Rounds up to a multiple of 4 and leaves multiples unchanged. The root's header and key take 6 +
// 32 = 38 bytes, so its value starts at 40.
qsizetype align4(qsizetype pos)
{
    return (pos + 3) & ~qsizetype(3);
}

// Does no bounds check: the caller must make sure that `pos` and the byte after it lie inside
// `data`. The position need not be aligned.
quint16 word(QByteArrayView data, qsizetype pos)
{
    return qFromLittleEndian<quint16>(data.data() + pos);
}

// Overwrites two bytes that already exist; serializeInto() reserves them first.
void putWord(QByteArray &out, qsizetype pos, quint16 value)
{
    qToLittleEndian<quint16>(value, out.data() + pos);
}

// Writes little-endian bytes on any host and adds the terminating null even for empty text, which
// therefore takes two bytes.
void appendUtf16(QByteArray &out, QStringView text)
{
    for (QChar c : text) {
        char bytes[2];
        qToLittleEndian<quint16>(c.unicode(), bytes);
        out.append(bytes, 2);
    }
    out.append(2, '\0');
}

void padTo4(QByteArray &out)
{
    out.append(align4(out.size()) - out.size(), '\0');
}

// Reads UTF-16LE code units from `bytes` up to the first null (or the end).
QString utf16UpToNull(QByteArrayView bytes)
{
    QString text;
    // Needs two bytes for each unit, so an odd last byte is ignored.
    for (qsizetype pos = 0; pos + 1 < bytes.size(); pos += 2) {
        const quint16 unit = word(bytes, pos);
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

// Appends the block to `out`. On false, `out` holds a partial result that the caller must discard.
bool serializeInto(const TVersionBlock &block, QByteArray &out)
{
    const qsizetype start = out.size();
    // Placeholder for the three header words, filled in once the length is known.
    out.append(HeaderSize, '\0');
    appendUtf16(out, block.Key);
    padTo4(out);
    out.append(block.Value);

    // Text is counted in code units with its null: "9.0" occupies 8 bytes and is recorded as 4.
    qsizetype valueLength = block.Value.size();
    if (block.ValueType == TVersionBlock::Text)
        valueLength /= 2;
    // Padding goes in front of each child, so a child's own length excludes the gap after it while
    // the parent's length includes the gaps between its children.
    for (const TVersionBlock &child : block.Children) {
        padTo4(out);
        if (!serializeInto(child, out))
            return false;
    }
    // The length fields have 16 bits; without this test a block of 65540 bytes would be recorded
    // as 4.
    const qsizetype length = out.size() - start;
    if (length > 0xFFFF || valueLength > 0xFFFF)
        return false;
    putWord(out, start, quint16(length));
    putWord(out, start + 2, quint16(valueLength));
    putWord(out, start + 4, block.ValueType);
    return true;
}

// Reads the block at `pos`, which must end at or before `limit`. Positions are offsets into the whole resource,
// so the 32-bit boundaries are those of the resource.
std::optional<TVersionBlock> parseAt(QByteArrayView data, qsizetype pos, qsizetype limit, int depth,
                                     qsizetype *blockLength)
{
    // The header must fit before any of its words is read. The depth limit bounds the recursion on
    // damaged input; the root has depth 0.
    if (depth > MaxDepth || pos + HeaderSize > limit)
        return std::nullopt;
    const qsizetype length = word(data, pos);
    // Refusing lengths below the header size also guarantees that the loop over the children moves
    // forward; a child of length 0 would otherwise repeat forever.
    if (length < HeaderSize || pos + length > limit)
        return std::nullopt;
    const qsizetype end = pos + length;
    const qsizetype valueLength = word(data, pos + 2);

    TVersionBlock block;
    block.ValueType = word(data, pos + 4);

    qsizetype cursor = pos + HeaderSize;
    bool terminated = false;
    for (; cursor + 1 < end; cursor += 2) {
        const quint16 unit = word(data, cursor);
        if (unit == 0) {
            terminated = true;
            cursor += 2;
            break;
        }
        block.Key.append(QChar(unit));
    }
    // The key must end with its null inside the block.
    if (!terminated)
        return std::nullopt;

    // A block without a value may end right after its key, before the padding. With both at 38,
    // align4 gives 40, past the end, and the minimum brings it back to 38.
    const qsizetype valueStart = qMin(align4(cursor), end);
    qsizetype valueBytes = block.ValueType == TVersionBlock::Text ? valueLength * 2 : valueLength;
    if (valueStart + valueBytes > end) {
        // Some tools count a text value in bytes instead of code units; such a value runs to the block's end.
        // A binary value that does not fit is damage.
        if (block.ValueType != TVersionBlock::Text)
            return std::nullopt;
        // For "9.0" counted as 8 bytes, doubling asks for 16; the 8 bytes left in the block are
        // taken instead.
        valueBytes = end - valueStart;
    }
    // Copies the bytes, so the tree does not depend on the lifetime of `data`.
    block.Value = data.sliced(valueStart, valueBytes).toByteArray();

    // Fewer than 6 remaining bytes cannot hold a header and are ignored as padding. Passing `end`
    // as the limit keeps a child inside its parent, and one bad child rejects the whole tree.
    for (qsizetype child = align4(valueStart + valueBytes); child + HeaderSize <= end;) {
        qsizetype childLength = 0;
        std::optional<TVersionBlock> parsed = parseAt(data, child, end, depth + 1, &childLength);
        if (!parsed)
            return std::nullopt;
        block.Children.append(std::move(*parsed));
        child = align4(child + childLength);
    }
    *blockLength = length;
    return block;
}

} // namespace

QByteArray TFixedFileInfo::toBytes() const
{
    // The array order is the order in the file and must match the indexes in fromBytes(): 13
    // fields of 4 bytes make 52.
    const quint32 fields[]
        = {Signature, StrucVersion, FileVersionMS, FileVersionLS, ProductVersionMS, ProductVersionLS, FileFlagsMask,
           FileFlags, FileOS,       FileType,      FileSubtype,   FileDateMS,       FileDateLS};
    static_assert(sizeof(fields) == Size);
    QByteArray bytes(Size, '\0');
    for (int i = 0; i < 13; ++i)
        qToLittleEndian<quint32>(fields[i], bytes.data() + 4 * i);
    return bytes;
}

std::optional<TFixedFileInfo> TFixedFileInfo::fromBytes(QByteArrayView bytes)
{
    // Must precede the field reads, which do no checks of their own. Extra bytes after the 52 are
    // accepted and ignored.
    if (bytes.size() < Size)
        return std::nullopt;
    auto field = [&](int index) {
        return qFromLittleEndian<quint32>(bytes.data() + 4 * index);
    };
    TFixedFileInfo info;
    info.Signature = field(0);
    if (info.Signature != SignatureValue)
        return std::nullopt;
    info.StrucVersion = field(1);
    info.FileVersionMS = field(2);
    info.FileVersionLS = field(3);
    info.ProductVersionMS = field(4);
    info.ProductVersionLS = field(5);
    info.FileFlagsMask = field(6);
    info.FileFlags = field(7);
    info.FileOS = field(8);
    info.FileType = field(9);
    info.FileSubtype = field(10);
    info.FileDateMS = field(11);
    info.FileDateLS = field(12);
    return info;
}

TVersionBlock TVersionBlock::block(const QString &key, QList<TVersionBlock> children)
{
    TVersionBlock b;
    b.Key = key;
    b.ValueType = Text; // what the resource compilers write for blocks without a value
    b.Children = std::move(children);
    return b;
}

TVersionBlock TVersionBlock::text(const QString &key, const QString &value)
{
    TVersionBlock b;
    b.Key = key;
    b.ValueType = Text;
    appendUtf16(b.Value, value);
    return b;
}

TVersionBlock TVersionBlock::binary(const QString &key, const QByteArray &value)
{
    TVersionBlock b;
    b.Key = key;
    b.ValueType = Binary;
    b.Value = value;
    return b;
}

// Does not look at ValueType, so a binary value is decoded as UTF-16 as well.
QString TVersionBlock::textValue() const
{
    return utf16UpToNull(Value);
}

// The pointer refers into Children and becomes invalid when that list changes.
const TVersionBlock *TVersionBlock::child(QStringView key) const
{
    for (const TVersionBlock &c : Children) {
        if (QStringView(c.Key).compare(key, Qt::CaseInsensitive) == 0)
            return &c;
    }
    return nullptr;
}

// Skipping empty parts makes leading, trailing and doubled separators harmless. The walk stops at
// the first key that is missing.
const TVersionBlock *TVersionBlock::find(QStringView path) const
{
    const TVersionBlock *current = this;
    for (QStringView key : path.tokenize(u'\\', Qt::SkipEmptyParts)) {
        current = current->child(key);
        if (!current)
            return nullptr;
    }
    return current;
}

// Empty bytes mean that a length did not fit in 16 bits. A successful result has at least 8 bytes,
// the header and the key's null, so the two cannot be confused.
QByteArray TVersionBlock::serialize() const
{
    QByteArray out;
    if (!serializeInto(*this, out))
        return {};
    return out;
}

// The root's key is compared with regard to case, unlike the keys in child(). Bytes after the
// root's own length are ignored.
std::optional<TVersionBlock> TVersionBlock::parse(QByteArrayView data)
{
    qsizetype length = 0;
    std::optional<TVersionBlock> root = parseAt(data, 0, data.size(), 0, &length);
    if (!root || root->Key != RootKey)
        return std::nullopt;
    return root;
}
