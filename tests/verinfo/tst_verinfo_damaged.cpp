// Damaged and oversized version information, in Windows DLLs and in ELF files: the reader reports it through
// LastError and never reads outside what the file holds.

#include "VerInfo.h"
#include "VersionResource.h"
#include "verinfo/VerInfoTestSupport.h"

#include <QTemporaryDir>

#include <functional>

using namespace verinfotest;

namespace {

// Writes damaged or unusual version information to a temporary file, reads it with TVerInfo and
// checks both the error code and the lines. Two routes lead there: DamagedDll changes bytes of the
// full.dll fixture in place, while ElfSection wraps the resource taken from that same fixture in a
// small ELF file built by TElfFile. Both end in readBytes, which returns a TRead. Since the ELF
// cases reuse the fixture's resource, a successful read must give the same lines as the DLL
// itself.
struct TRead
{
    int lastError = -1;
    QStringList infos;
};

// Each call uses its own folder, which is removed on return, after the error code and lines have
// been copied out. If the folder cannot be made, lastError stays -1 and the test is already marked
// as failed.
TRead readBytes(const QByteArray &bytes)
{
    QTemporaryDir dir;
    TRead result;
    if (!dir.isValid()) {
        ADD_FAILURE() << "no temporary folder";
        return result;
    }
    TVerInfo verInfo;
    verInfo.setFileName(writeFile(dir, "file.bin", bytes));
    verInfo.ReadInfo();
    result.lastError = verInfo.LastError();
    result.infos = verInfo.Infos();
    return result;
}

// ---- Windows DLL: a good fixture, changed in one place ----

struct TPeCase
{
    const char *name;
    // Changes the file's bytes in place; root is the offset of the root block's length word, from
    // which the cases count their positions.
    std::function<void(QByteArray &file, qsizetype root)> damage;
    int lastError;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of TPeCase.
// It makes a failure show the case's name instead of the parameter's raw bytes.
void PrintTo(const TPeCase &c, std::ostream *os)
{
    *os << c.name;
}

// The resource directory's data entry of the version resource: its RVA, then the size (the root's length)
// and two zero fields. The fixture's only data entry of that size.
qsizetype dataEntry(const QByteArray &file, qsizetype root)
{
    // The pattern is the size as four bytes followed by eight zero bytes; the RVA stands in the
    // four bytes before it, hence the step back by 4 at the end.
    QByteArray pattern(12, '\0');
    putDword(pattern, 0, word(file, root));
    const qsizetype sizeAt = file.indexOf(pattern);
    EXPECT_GT(sizeAt, 4);
    // A second match would make it uncertain which entry the cases change, so the pattern has to
    // be unique in the fixture.
    EXPECT_EQ(file.indexOf(pattern, sizeAt + 1), -1);
    return sizeAt - 4;
}

class DamagedDll : public testing::TestWithParam<TPeCase>
{
};

TEST_P(DamagedDll, IsReportedWithoutReadingOutside)
{
    QByteArray file = readFile(fixture("full.dll"));
    const qsizetype root = blockOffset(file, "VS_VERSION_INFO");
    ASSERT_GT(root, 0);
    // Without this check a fixture that is already unreadable would let the ReadFailed cases pass
    // for the wrong reason.
    ASSERT_EQ(readBytes(file).lastError, TVerInfo::NoError); // the fixture itself is sound

    GetParam().damage(file, root);
    const TRead read = readBytes(file);
    EXPECT_EQ(read.lastError, GetParam().lastError);
    EXPECT_TRUE(read.infos.isEmpty());
}

// Positions within a block: length at +0, value length at +2, key from +6. So root + 2 makes the
// fixed part longer than the block, and root + 6 turns the V of "VS_VERSION_INFO" into W.
// "Translation" has 11 characters, so a length of 6 + 22 = 28 ends the block just before its
// terminator. In the data entry, +0 is the RVA and +4 the size.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedDll,
    testing::Values(
        TPeCase {"RootLengthZero", [](QByteArray &f, qsizetype root) { putWord(f, root, 0); }, TVerInfo::ReadFailed},
        TPeCase {"RootLengthBelowHeader", [](QByteArray &f, qsizetype root) { putWord(f, root, 4); },
                 TVerInfo::ReadFailed},
        TPeCase {"RootLengthBeyondResource",
                 [](QByteArray &f, qsizetype root) { putWord(f, root, word(f, root) + 64); }, TVerInfo::ReadFailed},
        TPeCase {"FixedPartBeyondRoot", [](QByteArray &f, qsizetype root) { putWord(f, root + 2, 0xFFF0); },
                 TVerInfo::ReadFailed},
        TPeCase {"RootRenamed", [](QByteArray &f, qsizetype root) { f[root + 6] = 'W'; }, TVerInfo::ReadFailed},
        TPeCase {"BlockBeyondRoot",
                 [](QByteArray &f, qsizetype root) { putWord(f, blockOffset(f, "StringFileInfo", root), 0xFFFF); },
                 TVerInfo::ReadFailed},
        TPeCase {"StringBeyondTable",
                 [](QByteArray &f, qsizetype root) { putWord(f, blockOffset(f, "CompanyName", root), 0x7FFF); },
                 TVerInfo::ReadFailed},
        TPeCase {"KeyWithoutTerminator",
                 [](QByteArray &f, qsizetype root) {
                     // The block ends right after its key's characters, before the key's terminating null.
                     putWord(f, blockOffset(f, "Translation", root), 6 + 2 * 11);
                 },
                 TVerInfo::ReadFailed},
        TPeCase {"CutInsideResource", [](QByteArray &f, qsizetype root) { f.truncate(root + 100); },
                 TVerInfo::ReadFailed},
        TPeCase {"DataOutsideAnySection",
                 [](QByteArray &f, qsizetype root) { putDword(f, dataEntry(f, root), 0x7FFFFFF0); },
                 TVerInfo::ReadFailed},
        TPeCase {"VersionDirectoryOutside",
                 [](QByteArray &f, qsizetype) {
                     // The type directory's entry for RT_VERSION (16), pointing to a subdirectory.
                     const QByteArray typeEntry("\x10\x00\x00\x00", 4);
                     qsizetype at = -1;
                     // The bytes of the number 16 can occur elsewhere in the file. An entry is a
                     // 4-byte id and a 4-byte little-endian offset, so byte 7 is the offset's top
                     // byte, where 0x80 marks a subdirectory.
                     for (qsizetype pos = f.indexOf(typeEntry); pos >= 0; pos = f.indexOf(typeEntry, pos + 1)) {
                         if (quint8(f[pos + 7]) == 0x80) {
                             at = pos;
                             break;
                         }
                     }
                     // Inside the lambda this returns from the lambda only; the test then goes on
                     // with the file unchanged and reports the wrong error code as well.
                     ASSERT_GT(at, 0);
                     // The top bit stays set, so the entry still names a subdirectory, now at
                     // offset 0x7FFFFF00, far outside the resources.
                     putDword(f, at + 4, 0xFFFFFF00);
                 },
                 TVerInfo::ReadFailed},
        TPeCase {"SizeAboveLimit", [](QByteArray &f, qsizetype root) { putDword(f, dataEntry(f, root) + 4, 65527); },
                 TVerInfo::TooLarge},
        TPeCase {"SizeZero", [](QByteArray &f, qsizetype root) { putDword(f, dataEntry(f, root) + 4, 0); },
                 TVerInfo::NoVersionInfo}));

// ---- ELF: the section our build embeds ----

struct TElfCase
{
    const char *name;
    // Runs before build(), so it changes the description of the file and not its bytes. The
    // stated... fields of TElfFile let a header contradict the data that is really there.
    std::function<void(TElfFile &elf)> change;
    int lastError;
};

void PrintTo(const TElfCase &c, std::ostream *os)
{
    *os << c.name;
}

class ElfSection : public testing::TestWithParam<TElfCase>
{
};

// The expected lines come from reading the DLL, so this also checks that both file formats give
// the same result for one resource. A case that expects an error must give no lines at all.
TEST_P(ElfSection, ReadsOrReports)
{
    const QByteArray resource = versionResource(readFile(fixture("full.dll")));
    ASSERT_FALSE(resource.isEmpty());
    const QStringList expected = readBytes(readFile(fixture("full.dll"))).infos;
    ASSERT_FALSE(expected.isEmpty());

    TElfFile elf;
    elf.data = resource;
    GetParam().change(elf);
    const TRead read = readBytes(elf.build());
    EXPECT_EQ(read.lastError, GetParam().lastError);
    EXPECT_EQ(read.infos, GetParam().lastError == TVerInfo::NoError ? expected : QStringList());
}

// An unusable section table or a section that is not found counts as NoVersionInfo; a section that
// is found but whose data cannot be read counts as ReadFailed. OffsetHuge states 2^64 - 9, so
// adding a size of n wraps round to n - 9, which looks like a position inside the file. The two
// changed names are one character longer and one shorter than the real one, so comparing only a
// prefix would be noticed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ElfSection,
    testing::Values(
        TElfCase {"Elf64Little", [](TElfFile &) {}, TVerInfo::NoError},
        TElfCase {"Elf32Little", [](TElfFile &e) { e.is64 = false; }, TVerInfo::NoError},
        TElfCase {"Elf64Big", [](TElfFile &e) { e.bigEndian = true; }, TVerInfo::NoError},
        TElfCase {"Elf32Big",
                  [](TElfFile &e) {
                      e.is64 = false;
                      e.bigEndian = true;
                  },
                  TVerInfo::NoError},
        TElfCase {"PaddedSection", [](TElfFile &e) { e.data.append(3, '\0'); }, TVerInfo::NoError},
        TElfCase {"SizeAtLimit", [](TElfFile &e) { e.data.append(TVerInfo::MaxVersionInfoSize - e.data.size(), '\0'); },
                  TVerInfo::NoError},
        TElfCase {"SizeAboveLimit", [](TElfFile &e) { e.statedSize = 65527; }, TVerInfo::TooLarge},
        TElfCase {"HugeSize", [](TElfFile &e) { e.statedSize = ~quint64(0); }, TVerInfo::TooLarge},
        TElfCase {"SizeZero", [](TElfFile &e) { e.statedSize = 0; }, TVerInfo::NoVersionInfo},
        TElfCase {"SizeBeyondFile", [](TElfFile &e) { e.statedSize = 60000; }, TVerInfo::ReadFailed},
        TElfCase {"OffsetBeyondFile", [](TElfFile &e) { e.statedOffset = 1 << 20; }, TVerInfo::ReadFailed},
        TElfCase {"OffsetHuge", [](TElfFile &e) { e.statedOffset = ~quint64(0) - 8; }, TVerInfo::ReadFailed},
        TElfCase {"CutStructure", [](TElfFile &e) { e.data.truncate(e.data.size() / 2); }, TVerInfo::ReadFailed},
        TElfCase {"NoSuchSection", [](TElfFile &e) { e.sectionName = ".molvar_versions"; }, TVerInfo::NoVersionInfo},
        TElfCase {"ShorterName", [](TElfFile &e) { e.sectionName = ".molvar_versio"; }, TVerInfo::NoVersionInfo},
        TElfCase {"SectionWithoutData", [](TElfFile &e) { e.sectionType = 8; }, TVerInfo::NoVersionInfo},
        TElfCase {"NameTableIndexOutside", [](TElfFile &e) { e.namesIndex = 7; }, TVerInfo::NoVersionInfo},
        TElfCase {"SectionTableBeyondFile", [](TElfFile &e) { e.tableOffset = 1 << 20; }, TVerInfo::NoVersionInfo},
        TElfCase {"NoSectionTable", [](TElfFile &e) { e.tableOffset = 0; }, TVerInfo::NoVersionInfo}));

