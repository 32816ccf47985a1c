/*
 * Checks the conversion between bytes and text in both directions, over all 256 byte values and
 * over chosen characters. toWindows1252 returns the bytes and reports through its second argument
 * whether the text came through whole. The tests share no state, so their order is free.
 */
#include "Windows1252.h"

#include <gtest/gtest.h>

TEST(Windows1252, EveryByteSurvivesDecodeAndEncode)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = fromWindows1252(all);
    ASSERT_EQ(text.size(), 256);
    bool lossless = false;
    EXPECT_EQ(toWindows1252(text, &lossless), all);
    EXPECT_TRUE(lossless);
}

TEST(Windows1252, CharactersAndTheirBytes)
{
    struct Case
    {
        const char16_t *text;
        QByteArray bytes;
        bool lossless;
    };
    const Case cases[] = {
        {u"abc", "abc", true},
        {u"\u00E9\u00FF", "\xE9\xFF", true}, // é ÿ: same number as the byte
        {u"\u20AC", "\x80", true}, // €
        {u"\u201C\u201D\u2026\u0178", "\x93\x94\x85\x9F", true}, // “ ” … Ÿ
        {u"\u0160\u017E", "\x8A\x9E", true}, // Š ž
        {u"\u03A9", "?", false}, // Ω
        {u"a\U0001F600b", "a?b", false}, // one question mark for a surrogate pair
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        // Starts at the opposite of the expected value, so a conversion that never writes the flag
        // fails: the € row enters with false and must leave with true.
        bool lossless = !c.lossless;
        EXPECT_EQ(toWindows1252(text, &lossless), c.bytes) << text.toStdString();
        EXPECT_EQ(lossless, c.lossless) << text.toStdString();
        // A replaced character cannot come back, since "?" decodes to a question mark and not to
        // Ω.
        if (c.lossless) {
            EXPECT_EQ(fromWindows1252(c.bytes), text) << text.toStdString();
        }
    }
}

TEST(Windows1252, UndefinedBytesDecodeToTheirControlCharacters)
{
    for (const unsigned char b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
        const QString text = fromWindows1252(QByteArray(1, char(b)));
        ASSERT_EQ(text.size(), 1);
        EXPECT_EQ(text[0].unicode(), b);
        EXPECT_TRUE(isWindows1252(b));
    }
    EXPECT_FALSE(isWindows1252(0x80)); // the control character 0x80 is no byte: 0x80 is the euro sign
    EXPECT_FALSE(isWindows1252(0x100));
}
