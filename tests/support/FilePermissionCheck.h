#pragma once

// Tests that need the file system to refuse something (a folder without write permission, a file without read
// permission) also run as root, where the permission bits alone refuse nothing. While a TFilePermissionCheck
// lives, the calling thread gives up the capabilities that let it pass over permission bits, so the bits count as
// for any user; they come back when it goes. Without those capabilities (an ordinary user) it changes nothing.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class TFilePermissionCheck final
{
public:
    TFilePermissionCheck()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        m_active = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~TFilePermissionCheck()
    {
        if (m_active)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    TFilePermissionCheck(const TFilePermissionCheck &) = delete;
    TFilePermissionCheck &operator=(const TFilePermissionCheck &) = delete;

private:
    __user_cap_header_struct m_header {};
    __user_cap_data_struct m_saved[2] {};
    bool m_active = false;
};
