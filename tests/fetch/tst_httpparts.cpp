// What the client reads out of an address (the host and port, for the
// per-host limits, the cookies and the unreachable notice) and out of an
// HTTP date (for cookies' Expires and Retry-After).
#include "AddressParts.h"
#include "HttpDates.h"

#include <QTest>

class TestHttpParts : public QObject
{
    Q_OBJECT

private slots:
    void addressParts_data();
    void addressParts();
    void httpDates_data();
    void httpDates();
    void retryAfter_data();
    void retryAfter();
};

void TestHttpParts::addressParts_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("scheme");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("portValid");
    QTest::addColumn<QByteArray>("hostAndPort");
    QTest::addColumn<QByteArray>("path"); // what follows the authority

    QTest::newRow("host and port") << QByteArray("http://127.0.0.1:8072/search?q=a")
                                   << QByteArray("http") << QByteArray("127.0.0.1") << 8072 << true
                                   << QByteArray("127.0.0.1:8072") << QByteArray("/search?q=a");
    QTest::newRow("no port") << QByteArray("https://example.com/a/b") << QByteArray("https")
                             << QByteArray("example.com") << -1 << true << QByteArray("example.com")
                             << QByteArray("/a/b");
    QTest::newRow("upper case") << QByteArray("HTTP://Search.EXAMPLE:80/Q") << QByteArray("http")
                                << QByteArray("search.example") << 80 << true
                                << QByteArray("search.example:80") << QByteArray("/Q");
    QTest::newRow("user and password")
        << QByteArray("http://me:secret@host.example:8080/x") << QByteArray("http")
        << QByteArray("host.example") << 8080 << true << QByteArray("host.example:8080")
        << QByteArray("/x");
    QTest::newRow("an @ in the user")
        << QByteArray("http://a@b@host/") << QByteArray("http") << QByteArray("host") << -1 << true
        << QByteArray("host") << QByteArray("/");
    QTest::newRow("IPv6 literal") << QByteArray("http://[::1]/x") << QByteArray("http")
                                  << QByteArray("::1") << -1 << true << QByteArray("[::1]")
                                  << QByteArray("/x");
    QTest::newRow("IPv6 literal with port")
        << QByteArray("http://[FE80::A:1]:9000?q") << QByteArray("http") << QByteArray("fe80::a:1")
        << 9000 << true << QByteArray("[fe80::a:1]:9000") << QByteArray("?q");
    QTest::newRow("no path") << QByteArray("http://host.example") << QByteArray("http")
                             << QByteArray("host.example") << -1 << true
                             << QByteArray("host.example") << QByteArray();
    QTest::newRow("a query at once")
        << QByteArray("http://h:81?a=1/2") << QByteArray("http") << QByteArray("h") << 81 << true
        << QByteArray("h:81") << QByteArray("?a=1/2");
    QTest::newRow("a fragment at once")
        << QByteArray("http://h#top") << QByteArray("http") << QByteArray("h") << -1 << true
        << QByteArray("h") << QByteArray("#top");
    QTest::newRow("an empty port")
        << QByteArray("http://h:/") << QByteArray("http") << QByteArray("h") << -1 << true
        << QByteArray("h") << QByteArray("/");
    QTest::newRow("a port of letters")
        << QByteArray("http://h:8o/") << QByteArray("http") << QByteArray("h") << -1 << false
        << QByteArray("h") << QByteArray("/");
    QTest::newRow("a port too big")
        << QByteArray("http://h:65536/") << QByteArray("http") << QByteArray("h") << -1 << false
        << QByteArray("h") << QByteArray("/");
    QTest::newRow("the largest port")
        << QByteArray("http://h:65535/") << QByteArray("http") << QByteArray("h") << 65535 << true
        << QByteArray("h:65535") << QByteArray("/");
    QTest::newRow("text after the brackets")
        << QByteArray("http://[::1]x/") << QByteArray("http") << QByteArray("::1") << -1 << false
        << QByteArray("[::1]") << QByteArray("/");
    QTest::newRow("no scheme") << QByteArray("127.0.0.1:8072/x") << QByteArray() << QByteArray()
                               << -1 << true << QByteArray() << QByteArray("127.0.0.1:8072/x");
    QTest::newRow("relative") << QByteArray("/relative") << QByteArray() << QByteArray() << -1
                              << true << QByteArray() << QByteArray("/relative");
}