TEST(ElfSection, MissingFixedPartOrTranslationStillSucceeds)
{
    const std::optional<TVersionBlock> full = TVersionBlock::parse(versionResource(readFile(fixture("full.dll"))));
    ASSERT_TRUE(full);
    const QStringList fullInfos = readBytes(readFile(fixture("full.dll"))).infos;
    ASSERT_EQ(fullInfos.size(), 24); // ten fixed, two translation, ten strings, two build texts

    TVersionBlock withoutFixed = *full;
    withoutFixed.Value.clear();
    TVersionBlock wrongSignature = *full;
    // Spoils one byte of the signature but keeps the length, so the fixed part must be ignored for
    // its content and not for its size.
    wrongSignature.Value[0] = 0;
    TVersionBlock withoutTranslation = *full;
    // Without the translation the reader has no table to look strings up in, so the strings and
    // build texts disappear too and only the ten fixed lines remain.
    withoutTranslation.Children.removeIf([](const TVersionBlock &b) { return b.Key == "VarFileInfo"; });
    TVersionBlock nothing = withoutTranslation;
    nothing.Value.clear();

    struct
    {
        const char *name;
        const TVersionBlock &root;
        QStringList expected;
    } cases[] = {
        // Without the fixed part there are no flags, so no build texts either.
        {"without fixed part", withoutFixed, fullInfos.mid(10, 12)},
        {"fixed part with a wrong signature", wrongSignature, fullInfos.mid(10, 12)},
        {"without translation", withoutTranslation, fullInfos.mid(0, 10)},
        {"with neither", nothing, {}},
    };
    for (const auto &c : cases) {
        TElfFile elf;
        // Writes the changed tree out as a new resource instead of patching bytes, because these
        // cases must be well-formed and read with NoError.
        elf.data = c.root.serialize();
        const TRead read = readBytes(elf.build());
        EXPECT_EQ(read.lastError, TVerInfo::NoError) << c.name;
        EXPECT_EQ(read.infos, c.expected) << c.name;
    }
}

} // namespace
