#include "FullBacklog.h"
#include "GzipWriter.h"
#include "PageFetcher.h"
#include "ProcessMemory.h"
#include "RawServer.h"
#include "TestHttpServer.h"
#include "UUtils.h"
#include "WorkFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

QCoro::Task<> fetchInto(
    PageFetcher *client, QByteArray address, QIODevice *sink, std::optional<FetchResult> *out)
{
    *out = co_await client->get(std::move(address), sink);
}

// Runs one download to its end with the event loop turning.
FetchResult fetch(PageFetcher &client, const QByteArray &address, QIODevice *sink)
{
    std::optional<FetchResult> result;
    fetchInto(&client, address, sink, &result);
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 30000))
        qFatal("download did not end");
    return *result;
}

QByteArray bigPage(qsizetype size)
{
    QByteArray page;
    page.reserve(size);
    for (int line = 0; page.size() < size; ++line)
        page += "<tr><td>line " + QByteArray::number(line) + "</td></tr>\n";
    page.truncate(size);
    return page;
}

// What the client told about one download.
struct Progress
{
    explicit Progress(PageFetcher *client)
        : begins(client, &PageFetcher::workBegin)
        , works(client, &PageFetcher::work)
        , ends(client, &PageFetcher::workEnd)
    { }
    QSignalSpy begins;
    QSignalSpy works;
    QSignalSpy ends;
    qint64 lastCount() const { return works.isEmpty() ? -1 : works.last().first().toLongLong(); }
};

QByteArray rawReply(const QByteArray &body, const QByteArray &extraHeaders = {})
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n"
        + extraHeaders + "\r\n" + body;
}

// The header lines of a request head, the request line left out.
QByteArrayList headerLines(const QByteArray &head)
{
    QByteArrayList lines = head.split('\n');
    QByteArrayList headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        if (!line.isEmpty())
            headers.append(line);
    }
    return headers;
}

// The descriptors this process has open.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// A sink that takes `room` bytes and then refuses to write.
class FullDevice : public QIODevice
{
public:
    explicit FullDevice(qint64 room)
        : m_room(room)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    QByteArray data;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *bytes, qint64 size) override
    {
        const qint64 taken = std::min(size, m_room - data.size());
        if (taken <= 0) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        data.append(bytes, taken);
        return taken;
    }

private:
    qint64 m_room;
};

} // namespace

class TestPageFetcher : public QObject
{
    Q_OBJECT

private slots:
    void sendsExactlyThreeHeadersAndHost();
    void addressGoesOutAsBuilt_data();
    void addressGoesOutAsBuilt();
    void bodies_data();
    void bodies();
    void compressedReplyLandsAsSent_data();
    void compressedReplyLandsAsSent();
    void failureStatusesKeepTheBody_data();
    void failureStatusesKeepTheBody();
    void followsRedirectChains();
    void redirectLimit_data();
    void redirectLimit();
    void redirectLoopFails();
    void redirectsOnlyToHttpAndHttps_data();
    void redirectsOnlyToHttpAndHttps();
    void cookiesAcrossFetchesAndRedirects();
    void cookiesOfARedirectGoByTheNextHopsAddress();
    void cookiesBoundedOldestDropped_data();
    void cookiesBoundedOldestDropped();
    void cookiesBoundedInAll();
    void connectionRefusedTellsNoProgress();
    void resetMidBodyFailsWithTheReceivedPart_data();
    void resetMidBodyFailsWithTheReceivedPart();
    void brokenHeads_data();
    void brokenHeads();
    void trickleArrivesWhole_data();
    void trickleArrivesWhole();
    void streamsTheBodyToTheSinkAsItArrives();
    void abortFromAProgressSlot_data();
    void abortFromAProgressSlot();
    void abortWhileTheServerIsSilent();
    void abortDuringConnect();
    void abortRightAfterTheStart();
    void destroyingTheClientEndsTheDownload();
    void secondDownloadWhileBusyFails();
    void everyDownloadHasItsOwnConnection();
    void downloadConnectsBeforeTheEventLoopTurns();
    void consecutiveFetchesLeaveNoDescriptorOpen();
    void proxiesInTheEnvironmentAreIgnored();
    void bodyLimit_data();
    void bodyLimit();
    void failingSinkFailsTheDownload();
    void imageIntoABufferWithACap();
    void hugeBodyStreamsWithFlatMemory();
    void pageText_data();
    void pageText();
    void pageTextMatchesSplitLines();
    void workFileGoesToTheProgramFolderOrTheCache();
    void workFileBelongsToOneProgramAtATime();
    void workFileLeftLockedByAnEndedProgramIsTakenOver();
};

void TestPageFetcher::sendsExactlyThreeHeadersAndHost()
{
    RawServer raw([](const QByteArray &) { return RawServer::fixed(rawReply("x")); });
    QVERIFY(raw.isListening());
    PageFetcher client;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result = fetch(client, "http://" + raw.host() + "/p?a=1", &sink);
    QVERIFY2(result.completed(), qPrintable(result.errorText));
    QCOMPARE(sink.data(), QByteArray("x"));

    QCOMPARE(raw.requestHeads().size(), 1);
    const QByteArray head = raw.requestHeads().first();
    QVERIFY2(head.startsWith("GET /p?a=1 HTTP/1.1\r\n"), head.constData());
    QVERIFY(head.endsWith("\r\n\r\n"));
    QByteArrayList headers = headerLines(head);
    std::sort(headers.begin(), headers.end());
    const QByteArrayList expected = {"Accept: text/html, */*", "Content-Type: text/html",
        "Host: " + raw.host(), "User-Agent: Mozilla/3.0 (compatible; Indy Library)"};
    QCOMPARE(headers, expected);
}

void TestPageFetcher::addressGoesOutAsBuilt_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("precise quotes") << QByteArray("/search?q=%22golf+clubs%22&hl=en");
    QTest::newRow("form-encoded c++ and ampersand") << "/search?q=" + FormEncode("c++ & co");
    QTest::newRow("non-ASCII phrase") << "/search?p=" + FormEncode("caf\xc3\xa9 cr\xc3\xa8me");
    QTest::newRow("hash and percent") << "/search?q=" + FormEncode("#1 at 5%");
    QTest::newRow("reserved characters kept") << QByteArray("/a/b;c?x=1&y=a,b:c@d$e!f'g(h)");
    QTest::newRow("dot segments kept") << QByteArray("/a/../b/./c?x=1");
}

void TestPageFetcher::addressGoesOutAsBuilt()
{
    QFETCH(QByteArray, target);
    TestHttpServer server;
    PageFetcher client;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    fetch(client, server.url(target), &sink);
    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(server.requests().first().target, target);
}

