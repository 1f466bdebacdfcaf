#pragma once

#include "ServiceHosts.h"

// Everything the program's network clients are set up with: the page fetcher
// of the commands and the security image loader take the same value, so a new
// setting is added here (and read in Configuration) and nowhere else.
struct NetworkSettings
{
    ServiceHosts hosts;

    // Puts the settings on one transfer of the HTTP client (`easyHandle` is
    // its libcurl handle, a CURL *): no proxy of any kind (system and
    // environment proxy settings are ignored) and no transfer time-out.
    void applyTo(void *easyHandle) const;
};
