// TVerInfo on Windows DLL fixtures (made by make-fixtures.sh from the .rc files beside them).

#include "VerInfo.h"
#include "verinfo/VerInfoTestSupport.h"

#include <QTemporaryDir>

using namespace verinfotest;

namespace {

// Checks the exact lines TVerInfo gives for each DLL fixture, then how the object behaves: its
// starting state, key lookup, clearing, files without version information and repeated reads. The
// expected lists are put together from fixedLines, for the ten lines of the fixed part, plus the
// translation and string lines written out per fixture. readInfos reads through a new object each
// time, while the tests of TVerInfo's own state work on the object directly.
QStringList fixedLines(const QString &fileVersion, const QString &productVersion, const QString &os,
                       const QString &type, const QString &subType, const QString &flags)
{
    QStringList lines = {"InternalFileVersion=" + fileVersion, "InternalProductVersion=" + productVersion,
                         "OSVersion=" + os, "FileType=" + type, "FileSubType=" + subType};
    const char *names[] = {"FlagDebug", "FlagPatched", "FlagPreRelease", "FlagPrivateBuild", "FlagSpecialBuild"};
    // One character of flags per name, in the order above: "10111" gives FlagDebug=1,
    // FlagPatched=0 and 1 for the other three. The text needs at least five characters.
    for (int i = 0; i < 5; ++i)
        lines << QString::fromLatin1(names[i]) + '=' + flags.at(i);
    return lines;
}

// The error code is handed out only when a pointer is given; callers that leave it out just
// compare the lines.
QStringList readInfos(const QString &path, int *lastError = nullptr)
{
    TVerInfo verInfo;
    verInfo.setFileName(path);
    verInfo.ReadInfo();
    if (lastError)
        *lastError = verInfo.LastError();
    return verInfo.Infos();
}

struct TFixtureCase
{
    const char *file;
    QStringList expected;
};

// Names the fixture file in a failure message; it has to stay in the namespace of TFixtureCase for
// GoogleTest to find it.
void PrintTo(const TFixtureCase &c, std::ostream *os)
{
    *os << c.file;
}

class FixtureRead : public testing::TestWithParam<TFixtureCase>
{
};

TEST_P(FixtureRead, GivesTheLinesInOrder)
{
    // Starts at a value other than the expected NoError, so the check below depends on readInfos
    // filling it in.
    int lastError = -1;
    const QStringList infos = readInfos(fixture(GetParam().file), &lastError);
    EXPECT_EQ(lastError, TVerInfo::NoError);
    EXPECT_EQ(infos, GetParam().expected);
}

// Holds 24 lines: ten fixed, two for the translation, ten strings and two build texts. The build
// texts come last and are there because the last two digits of "10111" set the private and special
// build flags. 65535 is the largest value that one 16-bit part of a version can hold.
const QStringList fullLines
    = fixedLines("10.0.65535.7", "1.20.300.4000", "Windows NT - Windows 32 bits", "DLL", "", "10111")
    + QStringList {"Language=U.S. English",
                   "CharSet=Unicode",
                   "Comments=Fixture with every string",
                   "CompanyName=Fixture Company",
                   "FileDescription=Fixture description",
                   "FileVersion=10.0.65535.7",
                   "InternalName=full",
                   "LegalCopyright=Copyright fixture",
                   "LegalTrademarks=Trademark fixture",
                   "OriginalFileName=full.dll",
                   "ProductName=Fixture Product",
                   "ProductVersion=1.20.300.4000",
                   "PrivateBuildInfos=Built by tester",
                   "SpecialBuildInfos=Special edition"};

// A code without a name keeps its line and leaves the value empty, as in "CharSet=". OSVersion
// joins two names with " - ", so an unknown family gives " - Windows 32 bits", and the environment
// named by one space gives "Windows NT -  " with two spaces at the end. Those spaces are part of
// the expected text.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FixtureRead,
    testing::Values(
        // Every key; flags count only where the mask has them; table code stored in lower case.
        TFixtureCase {"full.dll", fullLines},
        // The same resource in a 32-bit (PE32) file.
        TFixtureCase {"full32.dll", fullLines},
        // Driver subtype 10; a PrivateBuild text without its flag is not read.
        TFixtureCase {
            "driver10.dll",
            fixedLines("1.0.0.0", "1.0.0.0", "DOS - Windows 16 bits", "Device Driver", "Communication", "00000")
                + QStringList {"Language=Dutch", "CharSet=Windows, Multilingual", "CompanyName=Stuurprogramma BV"}},
        // Driver subtype 11 is not in the table; environment 0 is named by one space.
        TFixtureCase {
            "driver11.dll",
            fixedLines("2.0.0.0", "2.0.0.0", "Windows NT -  ", "Device Driver", "", "00000")
                + QStringList {"Language=German", "CharSet=Windows, Multilingual", "FileDescription=Treiber"}},
        TFixtureCase {"font.dll",
                      fixedLines("3.1.0.0", "3.1.0.0", "Unknown - Windows 32 bits", "Font", "TrueType", "00000")
                          + QStringList {"Language=French", "CharSet=Windows, Multilingual", "ProductName=Police"}},
        // File type 6, family 5 and code page 9999 have no names; the subtype only counts for drivers and fonts.
        TFixtureCase {"type6.dll",
                      fixedLines("6.0.0.0", "6.0.0.0", " - Windows 32 bits", "", "", "00000")
                          + QStringList {"Language=Dutch", "CharSet=", "InternalName=type6"}},
        // A language the table lacks: no name, but the strings are read under "0C0904B0".
        TFixtureCase {
            "lang0c09.dll",
            fixedLines("1.2.3.4", "1.2.3.4", "Windows NT - Windows 32 bits", "Application", "", "00000")
                + QStringList {"Language=", "CharSet=Unicode", "CompanyName=Aussie Pty", "ProductName=Outback"}},
        // Two translations: the first listed is used, not the first table stored.
        TFixtureCase {"twotrans.dll",
                      fixedLines("1.0.0.1", "1.0.0.1", "Windows NT - Windows 32 bits", "Application", "", "00000")
                          + QStringList {"Language=Dutch", "CharSet=Windows, Multilingual",
                                         "CompanyName=Nederlands Bedrijf", "ProductName=Nederlands Product"}},
        // Private and special build without their texts: the flags, but no "...Infos" lines.
        TFixtureCase {"privnotext.dll",
                      fixedLines("1.0.0.2", "1.0.0.2", "Windows NT - Windows 32 bits", "Application", "", "00011")
                          + QStringList {"Language=U.S. English", "CharSet=Unicode", "CompanyName=Private Company"}},
        // A fixed part without a translation table: the ten lines and nothing more.
        TFixtureCase {"notrans.dll",
                      fixedLines("4.3.2.1", "4.3.2.1", "Windows NT - Windows 32 bits", "Application", "", "00000")}));