void TestPageFetcher::bodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("framing");
    QTest::addColumn<int>("pieceSize");

    using F = TestHttpResponse::Framing;
    QTest::newRow("LF lines") << QByteArray("a\nb\nc\n") << int(F::ContentLength) << 0;
    QTest::newRow("CRLF lines") << QByteArray("a\r\nb\r\n") << int(F::ContentLength) << 0;
    QTest::newRow("no final line end") << QByteArray("a\nb") << int(F::ContentLength) << 0;
    QTest::newRow("empty") << QByteArray() << int(F::ContentLength) << 0;
    QTest::newRow("NUL byte") << QByteArray("a\0b\nc", 5) << int(F::ContentLength) << 0;
    QTest::newRow("several MB") << bigPage(5 << 20) << int(F::ContentLength) << 0;
    QTest::newRow("chunked") << bigPage(200000) << int(F::Chunked) << 7000;
    QTest::newRow("chunked, empty") << QByteArray() << int(F::Chunked) << 0;
    QTest::newRow("ended by close") << bigPage(100000) << int(F::Close) << 30000;
    QTest::newRow("ended by close, empty") << QByteArray() << int(F::Close) << 0;
}

void TestPageFetcher::bodies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, framing);
    QFETCH(int, pieceSize);

    TestHttpServer server;
    TestHttpResponse response = TestHttpResponse::page(body);
    response.framing = TestHttpResponse::Framing(framing);
    response.pieceSize = pieceSize;
    server.route("/p", response);
    PageFetcher client;
    Progress progress(&client);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);

    const FetchResult result = fetch(client, server.url("/p"), &sink);
    QVERIFY2(result.completed(), qPrintable(result.errorText));
    QCOMPARE(result.status, 200);
    QCOMPARE(result.bytesReceived, body.size());
    QCOMPARE(sink.data(), body);
    QVERIFY(!client.isBusy());

    QCOMPARE(progress.begins.size(), 1);
    const qint64 announced
        = response.framing == TestHttpResponse::Framing::ContentLength ? body.size() : -1;
    QCOMPARE(progress.begins.first().first().toLongLong(), announced);
    QCOMPARE(progress.ends.size(), 1);
    if (body.isEmpty())
        QVERIFY(progress.works.isEmpty());
    else
        QCOMPARE(progress.lastCount(), body.size());
    // The counts only grow.
    for (qsizetype i = 1; i < progress.works.size(); ++i)
        QVERIFY(progress.works.at(i).first().toLongLong()
            > progress.works.at(i - 1).first().toLongLong());
}

void TestPageFetcher::compressedReplyLandsAsSent_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<int>("framing");
    using F = TestHttpResponse::Framing;
    QTest::newRow("gzip") << QByteArray("gzip") << int(F::ContentLength);
    QTest::newRow("gzip, chunked") << QByteArray("gzip") << int(F::Chunked);
    QTest::newRow("deflate named, gzip sent") << QByteArray("deflate") << int(F::Close);
}

void TestPageFetcher::compressedReplyLandsAsSent()
{
    QFETCH(QByteArray, encoding);
    QFETCH(int, framing);
    const QByteArray packed = gzipCompress(bigPage(50000));
    QVERIFY(!packed.isEmpty());
    TestHttpServer server;
    TestHttpResponse response
        = TestHttpResponse::page(packed).withHeader("Content-Encoding", encoding);
    response.framing = TestHttpResponse::Framing(framing);
    response.pieceSize = 4000;
    server.route("/p", response);
    PageFetcher client;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result = fetch(client, server.url("/p"), &sink);
    QVERIFY2(result.completed(), qPrintable(result.errorText));
    QCOMPARE(sink.data(), packed);
    QCOMPARE(result.bytesReceived, packed.size());
    QVERIFY(!server.requests().first().hasHeader("Accept-Encoding"));
}

void TestPageFetcher::failureStatusesKeepTheBody_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
    QTest::newRow("403") << 403;
    QTest::newRow("300 without a place to go") << 300;
    QTest::newRow("302 without a place to go") << 302;
    QTest::newRow("204 is a success") << 204;
}

void TestPageFetcher::failureStatusesKeepTheBody()
{
    QFETCH(int, status);
    const QByteArray body = status == 204 ? QByteArray() : QByteArray("<html>gone</html>");
    TestHttpServer server;
    server.route("/p", TestHttpResponse::page(body, status));
    PageFetcher client;
    Progress progress(&client);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result = fetch(client, server.url("/p"), &sink);
    QCOMPARE(result.status, status);
    QCOMPARE(sink.data(), body);
    QCOMPARE(progress.begins.size(), 1);
    QCOMPARE(progress.ends.size(), 1);
    if (status == 204) {
        QVERIFY(result.completed());
        return;
    }
    QCOMPARE(result.outcome, FetchResult::Outcome::Failed);
    QCOMPARE(result.errorText, QStringLiteral("HTTP status %1").arg(status));
    QCOMPARE(result.bytesReceived, body.size());
}

void TestPageFetcher::redirectLimit_data()
{
    QTest::addColumn<int>("hops");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("completes");
    QTest::newRow("one 301") << 1 << 301 << true;
    QTest::newRow("303") << 2 << 303 << true;
    QTest::newRow("307") << 3 << 307 << true;
    QTest::newRow("308") << 1 << 308 << true;
    QTest::newRow("up to the limit") << PageFetcher::RedirectLimit << 302 << true;
    QTest::newRow("one past the limit") << PageFetcher::RedirectLimit + 1 << 302 << false;
}

