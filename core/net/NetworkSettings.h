#pragma once

#include "ServiceHosts.h"

// Everything the program's network clients are set up with: the page fetcher
// of the commands and the security image loader take the same value. Each
// field is read from dbconfig.dat by its row in the settings table
// (Configuration.cpp), which also holds its default.
struct NetworkSettings
{
    ServiceHosts hosts;
    // How long a connection may take to be made, in milliseconds; 0 leaves
    // libcurl's own limit.
    int connectTimeoutMs = 0;

    // Puts the settings on one transfer of the HTTP client (`easyHandle` is
    // its libcurl handle, a CURL *): no proxy of any kind (system and
    // environment proxy settings are ignored), no transfer time-out, the
    // connect time-out.
    void applyTo(void *easyHandle) const;

    friend bool operator==(const NetworkSettings &, const NetworkSettings &) = default;
};
