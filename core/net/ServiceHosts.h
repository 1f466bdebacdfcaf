#pragma once

#include <QByteArray>

// Where the program finds the services it reads. Each is "host" or
// "host:port"; the defaults are where the bundled stand-in services listen.
struct ServiceHosts
{
    QByteArray suggestion = "127.0.0.1:8071";
    QByteArray google = "127.0.0.1:8072";
    QByteArray yahoo = "127.0.0.1:8073";
    QByteArray msn = "127.0.0.1:8074";
    QByteArray affiliate = "127.0.0.1:8075";
};

// The keys of section "Services" of dbconfig.dat, one for each host.
struct ServiceHostKey
{
    const char *key;
    QByteArray ServiceHosts::*host;
};

inline constexpr ServiceHostKey ServiceHostKeys[] = {
    {"SuggestionHost", &ServiceHosts::suggestion},
    {"GoogleHost", &ServiceHosts::google},
    {"YahooHost", &ServiceHosts::yahoo},
    {"MsnHost", &ServiceHosts::msn},
    {"AffiliateHost", &ServiceHosts::affiliate},
};
