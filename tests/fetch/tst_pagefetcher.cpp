#include "PageFetcher.h"
#include "TestHttpServer.h"
#include "UUtils.h"
#include "WorkFile.h"

#include <QBuffer>
#include <QDir>
#include <QNetworkProxy>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

QCoro::Task<> fetchInto(
    PageFetcher *fetcher, QByteArray address, QIODevice *sink, std::optional<FetchResult> *out)
{
    *out = co_await fetcher->get(std::move(address), sink);
}

// Runs one download to its end with the event loop turning.
FetchResult fetch(PageFetcher &fetcher, const QByteArray &address, QIODevice *sink)
{
    std::optional<FetchResult> result;
    fetchInto(&fetcher, address, sink, &result);
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 20000))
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

} // namespace

class TestPageFetcher : public QObject
{
    Q_OBJECT

private slots:
    void sendsExactlyTheGivenHeaders();
    void addressGoesOutAsBuilt_data();
    void addressGoesOutAsBuilt();
    void bodies_data();
    void bodies();
    void failureStatuses_data();
    void failureStatuses();
    void followsRedirectChains();
    void bodyLimit_data();
    void bodyLimit();
    void redirectLoopFails();
    void keepsCookiesForLaterRequests();
    void connectionRefusedFails();
    void resetMidBodyFailsWithTheReceivedPart();
    void streamsTheBodyToTheSinkAsItArrives();
    void abortFromProgressSlotIsPrompt();
    void abortWhileWaitingResumesAtOnce();
    void destroyingTheFetcherEndsTheDownload();
    void secondDownloadWhileBusyFails();
    void everyDownloadHasItsOwnConnection();
    void ignoresApplicationAndSystemProxies();
    void pageText_data();
    void pageText();
    void pageTextMatchesSplitLines();
    void workFileGoesToTheProgramFolderOrTheCache();
    void workFileBelongsToOneProgramAtATime();
    void workFileLeftLockedByAnEndedProgramIsTakenOver();
};

void TestPageFetcher::sendsExactlyTheGivenHeaders()
{
    TestHttpServer server;
    server.route("/p", TestHttpResponse::page("x"));
    PageFetcher fetcher;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QVERIFY(fetch(fetcher, server.url("/p?a=1"), &sink).completed());

    QCOMPARE(server.requestCount(), 1);
    const TestHttpRequest &request = server.requests().first();
    QCOMPARE(request.requestLine, QByteArray("GET /p?a=1 HTTP/1.1"));
    QCOMPARE(request.header("User-Agent"), QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
    QCOMPARE(request.header("Accept"), QByteArray("text/html, */*"));
    QCOMPARE(request.header("Content-Type"), QByteArray("text/html"));
    QCOMPARE(request.header("Connection"), QByteArray("close"));
    QCOMPARE(request.header("Host"), "127.0.0.1:" + QByteArray::number(server.port()));
    // Besides the three, only what Qt's HTTP transport always adds.
    const QByteArrayList allowed = {"host", "user-agent", "accept", "content-type", "connection",
        "accept-encoding", "accept-language"};
    for (const QByteArray &name : request.headerNames())
        QVERIFY2(allowed.contains(name), name.constData());
    QCOMPARE(request.headerNames().count("user-agent"), 1);
    QCOMPARE(request.headerNames().count("accept"), 1);
    QCOMPARE(request.headerNames().count("content-type"), 1);
}

void TestPageFetcher::addressGoesOutAsBuilt_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("precise quotes") << QByteArray("/search?q=%22golf+clubs%22&hl=en");
    QTest::newRow("form-encoded c++ and ampersand") << "/search?q=" + FormEncode("c++ & co");
    QTest::newRow("non-ASCII phrase") << "/search?p=" + FormEncode("caf\xc3\xa9 cr\xc3\xa8me");
    QTest::newRow("hash and percent") << "/search?q=" + FormEncode("#1 at 5%");
    QTest::newRow("reserved characters kept") << QByteArray("/a/b;c?x=1&y=a,b:c@d$e!f'g(h)");
}