void TestPageFetcher::redirectLimit()
{
    QFETCH(int, hops);
    QFETCH(int, status);
    QFETCH(bool, completes);
    // "/hop?n=3" sends on to "/hop?n=2" (a relative address) until n is 0.
    TestHttpServer server;
    server.route("/hop", [status](const TestHttpRequest &request) {
        const int left = request.target.mid(request.target.indexOf("n=") + 2).toInt();
        if (left == 0)
            return TestHttpResponse::page("arrived");
        return TestHttpResponse::redirect("/hop?n=" + QByteArray::number(left - 1), status)
            .withHeader("X-Body", "skipped");
    });
    PageFetcher client;
    Progress progress(&client);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result
        = fetch(client, server.url("/hop?n=" + QByteArray::number(hops)), &sink);
    if (completes) {
        QVERIFY2(result.completed(), qPrintable(result.errorText));
        QCOMPARE(sink.data(), QByteArray("arrived"));
        QCOMPARE(server.requestCount(), hops + 1);
        QCOMPARE(progress.begins.size(), 1);
        QCOMPARE(progress.begins.first().first().toLongLong(), 7);
        // Every followed request carries the same headers.
        for (const TestHttpRequest &request : server.requests()) {
            QCOMPARE(
                request.header("User-Agent"), QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
            QCOMPARE(request.header("Content-Type"), QByteArray("text/html"));
            QCOMPARE(request.header("Accept"), QByteArray("text/html, */*"));
            QCOMPARE(request.method, QByteArray("GET"));
        }
    } else {
        QCOMPARE(result.outcome, FetchResult::Outcome::Failed);
        QCOMPARE(server.requestCount(), PageFetcher::RedirectLimit + 1);
        QVERIFY(progress.begins.isEmpty());
    }
    QCOMPARE(progress.begins.size(), progress.ends.size());
}

void TestPageFetcher::redirectLoopFails()
{
    TestHttpServer server;
    server.route("/a", TestHttpResponse::redirect("/b"));
    server.route("/b", TestHttpResponse::redirect(server.url("/a")));
    PageFetcher client;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result = fetch(client, server.url("/a"), &sink);
    QCOMPARE(result.outcome, FetchResult::Outcome::Failed);
    QVERIFY(!result.errorText.isEmpty());
    QCOMPARE(server.requestCount(), PageFetcher::RedirectLimit + 1);
    QVERIFY(sink.data().isEmpty());
}

void TestPageFetcher::redirectsOnlyToHttpAndHttps_data()
{
    QTest::addColumn<QByteArray>("location");
    const QByteArray closed = "127.0.0.1:" + QByteArray::number(closedPort());
    QTest::newRow("file") << QByteArray("file:///etc/passwd");
    QTest::newRow("ftp") << "ftp://" + closed + "/x";
    QTest::newRow("data") << QByteArray("data:text/html,root:x");
    QTest::newRow("gopher") << "gopher://" + closed + "/x";
    QTest::newRow("dict") << "dict://" + closed + "/x";
}

void TestPageFetcher::redirectsOnlyToHttpAndHttps()
{
    QFETCH(QByteArray, location);
    TestHttpServer server;
    server.route("/p", TestHttpResponse::redirect(location));
    PageFetcher client;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result = fetch(client, server.url("/p"), &sink);
    QCOMPARE(result.outcome, FetchResult::Outcome::Failed);
    QCOMPARE(server.requestCount(), 1);
    QVERIFY(!sink.data().contains("root:"));

    // Not even asked for directly.
    QBuffer direct;
    direct.open(QIODevice::WriteOnly);
    QCOMPARE(fetch(client, location, &direct).outcome, FetchResult::Outcome::Failed);
    QVERIFY(!direct.data().contains("root:"));
}

void TestPageFetcher::cookiesAcrossFetchesAndRedirects()
{
    TestHttpServer server;
    server.route("/login",
        TestHttpResponse::redirect("/home").withHeader("Set-Cookie", "sid=abc123; Path=/"));
    server.route("/home", TestHttpResponse::page("home"));
    server.route("/later", TestHttpResponse::page("x").withHeader("Set-Cookie", "lang=en; Path=/"));
    server.route("/other", [](const TestHttpRequest &request) {
        return TestHttpResponse::page(request.header("Cookie"));
    });
    PageFetcher client;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QVERIFY(fetch(client, server.url("/login"), &sink).completed());
    QVERIFY(!server.requests().first().hasHeader("Cookie"));
    // Carried on the followed redirect already.
    QCOMPARE(server.requests().at(1).header("Cookie"), QByteArray("sid=abc123"));

    QBuffer second;
    second.open(QIODevice::WriteOnly);
    QVERIFY(fetch(client, server.url("/other"), &second).completed());
    QCOMPARE(second.data(), QByteArray("sid=abc123"));

    QBuffer third;
    third.open(QIODevice::WriteOnly);
    QVERIFY(fetch(client, server.url("/later"), &third).completed());
    QBuffer fourth;
    fourth.open(QIODevice::WriteOnly);
    QVERIFY(fetch(client, server.url("/other"), &fourth).completed());
    QVERIFY2(fourth.data().contains("sid=abc123") && fourth.data().contains("lang=en"),
        fourth.data().constData());

    // The cookies belong to that client alone.
    PageFetcher fresh;
    QBuffer fifth;
    fifth.open(QIODevice::WriteOnly);
    QVERIFY(fetch(fresh, server.url("/other"), &fifth).completed());
    QCOMPARE(fifth.data(), QByteArray());
}

void TestPageFetcher::cookiesOfARedirectGoByTheNextHopsAddress()
{
    // 127.0.0.1 and localhost are two hosts of one server: a cookie set by
    // one hop goes to the hops of its own host, never to the other's.
    TestHttpServer server;
    const QByteArray port = QByteArray::number(server.port());
    server.route("/login",
        TestHttpResponse::redirect("http://localhost:" + port + "/home")
            .withHeader("Set-Cookie", "sid=1; Path=/"));
    server.route("/home",
        TestHttpResponse::redirect("http://127.0.0.1:" + port + "/end")
            .withHeader("Set-Cookie", "loc=2; Path=/"));
    server.route("/end", [](const TestHttpRequest &request) {
        return TestHttpResponse::page(request.header("Cookie"));
    });
    server.route("/scoped", TestHttpResponse::redirect("/in/page").withHeader(
                                "Set-Cookie", "deep=3; Path=/in"));
    server.route("/in/page", [](const TestHttpRequest &request) {
        return TestHttpResponse::page(request.header("Cookie"));
    });
    PageFetcher client;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QVERIFY(fetch(client, "http://127.0.0.1:" + port + "/login", &sink).completed());
    QCOMPARE(server.requestCount(), 3);
    QVERIFY(!server.requests().at(1).hasHeader("Cookie"));
    QCOMPARE(sink.data(), QByteArray("sid=1"));

    QBuffer other;
    other.open(QIODevice::WriteOnly);
    QVERIFY(fetch(client, "http://localhost:" + port + "/end", &other).completed());
    QCOMPARE(other.data(), QByteArray("loc=2"));

    // A cookie of a path set by the redirect reply reaches the hop under it,
    // before the others.
    QBuffer scoped;
    scoped.open(QIODevice::WriteOnly);
    QVERIFY(fetch(client, "http://127.0.0.1:" + port + "/scoped", &scoped).completed());
    QCOMPARE(scoped.data(), QByteArray("deep=3; sid=1"));
}

void TestPageFetcher::cookiesBoundedOldestDropped_data()
{
    QTest::addColumn<int>("perReply"); // Set-Cookie lines in each reply
    QTest::addColumn<int>("replies");
    QTest::newRow("1000 a reply") << 1000 << 8;
    QTest::newRow("7 a reply") << 7 << 20;
}

void TestPageFetcher::cookiesBoundedOldestDropped()
{
    QFETCH(int, perReply);
    QFETCH(int, replies);
    // Every reply sets cookies of new names, numbered on from reply to
    // reply, and shows the Cookie header it was sent.
    TestHttpServer server;
    int reply = 0;
    server.route("/", [&reply, perReply](const TestHttpRequest &request) {
        TestHttpResponse response = TestHttpResponse::page(request.header("Cookie"));
        for (int i = 0; i < perReply; ++i) {
            response.withHeader("Set-Cookie",
                "r" + QByteArray::number(reply) + "c" + QByteArray::number(i) + "=v; Path=/");
        }
        ++reply;
        return response;
    });
    PageFetcher client;
    QByteArrayList previous;
    for (int i = 0; i <= replies; ++i) {
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        QVERIFY(fetch(client, server.url("/"), &sink).completed());
        QByteArrayList names;
        for (const QByteArray &pair : sink.data().split(';')) {
            if (!pair.trimmed().isEmpty())
                names.append(pair.trimmed().split('=').first());
        }
        QVERIFY2(names.size() <= PageFetcher::CookiesPerHost, sink.data().left(200).constData());
        if (i == 0)
            QVERIFY(names.isEmpty());
        else
            QVERIFY(!names.isEmpty());
        // Those sent are the newest: every one of the last reply still there
        // while they fit, and none dropped before a newer one.
        const QByteArray last = "r" + QByteArray::number(i - 1) + "c";
        if (i > 0 && perReply <= PageFetcher::CookiesPerHost) {
            QCOMPARE(std::count_if(names.cbegin(), names.cend(),
                         [&last](const QByteArray &name) { return name.startsWith(last); }),
                perReply);
        }
        for (const QByteArray &name : std::as_const(previous)) {
            // A name gone from what is sent never comes back.
            if (!names.contains(name))
                QVERIFY(!sink.data().contains(name + '='));
        }
        if (i == replies && perReply * replies >= PageFetcher::CookiesPerHost)
            QCOMPARE(names.size(), PageFetcher::CookiesPerHost);
        previous = names;
    }
    if (perReply <= PageFetcher::CookiesPerHost) {
        // Exactly the newest CookiesPerHost of all that were set.
        QByteArrayList newest;
        for (int r = replies - 1; r >= 0 && newest.size() < PageFetcher::CookiesPerHost; --r)
            for (int c = perReply - 1; c >= 0 && newest.size() < PageFetcher::CookiesPerHost; --c)
                newest.append("r" + QByteArray::number(r) + "c" + QByteArray::number(c));
        std::sort(newest.begin(), newest.end());
        std::sort(previous.begin(), previous.end());
        QCOMPARE(previous, newest);
    }
}

void TestPageFetcher::cookiesBoundedInAll()
{
    // Two hosts of one server (127.0.0.1 and localhost), under bounds of 30
    // a host and 45 in all: the older host's cookies go first.
    TestHttpServer server;
    server.route("/", [](const TestHttpRequest &request) {
        TestHttpResponse response = TestHttpResponse::page(request.header("Cookie"));
        const QByteArray name = request.header("Host").split(':').first().replace('.', '_');
        for (int i = 0; i < 40; ++i)
            response.withHeader("Set-Cookie", name + "_" + QByteArray::number(i) + "=v; Path=/");
        return response;
    });
    PageFetcher client;
    client.setCookieLimits(30, 45);
    const QByteArray port = QByteArray::number(server.port());
    const QByteArray first = "http://127.0.0.1:" + port + "/";
    const QByteArray second = "http://localhost:" + port + "/";
    const auto sentBy = [&client](const QByteArray &address) {
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        if (!fetch(client, address, &sink).completed())
            return -1;
        return int(sink.data().count('='));
    };
    QCOMPARE(sentBy(first), 0);
    QCOMPARE(sentBy(first), 30); // 40 set, the newest 30 kept
    QCOMPARE(sentBy(second), 0);
    // 30 of localhost are newer: 15 of 127.0.0.1 are left.
    QCOMPARE(sentBy(second), 30);
    QCOMPARE(sentBy(first), 15);
}

void TestPageFetcher::connectionRefusedTellsNoProgress()
{
    PageFetcher client;
    Progress progress(&client);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result
        = fetch(client, "http://127.0.0.1:" + QByteArray::number(closedPort()) + "/p", &sink);
    QCOMPARE(result.outcome, FetchResult::Outcome::Failed);
    QCOMPARE(result.status, 0);
    QVERIFY(!result.errorText.isEmpty());
    QVERIFY(sink.data().isEmpty());
    QVERIFY(progress.begins.isEmpty());
    QVERIFY(progress.works.isEmpty());
    QVERIFY(progress.ends.isEmpty());
    QVERIFY(!client.isBusy());
}

void TestPageFetcher::resetMidBodyFailsWithTheReceivedPart_data()
{
    QTest::addColumn<int>("framing");
    QTest::newRow("with a length") << int(TestHttpResponse::Framing::ContentLength);
    QTest::newRow("chunked") << int(TestHttpResponse::Framing::Chunked);
}

void TestPageFetcher::resetMidBodyFailsWithTheReceivedPart()
{
    QFETCH(int, framing);
    const QByteArray body = bigPage(200000);
    TestHttpServer server;
    TestHttpResponse response = TestHttpResponse::page(body);
    response.framing = TestHttpResponse::Framing(framing);
    response.pieceSize = 10000;
    response.resetAfter = 60000;
    server.route("/p", response);
    PageFetcher client;
    Progress progress(&client);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result = fetch(client, server.url("/p"), &sink);
    QCOMPARE(result.outcome, FetchResult::Outcome::Failed);
    QCOMPARE(result.status, 200);
    QVERIFY(sink.data().size() <= 60000);
    QVERIFY(body.startsWith(sink.data()));
    QCOMPARE(result.bytesReceived, sink.data().size());
    QCOMPARE(progress.begins.size(), 1);
    QCOMPARE(progress.ends.size(), 1);
}

void TestPageFetcher::brokenHeads_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("completes");
    QTest::addColumn<QByteArray>("body"); // what the sink holds when it completes

    const QByteArray page = "<html>42</html>\n";
    const QByteArray length = "Content-Length: " + QByteArray::number(page.size()) + "\r\n";
    QTest::newRow("not HTTP at all")
        << QByteArray("\x00\x01\x02garbage\xff\xfe\r\n\r\n", 16) << false << QByteArray();
    QTest::newRow("closed without a byte") << QByteArray() << false << QByteArray();
    QTest::newRow("status line only") << QByteArray("HTTP/1.1 200 OK\r\n") << false << QByteArray();
    QTest::newRow("headers never ended")
        << QByteArray("HTTP/1.1 200 OK\r\nX-A: 1\r\n") << false << QByteArray();
    QTest::newRow("status that is no number")
        << "HTTP/1.1 abc OK\r\n" + length + "\r\n" + page << false << QByteArray();
    QTest::newRow("length larger than the body")
        << "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + page << false << QByteArray();
    QTest::newRow("broken chunk size")
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + page << false
        << QByteArray();
    QTest::newRow("chunks cut short")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123") << false
        << QByteArray();
    QTest::newRow("negative length")
        << "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n" + page << false << QByteArray();
    QTest::newRow("NUL bytes in a header")
        << "HTTP/1.1 200 OK\r\nX-A: a" + QByteArray("\0\0", 2) + "b\r\n" + length + "\r\n" + page
        << false << QByteArray();
    QTest::newRow("two different lengths") << "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n" + length
            + "\r\n" + page << false << QByteArray();
    QTest::newRow("the same length twice")
        << "HTTP/1.1 200 OK\r\n" + length + length + "\r\n" + page << true << page;
    QTest::newRow("length smaller than the body")
        << "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + page << true << page.first(10);
    QTest::newRow("bare LF line ends")
        << "HTTP/1.1 200 OK\n" + length.chopped(2) + "\n\n" + page << true << page;
    QTest::newRow("HTTP/1.0, ends at close") << "HTTP/1.0 200 OK\r\n\r\n" + page << true << page;
}

