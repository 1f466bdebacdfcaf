#pragma once

// Makes a test process that runs as root obey file permission bits, so that a
// read-only folder or an unreadable file behaves as it does for a user.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class PermissionChecks
{
public:
    // After construction, active() tells whether permission bits now apply.
    PermissionChecks()
    {
        if (geteuid() != 0) {
            m_active = true;
            return;
        }
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        if (syscall(SYS_capset, &m_header, reduced) != 0)
            return;
        m_dropped = true;
        m_active = true;
    }
    ~PermissionChecks()
    {
        if (m_dropped)
            syscall(SYS_capset, &m_header, m_saved);
    }
    PermissionChecks(const PermissionChecks &) = delete;
    PermissionChecks &operator=(const PermissionChecks &) = delete;

    bool active() const { return m_active; }

private:
    __user_cap_header_struct m_header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] {};
    bool m_active = false;
    bool m_dropped = false;
};
