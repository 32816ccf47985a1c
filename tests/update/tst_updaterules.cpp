// The update component's window-free rules: version comparison, sizes, the content-length rule, file names
// from URLs and the manifest reader.
#include "UpdateRules.h"

#include <gtest/gtest.h>

namespace {

// Reduces a comparison result to -1, 0 or 1, because the tests check only its direction and not
// its size: 7 gives 1 - 0 = 1, and -7 gives 0 - 1 = -1.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

TEST(VersionComparison, ComparesAsTextCodeUnitByCodeUnit)
{
    struct Case
    {
        const char *installed;
        const char *listed;
        int expected; // sign of installed vs listed
    };
    const Case cases[] = {
        {"9.0.1.20", "9.0.1.3", -1}, // "2" < "3": the listed version counts as newer
        {"9.0.1.9", "9.0.1.10", 1}, // "9" > "1": the listed version counts as older
        {"9.0.1.20", "9.0.1.20", 0},  {"", "", 0},
        {"", "9.0.1.20", -1}, // empty is lower than anything
        {"9.0.1.20", "", 1},          {"9.0.1", "9.0.1.0", -1}, // a prefix is lower
        {"9.0.1.20a", "9.0.1.20", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " vs " + c.listed);
        EXPECT_EQ(sign(CompareVersions(QString::fromLatin1(c.installed), QString::fromLatin1(c.listed))), c.expected);
        // Swapping the arguments must flip the sign, so each row checks both directions; for equal
        // texts -0 is still 0.
        EXPECT_EQ(sign(CompareVersions(QString::fromLatin1(c.listed), QString::fromLatin1(c.installed))), -c.expected);
    }
}

TEST(FormatFileSize, EveryUnitAndThreshold)
{
    // Both locales are named outright so that the expected texts do not depend on the machine's
    // settings: Dutch groups digits with a dot, US English with a comma.
    const QLocale dutch(QLocale::Dutch, QLocale::Netherlands);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    using U = TAppUpdateFileSizeUnit;
    struct Case
    {
        U unit;
        qint64 bytes;
        const char *dutchText;
    };
    // Amounts are cut down, not rounded: 1572864 bytes are one and a half MB and give "1 MB". A
    // fixed unit shows at least 1 for an amount above zero, so 1 byte in GB is "1 GB", while 0
    // stays 0. Auto goes no higher than GB: 5 * 1024 GB gives "5.120 GB". The LL suffix keeps the
    // large products in 64 bits, where an int would overflow.
    const Case cases[] = {
        {U::Auto, 0, "0 B"},
        {U::Auto, 1, "1 B"},
        {U::Auto, 1024, "1.024 B"}, // strict thresholds: 1,024 is still bytes
        {U::Auto, 1025, "1 KB"},
        {U::Auto, 1048576, "1.024 KB"},
        {U::Auto, 1048577, "1 MB"},
        {U::Auto, 1572864, "1 MB"},
        {U::Auto, 1073741824, "1.024 MB"},
        {U::Auto, 1073741825, "1 GB"},
        {U::Auto, 5LL * 1073741824 * 1024, "5.120 GB"},
        {U::Bytes, 0, "0 B"},
        {U::Bytes, 1234567, "1.234.567 B"},
        {U::KiloBytes, 0, "0 KB"},
        {U::KiloBytes, 1, "1 KB"},
        {U::KiloBytes, 1023, "1 KB"},
        {U::KiloBytes, 1024, "1 KB"}, // inclusive
        {U::KiloBytes, 2047, "1 KB"},
        {U::KiloBytes, 2048, "2 KB"},
        {U::KiloBytes, 1048576 * 2, "2.048 KB"},
        {U::MegaBytes, 0, "0 MB"},
        {U::MegaBytes, 1, "1 MB"},
        {U::MegaBytes, 1048575, "1 MB"},
        {U::MegaBytes, 1048576, "1 MB"},
        {U::MegaBytes, 3 * 1048576 - 1, "2 MB"},
        {U::GigaBytes, 0, "0 GB"},
        {U::GigaBytes, 1, "1 GB"},
        {U::GigaBytes, 1073741824, "1 GB"},
        {U::GigaBytes, 3LL * 1073741824, "3 GB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(int(c.unit)) + " " + std::to_string(c.bytes));
        EXPECT_EQ(FormatFileSize(c.bytes, c.unit, dutch).toStdString(), c.dutchText);
    }
    // The locale's own separator groups the digits.
    EXPECT_EQ(FormatFileSize(1024, U::Auto, english), QStringLiteral("1,024 B"));
    EXPECT_EQ(FormatFileSize(1048576, U::Auto, english), QStringLiteral("1,024 KB"));
}

// The result 0 stands for a missing line as well as for a value that cannot be read, so a caller
// cannot tell the two apart. A negative number comes through as it stands. The value starts after
// exactly one blank, so a second blank already makes it unreadable, and a number past 2147483647
// gives 0 instead of wrapping round.
TEST(ContentLength, FirstLineWithOneBlankAfterTheColonReadAs32BitNumber)
{
    struct Case
    {
        const char *name;
        QStringList lines;
        qint32 expected;
    };
    const Case cases[] = {
        {"plain", {"HTTP/1.0 200 OK", "Content-Type: text/plain", "Content-Length: 12345"}, 12345},
        {"any letter case", {"HTTP/1.0 200 OK", "CONTENT-LENGTH: 77"}, 77},
        {"no blank after the colon", {"HTTP/1.0 200 OK", "Content-Length:12345"}, 0},
        {"two blanks after the colon", {"HTTP/1.0 200 OK", "Content-Length:  12345"}, 0},
        {"largest 32-bit", {"Content-Length: 2147483647"}, 2147483647},
        {"2^31 and more", {"Content-Length: 2147483648"}, 0},
        {"far too large", {"Content-Length: 99999999999999999999"}, 0},
        {"not a number", {"Content-Length: abc"}, 0},
        {"number with trailing text", {"Content-Length: 12 bytes"}, 0},
        {"empty", {"Content-Length: "}, 0},
        {"negative", {"Content-Length: -5"}, -5},
        {"a later duplicate is not looked at", {"Content-Length: 10", "Content-Length: 20"}, 10},
        {"a bad first line wins over a good later one", {"Content-Length: x", "Content-Length: 20"}, 0},
        {"no such line", {"HTTP/1.0 200 OK", "Content-Type: text/plain"}, 0},
        {"a longer name is not the length", {"Content-Length-Extra: 5"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ContentLengthFromHeader(c.lines), c.expected);
    }
}

// The name is whatever follows the last slash, or the whole text when there is none. Taking the
// name does not judge it: ".." comes back unchanged, and only UnsafeFileNameReason turns it down,
// so a caller needs both steps.
TEST(FileNames, FromUrlAndWhetherTheyAreSafe)
{
    EXPECT_EQ(FileNameFromURL(QStringLiteral("http://h/ridurezizu/MolvarSQL")), QStringLiteral("MolvarSQL"));
    EXPECT_EQ(FileNameFromURL(QStringLiteral("MolvarSQL")), QStringLiteral("MolvarSQL"));
    EXPECT_EQ(FileNameFromURL(QStringLiteral("http://h/dir/")), QString());
    EXPECT_EQ(FileNameFromURL(QStringLiteral("http://h/a/..")), QStringLiteral(".."));

    for (const char *good : {"MolvarSQL", "MolvarSQL.exe", "Molvar SQL", "a..b"})
        EXPECT_TRUE(UnsafeFileNameReason(QString::fromLatin1(good)).isEmpty()) << good;
    // Refused are the empty name, the two dot names, a backslash, control characters (0x7F and
    // 0x85 as well as tab and line feed) and the single quote. Two dots inside a name, as in
    // "a..b" above, are accepted.
    for (const QString &bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("..\\MolvarSQL"),
                               QStringLiteral("a\nb"), QStringLiteral("a\tb"), QString(QChar(0x7F)),
                               QStringLiteral("x") + QChar(0x85), QStringLiteral("Molvar'SQL")})
        EXPECT_FALSE(UnsafeFileNameReason(bad).isEmpty()) << bad.toStdString();
}

// Only dots in the file name count: in "/x.y/Molvar.SQL.exe" the dot of the folder is passed over,
// and the name is cut at its first dot, not at its last, which leaves "Molvar".
TEST(UpdateSection, ProgramFileNameUpToItsFirstDot)
{
    EXPECT_EQ(UpdateSectionFor(QStringLiteral("/opt/molvar/MolvarSQL")), QStringLiteral("MolvarSQL"));
    EXPECT_EQ(UpdateSectionFor(QStringLiteral("C:/Molvar/MolvarSQL.exe")), QStringLiteral("MolvarSQL"));
    EXPECT_EQ(UpdateSectionFor(QStringLiteral("/x.y/Molvar.SQL.exe")), QStringLiteral("Molvar"));
}

TEST(Manifest, ReadsItsOwnSectionWithoutRegardToCase)
{
    // The section is matched as "[molvarsql]" although "MolvarSQL" is asked for, and reading ends
    // with it: neither "[Other]" nor the second "[MolvarSQL]" adds its ReadmeFileURL. A line is
    // split at its first "=", so the hash keeps "ABC=DEF", and blanks around key and value are
    // dropped.
    const QByteArray text = "; update list\r\n"
                            "[MolvarUpdater]\r\n"
                            "Version=1.0.0.1\r\n"
                            "[molvarsql]\r\n"
                            "  VERSION =  9.0.1.21  \r\n"
                            "downloadfileurl=http://h/MolvarSQL\r\n"
                            "SHA1Hash=ABC=DEF\r\n"
                            "Signature=base64text\r\n"
                            "Version=ignored, the first line counts\r\n"
                            "no equals sign\r\n"
                            "[Other]\r\n"
                            "ReadmeFileURL=http://h/other.txt\r\n"
                            "[MolvarSQL]\r\n"
                            "ReadmeFileURL=http://h/second-section-is-ignored.txt\r\n";
    const TUpdateManifest m = TUpdateManifest::Read(text, QStringLiteral("MolvarSQL"));
    EXPECT_TRUE(m.SectionFound());
    EXPECT_EQ(m.Value(QStringLiteral("Version")), QStringLiteral("9.0.1.21"));
    EXPECT_EQ(m.Value(QStringLiteral("DownloadFileURL")), QStringLiteral("http://h/MolvarSQL"));
    EXPECT_EQ(m.Value(QStringLiteral("SHA1Hash")), QStringLiteral("ABC=DEF"));
    EXPECT_EQ(m.Value(QStringLiteral("ReadmeFileURL")), QString());
    // Keys this program does not use stay readable.
    EXPECT_EQ(m.Value(QStringLiteral("signature")), QStringLiteral("base64text"));
    EXPECT_FALSE(m.Contains(QStringLiteral("no equals sign")));

    const TUpdateManifest missing = TUpdateManifest::Read(text, QStringLiteral("Elsewhere"));
    // SectionFound is what tells a missing section from a missing key, since Value gives an empty
    // text for both.
    EXPECT_FALSE(missing.SectionFound());
    EXPECT_EQ(missing.Value(QStringLiteral("Version")), QString());
}

TEST(Manifest, TextEncodings)
{
    // UTF-8 with a byte order mark, and a Windows-1252 text (not valid UTF-8).
    const TUpdateManifest utf8 = TUpdateManifest::Read("\xEF\xBB\xBF[MolvarSQL]\nUpdatePageURL=http://h/caf\xC3\xA9\n",
                                                       QStringLiteral("MolvarSQL"));
    EXPECT_EQ(utf8.Value(QStringLiteral("UpdatePageURL")), QStringLiteral("http://h/caf\u00e9"));
    // The byte E9 opens a three-byte UTF-8 sequence that the line feed breaks off, so the text is
    // invalid as UTF-8 and is read as Windows-1252. The byte 80 tells that code page from Latin-1:
    // it is the euro sign in the first and a control character in the second.
    const TUpdateManifest ansi
        = TUpdateManifest::Read("[MolvarSQL]\nUpdatePageURL=http://h/caf\xE9\x80\n", QStringLiteral("MolvarSQL"));
    EXPECT_EQ(ansi.Value(QStringLiteral("UpdatePageURL")), QStringLiteral("http://h/caf\u00e9\u20ac"));
}

} // namespace