void TestPageFetcher::addressGoesOutAsBuilt()
{
    QFETCH(QByteArray, target);
    TestHttpServer server;
    PageFetcher fetcher;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    fetch(fetcher, server.url(target), &sink);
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
    PageFetcher fetcher;
    QSignalSpy begins(&fetcher, &PageFetcher::workBegin);
    QSignalSpy works(&fetcher, &PageFetcher::work);
    QSignalSpy ends(&fetcher, &PageFetcher::workEnd);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);

    const FetchResult result = fetch(fetcher, server.url("/p"), &sink);
    QVERIFY2(result.completed(), qPrintable(result.errorText));
    QCOMPARE(result.status, 200);
    QCOMPARE(result.bytesReceived, body.size());
    QCOMPARE(sink.data(), body);

    QCOMPARE(begins.size(), 1);
    const qint64 announced
        = response.framing == TestHttpResponse::Framing::ContentLength ? body.size() : -1;
    QCOMPARE(begins.first().first().toLongLong(), announced);
    QCOMPARE(ends.size(), 1);
    if (!body.isEmpty())
        QCOMPARE(works.last().first().toLongLong(), body.size());
}

void TestPageFetcher::failureStatuses_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
    QTest::newRow("403") << 403;
    QTest::newRow("300 without a place to go") << 300;
}

void TestPageFetcher::failureStatuses()
{
    QFETCH(int, status);
    TestHttpServer server;
    server.route("/p", TestHttpResponse::page("<html>gone</html>", status));
    PageFetcher fetcher;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result = fetch(fetcher, server.url("/p"), &sink);
    QCOMPARE(result.outcome, FetchResult::Outcome::Failed);
    QCOMPARE(result.status, status);
    QVERIFY(!result.errorText.isEmpty());
}

