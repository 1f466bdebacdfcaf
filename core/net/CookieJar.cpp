#include "CookieJar.h"

#include "AddressParts.h"
#include "HttpDates.h"

#include <algorithm>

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

// Without the blanks and tabs around it (the only white space a cookie
// line has between its parts).
QByteArrayView trimBlanks(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.sliced(begin, end - begin);
}

bool isIpv4(QByteArrayView host)
{
    return !host.isEmpty() && std::all_of(host.begin(), host.end(), [](char c) {
        return c == '.' || (c >= '0' && c <= '9');
    });
}

// The path a cookie without a usable Path attribute gets: the request
// path up to, not including, its last "/".
QByteArrayView defaultPath(QByteArrayView requestPath)
{
    const qsizetype last = requestPath.startsWith('/') ? requestPath.lastIndexOf('/') : -1;
    return last <= 0 ? QByteArrayView("/") : requestPath.first(last);
}

bool pathMatches(QByteArrayView requestPath, QByteArrayView cookiePath)
{
    if (!requestPath.startsWith(cookiePath))
        return false;
    return requestPath.size() == cookiePath.size() || cookiePath.endsWith('/')
        || requestPath.at(cookiePath.size()) == '/';
}

// The end of a Set-Cookie value's name=value pair: its first ';'.
qsizetype pairEndOf(QByteArrayView text)
{
    const qsizetype end = text.indexOf(';');
    return end < 0 ? text.size() : end;
}

// Calls `take(key, argument)` for each attribute of a Set-Cookie value
// whose name=value pair ends at `pairEnd`, both trimmed; an attribute whose
// argument is longer than CookieJar::MaxAttributeBytes is passed over.
template<typename Take>
void forEachAttribute(QByteArrayView text, qsizetype pairEnd, Take take)
{
    for (qsizetype at = pairEnd; at < text.size();) {
        qsizetype end = text.indexOf(';', at + 1);
        if (end < 0)
            end = text.size();
        const QByteArrayView attribute = text.sliced(at + 1, end - at - 1);
        at = end;
        const qsizetype eq = attribute.indexOf('=');
        const QByteArrayView key = trimBlanks(eq < 0 ? attribute : attribute.first(eq));
        const QByteArrayView arg = eq < 0 ? QByteArrayView() : trimBlanks(attribute.sliced(eq + 1));
        if (arg.size() <= CookieJar::MaxAttributeBytes)
            take(key, arg);
    }
}

bool isDomainKey(QByteArrayView key)
{
    return key.size() == 6 && equalsNoCase(key, "domain");
}

QByteArrayView withoutLeadingDot(QByteArrayView domain)
{
    return domain.startsWith('.') ? domain.sliced(1) : domain;
}

// The argument of a Set-Cookie value's Domain attribute (the last one),
// without its leading dot, as the value has it; empty for none. Read
// without taking the value apart: all that a line past its domain's bound
// needs.
QByteArrayView domainAttribute(QByteArrayView text)
{
    // Mostly a value has no "d" past its pair, so no Domain attribute: one
    // plain look at its bytes.
    const char *at = text.data();
    const char *const end = at + text.size();
    while (at != end && *at != ';')
        ++at;
    while (at != end && (*at | 0x20) != 'd')
        ++at;
    if (at == end)
        return {};
    QByteArrayView domain;
    forEachAttribute(text, pairEndOf(text), [&domain](QByteArrayView key, QByteArrayView arg) {
        if (isDomainKey(key))
            domain = withoutLeadingDot(arg);
    });
    return domain;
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
    const AddressParts parts = addressParts(address);
    if (parts.scheme.isEmpty())
        return origin;
    origin.host = parts.host;
    QByteArrayView path = address.sliced(parts.pathAt);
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
    origin.secure = parts.scheme == "https" || loopback;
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
    while (m_count > m_limit)
        dropOldest();
}

