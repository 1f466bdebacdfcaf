#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Where the program finds the services it reads. Each is "host" or
// "host:port"; the defaults are where the bundled stand-in services listen.
// dbconfig.dat sets them by the rows of section "Services" of the settings
// table (Configuration.cpp).
struct ServiceHosts
{
    QByteArray suggestion = "127.0.0.1:8071";
    QByteArray google = "127.0.0.1:8072";
    QByteArray yahoo = "127.0.0.1:8073";
    QByteArray msn = "127.0.0.1:8074";
    QByteArray affiliate = "127.0.0.1:8075";

    friend bool operator==(const ServiceHosts &, const ServiceHosts &) = default;
};

// Whether `text` is a service's place as the program takes it: "host",
// "host:port", "[v6]" or "[v6]:port", the port 1 to 65535 (digits only),
// the host a name of letters, digits and hyphens in dot-separated labels
// (an IPv4 address is one) and the bracketed part an IPv6 address. Nothing
// else: no user or password, path, query, fragment or blank.
bool isServiceHost(QByteArrayView text);
