#pragma once

#include <QByteArray>
#include <QByteArrayView>

// What an absolute address ("scheme://authority/path?query#fragment") names,
// read from its bytes as they stand.
struct AddressParts
{
    QByteArray scheme; // lower case; empty when the address has no "://"
    QByteArray host; // lower case, without user, port or the brackets of an IPv6 literal
    int port = -1; // the port written in the address; -1 when none is
    bool portValid = true; // false when what follows the host's ":" is no port (0 to 65535)
    qsizetype pathAt = 0; // where the path (or the query, or the end) starts in the address

    // The host with its port when one is written: "[::1]:8080", "example.com".
    QByteArray hostAndPort() const;
};

// The parts of `address`; an empty host when it has none.
AddressParts addressParts(QByteArrayView address);