TEST(VerInfo, StartsEmptyWithItsTablesAndBelongsToItsOwner)
{
    QObject owner;
    // Not deleted here: owner is its parent and deletes it when the test ends.
    auto *verInfo = new TVerInfo(&owner);
    EXPECT_EQ(verInfo->parent(), &owner);
    EXPECT_TRUE(verInfo->FileName().isEmpty());
    EXPECT_TRUE(verInfo->Infos().isEmpty());
    EXPECT_EQ(verInfo->LastError(), 0);
    EXPECT_FALSE(verInfo->FlagDebug() || verInfo->FlagPatched() || verInfo->FlagPreRelease()
                 || verInfo->FlagPrivateBuild() || verInfo->FlagSpecialBuild());
    // The sizes pin the built-in tables, so adding or removing an entry means changing the number
    // here as well.
    EXPECT_EQ(verInfo->Languages().size(), 45);
    EXPECT_EQ(verInfo->CharSets().size(), 12);
    EXPECT_EQ(verInfo->OSFamilies().size(), 5);
    EXPECT_EQ(verInfo->OSEnvironments().size(), 5);
    EXPECT_EQ(verInfo->FileTypes().size(), 7);
    EXPECT_EQ(verInfo->DriverSubTypes().size(), 11);
    EXPECT_EQ(verInfo->FontSubTypes().size(), 4);
    // The tables are lists of key=value lines, with a code of four hexadecimal digits as the key,
    // and are searched with the same ValueOf as the result lines.
    EXPECT_EQ(TVerInfo::ValueOf(verInfo->Languages(), u"0414"), QStringLiteral("Norwegian - Bokmål"));
    EXPECT_EQ(TVerInfo::ValueOf(verInfo->CharSets(), u"04b0"), QStringLiteral("Unicode"));
}

