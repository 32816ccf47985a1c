// WriteFileAtomically: the permissions a written file gets, links followed, and files the system would not let
// the user write left alone. (A write that fails half-way is shown by the settings store and transfer file tests.)
#include "AtomicFile.h"
#include "support/FilePermissionCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void putFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

class AtomicFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_umask = ::umask(022);
    }
    void TearDown() override { ::umask(m_umask); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_dir;
    mode_t m_umask = 0;
};

TEST_F(AtomicFile, PermissionsOfTheWrittenFile)
{
    struct Case
    {
        const char *name;
        TFileAccess access;
        int existingMode; // -1: no file yet
        mode_t expected;
    };
    const Case cases[] = {
        {"usual, new file: 0666 less the umask", TFileAccess::Usual, -1, 0644},
        {"usual, replacing: the old permissions", TFileAccess::Usual, 0640, 0640},
        {"owner-only, new file", TFileAccess::OwnerOnly, -1, 0600},
        {"owner-only, replacing a file others could read", TFileAccess::OwnerOnly, 0664, 0600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name));
        if (c.existingMode >= 0)
            putFile(file, "oud", mode_t(c.existingMode));
        QString error;
        ASSERT_TRUE(WriteFileAtomically(file, "nieuw\r\n", c.access, &error)) << error.toStdString();
        EXPECT_EQ(fileBytes(file), "nieuw\r\n");
        EXPECT_EQ(modeOf(file), c.expected);
    }
    EXPECT_EQ(entries().size(), 4) << "no file is left beside them";

    // With a umask that would take the owner's own rights, an owner-only file still is readable and writable.
    ::umask(0277);
    ASSERT_TRUE(WriteFileAtomically(path("strak"), "x", TFileAccess::OwnerOnly));
    EXPECT_EQ(modeOf(path("strak")), 0600u);
}

// A file replaced by another account (root saving a user's file) keeps its owner and group, so the user can still
// read and replace it; an owner-only file stays owner-only for that owner.
TEST_F(AtomicFile, AReplacedFileKeepsItsOwnerAndGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can save a file that belongs to another user";
    constexpr uid_t kOther = 65534;
    constexpr gid_t kOtherGroup = 65534;
    for (const TFileAccess access : {TFileAccess::Usual, TFileAccess::OwnerOnly}) {
        const QString file = path(access == TFileAccess::Usual ? "gewoon" : "geheim");
        putFile(file, "oud", 0640);
        ASSERT_EQ(::chown(QFile::encodeName(file).constData(), kOther, kOtherGroup), 0);
        QString error;
        ASSERT_TRUE(WriteFileAtomically(file, "nieuw", access, &error)) << error.toStdString();
        struct stat st
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kOther);
        EXPECT_EQ(st.st_gid, kOtherGroup);
        EXPECT_EQ(st.st_mode & 07777, access == TFileAccess::Usual ? 0640u : 0600u);
        EXPECT_EQ(fileBytes(file), "nieuw");
    }
    // A new file is the writer's own.
    ASSERT_TRUE(WriteFileAtomically(path("nieuw"), "x"));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path("nieuw")).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(AtomicFile, ALinkIsFollowed)
{
    putFile(path("echt.zmd"), "oud", 0644);
    ASSERT_TRUE(QFile::link(path("echt.zmd"), path("koppeling.zmd")));
    ASSERT_TRUE(WriteFileAtomically(path("koppeling.zmd"), "nieuw"));
    EXPECT_TRUE(QFileInfo(path("koppeling.zmd")).isSymLink());
    EXPECT_EQ(fileBytes(path("echt.zmd")), "nieuw");
    EXPECT_EQ(entries(), QStringList({"echt.zmd", "koppeling.zmd"}));
}

TEST_F(AtomicFile, FilesTheUserMayNotWriteAreLeftAlone)
{
    putFile(path("alleen-lezen"), "oud", 0444);
    ASSERT_TRUE(QDir().mkdir(path("map")));
    QString error;
    {
        TFilePermissionCheck check;
        EXPECT_FALSE(WriteFileAtomically(path("alleen-lezen"), "nieuw", TFileAccess::Usual, &error));
    }
    EXPECT_EQ(error, QStringLiteral("Permission denied"));
    EXPECT_EQ(fileBytes(path("alleen-lezen")), "oud");

    EXPECT_FALSE(WriteFileAtomically(path("map"), "nieuw", TFileAccess::Usual, &error));
    EXPECT_EQ(error, QStringLiteral("Is a directory"));
    EXPECT_EQ(entries(), QStringList({"alleen-lezen", "map"}));
}

} // namespace
