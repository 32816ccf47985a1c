// Reading a very large program file takes only its headers and the version resource: the same files padded
// to terabytes (sparse, so they take no disk space) read as fast and the same as the originals.

#include "VerInfo.h"
#include "verinfo/VerInfoTestSupport.h"

using namespace verinfotest;

namespace {

class LargeFile : public testing::TestWithParam<const char *>
{
};

TEST_P(LargeFile, ReadsOnlyWhatItNeeds)
{
    const QString original = QString::fromUtf8(GetParam());
    TVerInfo verInfo;
    verInfo.setFileName(original);
    verInfo.ReadInfo();
    ASSERT_EQ(verInfo.LastError(), TVerInfo::NoError);
    const QStringList expected = verInfo.Infos();
    ASSERT_FALSE(expected.isEmpty());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString large = dir.filePath("large.bin");
    ASSERT_TRUE(QFile::copy(original, large));
    QFile file(large);
    // Far more than memory holds, and far more than could be read within the test's time-out.
    constexpr qint64 Size = qint64(4) << 40;
    if (!file.resize(Size))
        GTEST_SKIP() << "this file system cannot hold a sparse file of 4 TiB: " << file.errorString().toStdString();

    verInfo.setFileName(large);
    verInfo.ReadInfo();
    EXPECT_EQ(verInfo.LastError(), TVerInfo::NoError);
    EXPECT_EQ(verInfo.Infos(), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, LargeFile, testing::Values(VERINFO_FIXTURES "/full.dll", MOLVAR_SQL_PATH));

} // namespace
