// The system service: the computer's short name, the program folder and the test overrides.
#include "System.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(System, ShortComputerNameRule)
{
    // The name ends at the first dot and is at most 15 characters long: "sixteen16chars__.lan"
    // loses ".lan", then the last of its 16 characters. When nothing is left, as with ".lan", the
    // result is "(Unknown)".
    const std::pair<QByteArray, QString> cases[] = {
        {"werkstation", "werkstation"},
        {"werkstation.example.org", "werkstation"},
        {"a-very-long-host-name-here", "a-very-long-hos"},
        {"exactly15chars_", "exactly15chars_"},
        {"sixteen16chars__.lan", "sixteen16chars_"},
        {"", "(Unknown)"},
        {".lan", "(Unknown)"},
    };
    for (const auto &[host, expected] : cases)
        EXPECT_EQ(TSystem::ShortComputerName(host), expected) << host.toStdString();
}

TEST(System, ComputerNameIsTheMachinesHostNameByTheRule)
{
    // Overrides are static and outlive a test, so one set earlier would hide the real host name.
    TSystem::reset();
    char buffer[256] = {};
    // The last byte stays zero, so the buffer is terminated even if a long name is cut without a
    // terminator.
    ASSERT_EQ(gethostname(buffer, sizeof(buffer) - 1), 0);
    EXPECT_EQ(TSystem::ComputerName(), TSystem::ShortComputerName(QByteArray(buffer)));
    EXPECT_LE(TSystem::ComputerName().size(), 15);
}

TEST(System, ProgramFolderIsTheExecutablesFolderWithATrailingSlash)
{
    TSystem::reset();
    EXPECT_EQ(TSystem::ProgramFolder(), QCoreApplication::applicationDirPath() + "/");
    EXPECT_EQ(TSystem::ProgramFile(), QCoreApplication::applicationFilePath());
}

TEST(System, OverridesStandInUntilReset)
{
    // Given without a trailing slash; the getter still returns one.
    TSystem::setProgramFolder("/tmp/molvar");
    TSystem::setProgramFile("/tmp/molvar/MolvarSQL");
    TSystem::setComputerName("(Unknown)");
    // A moment in the past, so the real clock cannot match it after the reset.
    const QDateTime fixed(QDate(2024, 2, 29), QTime(23, 59, 58));
    TSystem::setNow(fixed);
    EXPECT_EQ(TSystem::ProgramFolder(), "/tmp/molvar/");
    EXPECT_EQ(TSystem::ProgramFile(), "/tmp/molvar/MolvarSQL");
    EXPECT_EQ(TSystem::ComputerName(), "(Unknown)");
    EXPECT_EQ(TSystem::Now(), fixed);
    TSystem::reset();
    EXPECT_EQ(TSystem::ProgramFolder(), QCoreApplication::applicationDirPath() + "/");
    EXPECT_NE(TSystem::Now(), fixed);
}
