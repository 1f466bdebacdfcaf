// The HTTP client's cookie jar: what a Set-Cookie line stores, where the
// cookie goes back, when it expires, and the bounds on what is kept.
#include "CookieJar.h"

#include <QRandomGenerator>
#include <QTest>

#include <set>

namespace {

// A fixed "now" (2027), so that dates before and after it are plain.
constexpr qint64 Now = 1'800'000'000;

// Parses an address given as plain text, so the tests can name a site by its address both where a
// cookie is set and where it is sent back.
CookieJar::Origin at(QByteArrayView address)
{
    return CookieJar::Origin::of(address);
}

// Lists the names through cookieHeader, so it shows what would be sent to `address` at `now`, in
// sending order, and not all that the jar holds. The jar is not const because asking for the
// header may remove expired cookies.
QByteArrayList namesSent(CookieJar &jar, QByteArrayView address, qint64 now = Now)
{
    QByteArrayList names;
    const QByteArray header = jar.cookieHeader(at(address), now);
    // Splitting an empty QByteArray gives one empty element, not none. Without this return, a host
    // with no cookies would count as having one with an empty name, and the isEmpty() and size
    // checks would fail.
    if (header.isEmpty())
        return names;
    // Pairs are joined with "; ", so each one after the first starts with a blank that trimmed()
    // takes off: "c3=v; c4=v" gives c3 and c4.
    for (const QByteArray &pair : header.split(';'))
        names.append(pair.trimmed().split('=').first());
    return names;
}

} // namespace

// Each test builds its own jars and hands the time in as an argument, so the tests share no state,
// can run in any order and need not wait for a cookie to expire.
class TestCookieJar : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a private slot as a test, and takes the rows for it from the slot of the same
    // name ending in _data. The two have to be renamed together, or the test loses its rows.
    void origin_data();
    void origin();
    void setAndSend_data();
    void setAndSend();
    void expiry_data();
    void expiry();
    void expiringLineRemovesTheCookie();
    void replacedByNameDomainAndPath();
    void orderLongerPathFirstThenOlder();
    void cookieSizeBound_data();
    void cookieSizeBound();
    void perDomainBoundDropsTheOldest();
    void settingAgainMakesACookieNewest();
    void boundInAllDropsTheOldest();
    void defaultBoundsUnderManyHosts();
    void floodOfOneReplyKeepsItsNewest();
    void smallerLimitsApplyAtOnce();
    void expiredCookiesDroppedBeforeTheBounds_data();
    void expiredCookiesDroppedBeforeTheBounds();
    void replyTakenWholeMatchesLineByLine_data();
    void replyTakenWholeMatchesLineByLine();
    void lineUndoneLaterInItsReplyDropsNothing();
};

// Each row gives an address and the three parts read from it. Host and path have to come out in
// one normal form, since cookies are later matched on them.
void TestCookieJar::origin_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("secure");
    // The port goes and the host is put in lower case. The path ends at '?', so the slash in
    // "q=/x" is no part of it.
    QTest::newRow("port, query, fragment")
        << QByteArray("http://Example.COM:8080/a/b?q=/x#f") << QByteArray("example.com")
        << QByteArray("/a/b") << false;
    QTest::newRow("https, no path") << QByteArray("https://example.com") << QByteArray("example.com")
                                    << QByteArray("/") << true;
    // A '?' ends the host even where no slash comes before it. The path is then "/", not the "/1"
    // found in the query.
    QTest::newRow("query without path") << QByteArray("http://example.com?x=/1")
                                        << QByteArray("example.com") << QByteArray("/") << false;
    // The colon in "u:p@" does not start a port: all up to the '@' is dropped before the host is
    // read.
    QTest::newRow("user and password") << QByteArray("http://u:p@host.test/p")
                                       << QByteArray("host.test") << QByteArray("/p") << false;
    // The brackets go, and the colons inside them are not taken for a port. Loopback hosts are
    // marked secure although the scheme is plain http.
    QTest::newRow("IPv6 loopback") << QByteArray("http://[::1]:80/x") << QByteArray("::1")
                                   << QByteArray("/x") << true;
    QTest::newRow("IPv4 loopback") << QByteArray("http://127.0.0.1:8071/?seed=a+b")
                                   << QByteArray("127.0.0.1") << QByteArray("/") << true;
    QTest::newRow("localhost") << QByteArray("http://localhost:1/") << QByteArray("localhost")
                               << QByteArray("/") << true;
    // The path keeps its raw bytes: blanks are neither cut off nor percent-encoded.
    QTest::newRow("blanks kept") << QByteArray("http://e.test/a b/c?q=\"x y\"")
                                 << QByteArray("e.test") << QByteArray("/a b/c") << false;
    // Without a scheme nothing is guessed: host and path stay empty and the origin is not secure.
    QTest::newRow("no scheme") << QByteArray("example.com/a") << QByteArray() << QByteArray()
                               << false;
}

void TestCookieJar::origin()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, path);
    QFETCH(bool, secure);
    const CookieJar::Origin origin = at(address);
    QCOMPARE(origin.host, host);
    QCOMPARE(origin.path, path);
    QCOMPARE(origin.secure, secure);
}

