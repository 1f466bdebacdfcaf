#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Where the program finds the services it reads. Each is "host" or
// "host:port"; the defaults are where the bundled stand-in services listen.
// A search engine's host is set by the key the engine table names for it
// (section "Services" of dbconfig.dat, "GoogleHost" and so on); an engine
// whose key is not set is asked at the engine's own host.
struct ServiceHosts
{
    QByteArray suggestion = "127.0.0.1:8071";
    QByteArray affiliate = "127.0.0.1:8075";

    struct Keyed
    {
        QByteArray key;
        QByteArray host;

        friend bool operator==(const Keyed &, const Keyed &) = default;
    };
    // Hosts set by key, keys matching in any letter case.
    QList<Keyed> keyed;

    // The host set for `key`; null when none is.
    QByteArray byKey(QByteArrayView key) const
    {
        for (const Keyed &k : keyed)
            if (!key.isEmpty() && k.key.compare(key, Qt::CaseInsensitive) == 0)
                return k.host;
        return {};
    }
    void setByKey(QByteArrayView key, QByteArray host)
    {
        for (Keyed &k : keyed) {
            if (k.key.compare(key, Qt::CaseInsensitive) == 0) {
                k.host = std::move(host);
                return;
            }
        }
        keyed.append({key.toByteArray(), std::move(host)});
    }

    friend bool operator==(const ServiceHosts &, const ServiceHosts &) = default;
};

// The keys of section "Services" of dbconfig.dat for the services that are
// not search engines.
struct ServiceHostKey
{
    const char *key;
    QByteArray ServiceHosts::*host;
};

inline constexpr ServiceHostKey ServiceHostKeys[] = {
    {"SuggestionHost", &ServiceHosts::suggestion},
    {"AffiliateHost", &ServiceHosts::affiliate},
};
