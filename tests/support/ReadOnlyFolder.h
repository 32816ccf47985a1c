#pragma once

#include <QFile>
#include <QString>

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// While it lives, the folder has no write permission, and this thread (the one that runs the window) obeys that
// even when the tests run as root: the capability that lets root write anyway is dropped from the thread's
// effective set and restored afterwards.
class TReadOnlyFolder final
{
public:
    explicit TReadOnlyFolder(QString folder)
        : m_folder(std::move(folder))
    {
        struct stat info
        {
        };
        EXPECT_EQ(::stat(path().constData(), &info), 0);
        m_mode = info.st_mode & 07777;
        EXPECT_EQ(::chmod(path().constData(), 0555), 0);
        if (::geteuid() == 0) {
            m_capabilityDropped = setOverrideCapability(false);
            EXPECT_TRUE(m_capabilityDropped) << "cannot drop CAP_DAC_OVERRIDE";
        }
    }
    ~TReadOnlyFolder()
    {
        if (m_capabilityDropped)
            setOverrideCapability(true);
        ::chmod(path().constData(), m_mode);
    }
    TReadOnlyFolder(const TReadOnlyFolder &) = delete;
    TReadOnlyFolder &operator=(const TReadOnlyFolder &) = delete;

private:
    QByteArray path() const { return QFile::encodeName(m_folder); }

    // Switches CAP_DAC_OVERRIDE in the calling thread's effective set.
    static bool setOverrideCapability(bool on)
    {
        __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] {};
        if (::syscall(SYS_capget, &header, data) != 0)
            return false;
        const __u32 bit = 1u << CAP_DAC_OVERRIDE;
        data[0].effective = on ? (data[0].effective | bit) : (data[0].effective & ~bit);
        return ::syscall(SYS_capset, &header, data) == 0;
    }

    QString m_folder;
    mode_t m_mode = 0755;
    bool m_capabilityDropped = false;
};