bool CookieJar::read(QByteArrayView text, const Origin &from, Line &line)
{
    if (from.host.isEmpty())
        return false;
    const qsizetype pairEnd = pairEndOf(text);
    const QByteArrayView pair = text.first(pairEnd);
    const qsizetype equals = pair.indexOf('=');
    if (equals < 0)
        return false;
    line.name = trimBlanks(pair.first(equals));
    line.value = trimBlanks(pair.sliced(equals + 1));
    if (line.name.isEmpty() || line.name.size() + line.value.size() > MaxCookieBytes
        || hasControl(pair))
        return false;

    forEachAttribute(text, pairEnd, [&line](QByteArrayView key, QByteArrayView arg) {
        switch (key.size()) {
        case 4:
            if (equalsNoCase(key, "path"))
                line.path = arg.startsWith('/') ? arg : QByteArrayView();
            break;
        case 6:
            if (isDomainKey(key))
                line.domain = lowerAscii(withoutLeadingDot(arg));
            else if (equalsNoCase(key, "secure"))
                line.secure = true;
            break;
        case 7:
            if (equalsNoCase(key, "max-age")) {
                bool ok = false;
                const qint64 seconds = arg.toLongLong(&ok);
                if (ok && (arg[0] == '-' || (arg[0] >= '0' && arg[0] <= '9'))) {
                    line.maxAge = seconds;
                    line.hasMaxAge = true;
                }
            } else if (equalsNoCase(key, "expires")) {
                line.expiresDate = arg;
            }
            break;
        case 8:
            if (equalsNoCase(key, "httponly"))
                line.httpOnly = true;
            break;
        default:
            break;
        }
    });

    line.hostOnly = line.domain.isEmpty();
    if (!line.hostOnly && line.domain != from.host) {
        // Only for the host's own domains, never for an address, never for
        // a name of one label (a top-level domain).
        if (from.isIpAddress || !line.domain.contains('.')
            || !domainMatches(from.host, line.domain))
            return false;
    }
    if (line.path.isEmpty())
        line.path = defaultPath(from.path);
    return !line.secure || from.secure;
}

qint64 CookieJar::expiry(const Line &line, qint64 now)
{
    // Max-Age wins over Expires, wherever it stands.
    if (line.hasMaxAge) {
        if (line.maxAge <= 0)
            return std::numeric_limits<qint64>::min();
        return line.maxAge > NoExpiry - now ? NoExpiry : now + line.maxAge;
    }
    if (line.expiresDate.isEmpty())
        return NoExpiry;
    const qint64 when = httpDateSeconds(line.expiresDate);
    return when == -1 ? NoExpiry : when;
}

bool CookieJar::setCookie(QByteArrayView text, const Origin &from, qint64 now)
{
    Line line;
    if (!read(text, from, line))
        return false;
    store(line, from, expiry(line, now), now);
    return true;
}

void CookieJar::setCookies(const std::vector<QByteArrayView> &texts, const Origin &from, qint64 now)
{
    // Newest first: a domain that has taken its bound of cookies from later
    // lines keeps none of what older lines set or remove, so of those only
    // the domain is read. Later lines of the same name and path leave an
    // older one nothing to do either.
    struct Taken
    {
        QByteArray domain; // lower case; shared with the line's or the origin's
        int kept = 0;
        std::unordered_multimap<size_t, size_t> seen; // key of name and path, line
    };
    std::vector<Taken> domains;
    std::vector<std::pair<Line, qint64>> due; // lines to store, newest first, and their expiry
    // Most lines are for the origin's own host: its entry is kept at hand.
    qsizetype hostTaken = -1;
    const auto takenFor = [&](QByteArrayView domain) -> qsizetype {
        if (domain.isEmpty() && hostTaken >= 0)
            return hostTaken;
        const QByteArrayView name = domain.isEmpty() ? QByteArrayView(from.host) : domain;
        const auto found = std::find_if(domains.cbegin(), domains.cend(),
            [&name](const Taken &t) { return equalsNoCase(t.domain, name); });
        return found == domains.cend() ? -1 : found - domains.cbegin();
    };
    for (size_t i = texts.size(); i-- > 0;) {
        qsizetype index = takenFor(domainAttribute(texts[i]));
        if (index >= 0 && domains[size_t(index)].kept >= m_perDomain)
            continue;
        Line line;
        if (!read(texts[i], from, line))
            continue;
        if (index < 0) {
            index = qsizetype(domains.size());
            domains.push_back(Taken {line.hostOnly ? from.host : line.domain, 0, {}});
            if (domains.back().domain == from.host)
                hostTaken = index;
        }
        Taken *const taken = &domains[size_t(index)];
        const size_t key = qHashMulti(0, line.name, line.path);
        const auto [first, last] = taken->seen.equal_range(key);
        if (std::any_of(first, last, [&](const auto &entry) {
                const Line &later = due[entry.second].first;
                return later.name == line.name && later.path == line.path;
            }))
            continue;
        const qint64 expires = expiry(line, now);
        if (expires > now)
            ++taken->kept;
        taken->seen.emplace(key, due.size());
        due.emplace_back(std::move(line), expires);
    }
    for (auto it = due.rbegin(); it != due.rend(); ++it)
        store(it->first, from, it->second, now);
}

