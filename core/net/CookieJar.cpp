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
        while (int(cookies.cookies.size()) > m_perDomain) {
            cookies.erase(0);
            --m_count;
        }
    }
    dropEmptyDomains();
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
    cookie.pair.reserve(name.size() + 1 + value.size());
    cookie.pair.append(name).append('=').append(value);
    cookie.nameSize = name.size();
    bool hasMaxAge = false;
    QByteArray domainAttribute;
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
            domainAttribute = lowerAscii(d);
        } else if (equalsNoCase(key, "path")) {
            // The common "/" shared, not copied for every cookie.
            static const QByteArray Root = QByteArrayLiteral("/");
            cookie.path = arg == "/" ? Root : arg.startsWith('/') ? arg.toByteArray() : QByteArray();
        } else if (equalsNoCase(key, "secure")) {
            cookie.secure = true;
        } else if (equalsNoCase(key, "httponly")) {
            cookie.httpOnly = true;
        }
    }

    if (domainAttribute.isEmpty() || domainAttribute == from.host) {
        cookie.domain = from.host;
        cookie.hostOnly = domainAttribute.isEmpty();
    } else {
        // Only for the host's own domains, never for an address, never for
        // a name of one label (a top-level domain).
        if (from.isIpAddress || !domainAttribute.contains('.')
            || !domainMatches(from.host, domainAttribute))
            return false;
        cookie.domain = domainAttribute;
        cookie.hostOnly = false;
    }
    if (cookie.path.isEmpty()) {
        cookie.path = defaultPath(from.path);
        // Shared with the cookie before it when the same.
        if (m_last && !m_last->cookies.empty() && m_last->cookies.back().path == cookie.path)
            cookie.path = m_last->cookies.back().path;
    }
    if (cookie.secure && !from.secure)
        return false;

    Domain &cookies = domain(cookie.domain);
    const size_t key = qHashMulti(0, cookie.name(), cookie.path);
    cookie.created = ++m_clock;
    const auto keysEnd = cookies.keys.cend();
    for (auto it = std::find(cookies.keys.cbegin(), keysEnd, key); it != keysEnd;
         it = std::find(it + 1, keysEnd, key)) {
        const auto i = size_t(it - cookies.keys.cbegin());
        const Cookie &same = cookies.cookies[i];
        if (same.name() != cookie.name() || same.path != cookie.path)
            continue;
        cookie.created = same.created;
        cookies.erase(i);
        --m_count;
        break;
    }
    if (cookie.expires <= now)
        return true;
    cookie.stamp = ++m_clock;
    cookies.cookies.push_back(std::move(cookie));
    cookies.keys.push_back(key);
    ++m_count;
    if (int(cookies.cookies.size()) > m_perDomain) {
        cookies.erase(0);
        --m_count;
    }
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
    QByteArrayView suffix = to.host;
    for (;;) {
        const auto found = m_domains.find(QByteArray::fromRawData(suffix.data(), suffix.size()));
        if (found != m_domains.end()) {
            Domain &cookies = found->second;
            for (size_t i = cookies.cookies.size(); i-- > 0;) {
                if (cookies.cookies[i].expires <= now) {
                    cookies.erase(i);
                    --m_count;
                }
            }
            for (const Cookie &c : cookies.cookies) {
                if ((c.hostOnly && c.domain != to.host) || (c.secure && !to.secure)
                    || !pathMatches(to.path, c.path))
                    continue;
                sent.push_back(&c);
            }
        }
        if (to.isIpAddress)
            break;
        const qsizetype dot = suffix.indexOf('.');
        if (dot < 0)
            break;
        suffix = suffix.sliced(dot + 1);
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
        header += c->pair;
    }
    return header;
}

std::vector<CookieJar::Cookie> CookieJar::cookies()
{
    trim();
    std::vector<Cookie> all;
    all.reserve(size_t(m_count));
    for (const auto &[name, cookies] : m_domains)
        all.insert(all.end(), cookies.cookies.begin(), cookies.cookies.end());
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
    m_last = nullptr;
    m_count = 0;
}

void CookieJar::Domain::erase(size_t index)
{
    if (index == 0)
        cookies.pop_front();
    else
        cookies.erase(cookies.begin() + std::ptrdiff_t(index));
    keys.erase(keys.begin() + std::ptrdiff_t(index));
}

CookieJar::Domain &CookieJar::domain(const QByteArray &name)
{
    if (!m_last || m_lastName != name) {
        m_last = &m_domains[name];
        m_lastName = name;
    }
    return *m_last;
}

void CookieJar::dropEmptyDomains()
{
    std::erase_if(m_domains, [](const auto &entry) { return entry.second.cookies.empty(); });
    m_last = nullptr;
}

void CookieJar::trim()
{
    if (m_count <= m_limit)
        return;
    // The stamp of the newest cookie that goes: every older one goes too.
    std::vector<quint64> stamps;
    stamps.reserve(size_t(m_count));
    for (const auto &[name, cookies] : m_domains) {
        for (const Cookie &c : cookies.cookies)
            stamps.push_back(c.stamp);
    }
    const auto excess = std::ptrdiff_t(m_count - m_limit);
    std::nth_element(stamps.begin(), stamps.begin() + (excess - 1), stamps.end());
    const quint64 last = stamps[size_t(excess - 1)];
    for (auto &[name, cookies] : m_domains) {
        // Each domain's cookies are oldest first.
        size_t gone = 0;
        while (gone < cookies.cookies.size() && cookies.cookies[gone].stamp <= last)
            ++gone;
        cookies.cookies.erase(cookies.cookies.begin(), cookies.cookies.begin() + std::ptrdiff_t(gone));
        cookies.keys.erase(cookies.keys.begin(), cookies.keys.begin() + std::ptrdiff_t(gone));
        m_count -= int(gone);
    }
    dropEmptyDomains();
}