void TestHttpParts::addressParts()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, path);
    const AddressParts parts = ::addressParts(address);
    QTEST(parts.scheme, "scheme");
    QTEST(parts.host, "host");
    QTEST(parts.port, "port");
    QTEST(parts.portValid, "portValid");
    QTEST(parts.hostAndPort(), "hostAndPort");
    QCOMPARE(address.mid(parts.pathAt), path);
}

void TestHttpParts::httpDates_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("seconds");
    // 784111777 is Sun, 06 Nov 1994 08:49:37 UTC.
    QTest::newRow("IMF fixdate") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT")
                                 << qint64(784111777);
    QTest::newRow("RFC 850") << QByteArray("Sunday, 06-Nov-94 08:49:37 GMT") << qint64(784111777);
    QTest::newRow("asctime") << QByteArray("Sun Nov  6 08:49:37 1994") << qint64(784111777);
    QTest::newRow("blanks around")
        << QByteArray("  Sun, 06 Nov 1994 08:49:37 GMT ") << qint64(784111777);
    QTest::newRow("a zone offset")
        << QByteArray("Sun, 06 Nov 1994 09:49:37 +0100") << qint64(784111777);
    QTest::newRow("after 2038") << QByteArray("Wed, 01 Jan 2040 00:00:00 GMT")
                                << qint64(2208988800);
    QTest::newRow("empty") << QByteArray() << qint64(-1);
    QTest::newRow("not a date") << QByteArray("soon") << qint64(-1);
}

void TestHttpParts::httpDates()
{
    QFETCH(QByteArray, text);
    QTEST(httpDateSeconds(text), "seconds");
}

void TestHttpParts::retryAfter_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("nowMs");
    QTest::addColumn<qint64>("delayMs");
    const qint64 now = 784111777ll * 1000; // Sun, 06 Nov 1994 08:49:37 GMT
    QTest::newRow("seconds") << QByteArray("120") << now << qint64(120000);
    QTest::newRow("no wait") << QByteArray("0") << now << qint64(0);
    QTest::newRow("blanks around seconds") << QByteArray(" 5 ") << now << qint64(5000);
    QTest::newRow("at most a day") << QByteArray("999999") << now << qint64(86400000);
    QTest::newRow("negative") << QByteArray("-5") << now << qint64(-1);
    QTest::newRow("IMF fixdate ahead")
        << QByteArray("Sun, 06 Nov 1994 08:50:07 GMT") << now << qint64(30000);
    QTest::newRow("RFC 850 ahead")
        << QByteArray("Sunday, 06-Nov-94 08:50:07 GMT") << now + 500 << qint64(29500);
    QTest::newRow("asctime ahead")
        << QByteArray("Sun Nov  6 08:51:37 1994") << now << qint64(120000);
    QTest::newRow("a date gone by")
        << QByteArray("Sun, 06 Nov 1994 08:00:00 GMT") << now << qint64(0);
    QTest::newRow("a date far ahead")
        << QByteArray("Sun, 13 Nov 1994 08:49:37 GMT") << now << qint64(86400000);
    QTest::newRow("neither") << QByteArray("later, please") << now << qint64(-1);
    QTest::newRow("empty") << QByteArray() << now << qint64(-1);
}

void TestHttpParts::retryAfter()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, nowMs);
    QTEST(retryAfterDelayMs(value, nowMs), "delayMs");
}

QTEST_GUILESS_MAIN(TestHttpParts)
#include "tst_httpparts.moc"
