#pragma once

#include <QByteArray>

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
