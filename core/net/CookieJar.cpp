#include "CookieJar.h"

#include <algorithm>
#include <curl/curl.h>

namespace {

bool equalsNoCase(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && qstrnicmp(a.data(), b.data(), a.size()) == 0;
}

QByteArray lowerAscii(QByteArrayView text)
{
    QByteArray lower = text.toByteArray();
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}

bool hasControl(QByteArrayView text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = uchar(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

bool isIpv4(QByteArrayView host)
{
    return !host.isEmpty()
        && std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// The path a cookie without a usable Path attribute gets: the request
// path up to, not including, its last "/".
QByteArray defaultPath(const QByteArray &requestPath)
{
    if (!requestPath.startsWith('/'))
        return "/";
    const qsizetype last = requestPath.lastIndexOf('/');
    return last <= 0 ? QByteArray("/") : requestPath.first(last);
}

bool pathMatches(QByteArrayView requestPath, QByteArrayView cookiePath)
{
    if (!requestPath.startsWith(cookiePath))
        return false;
    return requestPath.size() == cookiePath.size() || cookiePath.endsWith('/')
        || requestPath.at(cookiePath.size()) == '/';
}

// `host` is `domain` or a name under it.
bool domainMatches(QByteArrayView host, QByteArrayView domain)
{
    if (host == domain)
        return true;
    return host.size() > domain.size() && host.endsWith(domain)
        && host.at(host.size() - domain.size() - 1) == '.';
}

} // namespace

CookieJar::Origin CookieJar::Origin::of(QByteArrayView address)
{
    Origin origin;
    const qsizetype schemeEnd = address.indexOf("://");
    if (schemeEnd <= 0)
        return origin;
    const QByteArrayView scheme = address.first(schemeEnd);
    const QByteArrayView rest = address.sliced(schemeEnd + 3);
    qsizetype authorityEnd = 0;
    while (authorityEnd < rest.size() && rest[authorityEnd] != '/' && rest[authorityEnd] != '?'
        && rest[authorityEnd] != '#')
        ++authorityEnd;
    QByteArrayView authority = rest.first(authorityEnd);
    if (const qsizetype at = authority.lastIndexOf('@'); at >= 0)
        authority = authority.sliced(at + 1);
    QByteArrayView host;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        host = close > 0 ? authority.sliced(1, close - 1) : authority.sliced(1);
    } else {
        const qsizetype colon = authority.indexOf(':');
        host = colon >= 0 ? authority.first(colon) : authority;
    }
    origin.host = lowerAscii(host);
    QByteArrayView path = rest.sliced(authorityEnd);
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path[i] == '?' || path[i] == '#') {
            path = path.first(i);
            break;
        }
    }
    origin.path = path.startsWith('/') ? path.toByteArray() : QByteArray("/");
    origin.isIpAddress = isIpv4(origin.host) || origin.host.contains(':');
    const bool loopback = origin.host == "localhost" || origin.host.endsWith(".localhost")
        || (isIpv4(origin.host) && origin.host.startsWith("127.")) || origin.host == "::1";
    origin.secure = equalsNoCase(scheme, "https") || loopback;
    return origin;
}

CookieJar::CookieJar(int perDomain, int inAll)
{
    setLimits(perDomain, inAll);
}

void CookieJar::setLimits(int perDomain, int inAll)
{
    m_perDomain = std::max(1, perDomain);
    m_limit = std::max(1, inAll);
    for (auto &[name, cookies] : m_domains) {
        while (int(cookies.size()) > m_perDomain)
            erase(cookies, cookies.begin());
    }
    std::erase_if(m_domains, [](const auto &entry) { return entry.second.empty(); });
    trim();
}