// Each row sets one line from address `from`, then asks the same jar for the header to `to`. With
// `stored` true and `sent` empty the cookie is kept but does not belong at `to`; with `stored`
// false the line was refused outright.
void TestCookieJar::setAndSend_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QByteArray>("sent");

    // Serves as both the line set and the header expected: what goes back is name and value only,
    // without attributes.
    const QByteArray a1 = "a=1";
    QTest::newRow("same host") << QByteArray("http://example.com/x") << a1 << true
                               << QByteArray("http://example.com/") << a1;
    // Without a Domain attribute the cookie is tied to the exact host that set it. Compare the row
    // below where the host names itself.
    QTest::newRow("host only: not to a subdomain")
        << QByteArray("http://example.com/") << a1 << true << QByteArray("http://www.example.com/")
        << QByteArray();
    // The port plays no part in matching, so servers on two ports of one host share their cookies.
    QTest::newRow("other port, same host") << QByteArray("http://example.com:8080/") << a1 << true
                                           << QByteArray("http://example.com:9090/") << a1;
    QTest::newRow("host name in other case") << QByteArray("http://EXAMPLE.com/") << a1 << true
                                             << QByteArray("http://example.COM/") << a1;
    // Blanks go on both sides of the name and of the value, so "  a  =  1  " is sent back as
    // "a=1".
    QTest::newRow("blanks around name and value")
        << QByteArray("http://example.com/") << QByteArray("  a  =  1  ; Path=/") << true
        << QByteArray("http://example.com/") << a1;
    QTest::newRow("value with =") << QByteArray("http://example.com/") << QByteArray("a=b=c")
                                  << true << QByteArray("http://example.com/")
                                  << QByteArray("a=b=c");
    // An empty value is valid, unlike an empty name, and the '=' is still sent.
    QTest::newRow("empty value") << QByteArray("http://example.com/") << QByteArray("a=") << true
                                 << QByteArray("http://example.com/") << QByteArray("a=");

    QTest::newRow("domain: the parent") << QByteArray("http://www.example.com/")
                                        << QByteArray("a=1; Domain=example.com") << true
                                        << QByteArray("http://example.com/") << a1;
    QTest::newRow("domain: a sibling") << QByteArray("http://www.example.com/")
                                       << QByteArray("a=1; Domain=example.com") << true
                                       << QByteArray("http://shop.example.com/") << a1;
    // "badexample.com" ends in the text "example.com", so comparing endings alone would match it.
    // The match has to begin at a dot.
    QTest::newRow("domain: not a look-alike")
        << QByteArray("http://www.example.com/") << QByteArray("a=1; Domain=example.com") << true
        << QByteArray("http://badexample.com/") << QByteArray();
    // The leading dot is dropped and case is ignored. The domain covers hosts at any depth below
    // it, here two levels down.
    QTest::newRow("domain: leading dot, any case")
        << QByteArray("http://www.example.com/") << QByteArray("a=1; domain=.Example.COM") << true
        << QByteArray("http://deep.shop.example.com/") << a1;
    // A host may set cookies for itself or for a domain above it. Any other domain refuses the
    // whole line; it does not fall back to a cookie for the host alone.
    QTest::newRow("domain: another site") << QByteArray("http://example.com/")
                                          << QByteArray("a=1; Domain=other.com") << false
                                          << QByteArray("http://other.com/") << QByteArray();
    QTest::newRow("domain: a subdomain of the host")
        << QByteArray("http://example.com/") << QByteArray("a=1; Domain=www.example.com") << false
        << QByteArray("http://www.example.com/") << QByteArray();
    // By its ending "com" is a parent of example.com, but it has no dot inside. Accepting it would
    // let one site set cookies for every other host under com.
    QTest::newRow("domain: a top-level name") << QByteArray("http://example.com/")
                                              << QByteArray("a=1; Domain=com") << false
                                              << QByteArray("http://other.com/") << QByteArray();
    QTest::newRow("domain: part of an address")
        << QByteArray("http://10.0.0.1/") << QByteArray("a=1; Domain=0.0.1") << false
        << QByteArray("http://10.0.0.1/") << QByteArray();
    // Naming the host itself still changes something: the cookie now goes to subdomains as well,
    // which it does not without the attribute.
    QTest::newRow("domain: the host itself") << QByteArray("http://example.com/")
                                             << QByteArray("a=1; Domain=example.com") << true
                                             << QByteArray("http://www.example.com/") << a1;
    QTest::newRow("domain: empty is none") << QByteArray("http://example.com/")
                                           << QByteArray("a=1; Domain=") << true
                                           << QByteArray("http://www.example.com/") << QByteArray();

    // The default path is the request's path up to its last slash, so /docs/page gives /docs.
    // Slashes in the query do not count, or "/y/z" would shift the cut.
    QTest::newRow("default path: inside") << QByteArray("http://example.com/docs/page?x=/y/z")
                                          << a1 << true
                                          << QByteArray("http://example.com/docs/other") << a1;
    QTest::newRow("default path: the folder itself")
        << QByteArray("http://example.com/docs/page") << a1 << true
        << QByteArray("http://example.com/docs") << a1;
    // A path matches whole segments: /docs covers /docs and /docs/other, but /docsx only begins
    // with the same letters.
    QTest::newRow("default path: not a longer name")
        << QByteArray("http://example.com/docs/page") << a1 << true
        << QByteArray("http://example.com/docsx") << QByteArray();
    QTest::newRow("default path: not above") << QByteArray("http://example.com/docs/page") << a1
                                             << true << QByteArray("http://example.com/")
                                             << QByteArray();
    // The only slash in "/page" is the first one, so the default path is "/" and the cookie goes
    // to the whole host.
    QTest::newRow("default path of a top page")
        << QByteArray("http://example.com/page") << a1 << true
        << QByteArray("http://example.com/else/where") << a1;
    QTest::newRow("path: below") << QByteArray("http://example.com/")
                                 << QByteArray("a=1; Path=/docs") << true
                                 << QByteArray("http://example.com/docs/a/b") << a1;
    QTest::newRow("path: other") << QByteArray("http://example.com/")
                                 << QByteArray("a=1; Path=/docs") << true
                                 << QByteArray("http://example.com/doc") << QByteArray();
    // A path that ends in a slash already ends at a segment, so no further slash is looked for
    // after it.
    QTest::newRow("path: ending in /") << QByteArray("http://example.com/")
                                       << QByteArray("a=1; Path=/docs/") << true
                                       << QByteArray("http://example.com/docs/x") << a1;
    // A Path that does not start with a slash is ignored, not refused. The cookie gets the default
    // path /docs, which is why it is sent to /docs/x.
    QTest::newRow("path: not absolute, default used")
        << QByteArray("http://example.com/docs/page") << QByteArray("a=1; Path=other") << true
        << QByteArray("http://example.com/docs/x") << a1;

    QTest::newRow("secure: back over https") << QByteArray("https://example.com/")
                                             << QByteArray("a=1; Secure") << true
                                             << QByteArray("https://example.com/") << a1;
    // The cookie stays in the jar and is only held back from this address.
    QTest::newRow("secure: never over http") << QByteArray("https://example.com/")
                                             << QByteArray("a=1; Secure") << true
                                             << QByteArray("http://example.com/") << QByteArray();
    // An origin that is not secure may not set a Secure cookie at all, so nothing is stored that
    // https could send later.
    QTest::newRow("secure: not set over http") << QByteArray("http://example.com/")
                                               << QByteArray("a=1; secure") << false
                                               << QByteArray("https://example.com/") << QByteArray();
    // This follows from the `secure` flag that loopback origins get, and lets a local http server
    // use Secure cookies.
    QTest::newRow("secure: loopback counts as secure")
        << QByteArray("http://127.0.0.1:8071/") << QByteArray("a=1; Secure; HttpOnly") << true
        << QByteArray("http://127.0.0.1:8071/") << a1;
    QTest::newRow("plain cookie over https too") << QByteArray("http://example.com/") << a1
                                                 << true << QByteArray("https://example.com/")
                                                 << a1;

    QTest::newRow("no =") << QByteArray("http://example.com/") << QByteArray("novalue") << false
                          << QByteArray("http://example.com/") << QByteArray();
    QTest::newRow("no name") << QByteArray("http://example.com/") << QByteArray("=1; Path=/")
                             << false << QByteArray("http://example.com/") << QByteArray();
    // A control byte refuses the whole line; it is not stripped out with the rest kept.
    QTest::newRow("control byte") << QByteArray("http://example.com/")
                                  << QByteArray("a=1\x01x", 6) << false
                                  << QByteArray("http://example.com/") << QByteArray();
    // Attributes the jar does not know, and the empty ones between semicolons, are passed over
    // without refusing the line.
    QTest::newRow("unknown attributes ignored")
        << QByteArray("http://example.com/") << QByteArray("a=1; SameSite=Lax; Priority=High; ;")
        << true << QByteArray("http://example.com/") << a1;
    // The byte 0xff is not valid UTF-8, so this holds only while the jar handles plain bytes.
    // Decoding to text and back would change the pair. Quotes and the blank inside them stay too.
    QTest::newRow("bytes kept as sent") << QByteArray("http://example.com/")
                                        << QByteArray("k\xc3\xa9=\"v \xff\"") << true
                                        << QByteArray("http://example.com/")
                                        << QByteArray("k\xc3\xa9=\"v \xff\"");
}

