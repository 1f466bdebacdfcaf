#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>

#include <deque>
#include <limits>
#include <unordered_map>
#include <vector>

// The cookies of one HTTP client, in memory, for the client's life: taken
// from each reply's Set-Cookie headers and given back in the Cookie header
// of later requests, by the rules browsers follow (domain and path matching,
// Secure, Expires and Max-Age, one cookie per name, domain and path). It is
// bounded: at most `perDomain` cookies for one domain and `inAll` in all, the
// oldest (the one set longest ago) dropped first, and cookies that have
// expired dropped before either bound counts them. Taking one cookie costs
// work in proportion to its domain's bound, never to the whole jar, and a
// reply's lines past the bound are only read, so a reply full of Set-Cookie
// lines is taken in time linear in its size.
class CookieJar
{
public:
    static constexpr int DefaultPerDomain = 50;
    static constexpr int DefaultLimit = 3000;
    // Longer cookies, and longer attributes, are not kept (as browsers do).
    static constexpr qsizetype MaxCookieBytes = 4096;
    static constexpr qsizetype MaxAttributeBytes = 1024;

    // Where a request goes, as far as cookies care.
    struct Origin
    {
        QByteArray host; // lower case, without port, user or brackets
        QByteArray path; // the address's path, "/" when it has none
        bool secure = false; // https, or a loopback host
        bool isIpAddress = false;

        // Of an absolute http or https address; an empty host when the
        // address has none.
        static Origin of(QByteArrayView address);
    };

    struct Cookie
    {
        QByteArray pair; // "name=value", as the Cookie header carries it
        qsizetype nameSize = 0;
        QByteArray domain;
        QByteArray path;
        qint64 expires = NoExpiry; // seconds since the epoch
        bool hostOnly = true; // sent to its domain only, not to subdomains
        bool secure = false;
        bool httpOnly = false;
        quint64 created = 0; // order of first setting, kept when replaced
        quint64 stamp = 0; // order of the latest setting: the age

        QByteArrayView name() const { return QByteArrayView(pair).first(nameSize); }
        QByteArrayView value() const { return QByteArrayView(pair).sliced(nameSize + 1); }
    };
    static constexpr qint64 NoExpiry = std::numeric_limits<qint64>::max();

    explicit CookieJar(int perDomain = DefaultPerDomain, int inAll = DefaultLimit);

    void setLimits(int perDomain, int inAll);
    int perDomainLimit() const { return m_perDomain; }
    int limit() const { return m_limit; }

    // Takes the value of one Set-Cookie header of a reply from `from`,
    // received at `now` (seconds since the epoch). False when the line sets
    // nothing (malformed, too long, a domain `from` may not set, Secure from
    // an insecure origin); a line that expires a cookie removes it and
    // answers true.
    bool setCookie(QByteArrayView line, const Origin &from, qint64 now);
    // The Set-Cookie values of one reply, in the order they came, taken as
    // a whole: a line that a later line of the reply sets again or removes
    // has no effect, and of one older than its domain's bound of newer
    // cookies of the reply only the domain is read (it would be dropped at
    // once).
    // Otherwise the same as taking them one by one.
    void setCookies(const std::vector<QByteArrayView> &lines, const Origin &from, qint64 now);

    // The value of the Cookie header for a request to `to` at `now`, empty
    // when no cookie goes there: longer paths first, then the older cookie.
    QByteArray cookieHeader(const Origin &to, qint64 now);

    // The cookies kept, within the bounds, oldest first.
    std::vector<Cookie> cookies() const;
    int size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    void clear();

private:
    // A Set-Cookie value read, its parts still in the line (or the origin).
    struct Line
    {
        QByteArrayView name;
        QByteArrayView value;
        QByteArrayView path;
        QByteArray domain; // the Domain attribute, lower case; empty: none
        bool hostOnly = true; // no Domain attribute
        QByteArrayView expiresDate;
        qint64 maxAge = 0;
        bool hasMaxAge = false;
        bool secure = false;
        bool httpOnly = false;
    };
    static bool read(QByteArrayView text, const Origin &from, Line &line);
    static qint64 expiry(const Line &line, qint64 now);
    void store(const Line &line, const Origin &from, qint64 expires, qint64 now);

    // One domain's cookies, oldest first, and beside them a hash of each
    // one's name and path, looked through at once for the one a line
    // replaces.
    struct Domain
    {
        std::deque<Cookie> cookies;
        std::vector<size_t> keys;
        void erase(size_t index);
    };

    // Drops the oldest cookie of all.
    void dropOldest();
    // Drops every cookie expired at `now`.
    void dropExpired(qint64 now);
    Domain &domain(const QByteArray &name);
    void dropEmptyDomains();

    std::unordered_map<QByteArray, Domain> m_domains;
    // Every cookie stored, oldest first, by stamp and domain; entries of
    // cookies gone since are passed over (and now and then swept out).
    std::deque<std::pair<quint64, QByteArray>> m_order;
    // The domain the last cookie went to (a reply's cookies mostly share one).
    QByteArray m_lastName;
    Domain *m_last = nullptr;
    int m_perDomain;
    int m_limit;
    int m_count = 0;
    quint64 m_clock = 0;
    // No cookie kept expires before this (an earlier time only costs a
    // look through the jar that finds none).
    qint64 m_nextExpiry = NoExpiry;
};