bool CookieJar::setCookie(QByteArrayView line, const Origin &from, qint64 now)
{
    if (from.host.isEmpty())
        return false;
    qsizetype pairEnd = line.indexOf(';');
    if (pairEnd < 0)
        pairEnd = line.size();
    const QByteArrayView pair = line.first(pairEnd);
    const qsizetype equals = pair.indexOf('=');
    if (equals < 0)
        return false;
    const QByteArrayView name = pair.first(equals).trimmed();
    const QByteArrayView value = pair.sliced(equals + 1).trimmed();
    if (name.isEmpty() || name.size() + value.size() > MaxCookieBytes || hasControl(name)
        || hasControl(value))
        return false;

    Cookie cookie;
    cookie.name = name.toByteArray();
    cookie.value = value.toByteArray();
    bool hasMaxAge = false;
    QByteArray domain;
    for (qsizetype at = pairEnd; at < line.size();) {
        qsizetype end = line.indexOf(';', at + 1);
        if (end < 0)
            end = line.size();
        const QByteArrayView attribute = line.sliced(at + 1, end - at - 1);
        at = end;
        const qsizetype eq = attribute.indexOf('=');
        const QByteArrayView key = (eq < 0 ? attribute : attribute.first(eq)).trimmed();
        const QByteArrayView arg = eq < 0 ? QByteArrayView() : attribute.sliced(eq + 1).trimmed();
        if (arg.size() > MaxAttributeBytes)
            continue;
        if (equalsNoCase(key, "max-age")) {
            bool ok = false;
            const qint64 seconds = arg.toLongLong(&ok);
            if (!ok || arg.isEmpty() || !(arg[0] == '-' || (arg[0] >= '0' && arg[0] <= '9')))
                continue;
            hasMaxAge = true;
            cookie.expires = seconds <= 0 ? std::numeric_limits<qint64>::min()
                : seconds > NoExpiry - now ? NoExpiry
                                           : now + seconds;
        } else if (equalsNoCase(key, "expires")) {
            if (hasMaxAge)
                continue; // Max-Age wins, wherever it stands
            const time_t when = curl_getdate(arg.toByteArray().constData(), nullptr);
            if (when == -1)
                continue;
            cookie.expires = qint64(when);
        } else if (equalsNoCase(key, "domain")) {
            QByteArrayView d = arg;
            if (d.startsWith('.'))
                d = d.sliced(1);
            domain = lowerAscii(d);
        } else if (equalsNoCase(key, "path")) {
            cookie.path = arg.startsWith('/') ? arg.toByteArray() : QByteArray();
        } else if (equalsNoCase(key, "secure")) {
            cookie.secure = true;
        } else if (equalsNoCase(key, "httponly")) {
            cookie.httpOnly = true;
        }
    }

    if (domain.isEmpty() || domain == from.host) {
        cookie.domain = from.host;
        cookie.hostOnly = domain.isEmpty();
    } else {
        // Only for the host's own domains, never for an address, never for
        // a name of one label (a top-level domain).
        if (from.isIpAddress || !domain.contains('.') || !domainMatches(from.host, domain))
            return false;
        cookie.domain = domain;
        cookie.hostOnly = false;
    }
    if (cookie.path.isEmpty())
        cookie.path = defaultPath(from.path);
    if (cookie.secure && !from.secure)
        return false;

    Domain &cookies = m_domains[cookie.domain];
    const size_t key = qHashMulti(0, cookie.name, cookie.path);
    const auto same = std::find_if(cookies.begin(), cookies.end(), [&](const Kept &k) {
        return k.key == key && k.cookie.name == cookie.name && k.cookie.path == cookie.path;
    });
    cookie.created = ++m_clock;
    if (same != cookies.end()) {
        cookie.created = same->cookie.created;
        erase(cookies, same);
    }
    if (cookie.expires <= now) {
        if (cookies.empty())
            m_domains.erase(cookie.domain);
        return true;
    }
    cookie.stamp = ++m_clock;
    cookies.push_back(Kept {key, std::move(cookie)});
    ++m_count;
    if (int(cookies.size()) > m_perDomain)
        erase(cookies, cookies.begin());
    // The bound in all is kept lazily, in steps, so that a run of new
    // cookies costs no scan of the jar each.
    if (m_count > m_limit + std::max(m_perDomain, m_limit / 8))
        trim();
    return true;
}

QByteArray CookieJar::cookieHeader(const Origin &to, qint64 now)
{
    if (m_count == 0 || to.host.isEmpty())
        return {};
    trim();
    std::vector<const Cookie *> sent;
    // The host's own domain and, for a name, each domain it is under.
    QByteArrayView domain = to.host;
    for (;;) {
        const auto found = m_domains.find(domain.toByteArray());
        if (found != m_domains.end()) {
            Domain &cookies = found->second;
            const auto expired = std::remove_if(cookies.begin(), cookies.end(),
                [now](const Kept &k) { return k.cookie.expires <= now; });
            m_count -= int(cookies.end() - expired);
            cookies.erase(expired, cookies.end());
            for (const Kept &k : cookies) {
                const Cookie &c = k.cookie;
                if ((c.hostOnly && c.domain != to.host) || (c.secure && !to.secure)
                    || !pathMatches(to.path, c.path))
                    continue;
                sent.push_back(&c);
            }
        }
        if (to.isIpAddress)
            break;
        const qsizetype dot = domain.indexOf('.');
        if (dot < 0)
            break;
        domain = domain.sliced(dot + 1);
    }
    std::stable_sort(sent.begin(), sent.end(), [](const Cookie *a, const Cookie *b) {
        if (a->path.size() != b->path.size())
            return a->path.size() > b->path.size();
        return a->created < b->created;
    });
    QByteArray header;
    for (const Cookie *c : sent) {
        if (!header.isEmpty())
            header += "; ";
        header += c->name;
        header += '=';
        header += c->value;
    }
    return header;
}

std::vector<CookieJar::Cookie> CookieJar::cookies()
{
    trim();
    std::vector<Cookie> all;
    all.reserve(size_t(m_count));
    for (const auto &[name, cookies] : m_domains) {
        for (const Kept &k : cookies)
            all.push_back(k.cookie);
    }
    std::sort(all.begin(), all.end(),
        [](const Cookie &a, const Cookie &b) { return a.stamp < b.stamp; });
    return all;
}

int CookieJar::size()
{
    trim();
    return m_count;
}

void CookieJar::clear()
{
    m_domains.clear();
    m_count = 0;
}

void CookieJar::erase(Domain &cookies, Domain::iterator at)
{
    cookies.erase(at);
    --m_count;
}

void CookieJar::trim()
{
    if (m_count <= m_limit)
        return;
    // The stamp of the newest cookie that goes: every older one goes too.
    std::vector<quint64> stamps;
    stamps.reserve(size_t(m_count));
    for (const auto &[name, cookies] : m_domains) {
        for (const Kept &k : cookies)
            stamps.push_back(k.cookie.stamp);
    }
    const auto excess = std::ptrdiff_t(m_count - m_limit);
    std::nth_element(stamps.begin(), stamps.begin() + (excess - 1), stamps.end());
    const quint64 last = stamps[size_t(excess - 1)];
    for (auto &[name, cookies] : m_domains) {
        // Each domain's cookies are oldest first.
        const auto keep = std::find_if(
            cookies.begin(), cookies.end(), [last](const Kept &k) { return k.cookie.stamp > last; });
        m_count -= int(keep - cookies.begin());
        cookies.erase(cookies.begin(), keep);
    }
    std::erase_if(m_domains, [](const auto &entry) { return entry.second.empty(); });
}