// Setting and sending use the same time, so expiry plays no part here and the rows test only host,
// path and security.
void TestCookieJar::setAndSend()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, line);
    QFETCH(bool, stored);
    QFETCH(QByteArray, to);
    QFETCH(QByteArray, sent);
    CookieJar jar;
    QCOMPARE(jar.setCookie(line, at(from), Now), stored);
    QCOMPARE(jar.size(), stored ? 1 : 0);
    QCOMPARE(jar.cookieHeader(at(to), Now), sent);
}

// Each row sets one line at Now and asks for the header `later` seconds after it.
void TestCookieJar::expiry_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qint64>("later"); // seconds after it was set
    QTest::addColumn<bool>("sent");
    // These two dates lie on either side of Now, so a row's result shows whether its date was read
    // and whether it was obeyed.
    const QByteArray past = "Wed, 01 Jan 2020 00:00:00 GMT";
    const QByteArray future = "Fri, 01 Jan 2100 00:00:00 GMT";
    QTest::newRow("session cookie, years on") << QByteArray("a=1") << qint64(100'000'000) << true;
    QTest::newRow("max-age, before") << QByteArray("a=1; Max-Age=60") << qint64(59) << true;
    // The end itself is already too late: with an age of 60 the cookie is sent at second 59 and
    // gone at second 60.
    QTest::newRow("max-age, at its end") << QByteArray("a=1; Max-Age=60") << qint64(60) << false;
    QTest::newRow("max-age 0") << QByteArray("a=1; Max-Age=0") << qint64(0) << false;
    QTest::newRow("max-age negative") << QByteArray("a=1; Max-Age=-5") << qint64(0) << false;
    QTest::newRow("max-age unreadable: a session cookie")
        << QByteArray("a=1; Max-Age=soon") << qint64(1'000'000) << true;
    // Read as a number, "+1" would have expired the cookie 9 seconds before the lookup. That it is
    // still sent shows that the attribute was ignored.
    QTest::newRow("max-age with a plus: a session cookie")
        << QByteArray("a=1; Max-Age=+1") << qint64(10) << true;
    // Adding this age to Now would overflow qint64. A sum that wrapped round would be negative and
    // make the cookie look long expired, so the age has to be capped.
    QTest::newRow("max-age huge") << QByteArray("a=1; Max-Age=9223372036854775807")
                                  << qint64(100'000'000) << true;
    QTest::newRow("expires in the future") << "a=1; Expires=" + future << qint64(10) << true;
    QTest::newRow("expires past") << "a=1; Expires=" + past << qint64(0) << false;
    // If this form were not understood, the cookie would count as a session cookie and be sent, so
    // the row also proves that the date is parsed.
    QTest::newRow("expires, old form with dashes")
        << QByteArray("a=1; expires=Wednesday, 01-Jan-20 00:00:00 GMT") << qint64(0) << false;
    QTest::newRow("expires unreadable: a session cookie")
        << QByteArray("a=1; Expires=never") << qint64(10) << true;
    // The two rows from here put Max-Age last and then first, so its precedence cannot depend on
    // which attribute is read last.
    QTest::newRow("max-age wins over a past date")
        << "a=1; Expires=" + past + "; Max-Age=60" << qint64(10) << true;
    QTest::newRow("max-age wins, set before the date")
        << "a=1; Max-Age=0; Expires=" + future << qint64(0) << false;
}

