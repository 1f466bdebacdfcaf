#pragma once

#include "ServiceHosts.h"

#include <QString>

class ProfileReader;

// Section "Services" of dbconfig.dat: every key with a non-empty value
// ("host" or "host:port") replaces that service's host in `hosts`.
void applyServiceHosts(const ProfileReader &ini, ServiceHosts &hosts);

// The service hosts of the dbconfig.dat in `folder` (with its trailing
// separator); the defaults where the folder has no such file.
ServiceHosts readServiceHosts(const QString &folder);
