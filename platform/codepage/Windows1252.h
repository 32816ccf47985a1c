#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// The single-byte code page that the tool's files use (the settings file, configuration transfer files).
//
// Every byte decodes to one character; the five bytes that the code page leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) decode to the control characters of the same number, so that any byte sequence survives a
// decode/encode round trip unchanged.

// The byte for one character, or nothing when the code page cannot hold it.
std::optional<char> windows1252Byte(char32_t ch);

inline bool isWindows1252(char32_t ch)
{
    return windows1252Byte(ch).has_value();
}

// Encodes text. A character that the code page cannot hold becomes one '?' (a surrogate pair counts as one
// character); *lossless (when given) tells whether every character was held.
QByteArray toWindows1252(QStringView text, bool *lossless = nullptr);

// Decodes bytes; never fails.
QString fromWindows1252(QByteArrayView bytes);