void TestCookieJar::expiry()
{
    QFETCH(QByteArray, line);
    QFETCH(qint64, later);
    QFETCH(bool, sent);
    CookieJar jar;
    jar.setCookie(line, at("http://example.com/"), Now);
    // Only the time of the lookup moves; the jar keeps no clock of its own. The size is checked
    // after this call because the lookup is what removes a cookie that has run out.
    QCOMPARE(jar.cookieHeader(at("http://example.com/"), Now + later), sent ? "a=1" : "");
    // An expired cookie is gone from the jar once it is looked at.
    if (!sent)
        QCOMPARE(jar.size(), 0);
}

void TestCookieJar::expiringLineRemovesTheCookie()
{
    CookieJar jar;
    const CookieJar::Origin site = at("http://example.com/");
    QVERIFY(jar.setCookie("a=1; Path=/", site, Now));
    QVERIFY(jar.setCookie("b=1; Path=/", site, Now));
    // A line that is expired on arrival is the way a server deletes a cookie. It counts as
    // accepted, so setCookie returns true although nothing is added. The empty value has no part
    // in it; name, domain and path select the cookie.
    QVERIFY(jar.setCookie("a=; Path=/; Max-Age=0", site, Now));
    QCOMPARE(jar.cookieHeader(site, Now), QByteArray("b=1"));
    QCOMPARE(jar.size(), 1);
    // Only the cookie of that path goes.
    QVERIFY(jar.setCookie("b=2; Path=/x", site, Now));
    // Takes away b=2 of /x only. A request for /x still matches path "/", so b=1 is sent there.
    QVERIFY(jar.setCookie("b=; Path=/x; Expires=Wed, 01 Jan 2020 00:00:00 GMT", site, Now));
    QCOMPARE(jar.cookieHeader(at("http://example.com/x"), Now), QByteArray("b=1"));
}