void TestPageFetcher::brokenHeads()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, completes);
    QFETCH(QByteArray, body);
    RawServer raw([&](const QByteArray &) { return RawServer::fixed(reply); });
    QVERIFY(raw.isListening());
    PageFetcher client;
    Progress progress(&client);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result = fetch(client, "http://" + raw.host() + "/p", &sink);
    QCOMPARE(raw.requestCount(), 1); // never sent again
    QCOMPARE(progress.begins.size(), progress.ends.size());
    if (completes) {
        QVERIFY2(result.completed(), qPrintable(result.errorText));
        QCOMPARE(sink.data(), body);
    } else {
        QCOMPARE(result.outcome, FetchResult::Outcome::Failed);
        QVERIFY(!result.errorText.isEmpty());
    }
}

void TestPageFetcher::trickleArrivesWhole_data()
{
    QTest::addColumn<int>("framing");
    QTest::newRow("with a length") << int(TestHttpResponse::Framing::ContentLength);
    QTest::newRow("ends at close") << int(TestHttpResponse::Framing::Close);
    QTest::newRow("1-byte chunks") << int(TestHttpResponse::Framing::Chunked);
}

void TestPageFetcher::trickleArrivesWhole()
{
    QFETCH(int, framing);
    const QByteArray body = bigPage(300);
    TestHttpServer server;
    TestHttpResponse response = TestHttpResponse::page(body);
    response.framing = TestHttpResponse::Framing(framing);
    response.pieceSize = 1;
    response.pauseMs = 1;
    server.route("/p", response);
    PageFetcher client;
    Progress progress(&client);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result = fetch(client, server.url("/p"), &sink);
    QVERIFY2(result.completed(), qPrintable(result.errorText));
    QCOMPARE(sink.data(), body);
    QVERIFY2(progress.works.size() > 10, "the trickle came in one piece");
    QCOMPARE(progress.lastCount(), body.size());
}

