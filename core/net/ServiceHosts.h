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

// Whether `text` is a service's place as the program takes it: "host",
// "host:port", "[v6]" or "[v6]:port", the port 1 to 65535 (digits only),
// the host a name of letters, digits and hyphens in dot-separated labels
// (an IPv4 address is one) and the bracketed part an IPv6 address. Nothing
// else: no user or password, path, query, fragment or blank.
bool isServiceHost(QByteArrayView text);
