// The VS_VERSIONINFO layout: what we write is byte for byte what the Windows resource compiler wrote.

#include "VersionResource.h"
#include "verinfo/VerInfoTestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

using namespace verinfotest;

namespace {

// Checks the version resource code against fixture binaries from three sides. Each fixture's
// resource is parsed into a tree of TVersionBlock and serialized again, one tree is queried by
// path, and the generator program is run as a separate process. Its output is compared with a
// fixture's resource, and its refusals are checked by exit code, message and the absence of an
// output file.
class ResourceLayout : public testing::TestWithParam<const char *>
{
};

TEST_P(ResourceLayout, ParsedTreeWritesBackTheSameBytes)
{
    const QByteArray resource = versionResource(readFile(fixture(GetParam())));
    // 92 bytes is the root block before its children: 6 of header, 32 of UTF-16 key with its
    // terminator, 2 of padding and 52 of fixed file info. Anything larger has room for children.
    ASSERT_GT(resource.size(), 92);
    const std::optional<TVersionBlock> root = TVersionBlock::parse(resource);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->Key, "VS_VERSION_INFO");
    EXPECT_TRUE(root->child(u"stringfileinfo"));
    EXPECT_EQ(root->serialize(), resource);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ResourceLayout,
                         testing::Values("full.dll", "full32.dll", "driver10.dll", "driver11.dll", "font.dll",
                                         "type6.dll", "lang0c09.dll", "twotrans.dll", "privnotext.dll", "notrans.dll"));

TEST(ResourceLayout, QueriesFollowPathsWithoutRegardToCase)
{
    const std::optional<TVersionBlock> root = TVersionBlock::parse(versionResource(readFile(fixture("full.dll"))));
    ASSERT_TRUE(root);
    const TVersionBlock *company = root->find(u"\\StringFileInfo\\040904B0\\companyname");
    ASSERT_TRUE(company);
    EXPECT_EQ(company->textValue(), "Fixture Company");
    // A lone backslash names the root itself, so the addresses are compared, not the contents.
    EXPECT_EQ(root->find(u"\\"), &*root);
    EXPECT_EQ(root->find(u"\\StringFileInfo\\041304E4\\CompanyName"), nullptr);
    const TVersionBlock *translation = root->find(u"VarFileInfo\\Translation");
    ASSERT_TRUE(translation);
    // Two little-endian words, 0x0409 and 0x04B0: the same language and code page that the string
    // table's key spells as 040904B0.
    EXPECT_EQ(translation->Value, QByteArray("\x09\x04\xB0\x04", 4));

    const std::optional<TFixedFileInfo> fixed = TFixedFileInfo::fromBytes(root->Value);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->FileVersionMS, 0x000A0000u);
    // Each half packs two 16-bit parts, so the version is 10.0.65535.7; the third part sits at the
    // top of its range.
    EXPECT_EQ(fixed->FileVersionLS, 0xFFFF0007u);
    EXPECT_EQ(fixed->toBytes(), root->Value);
}

TEST(ResourceLayout, GeneratorWritesWhatTheResourceCompilerWrote)
{
    // driver10.rc, stated as the build states a program's version.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath("driver10.res");
    QProcess tool;
    tool.start(QStringLiteral(MOLVAR_MKVERRES), {"--output",          out,
                                                 "--file-version",    "1.0.0.0",
                                                 "--product-version", "1.0",
                                                 "--file-os",         "0x10001",
                                                 "--file-type",       "3",
                                                 "--file-subtype",    "10",
                                                 "--file-flags",      "0",
                                                 "--file-flags-mask", "0x3F",
                                                 "--translation",     "0413:04e4",
                                                 "--string",          "CompanyName=Stuurprogramma BV",
                                                 "--string",          "PrivateBuild=not read"});
    ASSERT_TRUE(tool.waitForFinished(30000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    // The output file is the bare version block, with no .res entry header before it.
    EXPECT_EQ(readFile(out), versionResource(readFile(fixture("driver10.dll"))));
}

TEST(ResourceLayout, GeneratorRefusesBadInput)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList base = {"--output", dir.filePath("x.res")};
    // One bad value per list: 70000 does not fit 16 bits, and 40000 characters take 80000 bytes in
    // UTF-16, above 65535.
    const QStringList cases[] = {
        {"--file-version", "9.0.1.70000"},
        {"--file-version", "1.2.3.4.5"},
        {"--file-version", "1.2", "--translation", "0413-04E4"},
        {"--file-version", "1.2", "--file-os", "four"},
        {"--file-version", "1.2", "--string", "=no key"},
        {"--file-version", "1.2", "--string", "Comments=" + QString(40000, 'x')}, // beyond a 16-bit length
    };
    for (const QStringList &args : cases) {
        QProcess tool;
        tool.start(QStringLiteral(MOLVAR_MKVERRES), base + args);
        ASSERT_TRUE(tool.waitForFinished(30000));
        // The label is cut to 80 characters because the last case carries the 40000-character
        // string.
        EXPECT_EQ(tool.exitCode(), 1) << args.join(' ').left(80).toStdString();
        EXPECT_TRUE(tool.readAllStandardError().startsWith("molvar_mkverres: "));
        // All cases share this path, so a file left by one would fail the later ones too.
        EXPECT_FALSE(QFile::exists(dir.filePath("x.res")));
    }
}

} // namespace