void TestPageFetcher::streamsTheBodyToTheSinkAsItArrives()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("test.html"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray body = bigPage(4000);
    TestHttpServer server;
    TestHttpResponse response = TestHttpResponse::page(body);
    response.pieceSize = 1000;
    response.pauseMs = 30;
    server.route("/p", response);
    PageFetcher client;

    // At every progress step the file on disk already holds what came.
    QList<qint64> onDisk;
    QList<qint64> counts;
    connect(&client, &PageFetcher::work, this, [&](qint64 count) {
        counts.append(count);
        onDisk.append(QFileInfo(file.fileName()).size());
    });
    const FetchResult result = fetch(client, server.url("/p"), &file);
    QVERIFY(result.completed());
    QVERIFY2(counts.size() >= 3, "the trickle came in one piece");
    QCOMPARE(onDisk, counts);
    QVERIFY(counts.first() < body.size());
}

void TestPageFetcher::abortFromAProgressSlot_data()
{
    QTest::addColumn<bool>("atBegin");
    QTest::addColumn<bool>("destroy");
    QTest::newRow("abort when the headers are in") << true << false;
    QTest::newRow("abort at the third piece") << false << false;
    QTest::newRow("destroy the client at the third piece") << false << true;
}

void TestPageFetcher::abortFromAProgressSlot()
{
    QFETCH(bool, atBegin);
    QFETCH(bool, destroy);
    const QByteArray body = bigPage(100000);
    TestHttpServer server;
    TestHttpResponse response = TestHttpResponse::page(body);
    response.pieceSize = 100;
    response.pauseMs = 20;
    server.route("/p", response);
    auto client = std::make_unique<PageFetcher>();
    std::optional<FetchResult> result;
    bool resumedBeforeAbortReturned = false;
    int works = 0;
    int ends = 0;
    bool stopped = false;
    const auto stop = [&] {
        if (std::exchange(stopped, true))
            return; // once: the client then takes the next download
        if (destroy)
            client.reset();
        else
            client->abort();
        resumedBeforeAbortReturned = result.has_value();
    };
    connect(client.get(), &PageFetcher::workBegin, this, [&] {
        if (atBegin)
            stop();
    });
    connect(client.get(), &PageFetcher::work, this, [&] {
        if (++works == 3 && !atBegin)
            stop();
    });
    connect(client.get(), &PageFetcher::workEnd, this, [&] { ++ends; });
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    fetchInto(client.get(), server.url("/p"), &sink, &result);
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
    QVERIFY(resumedBeforeAbortReturned);
    QCOMPARE(result->outcome, FetchResult::Outcome::Aborted);
    QCOMPARE(works, atBegin ? 0 : 3);
    QVERIFY(result->bytesReceived < body.size() / 10);
    QCOMPARE(sink.data().size(), result->bytesReceived);
    QCOMPARE(ends, 1);
    if (client) {
        QVERIFY(!client->isBusy());
        // The client goes on working after an abort.
        QBuffer next;
        next.open(QIODevice::WriteOnly);
        server.route("/q", TestHttpResponse::page("next"));
        const FetchResult after = fetch(*client, server.url("/q"), &next);
        QVERIFY2(after.completed(), qPrintable(after.errorText));
        QCOMPARE(next.data(), QByteArray("next"));
    }
    // Nothing more arrives in the sink once stopped.
    const qint64 kept = sink.data().size();
    QTest::qWait(100);
    QCOMPARE(sink.data().size(), kept);
}

void TestPageFetcher::abortWhileTheServerIsSilent()
{
    TestHttpServer server;
    TestHttpResponse response = TestHttpResponse::page("late");
    response.hold = true;
    server.route("/p", response);
    PageFetcher client;
    Progress progress(&client);
    std::optional<FetchResult> result;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    fetchInto(&client, server.url("/p"), &sink, &result);
    QTRY_COMPARE(server.requestCount(), 1);
    // No time-out ends the wait.
    QTest::qWait(1500);
    QVERIFY(!result);
    QVERIFY(client.isBusy());
    client.abort();
    QVERIFY(result.has_value());
    QCOMPARE(result->outcome, FetchResult::Outcome::Aborted);
    QVERIFY(sink.data().isEmpty());
    QVERIFY(progress.begins.isEmpty());
    QVERIFY(progress.ends.isEmpty());
    server.release();
}

