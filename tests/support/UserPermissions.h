#pragma once

// Makes a test process that runs as root see file permissions as a user does.
//
// PermissionChecks drops the root override of opening files, so a read-only
// folder or an unreadable file behaves as it does for a user.
//
// UserPermissions does that and also makes the real user "nobody" for as long
// as it lives, since access() (QFileInfo::isWritable) asks on behalf of the
// real user and would otherwise still grant root everything.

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

class UserPermissions
{
public:
    UserPermissions()
    {
        if (geteuid() != 0 || !m_checks.active()) {
            m_active = m_checks.active();
            return;
        }
        m_active = setresuid(NobodyId, uid_t(-1), uid_t(-1)) == 0;
        m_realChanged = m_active;
    }
    ~UserPermissions()
    {
        if (m_realChanged)
            (void)!setresuid(0, uid_t(-1), uid_t(-1));
    }
    UserPermissions(const UserPermissions &) = delete;
    UserPermissions &operator=(const UserPermissions &) = delete;

    bool active() const { return m_active; }

private:
    static constexpr uid_t NobodyId = 65534;
    PermissionChecks m_checks; // made first, given back last
    bool m_active = false;
    bool m_realChanged = false;
};
