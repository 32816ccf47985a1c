/*
 * Converts between UTF-16 text and single-byte text through one 32-entry table, which decoding
 * indexes by byte and encoding searches by character.
 */
#include "Windows1252.h"

namespace {

// Characters of the bytes 0x80..0x9F; the undefined ones decode to the control character of the same number.
constexpr char16_t HighTable[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

std::optional<char> windows1252Byte(char32_t ch)
{
    // Here code point and byte are equal. U+0080 to U+009F must go through the table instead, so
    // U+0081 is found but U+0085 is not.
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF))
        return static_cast<char>(ch);
    for (int i = 0; i < 32; ++i) {
        // The index gives the byte: U+20AC is entry 0, hence 0x80.
        if (HighTable[i] == ch)
            return static_cast<char>(0x80 + i);
    }
    return std::nullopt;
}

QByteArray toWindows1252(QStringView text, bool *lossless)
{
    QByteArray out;
    out.reserve(text.size());
    bool all = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t ch = text[i].unicode();
        // A lone surrogate is not joined; it is in no range or table entry, so it also becomes
        // '?'.
        if (QChar::isHighSurrogate(ch) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ch = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            ++i;
        }
        if (const auto byte = windows1252Byte(ch)) {
            out.append(*byte);
        } else {
            out.append('?');
            all = false;
        }
    }
    if (lossless)
        *lossless = all;
    return out;
}

QString fromWindows1252(QByteArrayView bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *p = out.data();
    for (const char c : bytes) {
        // Plain char may be signed, and a negative value would miss the table range.
        const auto b = static_cast<unsigned char>(c);
        *p++ = QChar(b >= 0x80 && b < 0xA0 ? HighTable[b - 0x80] : char16_t(b));
    }
    return out;
}