void TestPageFetcher::abortDuringConnect()
{
    FullBacklog deaf;
    if (!deaf.isFull())
        QSKIP("this system answers every connection; no connect can be kept pending");
    PageFetcher client;
    Progress progress(&client);
    std::optional<FetchResult> result;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const int before = openDescriptors();
    fetchInto(&client, deaf.url(), &sink, &result);
    QTest::qWait(500);
    QVERIFY(!result);
    QVERIFY(client.isBusy());
    client.abort();
    QVERIFY(result.has_value());
    QCOMPARE(result->outcome, FetchResult::Outcome::Aborted);
    QCOMPARE(result->status, 0);
    QVERIFY(progress.begins.isEmpty());
    QVERIFY(progress.ends.isEmpty());
    QVERIFY(!client.isBusy());
    QCOMPARE(openDescriptors(), before);
}

void TestPageFetcher::abortRightAfterTheStart()
{
    TestHttpServer server;
    server.route("/p", TestHttpResponse::page("x"));
    PageFetcher client;
    Progress progress(&client);
    std::optional<FetchResult> result;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    fetchInto(&client, server.url("/p"), &sink, &result);
    QVERIFY(client.isBusy());
    client.abort();
    QVERIFY(result.has_value());
    QCOMPARE(result->outcome, FetchResult::Outcome::Aborted);
    QTest::qWait(200);
    QCOMPARE(server.requestCount(), 0);
    QVERIFY(progress.begins.isEmpty());
    QVERIFY(progress.ends.isEmpty());
    // And the next download runs normally.
    QVERIFY(fetch(client, server.url("/p"), &sink).completed());
    QCOMPARE(sink.data(), QByteArray("x"));
}

void TestPageFetcher::destroyingTheClientEndsTheDownload()
{
    TestHttpServer server;
    TestHttpResponse response = TestHttpResponse::page("late");
    response.hold = true;
    server.route("/p", response);
    auto client = std::make_unique<PageFetcher>();
    std::optional<FetchResult> result;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    fetchInto(client.get(), server.url("/p"), &sink, &result);
    QTRY_COMPARE(server.requestCount(), 1);
    client.reset();
    QVERIFY(result.has_value());
    QCOMPARE(result->outcome, FetchResult::Outcome::Aborted);
    server.release();
    QTest::qWait(50);
}

void TestPageFetcher::secondDownloadWhileBusyFails()
{
    TestHttpServer server;
    TestHttpResponse response = TestHttpResponse::page("first");
    response.hold = true;
    server.route("/p", response);
    PageFetcher client;
    std::optional<FetchResult> first;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    fetchInto(&client, server.url("/p"), &sink, &first);
    QBuffer other;
    other.open(QIODevice::WriteOnly);
    std::optional<FetchResult> second;
    fetchInto(&client, server.url("/q"), &other, &second);
    QVERIFY(second.has_value());
    QCOMPARE(second->outcome, FetchResult::Outcome::Failed);
    QTRY_COMPARE(server.requestCount(), 1);
    server.release();
    QTRY_VERIFY(first.has_value());
    QVERIFY(first->completed());
    QCOMPARE(sink.data(), QByteArray("first"));
    QCOMPARE(server.requestCount(), 1);
    QVERIFY(other.data().isEmpty());
}

void TestPageFetcher::everyDownloadHasItsOwnConnection()
{
    TestHttpServer server; // keeps connections open unless told otherwise
    server.route("/p", TestHttpResponse::page("x"));
    PageFetcher client;
    for (int i = 0; i < 3; ++i) {
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        QVERIFY(fetch(client, server.url("/p"), &sink).completed());
    }
    QCOMPARE(server.requestCount(), 3);
    QCOMPARE(server.requests().at(0).connection, 1);
    QCOMPARE(server.requests().at(1).connection, 2);
    QCOMPARE(server.requests().at(2).connection, 3);
}

void TestPageFetcher::downloadConnectsBeforeTheEventLoopTurns()
{
    // A listening socket of the test's own, so nothing answers meanwhile.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0);
    QVERIFY(::listen(listener, 4) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&local), &length) == 0);
    const QByteArray address
        = "http://127.0.0.1:" + QByteArray::number(ntohs(local.sin_port)) + "/p";

    PageFetcher client;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    std::optional<FetchResult> result;
    fetchInto(&client, address, &sink, &result);
    // Connected before get() first waited: no turn of the event loop between.
    pollfd waiting {listener, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, 0);
    client.abort();
    ::close(listener);
    QCOMPARE(ready, 1);
    QVERIFY(result.has_value());
    QCOMPARE(result->outcome, FetchResult::Outcome::Aborted);
    // The next download on the same client still works.
    TestHttpServer server;
    server.route("/p", TestHttpResponse::page("x"));
    QVERIFY(fetch(client, server.url("/p"), &sink).completed());
}

void TestPageFetcher::consecutiveFetchesLeaveNoDescriptorOpen()
{
    TestHttpServer server;
    server.route("/p", TestHttpResponse::page("x"));
    server.route("/missing", TestHttpResponse::page("no", 404));
    PageFetcher client;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QVERIFY(fetch(client, server.url("/p"), &sink).completed()); // libcurl's own set-up
    QTest::qWait(50);
    const int before = openDescriptors();

    // One coroutine after another, each download started from the end of
    // the one before, as a run does; refused and failed ones among them.
    const QByteArray refused = "http://127.0.0.1:" + QByteArray::number(closedPort()) + "/p";
    int completed = 0;
    bool done = false;
    [](PageFetcher *c, QByteArrayList addresses, int *completed, bool *done) -> QCoro::Task<> {
        for (int i = 0; i < 300; ++i) {
            QBuffer sink;
            sink.open(QIODevice::WriteOnly);
            if ((co_await c->get(addresses[i % addresses.size()], &sink)).completed())
                ++*completed;
        }
        *done = true;
    }(&client, {server.url("/p"), server.url("/missing"), refused}, &completed, &done);
    QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
    QCOMPARE(completed, 100);
    QTest::qWait(50);
    QCOMPARE(openDescriptors(), before);
}

