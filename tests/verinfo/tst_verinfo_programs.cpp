// The version resource that the build gives both programs, read back from the built files.

#include "VerInfo.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Reads the version information back from the two programs the build produced and compares it with
// the lines expected for each. A TProgram holds what differs between them, and expectedLines fills
// in the rest from MOLVAR_VERSION. The check is made on the built file itself and again on a copy
// after strip has run over it.
struct TProgram
{
    const char *path;
    const char *name;
    const char *description;
};

void PrintTo(const TProgram &p, std::ostream *os)
{
    *os << p.name;
}

// The lists are compared whole, so order counts: ten lines from the fixed part, two for the
// translation, then eight strings. MOLVAR_VERSION is expected both in the numeric fields and in
// the strings, so it has to be written just as the reader prints the numbers, as four parts with
// dots.
QStringList expectedLines(const TProgram &program)
{
    const QString version = QStringLiteral(MOLVAR_VERSION);
    return {"InternalFileVersion=" + version,
            "InternalProductVersion=" + version,
            "OSVersion=Unknown - Windows 32 bits",
            "FileType=Application",
            "FileSubType=",
            "FlagDebug=0",
            "FlagPatched=0",
            "FlagPreRelease=0",
            "FlagPrivateBuild=0",
            "FlagSpecialBuild=0",
            "Language=Dutch",
            "CharSet=Windows, Multilingual",
            "CompanyName=Zavik",
            "FileDescription=" + QString::fromUtf8(program.description),
            "FileVersion=" + version,
            "InternalName=" + QString::fromUtf8(program.name),
            QStringLiteral("LegalCopyright=Copyright © Zavik"),
            "OriginalFileName=" + QString::fromUtf8(program.name),
            "ProductName=Zavik Molvar",
            "ProductVersion=" + version};
}

class BuiltProgram : public testing::TestWithParam<TProgram>
{
};

TEST_P(BuiltProgram, CarriesTheKitsVersion)
{
    TVerInfo verInfo;
    verInfo.setFileName(QString::fromUtf8(GetParam().path));
    verInfo.ReadInfo();
    EXPECT_EQ(verInfo.LastError(), TVerInfo::NoError);
    EXPECT_EQ(verInfo.Infos(), expectedLines(GetParam()));
    EXPECT_EQ(verInfo.Values("InternalFileVersion"), QStringLiteral(MOLVAR_VERSION));
}

TEST_P(BuiltProgram, KeepsItWhenStripped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath(GetParam().name);
    // strip rewrites the file it is given, so it works on a copy and the built program stays as it
    // is.
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(GetParam().path), copy));
    QProcess strip;
    strip.start("strip", {"--strip-all", copy});
    ASSERT_TRUE(strip.waitForFinished(60000)) << strip.errorString().toStdString();
    // waitForFinished also succeeds when strip ends with an error, so the exit code is checked
    // separately.
    ASSERT_EQ(strip.exitCode(), 0) << strip.readAllStandardError().toStdString();
    // Shows that strip really removed something; a program that was already stripped would fail
    // here, as the test would then prove nothing.
    ASSERT_LT(QFile(copy).size(), QFile(QString::fromUtf8(GetParam().path)).size());

    TVerInfo verInfo;
    verInfo.setFileName(copy);
    verInfo.ReadInfo();
    EXPECT_EQ(verInfo.LastError(), TVerInfo::NoError);
    EXPECT_EQ(verInfo.Infos(), expectedLines(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Programs, BuiltProgram,
                         testing::Values(TProgram {MOLVAR_SQL_PATH, "MolvarSQL",
                                                   "Zavik Molvar SQL Server Configuratie"},
                                         TProgram {MOLVAR_UPDATER_PATH, "MolvarUpdater", "Zavik Molvar Updater"}));

} // namespace