void CookieJar::store(const Line &line, const Origin &from, qint64 expires, qint64 now)
{
    // Cookies that have expired are gone before any bound counts them.
    if (now >= m_nextExpiry)
        dropExpired(now);
    Cookie cookie;
    cookie.pair.reserve(line.name.size() + 1 + line.value.size());
    cookie.pair.append(line.name).append('=').append(line.value);
    cookie.nameSize = line.name.size();
    cookie.hostOnly = line.hostOnly;
    cookie.domain = line.hostOnly || line.domain == from.host ? from.host : line.domain;
    cookie.expires = expires;
    cookie.secure = line.secure;
    cookie.httpOnly = line.httpOnly;
    // The common paths shared, not copied for every cookie.
    static const QByteArray Root = QByteArrayLiteral("/");
    if (line.path == "/")
        cookie.path = Root;
    else if (m_last && !m_last->cookies.empty() && m_last->cookies.back().path == line.path)
        cookie.path = m_last->cookies.back().path;
    else
        cookie.path = line.path.toByteArray();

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
        return; // it only removed the cookie it replaced
    cookie.stamp = ++m_clock;
    m_nextExpiry = std::min(m_nextExpiry, cookie.expires);
    m_order.emplace_back(cookie.stamp, cookie.domain);
    cookies.cookies.push_back(std::move(cookie));
    cookies.keys.push_back(key);
    ++m_count;
    if (int(cookies.cookies.size()) > m_perDomain) {
        cookies.erase(0);
        --m_count;
    }
    while (m_count > m_limit)
        dropOldest();
    // Entries of cookies replaced or dropped by their domain's bound pile up
    // behind the living: swept out once they outnumber them.
    if (m_order.size() > 2 * size_t(m_count) + 64) {
        m_order.clear();
        for (const auto &[name, kept] : m_domains) {
            for (const Cookie &c : kept.cookies)
                m_order.emplace_back(c.stamp, c.domain);
        }
        std::sort(m_order.begin(), m_order.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
    }
}

QByteArray CookieJar::cookieHeader(const Origin &to, qint64 now)
{
    if (m_count == 0 || to.host.isEmpty())
        return {};
    std::vector<const Cookie *> sent;
    sent.reserve(size_t(std::min(m_count, 4 * m_perDomain)));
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
    // No two cookies were first set at the same time: the order is total.
    std::sort(sent.begin(), sent.end(), [](const Cookie *a, const Cookie *b) {
        if (a->path.size() != b->path.size())
            return a->path.size() > b->path.size();
        return a->created < b->created;
    });
    qsizetype size = 0;
    for (const Cookie *c : sent)
        size += c->pair.size() + 2;
    QByteArray header;
    header.reserve(size);
    for (const Cookie *c : sent) {
        if (!header.isEmpty())
            header.append("; ");
        header.append(c->pair);
    }
    return header;
}

std::vector<CookieJar::Cookie> CookieJar::cookies() const
{
    std::vector<Cookie> all;
    all.reserve(size_t(m_count));
    for (const auto &[name, cookies] : m_domains)
        all.insert(all.end(), cookies.cookies.begin(), cookies.cookies.end());
    std::sort(
        all.begin(), all.end(), [](const Cookie &a, const Cookie &b) { return a.stamp < b.stamp; });
    return all;
}

void CookieJar::clear()
{
    m_domains.clear();
    m_order.clear();
    m_last = nullptr;
    m_count = 0;
    m_nextExpiry = NoExpiry;
}

void CookieJar::dropExpired(qint64 now)
{
    m_nextExpiry = NoExpiry;
    for (auto &[name, kept] : m_domains) {
        size_t to = 0;
        for (size_t at = 0; at < kept.cookies.size(); ++at) {
            if (kept.cookies[at].expires <= now) {
                --m_count;
                continue;
            }
            m_nextExpiry = std::min(m_nextExpiry, kept.cookies[at].expires);
            if (to != at) {
                kept.cookies[to] = std::move(kept.cookies[at]);
                kept.keys[to] = kept.keys[at];
            }
            ++to;
        }
        kept.cookies.resize(to);
        kept.keys.resize(to);
    }
    dropEmptyDomains();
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

void CookieJar::dropOldest()
{
    // The first entry whose cookie is still there is the oldest cookie: it
    // is also the oldest of its domain, the front of that domain's list.
    while (!m_order.empty()) {
        const auto [stamp, name] = m_order.front();
        m_order.pop_front();
        const auto found = m_domains.find(name);
        if (found == m_domains.end() || found->second.cookies.empty()
            || found->second.cookies.front().stamp != stamp)
            continue;
        found->second.erase(0);
        --m_count;
        return;
    }
}