void TestPageFetcher::proxiesInTheEnvironmentAreIgnored()
{
    // A proxy that would see the request if it were used.
    TestHttpServer proxy;
    proxy.route("/p", TestHttpResponse::page("via proxy"));
    TestHttpServer server;
    server.route("/p", TestHttpResponse::page("direct"));

    const QByteArray proxyAddress = "http://127.0.0.1:" + QByteArray::number(proxy.port());
    const QByteArrayList variables
        = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
    for (const QByteArray &name : variables)
        qputenv(name.constData(), proxyAddress);
    qputenv("no_proxy", "");
    PageFetcher client;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result = fetch(client, server.url("/p"), &sink);
    for (const QByteArray &name : variables)
        qunsetenv(name.constData());
    qunsetenv("no_proxy");

    QVERIFY2(result.completed(), qPrintable(result.errorText));
    QCOMPARE(sink.data(), QByteArray("direct"));
    QCOMPARE(proxy.requestCount(), 0);
    QCOMPARE(proxy.connectionCount(), 0);
}

void TestPageFetcher::bodyLimit_data()
{
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("framing");
    QTest::addColumn<bool>("completes");

    using F = TestHttpResponse::Framing;
    QTest::newRow("no cap") << qint64(-1) << 300000 << int(F::ContentLength) << true;
    QTest::newRow("exactly the cap") << qint64(300000) << 300000 << int(F::ContentLength) << true;
    QTest::newRow("exactly the cap, chunked")
        << qint64(300000) << 300000 << int(F::Chunked) << true;
    QTest::newRow("announced past the cap")
        << qint64(299999) << 300000 << int(F::ContentLength) << false;
    QTest::newRow("chunked past the cap") << qint64(100000) << 300000 << int(F::Chunked) << false;
    QTest::newRow("unannounced past the cap") << qint64(100000) << 300000 << int(F::Close) << false;
}

void TestPageFetcher::bodyLimit()
{
    QFETCH(qint64, cap);
    QFETCH(int, size);
    QFETCH(int, framing);
    QFETCH(bool, completes);
    const QByteArray body = bigPage(size);
    TestHttpServer server;
    TestHttpResponse response = TestHttpResponse::page(body);
    response.framing = TestHttpResponse::Framing(framing);
    response.pieceSize = 20000;
    server.route("/p", response);
    PageFetcher client;
    QCOMPARE(client.bodyLimit(), PageFetcher::DefaultBodyLimit);
    client.setBodyLimit(cap);
    QCOMPARE(client.bodyLimit(), cap);
    Progress progress(&client);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result = fetch(client, server.url("/p"), &sink);
    QCOMPARE(progress.begins.size(), progress.ends.size());
    if (completes) {
        QVERIFY2(result.completed(), qPrintable(result.errorText));
        QCOMPARE(sink.data(), body);
        return;
    }
    QCOMPARE(result.outcome, FetchResult::Outcome::Failed);
    QCOMPARE(result.errorText, QStringLiteral("The page is larger than %1 bytes").arg(cap));
    QVERIFY(sink.data().size() <= cap);
    QVERIFY(body.startsWith(sink.data()));
    QCOMPARE(result.bytesReceived, sink.data().size());
    // An announced size past the cap is refused before any of the body.
    if (response.framing == TestHttpResponse::Framing::ContentLength) {
        QVERIFY(sink.data().isEmpty());
        QVERIFY(progress.begins.isEmpty());
    }
}

void TestPageFetcher::failingSinkFailsTheDownload()
{
    const QByteArray body = bigPage(300000);
    TestHttpServer server;
    TestHttpResponse response = TestHttpResponse::page(body);
    response.pieceSize = 10000;
    server.route("/p", response);
    PageFetcher client;
    Progress progress(&client);
    FullDevice sink(25000);
    const FetchResult result = fetch(client, server.url("/p"), &sink);
    QCOMPARE(result.outcome, FetchResult::Outcome::Failed);
    QCOMPARE(
        result.errorText, QStringLiteral("Cannot write the work file: No space left on device"));
    QCOMPARE(sink.data, body.first(25000));
    QCOMPARE(result.bytesReceived, 25000);
    QCOMPARE(progress.ends.size(), 1);

    // A sink that was never opened takes nothing either.
    QBuffer closed;
    const FetchResult unopened = fetch(client, server.url("/p"), &closed);
    QCOMPARE(unopened.outcome, FetchResult::Outcome::Failed);
    QVERIFY(unopened.errorText.startsWith("Cannot write the work file: "));
    QCOMPARE(unopened.bytesReceived, 0);

    // No sink at all: nothing is asked of the server.
    const qsizetype asked = server.requestCount();
    const FetchResult nowhere = fetch(client, server.url("/p"), nullptr);
    QCOMPARE(nowhere.outcome, FetchResult::Outcome::Failed);
    QCOMPARE(server.requestCount(), asked);
    QVERIFY(!client.isBusy());
}

void TestPageFetcher::imageIntoABufferWithACap()
{
    // How the security image is loaded: into memory, at most 8 MiB.
    constexpr qint64 ImageCap = 8 << 20;
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 5000; ++i)
        png += char((i * 131 + 7) % 256); // every byte value, NULs and CR LF included
    TestHttpServer server;
    server.route("/image.png", TestHttpResponse::page(png).withHeader("Content-Type", "image/png"));
    TestHttpResponse huge = TestHttpResponse::page(QByteArray((9 << 20), 'x'));
    huge.framing = TestHttpResponse::Framing::Close;
    server.route("/huge.png", huge);

    PageFetcher client;
    client.setBodyLimit(ImageCap);
    QBuffer image;
    image.open(QIODevice::WriteOnly);
    QVERIFY(fetch(client, server.url("/image.png"), &image).completed());
    QCOMPARE(image.data(), png);

    QBuffer tooLarge;
    tooLarge.open(QIODevice::WriteOnly);
    QCOMPARE(
        fetch(client, server.url("/huge.png"), &tooLarge).outcome, FetchResult::Outcome::Failed);
    QVERIFY(tooLarge.data().size() <= ImageCap);
}