TEST(VerInfo, ValueLookupTakesTheFirstKeyWithoutRegardToCase)
{
    // "alpha" matches two lines and must give the first, 1. "Beta==x=y" is split at its first
    // equals sign only, which leaves "=x=y". An empty key finds "=empty key" and not "Gamma",
    // which has no equals sign, and "Alph" must not match as the start of "Alpha". A missing key
    // and an empty value both give an empty text, so a caller cannot tell them apart by the
    // result.
    const QStringList lines = {"Alpha=1", "ALPHA=2", "Beta==x=y", "Gamma", "=empty key", "Delta="};
    struct
    {
        const char16_t *key;
        const char *value;
    } cases[] = {{u"alpha", "1"}, {u"BETA", "=x=y"}, {u"Gamma", ""}, {u"", "empty key"},
                 {u"Delta", ""},  {u"Epsilon", ""},  {u"Alph", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(TVerInfo::ValueOf(lines, c.key), QString::fromUtf8(c.value))
            << QStringView(c.key).toString().toStdString();
}

// full.dll sets every flag except FlagPatched, so the checks after ClearInfo can show that the
// flags which were on are reset.
TEST(VerInfo, KeepsTheFlagsAndAnswersLookups)
{
    TVerInfo verInfo;
    verInfo.setFileName(fixture("full.dll"));
    verInfo.ReadInfo();
    EXPECT_TRUE(verInfo.FlagDebug());
    EXPECT_FALSE(verInfo.FlagPatched());
    EXPECT_TRUE(verInfo.FlagPreRelease());
    EXPECT_TRUE(verInfo.FlagPrivateBuild());
    EXPECT_TRUE(verInfo.FlagSpecialBuild());
    EXPECT_EQ(verInfo.Values("internalfileversion"), "10.0.65535.7");
    EXPECT_EQ(verInfo.Values("OriginalFileName"), "full.dll");
    EXPECT_EQ(verInfo.Values("NoSuchKey"), "");

    verInfo.ClearInfo();
    EXPECT_TRUE(verInfo.Infos().isEmpty());
    EXPECT_EQ(verInfo.LastError(), 0);
    EXPECT_FALSE(verInfo.FlagDebug() || verInfo.FlagPreRelease() || verInfo.FlagPrivateBuild()
                 || verInfo.FlagSpecialBuild());
    // Clearing drops the result but keeps the file name, so the same file can be read again
    // without setting it anew.
    EXPECT_EQ(verInfo.FileName(), fixture("full.dll"));
}

// None of these inputs counts as damaged: whether the file is missing, of another kind or too
// short to reach its section table, the answer must be NoVersionInfo and not ReadFailed. Lookups
// on the empty result must give an empty text.
TEST(VerInfo, FilesWithoutVersionInformation)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray dll = readFile(fixture("full.dll"));
    const QString paths[] = {
        QString(),
        dir.filePath("missing.dll"),
        dir.path(), // a folder
        writeFile(dir, "empty.dll", {}), // nothing in it
        writeFile(dir, "notes.txt", "MZ is how it starts, but it is text\n"), // neither PE nor ELF
        writeFile(dir, "headers.dll", dll.left(0x100)), // cut before the section table
        fixture("norsrc.dll"), // resources, but no version resource
        QStringLiteral("/dev/null"), // not a regular file
    };
    for (const QString &path : paths) {
        // A new object for each path, so that no result of the previous path can hide or cause a
        // failure.
        TVerInfo verInfo;
        verInfo.setFileName(path);
        verInfo.ReadInfo();
        EXPECT_EQ(verInfo.LastError(), TVerInfo::NoVersionInfo) << path.toStdString();
        EXPECT_TRUE(verInfo.Infos().isEmpty()) << path.toStdString();
        EXPECT_EQ(verInfo.Values("InternalFileVersion"), "") << path.toStdString();
    }
}

// Reuses one object on purpose: full.dll leaves 24 lines and four flags behind, and anything that
// survives the next read shows up as an extra line or a flag still set.
TEST(VerInfo, EachReadReplacesTheWholeResult)
{
    TVerInfo verInfo;
    verInfo.setFileName(fixture("full.dll"));
    verInfo.ReadInfo();
    ASSERT_EQ(verInfo.Infos(), fullLines);

    verInfo.setFileName(fixture("twotrans.dll"));
    verInfo.ReadInfo();
    EXPECT_EQ(verInfo.LastError(), TVerInfo::NoError);
    EXPECT_EQ(verInfo.Infos(), readInfos(fixture("twotrans.dll")));
    // full.dll sets this flag and twotrans.dll does not, so it would still be true if a read only
    // added flags.
    EXPECT_FALSE(verInfo.FlagPrivateBuild());

    // Reads full.dll again so that there are lines and flags to lose; after twotrans.dll the flags
    // were already off, and the checks after the failed read would prove nothing about them.
    verInfo.setFileName(fixture("full.dll"));
    verInfo.ReadInfo();
    verInfo.setFileName(fixture("missing.dll"));
    verInfo.ReadInfo();
    EXPECT_EQ(verInfo.LastError(), TVerInfo::NoVersionInfo);
    EXPECT_TRUE(verInfo.Infos().isEmpty());
    EXPECT_FALSE(verInfo.FlagDebug() || verInfo.FlagPreRelease() || verInfo.FlagPrivateBuild()
                 || verInfo.FlagSpecialBuild());
}

} // namespace