void TestPageFetcher::followsRedirectChains()
{
    TestHttpServer server;
    server.route("/one", TestHttpResponse::redirect(server.url("/two")));
    server.route("/two", TestHttpResponse::redirect("/three?x=1", 301)); // relative
    server.route("/three", TestHttpResponse::redirect(server.url("/end"), 307));
    server.route("/end", TestHttpResponse::page("arrived"));
    PageFetcher fetcher;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result = fetch(fetcher, server.url("/one"), &sink);
    QVERIFY2(result.completed(), qPrintable(result.errorText));
    QCOMPARE(sink.data(), QByteArray("arrived"));
    QCOMPARE(server.requestCount(), 4);
    QCOMPARE(server.requests().at(2).target, QByteArray("/three?x=1"));
    // The followed requests carry the same headers.
    QCOMPARE(server.requests().last().header("User-Agent"),
        QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
    QCOMPARE(server.requests().last().header("Content-Type"), QByteArray("text/html"));
}

void TestPageFetcher::redirectLoopFails()
{
    TestHttpServer server;
    server.route("/a", TestHttpResponse::redirect("/b"));
    server.route("/b", TestHttpResponse::redirect("/a"));
    PageFetcher fetcher;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result = fetch(fetcher, server.url("/a"), &sink);
    QCOMPARE(result.outcome, FetchResult::Outcome::Failed);
    QCOMPARE(server.requestCount(), PageFetcher::RedirectLimit + 1);
}

void TestPageFetcher::keepsCookiesForLaterRequests()
{
    TestHttpServer server;
    server.route("/login",
        TestHttpResponse::redirect("/home").withHeader("Set-Cookie", "sid=abc123; Path=/"));
    server.route("/home", TestHttpResponse::page("home"));
    server.route("/other", [](const TestHttpRequest &request) {
        return TestHttpResponse::page(request.header("Cookie"));
    });
    PageFetcher fetcher;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QVERIFY(fetch(fetcher, server.url("/login"), &sink).completed());
    // Carried on the followed redirect already.
    QCOMPARE(server.requests().at(1).header("Cookie"), QByteArray("sid=abc123"));

    QBuffer second;
    second.open(QIODevice::WriteOnly);
    QVERIFY(fetch(fetcher, server.url("/other"), &second).completed());
    QCOMPARE(second.data(), QByteArray("sid=abc123"));
    QVERIFY(!server.requests().first().hasHeader("Cookie"));
}

void TestPageFetcher::connectionRefusedFails()
{
    quint16 port = 0;
    {
        TestHttpServer closed;
        port = closed.port();
    }
    PageFetcher fetcher;
    QSignalSpy begins(&fetcher, &PageFetcher::workBegin);
    QSignalSpy works(&fetcher, &PageFetcher::work);
    QSignalSpy ends(&fetcher, &PageFetcher::workEnd);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result
        = fetch(fetcher, "http://127.0.0.1:" + QByteArray::number(port) + "/p", &sink);
    QCOMPARE(result.outcome, FetchResult::Outcome::Failed);
    QCOMPARE(result.status, 0);
    QVERIFY(sink.data().isEmpty());
    // No transfer took place, so none is reported.
    QCOMPARE(begins.size(), 0);
    QCOMPARE(works.size(), 0);
    QCOMPARE(ends.size(), 0);
}

void TestPageFetcher::resetMidBodyFailsWithTheReceivedPart()
{
    const QByteArray body = bigPage(200000);
    TestHttpServer server;
    TestHttpResponse response = TestHttpResponse::page(body);
    response.resetAfter = 60000;
    server.route("/p", response);
    PageFetcher fetcher;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result = fetch(fetcher, server.url("/p"), &sink);
    QCOMPARE(result.outcome, FetchResult::Outcome::Failed);
    QVERIFY(!sink.data().isEmpty());
    QVERIFY(sink.data().size() <= 60000);
    QVERIFY(body.startsWith(sink.data()));
    QCOMPARE(result.bytesReceived, sink.data().size());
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
    PageFetcher fetcher;

    // At every progress step the file on disk already holds what came.
    QList<qint64> onDisk;
    QList<qint64> counts;
    connect(&fetcher, &PageFetcher::work, this, [&](qint64 count) {
        counts.append(count);
        onDisk.append(QFileInfo(file.fileName()).size());
    });
    const FetchResult result = fetch(fetcher, server.url("/p"), &file);
    QVERIFY(result.completed());
    QVERIFY2(counts.size() >= 3, "the trickle came in one piece");
    QCOMPARE(onDisk, counts);
    QVERIFY(counts.first() < body.size());
}

void TestPageFetcher::abortFromProgressSlotIsPrompt()
{
    const QByteArray body = bigPage(100000);
    TestHttpServer server;
    TestHttpResponse response = TestHttpResponse::page(body);
    response.pieceSize = 100;
    response.pauseMs = 20;
    server.route("/p", response);
    PageFetcher fetcher;
    std::optional<FetchResult> result;
    bool resumedBeforeAbortReturned = false;
    int works = 0;
    connect(&fetcher, &PageFetcher::work, this, [&](qint64) {
        // The third piece asks to stop, as the main window's progress slot does.
        if (++works == 3) {
            fetcher.abort();
            resumedBeforeAbortReturned = result.has_value();
        }
    });
    QSignalSpy ends(&fetcher, &PageFetcher::workEnd);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    fetchInto(&fetcher, server.url("/p"), &sink, &result);
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
    QVERIFY(resumedBeforeAbortReturned);
    QCOMPARE(result->outcome, FetchResult::Outcome::Aborted);
    QCOMPARE(works, 3);
    QVERIFY(result->bytesReceived < body.size() / 10);
    QCOMPARE(sink.data().size(), result->bytesReceived);
    QCOMPARE(ends.size(), 1);
    QVERIFY(!fetcher.isBusy());
}

void TestPageFetcher::abortWhileWaitingResumesAtOnce()
{
    TestHttpServer server;
    TestHttpResponse response = TestHttpResponse::page("late");
    response.hold = true;
    server.route("/p", response);
    PageFetcher fetcher;
    std::optional<FetchResult> result;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    fetchInto(&fetcher, server.url("/p"), &sink, &result);
    QTRY_COMPARE(server.requestCount(), 1);
    QVERIFY(!result);
    QVERIFY(fetcher.isBusy());
    fetcher.abort();
    QVERIFY(result.has_value());
    QCOMPARE(result->outcome, FetchResult::Outcome::Aborted);
    QVERIFY(sink.data().isEmpty());
    server.release();
}

void TestPageFetcher::destroyingTheFetcherEndsTheDownload()
{
    TestHttpServer server;
    TestHttpResponse response = TestHttpResponse::page("late");
    response.hold = true;
    server.route("/p", response);
    auto fetcher = std::make_unique<PageFetcher>();
    std::optional<FetchResult> result;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    fetchInto(fetcher.get(), server.url("/p"), &sink, &result);
    QTRY_COMPARE(server.requestCount(), 1);
    fetcher.reset();
    QVERIFY(result.has_value());
    QCOMPARE(result->outcome, FetchResult::Outcome::Aborted);
}

void TestPageFetcher::secondDownloadWhileBusyFails()
{
    TestHttpServer server;
    TestHttpResponse response = TestHttpResponse::page("first");
    response.hold = true;
    server.route("/p", response);
    PageFetcher fetcher;
    std::optional<FetchResult> first;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    fetchInto(&fetcher, server.url("/p"), &sink, &first);
    QBuffer other;
    other.open(QIODevice::WriteOnly);
    std::optional<FetchResult> second;
    fetchInto(&fetcher, server.url("/q"), &other, &second);
    QVERIFY(second.has_value());
    QCOMPARE(second->outcome, FetchResult::Outcome::Failed);
    QTRY_COMPARE(server.requestCount(), 1);
    server.release();
    QTRY_VERIFY(first.has_value());
    QVERIFY(first->completed());
    QCOMPARE(sink.data(), QByteArray("first"));
    QCOMPARE(server.requestCount(), 1);
}

void TestPageFetcher::everyDownloadHasItsOwnConnection()
{
    TestHttpServer server;
    server.route("/p", TestHttpResponse::page("x"));
    PageFetcher fetcher;
    for (int i = 0; i < 3; ++i) {
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        QVERIFY(fetch(fetcher, server.url("/p"), &sink).completed());
    }
    QCOMPARE(server.requestCount(), 3);
    QCOMPARE(server.requests().at(0).connection, 1);
    QCOMPARE(server.requests().at(1).connection, 2);
    QCOMPARE(server.requests().at(2).connection, 3);
}

void TestPageFetcher::ignoresApplicationAndSystemProxies()
{
    // A proxy that would see the request if it were used.
    TestHttpServer proxy;
    proxy.route("/p", TestHttpResponse::page("via proxy"));
    TestHttpServer server;
    server.route("/p", TestHttpResponse::page("direct"));

    const QByteArray proxyAddress = "http://127.0.0.1:" + QByteArray::number(proxy.port());
    qputenv("http_proxy", proxyAddress);
    qputenv("HTTP_PROXY", proxyAddress);
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
    PageFetcher fetcher;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const FetchResult result = fetch(fetcher, server.url("/p"), &sink);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");

    QVERIFY(result.completed());
    QCOMPARE(sink.data(), QByteArray("direct"));
    QCOMPARE(proxy.requestCount(), 0);
}

void TestPageFetcher::bodyLimit_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<TestHttpResponse::Framing>("framing");
    QTest::addColumn<bool>("completed");
    using F = TestHttpResponse::Framing;
    QTest::newRow("at the limit") << qsizetype(100000) << F::ContentLength << true;
    QTest::newRow("at the limit, chunked") << qsizetype(100000) << F::Chunked << true;
    QTest::newRow("announced over it") << qsizetype(100001) << F::ContentLength << false;
    QTest::newRow("chunked over it") << qsizetype(100001) << F::Chunked << false;
    QTest::newRow("unannounced over it") << qsizetype(300000) << F::Close << false;
}

void TestPageFetcher::bodyLimit()
{
    QFETCH(qsizetype, size);
    QFETCH(TestHttpResponse::Framing, framing);
    QFETCH(bool, completed);
    TestHttpServer server;
    TestHttpResponse response = TestHttpResponse::page(bigPage(size));
    response.framing = framing;
    response.pieceSize = 4096;
    server.route("/p", response);
    PageFetcher fetcher;
    QCOMPARE(fetcher.bodyLimit(), PageFetcher::DefaultBodyLimit);
    fetcher.setBodyLimit(100000);
    QBuffer sink;
    QVERIFY(sink.open(QIODevice::WriteOnly));
    const FetchResult result = fetch(fetcher, server.url("/p"), &sink);
    QCOMPARE(result.completed(), completed);
    if (completed) {
        QCOMPARE(sink.data(), bigPage(size));
    } else {
        QCOMPARE(result.outcome, FetchResult::Outcome::Failed);
        QVERIFY2(result.errorText.contains("larger than 100000"), qPrintable(result.errorText));
        QVERIFY(sink.size() <= 100000);
    }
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