void TestPageFetcher::hugeBodyStreamsWithFlatMemory()
{
    constexpr qint64 Size = 200ll << 20;
    const QByteArray block(1 << 20, 'x');
    const QByteArray head
        = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(Size) + "\r\n\r\n";
    RawServer raw([&](const QByteArray &) -> RawServer::Producer {
        return [&](qint64 offset, qint64 room) -> QByteArray {
            if (offset < head.size())
                return head.mid(offset);
            const qint64 at = offset - head.size();
            if (at >= Size)
                return {};
            return block.first(qsizetype(std::min<qint64>({room, Size - at, block.size()})));
        };
    });
    QVERIFY(raw.isListening());
    QTemporaryDir dir;
    QFile file(dir.filePath("test.html"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    PageFetcher client;
    client.setBodyLimit(Size);

    const qint64 baseline = ProcessMemory::residentKb();
    qint64 largest = 0;
    connect(&client, &PageFetcher::work, this, [&](qint64 count) {
        if (count % (16 << 20) < (1 << 20))
            largest = std::max(largest, ProcessMemory::residentKb());
    });
    const FetchResult result = fetch(client, "http://" + raw.host() + "/big", &file);
    file.close();
    QVERIFY2(result.completed(), qPrintable(result.errorText));
    QCOMPARE(result.bytesReceived, Size);
    QCOMPARE(QFileInfo(file.fileName()).size(), Size);
    qInfo("200 MB body: resident at start %lld kB, largest while receiving %lld kB", baseline,
        largest);
    if (ProcessMemory::sanitized() || baseline < 0)
        return; // the sanitizer's allocator keeps what is freed
    QVERIFY2(largest - baseline < 32 * 1024, qPrintable(QString::number(largest - baseline)));
}

void TestPageFetcher::followsRedirectChains()
{
    TestHttpServer server;
    server.route("/one", TestHttpResponse::redirect(server.url("/two")));
    server.route("/two", TestHttpResponse::redirect("/three?x=1", 301)); // relative
    server.route("/three", TestHttpResponse::redirect(server.url("/end"), 307));
    server.route("/end", TestHttpResponse::page("arrived"));
    PageFetcher client;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result = fetch(client, server.url("/one"), &sink);
    QVERIFY2(result.completed(), qPrintable(result.errorText));
    QCOMPARE(sink.data(), QByteArray("arrived"));
    QCOMPARE(server.requestCount(), 4);
    QCOMPARE(server.requests().at(2).target, QByteArray("/three?x=1"));
    // The followed requests carry the same headers.
    QCOMPARE(server.requests().last().header("User-Agent"),
        QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
    QCOMPARE(server.requests().last().header("Content-Type"), QByteArray("text/html"));
}

void TestPageFetcher::pageText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("three LF lines") << QByteArray("a\nb\nc\n") << QByteArray("a\r\nb\r\nc\r\n");
    QTest::newRow("no final line end") << QByteArray("a\nb") << QByteArray("a\r\nb\r\n");
    QTest::newRow("CRLF kept") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
    QTest::newRow("lone CR") << QByteArray("a\rb") << QByteArray("a\r\nb\r\n");
    QTest::newRow("empty lines") << QByteArray("\n\n") << QByteArray("\r\n\r\n");
    QTest::newRow("NUL ends the text") << QByteArray("a\nb\0c\n", 6) << QByteArray("a\r\nb\r\n");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("CR at the end") << QByteArray("a\r") << QByteArray("a\r\n");
    QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QByteArray("a\r\n\r\nb\r\n");
    QTest::newRow("LF CR") << QByteArray("a\n\rb") << QByteArray("a\r\n\r\nb\r\n");
    QTest::newRow("NUL after CR") << QByteArray("a\r\0\nb", 5) << QByteArray("a\r\n");
}

void TestPageFetcher::pageText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    QCOMPARE(::pageText(bytes), text);
    // Given piece by piece, cut at every place (a CR LF split between two
    // pieces, a NUL at the start of one, empty pieces).
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        PageTextBuilder builder;
        builder.append(QByteArrayView(bytes).first(cut));
        builder.append({});
        builder.append(QByteArrayView(bytes).sliced(cut));
        QCOMPARE(builder.finish(), text);
    }
    // Read back from a file.
    QBuffer file(&bytes);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray read = "old";
    QVERIFY(readPageText(file, read));
    QCOMPARE(read, text);
}

void TestPageFetcher::pageTextMatchesSplitLines()
{
    QRandomGenerator random(7);
    static constexpr QByteArrayView Bytes("ab\r\n\r\n\0", 7);
    for (int round = 0; round < 5000; ++round) {
        QByteArray bytes(int(random.bounded(30)), Qt::Uninitialized);
        for (char &c : bytes)
            c = Bytes[random.bounded(int(Bytes.size()))];
        QByteArray joined;
        for (const QByteArray &line : SplitLines(bytes))
            joined += line + "\r\n";
        QCOMPARE(::pageText(bytes), joined);
        // The same in random pieces.
        PageTextBuilder builder;
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype size = std::min<qsizetype>(random.bounded(4), bytes.size() - at);
            builder.append(QByteArrayView(bytes).sliced(at, size));
            at += size;
        }
        QCOMPARE(builder.finish(), joined);
    }
}

void TestPageFetcher::workFileBelongsToOneProgramAtATime()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("program");
    const QString cache = dir.filePath("cache");
    QVERIFY(QDir().mkpath(folder));
    const auto pathOf = [](WorkFile &work) {
        QFile file;
        QString error;
        if (!work.open(file, &error))
            return QStringLiteral("failed: ") + error;
        file.write("x");
        return work.path();
    };

    auto first = std::make_unique<WorkFile>(folder, cache);
    auto second = std::make_unique<WorkFile>(folder, cache);
    auto third = std::make_unique<WorkFile>(folder, cache);
    QCOMPARE(pathOf(*first), folder + "/test.html");
    QCOMPARE(pathOf(*second), cache + "/test.html");
    const QString own = pathOf(*third);
    QVERIFY2(own.startsWith(cache + "/test-") && own.endsWith(".html"), qPrintable(own));
    // Opened again, each keeps its place.
    QCOMPARE(pathOf(*first), folder + "/test.html");
    QCOMPARE(pathOf(*third), own);
    third.reset();
    QVERIFY(!QFile::exists(own));
    // The folder's work file stays for the next program, and is its own.
    first.reset();
    QVERIFY(QFile::exists(folder + "/test.html"));
    WorkFile next(folder, cache);
    QCOMPARE(pathOf(next), folder + "/test.html");
}

void TestPageFetcher::workFileLeftLockedByAnEndedProgramIsTakenOver()
{
    QTemporaryDir dir;
    // The lock of a program that died without releasing it.
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"));
    QVERIFY(ended.waitForStarted());
    const qint64 pid = ended.processId();
    QVERIFY(ended.waitForFinished());
    QFile lock(dir.filePath(".test.html.lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(pid) + '\n' + QCoreApplication::applicationName().toUtf8() + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n');
    lock.close();
    WorkFile work(dir.path(), dir.filePath("cache"));
    QCOMPARE(work.ownedFolder(), dir.path());
}

void TestPageFetcher::workFileGoesToTheProgramFolderOrTheCache()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + '/';
    QCOMPARE(workFilePath(folder), folder + "test.html");

    // A program folder that cannot take files: the cache folder instead.
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath("cache")));
    QFile blocker(dir.filePath("not-a-folder"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString inCache = workFilePath(blocker.fileName() + '/');
    QVERIFY2(inCache.startsWith(dir.filePath("cache") + '/'), qPrintable(inCache));
    QVERIFY(inCache.endsWith("/test.html"));

    // Neither can: no place at all.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(blocker.fileName() + "/cache"));
    QCOMPARE(workFilePath(blocker.fileName() + '/'), QString());
    if (oldCache.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", oldCache);
}

QTEST_GUILESS_MAIN(TestPageFetcher)
#include "tst_pagefetcher.moc"