// Name, domain and path together identify a cookie: a line that agrees in all three replaces it,
// and a difference in one makes a second cookie.
void TestCookieJar::replacedByNameDomainAndPath()
{
    CookieJar jar;
    const CookieJar::Origin www = at("http://www.example.com/");
    QVERIFY(jar.setCookie("a=1; Path=/", www, Now));
    QVERIFY(jar.setCookie("a=2; Path=/", www, Now));
    QCOMPARE(jar.cookieHeader(www, Now), QByteArray("a=2"));
    QCOMPARE(jar.size(), 1);
    // Another path, another domain: other cookies of the same name.
    QVERIFY(jar.setCookie("a=3; Path=/x", www, Now));
    QVERIFY(jar.setCookie("a=4; Path=/; Domain=example.com", www, Now));
    QCOMPARE(jar.size(), 3);
    // All three match here. The longest path comes first (a=3), then the two with path "/" by age
    // (a=2 before a=4).
    QCOMPARE(jar.cookieHeader(at("http://www.example.com/x"), Now), QByteArray("a=3; a=2; a=4"));
    // a=2 and a=3 were set without a Domain and stay with www, so the parent host gets only a=4.
    QCOMPARE(jar.cookieHeader(at("http://example.com/x"), Now), QByteArray("a=4"));
    // The domain's cookie is replaced by the same line from another host.
    QVERIFY(jar.setCookie("a=5; Path=/; Domain=example.com", at("http://example.com/"), Now));
    // Still 3: with Domain=example.com the stored domain is the same whichever host sent the line,
    // so a=5 takes the place of a=4.
    QCOMPARE(jar.size(), 3);
    QCOMPARE(jar.cookieHeader(at("http://example.com/"), Now), QByteArray("a=5"));
}

void TestCookieJar::orderLongerPathFirstThenOlder()
{
    CookieJar jar;
    const CookieJar::Origin site = at("http://example.com/");
    QVERIFY(jar.setCookie("first=1; Path=/", site, Now));
    QVERIFY(jar.setCookie("deep=1; Path=/a/b", site, Now));
    QVERIFY(jar.setCookie("second=1; Path=/", site, Now));
    QVERIFY(jar.setCookie("mid=1; Path=/a", site, Now));
    // Replacing keeps a cookie's place among those of its path.
    QVERIFY(jar.setCookie("first=2; Path=/", site, Now));
    // The path lengths are 4, 2, 1 and 1. first=2 still precedes second=1 although its value is
    // newer, since a replaced cookie keeps its first place in the sending order.
    QCOMPARE(jar.cookieHeader(at("http://example.com/a/b/c"), Now),
        QByteArray("deep=1; mid=1; first=2; second=1"));
}

void TestCookieJar::cookieSizeBound_data()
{
    QTest::addColumn<int>("valueBytes");
    QTest::addColumn<bool>("stored");
    // The name is "n": with the value, 4096 bytes at most.
    QTest::newRow("at the bound") << int(CookieJar::MaxCookieBytes - 1) << true;
    // One byte of name and 4096 of value make 4097, so the line is refused.
    QTest::newRow("one past") << int(CookieJar::MaxCookieBytes) << false;
}

void TestCookieJar::cookieSizeBound()
{
    QFETCH(int, valueBytes);
    QFETCH(bool, stored);
    CookieJar jar;
    // The bound counts name and value only. At the bound this line is longer than 4096 bytes, as
    // it also carries the '=' and the Path attribute, and it is still accepted.
    const QByteArray line = "n=" + QByteArray(valueBytes, 'v') + "; Path=/";
    QCOMPARE(jar.setCookie(line, at("http://example.com/"), Now), stored);
    QCOMPARE(jar.size(), stored ? 1 : 0);
    // A long attribute is passed over, the cookie kept.
    QVERIFY(jar.setCookie("p=1; Path=/" + QByteArray(int(CookieJar::MaxAttributeBytes), 'x'),
        at("http://example.com/docs/page"), Now));
    // The Path value is one byte past its bound and so ignored, which leaves the default path
    // /docs. In the row where n was stored with path "/", the longer path puts p first, so
    // startsWith holds in both rows.
    QCOMPARE(jar.cookieHeader(at("http://example.com/docs/a"), Now).startsWith("p=1"), true);
    // Shows that the overlong Path was not cut down to some shorter one such as "/", which would
    // match here.
    QVERIFY(!jar.cookieHeader(at("http://example.com/other"), Now).contains("p=1"));
}

void TestCookieJar::perDomainBoundDropsTheOldest()
{
    CookieJar jar;
    const CookieJar::Origin site = at("http://example.com/");
    for (int i = 0; i < 60; ++i)
        QVERIFY(jar.setCookie("c" + QByteArray::number(i) + "=v", site, Now));
    // Of 60 cookies the bound keeps 50, so c0 to c9 are gone, and the list expected below starts
    // at 10.
    QCOMPARE(jar.size(), CookieJar::DefaultPerDomain);
    QByteArrayList expected;
    for (int i = 10; i < 60; ++i)
        expected.append("c" + QByteArray::number(i));
    QCOMPARE(namesSent(jar, "http://example.com/"), expected);
    // A subdomain's cookies are bounded on their own; a domain's bound
    // counts its own host's cookies and those set for it from below.
    for (int i = 0; i < 5; ++i)
        QVERIFY(jar.setCookie("d" + QByteArray::number(i) + "=v", at("http://www.example.com/"), Now));
    QCOMPARE(jar.size(), CookieJar::DefaultPerDomain + 5);
    QCOMPARE(namesSent(jar, "http://www.example.com/").size(), 5);
    QVERIFY(jar.setCookie("e=v; Domain=example.com", at("http://www.example.com/"), Now));
    // Sent by www but set for example.com, e counts there. That domain was full, so one cookie
    // came and one went, and the total is unchanged.
    QCOMPARE(jar.size(), CookieJar::DefaultPerDomain + 5);
    const QByteArrayList top = namesSent(jar, "http://example.com/");
    QCOMPARE(top.size(), CookieJar::DefaultPerDomain);
    QVERIFY(!top.contains("c10"));
    // All have the same path, so they are sent oldest first, and the newest is last.
    QCOMPARE(top.last(), QByteArray("e"));
}

