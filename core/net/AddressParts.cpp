/*
 * Splits an absolute address into scheme, host, port and path position by scanning its bytes, with
 * no decoding, and puts host and port back together as a key.
 */
#include "AddressParts.h"

namespace {

// Changes A to Z alone, whatever the locale; other bytes stay as they are.
QByteArray lowerAscii(QByteArrayView text)
{
    QByteArray lower = text.toByteArray();
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return lower;
}

} // namespace

QByteArray AddressParts::hostAndPort() const
{
    // A colon in the host can only come from a bracketed literal, as a plain host is cut at its
    // first colon.
    QByteArray text = host.contains(':') ? '[' + host + ']' : host;
    if (port >= 0)
        text += ':' + QByteArray::number(port);
    return text;
}

AddressParts addressParts(QByteArrayView address)
{
    AddressParts parts;
    const qsizetype schemeEnd = address.indexOf("://");
    if (schemeEnd <= 0)
        return parts;
    parts.scheme = lowerAscii(address.first(schemeEnd));
    const qsizetype authorityAt = schemeEnd + 3;
    qsizetype end = authorityAt;
    while (
        end < address.size() && address[end] != '/' && address[end] != '?' && address[end] != '#')
        ++end;
    parts.pathAt = end;
    QByteArrayView authority = address.sliced(authorityAt, end - authorityAt);
    // Cuts at the last "@", so one inside the user part does not end up in the host.
    if (const qsizetype at = authority.lastIndexOf('@'); at >= 0)
        authority = authority.sliced(at + 1);
    QByteArrayView host = authority;
    QByteArrayView port;
    bool hasPort = false;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0) {
            host = authority.sliced(1);
        } else {
            host = authority.sliced(1, close - 1);
            const QByteArrayView after = authority.sliced(close + 1);
            if (after.startsWith(':')) {
                hasPort = true;
                port = after.sliced(1);
            } else if (!after.isEmpty()) {
                parts.portValid = false;
            }
        }
    } else if (const qsizetype colon = authority.indexOf(':'); colon >= 0) {
        host = authority.first(colon);
        port = authority.sliced(colon + 1);
        hasPort = true;
    }
    parts.host = lowerAscii(host);
    // "host:" names no port: the scheme's own is meant.
    if (hasPort && !port.isEmpty()) {
        int value = 0;
        for (const char c : port) {
            // Testing the value before the next digit is added keeps it from overflowing on a long
            // run of digits. A value that passes the limit with its last digit, such as 70000, is
            // caught after the loop.
            if (c < '0' || c > '9' || value > 65535) {
                parts.portValid = false;
                break;
            }
            value = value * 10 + (c - '0');
        }
        if (parts.portValid && value <= 65535)
            parts.port = value;
        else
            parts.portValid = false;
    }
    return parts;
}
