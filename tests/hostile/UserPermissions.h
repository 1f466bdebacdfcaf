#pragma once

// Makes a test process that runs as root see file permissions as a user
// does, for both kinds of check: the root override of opening files is
// dropped (PermissionChecks), and the real user becomes "nobody" for as long
// as this lives, since access() (QFileInfo::isWritable) asks on behalf of the
// real user and would otherwise still grant root everything.

#include "PermissionChecks.h"

#include <unistd.h>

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