void TestCookieJar::settingAgainMakesACookieNewest()
{
    // The arguments are the bound for one domain and the bound in all. The second is far out of
    // reach here, so only the first one acts.
    CookieJar jar(3, 100);
    const CookieJar::Origin site = at("http://example.com/");
    // The fourth line replaces a and adds nothing; only d=1 takes the domain past 3.
    for (const char *line : {"a=1", "b=1", "c=1", "a=2", "d=1"})
        QVERIFY(jar.setCookie(line, site, Now));
    // b was the oldest once a was set again.
    QCOMPARE(namesSent(jar, "http://example.com/"), QByteArrayList({"a", "c", "d"}));
    // The jar keeps two orders. For dropping, a became the newest when it was set again, so b went
    // instead. For sending, a keeps its first place, so a=2 still leads.
    QCOMPARE(jar.cookieHeader(site, Now), QByteArray("a=2; c=1; d=1"));
}

void TestCookieJar::boundInAllDropsTheOldest()
{
    // Each host sets exactly 5 cookies, the bound of its domain, so whatever is dropped here is
    // dropped by the bound of 12 in all.
    CookieJar jar(5, 12);
    for (int host = 0; host < 4; ++host) {
        const QByteArray address = "http://h" + QByteArray::number(host) + ".test/";
        for (int i = 0; i < 5; ++i)
            QVERIFY(jar.setCookie("c" + QByteArray::number(i) + "=v", at(address), Now));
    }
    QCOMPARE(jar.size(), 12);
    // 20 were set: the 8 oldest are gone, all of h0 and the first 3 of h1.
    QVERIFY(namesSent(jar, "http://h0.test/").isEmpty());
    QCOMPARE(namesSent(jar, "http://h1.test/"), QByteArrayList({"c3", "c4"}));
    QCOMPARE(namesSent(jar, "http://h2.test/").size(), 5);
    QCOMPARE(namesSent(jar, "http://h3.test/").size(), 5);
    // cookies() lists across all hosts from the next to be dropped to the newest, so its two ends
    // show where the bound cut.
    const std::vector<CookieJar::Cookie> kept = jar.cookies();
    QCOMPARE(kept.size(), size_t(12));
    QCOMPARE(kept.front().domain, QByteArray("h1.test"));
    QCOMPARE(kept.front().name(), QByteArrayView("c3"));
    QCOMPARE(kept.back().domain, QByteArray("h3.test"));
    QCOMPARE(kept.back().name(), QByteArrayView("c4"));
}

void TestCookieJar::defaultBoundsUnderManyHosts()
{
    CookieJar jar;
    // 100 hosts of 40 cookies: 4,000, past the bound in all by 1,000.
    for (int host = 0; host < 100; ++host) {
        // 40 cookies stay below the 50 allowed for one domain, which leaves the bound in all as
        // the only one to act.
        const CookieJar::Origin origin = at("http://h" + QByteArray::number(host) + ".test/");
        for (int i = 0; i < 40; ++i)
            QVERIFY(jar.setCookie("c" + QByteArray::number(i) + "=v", origin, Now));
    }
    QCOMPARE(jar.size(), CookieJar::DefaultLimit);
    for (int host = 0; host < 100; ++host) {
        const QByteArray address = "http://h" + QByteArray::number(host) + ".test/";
        // The 1,000 dropped are the oldest, and 1,000 / 40 makes 25 whole hosts: h0 to h24 have
        // nothing left and h25 onwards keep all 40.
        QCOMPARE(namesSent(jar, address).size(), host < 25 ? 0 : 40);
    }
}

void TestCookieJar::floodOfOneReplyKeepsItsNewest()
{
    CookieJar jar;
    const CookieJar::Origin site = at("http://127.0.0.1:8080/");
    for (int i = 0; i < 1000; ++i)
        jar.setCookie("r0c" + QByteArray::number(i) + "=1; Path=/", site, Now);
    const QByteArrayList names = namesSent(jar, "http://127.0.0.1:8080/");
    QCOMPARE(names.size(), CookieJar::DefaultPerDomain);
    // The size alone would not notice one name sent twice while another is missing; in a set,
    // duplicates collapse and the count falls short.
    const std::set<QByteArray> unique(names.cbegin(), names.cend());
    QCOMPARE(unique.size(), size_t(CookieJar::DefaultPerDomain));
    // mid(3) skips "r0c", so "r0c950" gives 950, the lowest number that may remain: 1000 - 50.
    for (const QByteArray &name : names)
        QVERIFY2(name.mid(3).toInt() >= 1000 - CookieJar::DefaultPerDomain, name.constData());
}

