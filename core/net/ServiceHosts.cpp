/*
 * Decides by form alone whether a text can be a service's place; no name is looked up.
 * isServiceHost() takes a leading bracket as the sign of an IPv6 address and cuts anything else at
 * its first colon. The parts go to helpers that each refuse an empty text, so "host:" and ":80"
 * both fail.
 */
#include "ServiceHosts.h"

#include <arpa/inet.h>

namespace {

bool isPort(QByteArrayView text)
{
    // Five digits come to 99999 at most, so `port` cannot overflow before its range is checked.
    // Leading zeros count as digits: "00080" passes as 80.
    if (text.isEmpty() || text.size() > 5)
        return false;
    int port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= 65535;
}

bool isLabelCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool isHostName(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 253)
        return false;
    qsizetype labelStart = 0;
    // Goes one past the last character, so that the end closes the last label as a dot does.
    // "a..b" and "a." fail on an empty label.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '.') {
            if (!isLabelCharacter(text[i]))
                return false;
            continue;
        }
        const QByteArrayView label = text.sliced(labelStart, i - labelStart);
        if (label.isEmpty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        labelStart = i + 1;
    }
    return true;
}

bool isIpv6Address(QByteArrayView text)
{
    // Hex digits, colons and the dots of an IPv4 tail; no zone.
    if (text.isEmpty() || text.size() > 45)
        return false;
    // inet_pton() reads up to a terminating null, which a view need not have.
    const QByteArray address = text.toByteArray();
    in6_addr parsed {};
    return ::inet_pton(AF_INET6, address.constData(), &parsed) == 1;
}

} // namespace

bool isServiceHost(QByteArrayView text)
{
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0 || !isIpv6Address(text.sliced(1, close - 1)))
            return false;
        const QByteArrayView rest = text.sliced(close + 1);
        return rest.isEmpty() || (rest.startsWith(':') && isPort(rest.sliced(1)));
    }
    const qsizetype colon = text.indexOf(':');
    if (colon < 0)
        return isHostName(text);
    return isHostName(text.first(colon)) && isPort(text.sliced(colon + 1));
}