void TestCookieJar::smallerLimitsApplyAtOnce()
{
    CookieJar jar;
    for (int host = 0; host < 3; ++host) {
        const CookieJar::Origin origin = at("http://h" + QByteArray::number(host) + ".test/");
        for (int i = 0; i < 10; ++i)
            QVERIFY(jar.setCookie("c" + QByteArray::number(i) + "=v", origin, Now));
    }
    // The cut comes with this call, without waiting for the next cookie. The domain bound has to
    // act first: it leaves c6 to c9 on each host, 12 in all, and the bound of 6 then drops four of
    // h0 and c6 and c7 of h1. The other way round, only h2's last six would pass the first cut and
    // 4 would remain.
    jar.setLimits(4, 6);
    QCOMPARE(jar.size(), 6);
    QVERIFY(namesSent(jar, "http://h0.test/").isEmpty());
    QCOMPARE(namesSent(jar, "http://h1.test/"), QByteArrayList({"c8", "c9"}));
    QCOMPARE(namesSent(jar, "http://h2.test/"), QByteArrayList({"c6", "c7", "c8", "c9"}));
}

void TestCookieJar::expiredCookiesDroppedBeforeTheBounds_data()
{
    QTest::addColumn<int>("perDomain");
    QTest::addColumn<int>("inAll");
    QTest::addColumn<QByteArray>("lastHost"); // where the cookie past the bound comes from
    QTest::addColumn<QByteArrayList>("sentToA");
    QTest::addColumn<QByteArrayList>("sentToB");
    // a.test: "old", then "brief" (expires), then "c"; b.test: "d". The
    // last cookie is one too many; the expired one goes, never "old".
    QTest::newRow("bound of a domain")
        << 3 << 100 << QByteArray("http://a.test/") << QByteArrayList({"old", "c", "last"})
        << QByteArrayList({"d"});
    // Here the new cookie comes from b.test while the expired one belongs to a.test, so room has
    // to be found across domains and not just in the one being set.
    QTest::newRow("bound in all") << 10 << 4 << QByteArray("http://b.test/")
                                  << QByteArrayList({"old", "c"})
                                  << QByteArrayList({"d", "last"});
}

void TestCookieJar::expiredCookiesDroppedBeforeTheBounds()
{
    QFETCH(int, perDomain);
    QFETCH(int, inAll);
    QFETCH(QByteArray, lastHost);
    QFETCH(QByteArrayList, sentToA);
    QFETCH(QByteArrayList, sentToB);
    CookieJar jar(perDomain, inAll);
    const CookieJar::Origin a = at("http://a.test/");
    QVERIFY(jar.setCookie("old=1", a, Now));
    QVERIFY(jar.setCookie("brief=1; Max-Age=10", a, Now));
    QVERIFY(jar.setCookie("c=1", a, Now));
    QVERIFY(jar.setCookie("d=1", at("http://b.test/"), Now));
    // At this time nothing has expired and neither bound is passed, so all four are in the jar.
    QCOMPARE(jar.size(), 4);
    // 60 seconds on, brief with its 10 is out of date but still held, as no header has been asked
    // for since. Storing has to clear it before counting; otherwise old, the oldest, would be
    // dropped in its place.
    QVERIFY(jar.setCookie("last=1", at(lastHost), Now + 60));
    QCOMPARE(jar.size(), 4);
    QCOMPARE(namesSent(jar, "http://a.test/", Now + 60), sentToA);
    QCOMPARE(namesSent(jar, "http://b.test/", Now + 60), sentToB);
    // The list runs over all hosts from the oldest on, so both rows expect the same one, whichever
    // host set the last cookie.
    std::vector<QByteArray> kept;
    for (const CookieJar::Cookie &c : jar.cookies())
        kept.push_back(c.name().toByteArray());
    QCOMPARE(kept, std::vector<QByteArray>({"old", "c", "d", "last"}));
    // Taken as one reply, the same.
    CookieJar whole(perDomain, inAll);
    // Each setCookies call is one reply with a single arrival time. The replies match the single
    // lines above, so the results have to agree.
    whole.setCookies({"old=1", "brief=1; Max-Age=10", "c=1"}, a, Now);
    whole.setCookies({"d=1"}, at("http://b.test/"), Now);
    whole.setCookies({"last=1"}, at(lastHost), Now + 60);
    QCOMPARE(namesSent(whole, "http://a.test/", Now + 60), sentToA);
    QCOMPARE(namesSent(whole, "http://b.test/", Now + 60), sentToB);
}

void TestCookieJar::replyTakenWholeMatchesLineByLine_data()
{
    QTest::addColumn<int>("perDomain");
    QTest::addColumn<int>("inAll");
    QTest::addColumn<int>("names"); // how many names the lines draw from
    // With few names, lines mostly replace each other; with many, most lines are new and the
    // bounds drop cookies all the time. The last row draws from 200 names so that the default
    // bound of 50 for a domain can be passed too.
    QTest::newRow("tight bounds, few names") << 3 << 7 << 6;
    QTest::newRow("tight bounds, many names") << 4 << 9 << 60;
    QTest::newRow("default bounds") << CookieJar::DefaultPerDomain << CookieJar::DefaultLimit
                                    << 200;
}

void TestCookieJar::replyTakenWholeMatchesLineByLine()
{
    QFETCH(int, perDomain);
    QFETCH(int, inAll);
    QFETCH(int, names);
    // Replies of random lines (new values, the same names again, parent
    // domains, other paths, cookies that expire, lines refused) from three
    // hosts: a jar taking each reply whole ends as one taking its lines one
    // by one.
    QRandomGenerator random(20261221);
    // Domain=a.test from either of the first two hosts reaches the same cookies, and from b.test
    // it is refused. None of the three is https or loopback, so "; Secure" is refused from all of
    // them.
    const QByteArrayList hosts = {"http://www.a.test/", "http://a.test/x/y", "http://b.test/"};
    CookieJar whole(perDomain, inAll);
    CookieJar single(perDomain, inAll);
    qint64 now = Now;
    for (int reply = 0; reply < 300; ++reply) {
        const CookieJar::Origin from = at(hosts[int(random.bounded(int(hosts.size())))]);
        QByteArrayList lines;
        // bounded() leaves out its upper end: with 3 for a domain a reply has 0 to 10 lines, so
        // empty replies occur as well as ones that overfill their domain several times.
        const int count = int(random.bounded(3 * perDomain + 2));
        for (int i = 0; i < count; ++i) {
            // Reply number and line number make each value unique, so the comparison shows which
            // of several lines for one name survived.
            QByteArray line = "n" + QByteArray::number(random.bounded(names)) + "="
                + QByteArray::number(reply) + "_" + QByteArray::number(i);
            switch (random.bounded(8)) {
            case 0:
                line += "; Secure";
                break;
            case 1:
                line += "; Domain=a.test";
                break;
            case 2:
                line += "; Path=/x";
                break;
            case 3:
                // The clock moves 0 to 2 seconds with each reply, so these cookies run out a few
                // replies later, between others that stay.
                line += "; Max-Age=5";
                break;
            case 4:
                // Has no '=', so the jar refuses it.
                line = "refused";
                break;
            default:
                // Set explicitly, since the default path would be /x for the host whose address is
                // /x/y.
                line += "; Path=/";
                break;
            }
            lines.append(line);
        }
        // The views point into the byte arrays in `lines`, which therefore has to stay alive and
        // unchanged during the call.
        whole.setCookies(std::vector<QByteArrayView>(lines.cbegin(), lines.cend()), from, now);
        for (const QByteArray &line : std::as_const(lines))
            single.setCookie(line, from, now);
        // Moves on only after both jars have taken the reply at the same time. The checks below
        // then look at the later time, when some cookies may have just expired.
        now += random.bounded(3);

        const auto listed = [](CookieJar &jar) {
            QByteArrayList kept;
            for (const CookieJar::Cookie &c : jar.cookies())
                kept.append(c.domain + ' ' + c.path + ' ' + c.pair);
            return kept;
        };
        // Compares the order as well as the contents. If the jars disagreed on which cookie is
        // oldest, a later reply would make them drop different ones.
        QCOMPARE(listed(whole), listed(single));
        // The same cookies sent; their order may differ only among those
        // of one path set again within a reply.
        const auto sent = [&now](CookieJar &jar, const QByteArray &host) {
            QByteArrayList pairs;
            for (const QByteArray &pair : jar.cookieHeader(at(host), now).split(';'))
                pairs.append(pair.trimmed());
            // Sorting takes the order out of the comparison but keeps duplicates, so a pair sent
            // twice would still show.
            std::sort(pairs.begin(), pairs.end());
            return pairs;
        };
        for (const QByteArray &host : hosts)
            QCOMPARE(sent(whole, host), sent(single, host));
    }
    // Two jars that stored nothing would agree in every round; this makes sure that there was
    // something to compare.
    QVERIFY(whole.size() > 0);
}

void TestCookieJar::lineUndoneLaterInItsReplyDropsNothing()
{
    CookieJar jar(3, 100);
    const CookieJar::Origin site = at("http://example.com/");
    for (const char *line : {"a=1", "b=1", "c=1"})
        QVERIFY(jar.setCookie(line, site, Now));
    // A cookie set and removed again in one reply, and one set twice: the
    // first has no effect, the second counts once.
    jar.setCookies({"d=1", "e=1", "d=; Max-Age=0", "e=2"}, site, Now);
    // Only e is new in the end, so only a makes room. Taken line by line, d=1 would have pushed
    // out a and e=1 then b, leaving c and e once d was removed.
    QCOMPARE(jar.cookieHeader(site, Now), QByteArray("b=1; c=1; e=2"));
    // Removals of a reply still remove what was there before it.
    jar.setCookies({"b=; Max-Age=0", "f=1", "c=2; Max-Age=0"}, site, Now);
    // b and c go, although the line for c carries a new value, and f comes in. With the removals
    // counted there is room for f, so e stays.
    QCOMPARE(jar.cookieHeader(site, Now), QByteArray("e=2; f=1"));
    QCOMPARE(jar.size(), 2);
}

// Starts the tests with a core application only, as nothing here needs a window system.
QTEST_GUILESS_MAIN(TestCookieJar)
#include "tst_cookiejar.moc"
