// What one client can take from the stand-in services: slow queries run on
// their own service's workers within a time budget, request sizes are
// limited, a connection carries one request at a time, requests whose end is
// in doubt are refused, and connections are capped, expire when idle and are
// accepted again after the descriptor table was full; the services also serve
// on sockets handed over as systemd does. Clients are plain sockets on
// threads of their own, while this thread's event loop runs.
#include "SearchIndex.h"
#include "Services.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tarvello::services;
using Clock = std::chrono::steady_clock;

namespace {

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

struct Exchange
{
    QByteArray answer;
    bool closed = false; // the server ended the connection
    qint64 sent = 0; // bytes of the request sent
    Clock::time_point done; // when the answer was complete
    double ms = 0; // from connect to answer
};

// Sends the request (then, with fill, up to fill more bytes of 'a' until the
// server answers) and reads until the server closes or timeoutMs pass.
Exchange exchange(quint16 port, QByteArray request, qint64 fill = 0, int timeoutMs = 5000)
{
    Exchange result;
    const auto start = Clock::now();
    const int fd = connectTo(port);
    if (fd < 0)
        return result;
    const QByteArray chunk(64 * 1024, 'a');
    qint64 filled = 0;
    qsizetype offset = 0;
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        const bool sending = offset < request.size() || filled < fill;
        pollfd p {fd, short(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                result.closed = true;
                break;
            }
            result.answer.append(buffer, n);
            // Stop sending once an answer begins; read its end.
            fill = filled;
            request.truncate(offset);
            const qsizetype headEnd = result.answer.indexOf("\r\n\r\n");
            const qsizetype lengthAt = result.answer.indexOf("Content-Length: ");
            if (headEnd > 0 && lengthAt > 0 && lengthAt < headEnd) {
                const qint64 length
                    = result.answer.mid(lengthAt + 16, 12).split('\r')[0].toLongLong();
                if (result.answer.size() >= headEnd + 4 + length
                    && result.done == Clock::time_point())
                    result.done = Clock::now();
            }
            continue;
        }
        if (p.revents & POLLOUT) {
            const bool head = offset < request.size();
            const char *data = head ? request.constData() + offset : chunk.constData();
            const qsizetype size
                = head ? request.size() - offset : std::min<qint64>(chunk.size(), fill - filled);
            const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
            if (n < 0)
                break;
            (head ? offset : filled) += n;
            result.sent += n;
        }
    }
    ::close(fd);
    if (result.done == Clock::time_point())
        result.done = Clock::now();
    result.ms = std::chrono::duration<double, std::milli>(result.done - start).count();
    return result;
}

std::future<Exchange> exchangeAsync(
    quint16 port, const QByteArray &request, qint64 fill = 0, int timeoutMs = 5000)
{
    return std::async(std::launch::async, exchange, port, request, fill, timeoutMs);
}

// Runs the event loop until the exchange ends. (QTest::qWaitFor sleeps
// 10 ms between rounds, which would add tens of milliseconds to every answer.)
template<typename T> T await(std::future<T> &future)
{
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            loop.quit();
    });
    poll.start();
    loop.exec();
    return future.get();
}

int status(const QByteArray &answer)
{
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

QByteArray get(const QByteArray &target, const QByteArray &extra = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra
        + "Connection: close\r\n\r\n";
}

// A build whose allocator keeps freed memory (AddressSanitizer).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

qint64 residentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ')[0].toLongLong();
    return -1;
}

// The exact phrase of many "a"s: each document holds the word hundreds of
// times in a row, so the phrase matches at almost every position.
QByteArray slowPhrase(int words)
{
    QByteArray phrase = "%22a";
    for (int i = 1; i < words; ++i)
        phrase += "+a";
    return phrase + "%22";
}

} // namespace

class TestServicesLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void slowQueriesDoNotStallOthers();
    void queryBeyondBudgetGetsErrorPage();
    void tooManyWords();
    void requestLimits_data();
    void requestLimits();
    void hugeHeaderLineEndsEarly();
    void oldestIdleConnectionGoesFirst();
    void idleConnectionsExpire();
    void acceptsAgainAfterDescriptorsRunOut_data();
    void acceptsAgainAfterDescriptorsRunOut();
    void pipelinedAnswersNeverReadStayBounded();
    void slowQueriesOnOnePortLeaveOthersAnswered();
    void pipelinedRequestsAreAnsweredInTurn();
    void ambiguousRequestsGetOneAnswer_data();
    void ambiguousRequestsGetOneAnswer();
    void servesOnSocketsHandedOver_data();
    void servesOnSocketsHandedOver();

private:
    QTemporaryDir m_dir;
    QString m_index;
    Services m_services;
};

void TestServicesLimits::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_index = m_dir.filePath("slow.sqlite");
    QList<Document> documents;
    QByteArray body;
    for (int i = 0; i < 400; ++i)
        body += "a ";
    for (int i = 0; i < 6000; ++i)
        documents.append({"test", (i % 100 == 0 ? "golf " : "") + QByteArray::number(i), body});
    QString error;
    QVERIFY2(SearchIndex::build(m_index, documents, {}, &error), qPrintable(error));
    ServiceLimits limits;
    limits.queryBudgetMs = 60000;
    m_services.setLimits(limits);
    QVERIFY2(m_services.start(m_index, ServicePorts::anyFree(), false, &error), qPrintable(error));
}

void TestServicesLimits::slowQueriesDoNotStallOthers()
{
    // Each figure is the middle one of three plain requests in a row, so that
    // one scheduling hiccup of a loaded machine does not decide.
    const auto plainRequests = [&](Clock::time_point *last) {
        std::vector<double> ms;
        for (int i = 0; i < 3; ++i) {
            auto future = exchangeAsync(m_services.portOf("msn"), get("/results.aspx?q=golf"));
            const Exchange answer = await(future);
            if (status(answer.answer) != 200)
                return 1e9;
            ms.push_back(answer.ms);
            *last = answer.done;
        }
        std::sort(ms.begin(), ms.end());
        return ms[1];
    };
    Clock::time_point lastPlain;
    // Without load first: what this build on this machine needs anyway
    // (a sanitizer build is several times slower).
    const double alone = plainRequests(&lastPlain);
    const QByteArray slow = get("/search?q=" + slowPhrase(m_services.limits().maxWords));
    std::vector<std::future<Exchange>> heavy;
    for (int i = 0; i < 8; ++i)
        heavy.push_back(exchangeAsync(m_services.portOf("google"), slow, 0, 60000));
    QTest::qWait(100);
    const double loaded = plainRequests(&lastPlain);
    for (auto &future : heavy) {
        const Exchange answer = await(future);
        QCOMPARE(status(answer.answer), 200);
        // The slow queries were still running: the comparison meant something.
        QVERIFY2(answer.done > lastPlain, "the slow queries ended before the plain ones");
    }
    qInfo("plain request: %.1f ms alone, %.1f ms beside 8 slow queries", alone, loaded);
    QVERIFY2(loaded < 100 + 2 * alone, qPrintable(QString::number(loaded)));
}

void TestServicesLimits::queryBeyondBudgetGetsErrorPage()
{
    Services strict;
    ServiceLimits limits;
    limits.queryBudgetMs = 20;
    strict.setLimits(limits);
    QString error;
    QVERIFY2(strict.start(m_index, ServicePorts::anyFree(), false, &error), qPrintable(error));
    for (const QByteArray &key : {QByteArray("q"), QByteArray("p")}) {
        const quint16 port = key == "q" ? strict.portOf("google") : strict.portOf("yahoo");
        auto future
            = exchangeAsync(port, get("/search?" + key + "=" + slowPhrase(limits.maxWords)));
        const Exchange answer = await(future);
        QCOMPARE(status(answer.answer), 503);
        QVERIFY(answer.answer.contains("The query took too long"));
        QVERIFY2(answer.ms < 2000, qPrintable(QString::number(answer.ms)));
    }
    // The same connection pool answers cheap queries afterwards.
    auto future = exchangeAsync(strict.portOf("google"), get("/search?q=golf"));
    QCOMPARE(status(await(future).answer), 200);
}

void TestServicesLimits::tooManyWords()
{
    const int most = m_services.limits().maxWords;
    auto atLimit = exchangeAsync(m_services.portOf("msn"),
        get("/results.aspx?q=" + QByteArray("golf+").repeated(most - 1) + "golf"));
    QCOMPARE(status(await(atLimit).answer), 200);
    auto over
        = exchangeAsync(m_services.portOf("msn"), get("/results.aspx?q=" + slowPhrase(most + 1)));
    const Exchange answer = await(over);
    QCOMPARE(status(answer.answer), 400);
    QVERIFY(answer.answer.contains("too many words"));
}

void TestServicesLimits::requestLimits_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("closes");
    const QByteArray ok = "/search?q=golf";
    QTest::newRow("request line at limit")
        << get(ok + "&x=" + QByteArray(8 * 1024 - 40, 'b')) << 400 << true; // target > 4096
    QTest::newRow("request line over 8 KiB")
        << get(ok + "&x=" + QByteArray(8 * 1024 + 10, 'b')) << 414 << true;
    // A line that has not ended is refused when it fills the connection's
    // memory.
    QTest::newRow("request line without end")
        << QByteArray("GET /" + QByteArray(HttpListener::connectionMemory, 'b')) << 414 << true;
    QTest::newRow("header line without end") << QByteArray(
        "GET /x HTTP/1.1\r\nHost: x\r\nX-Long: " + QByteArray(HttpListener::connectionMemory, 'b'))
                                             << 431 << true;
    QTest::newRow("header line at 8 KiB")
        << get(ok, "X-Big: " + QByteArray(8 * 1024 - 7, 'c') + "\r\n") << 200 << true;
    QTest::newRow("header line over 8 KiB")
        << get(ok, "X-Big: " + QByteArray(8 * 1024, 'c') + "\r\n") << 431 << true;
    QByteArray nearly;
    for (int i = 0; i < 7; ++i)
        nearly += "X-" + QByteArray::number(i) + ": " + QByteArray(8000, 'd') + "\r\n";
    QTest::newRow("headers under 64 KiB") << get(ok, nearly) << 200 << true;
    QTest::newRow("headers over 64 KiB") << get(ok, nearly + nearly) << 431 << true;
    QByteArray many;
    for (int i = 0; i < 101; ++i)
        many += "X-" + QByteArray::number(i) + ": e\r\n";
    QTest::newRow("101 header lines") << get(ok, many) << 431 << true;
    QTest::newRow("body with a length")
        << QByteArray("GET " + ok + " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello") << 413
        << true;
    QTest::newRow("chunked body") << QByteArray("GET " + ok
        + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
                                  << 413 << true;
    QTest::newRow("zero length is no body") << QByteArray(
        "GET " + ok + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                                            << 200 << true;
    QTest::newRow("post with body")
        << QByteArray("POST " + ok + " HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nx") << 405
        << true;
    QTest::newRow("no version") << QByteArray("GET " + ok + "\r\n\r\n") << 400 << true;
    QTest::newRow("header without colon") << get(ok, "broken\r\n") << 400 << true;
    QTest::newRow("blank lines before the request") << "\r\n\r\n" + get(ok) << 200 << true;
    QTest::newRow("bare line ends")
        << QByteArray("GET " + ok + " HTTP/1.1\nHost: x\nConnection: close\n\n") << 200 << true;
}

void TestServicesLimits::requestLimits()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(bool, closes);
    auto future = exchangeAsync(m_services.portOf("google"), request);
    const Exchange answer = await(future);
    QCOMPARE(::status(answer.answer), status);
    QCOMPARE(answer.closed, closes);
    // The service answers the next client.
    auto next = exchangeAsync(m_services.portOf("google"), get("/search?q=golf"));
    QCOMPARE(::status(await(next).answer), 200);
}

void TestServicesLimits::hugeHeaderLineEndsEarly()
{
    const qint64 before = residentKiB();
    auto future = exchangeAsync(m_services.ports().affiliate,
        "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: ", qint64(512) << 20, 60000);
    const Exchange answer = await(future);
    const qint64 after = residentKiB();
    QCOMPARE(status(answer.answer), 431);
    QVERIFY(answer.closed);
    // The server answered once the connection's memory was full; what else
    // was sent sat in the sockets' buffers.
    QVERIFY2(answer.sent < (qint64(32) << 20), qPrintable(QString::number(answer.sent)));
    QVERIFY2(after - before < 32 * 1024, qPrintable(QString::number(after - before)));
}

void TestServicesLimits::oldestIdleConnectionGoesFirst()
{
    Services capped;
    ServiceLimits limits;
    limits.listener.maxConnections = 4;
    capped.setLimits(limits);
    QString error;
    QVERIFY2(capped.start(m_index, ServicePorts::anyFree(), false, &error), qPrintable(error));
    const quint16 port = capped.ports().affiliate;
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(connectTo(port));
        QVERIFY(idle.back() >= 0);
        QTest::qWait(30); // accepted in this order
    }
    auto future = exchangeAsync(port, get("/x"));
    QCOMPARE(status(await(future).answer), 200);
    QTest::qWait(50);
    const auto closedByServer = [](int fd) {
        pollfd p {fd, POLLIN, 0};
        char byte;
        return ::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    };
    QVERIFY(closedByServer(idle[0]));
    QVERIFY(!closedByServer(idle[1]));
    QVERIFY(!closedByServer(idle[3]));
    for (const int fd : idle)
        ::close(fd);
}

void TestServicesLimits::idleConnectionsExpire()
{
    Services quick;
    ServiceLimits limits;
    limits.listener.idleTimeoutMs = 400;
    quick.setLimits(limits);
    QString error;
    QVERIFY2(quick.start(m_index, ServicePorts::anyFree(), false, &error), qPrintable(error));
    // Silent, half a request, and one answered request kept open.
    const QList<QByteArray> openings = {QByteArray(), QByteArray("GET /x HTTP/1.1\r\nHost: "),
        QByteArray("GET /x HTTP/1.1\r\nHost: x\r\n\r\n")};
    for (const QByteArray &opening : openings) {
        auto future = exchangeAsync(quick.ports().affiliate, opening, 0, 10000);
        const Exchange answer = await(future);
        QVERIFY(answer.closed);
        const auto lasted = answer.ms;
        QCOMPARE(status(answer.answer), opening.endsWith("\r\n\r\n") ? 200 : 0);
        QVERIFY2(lasted < 5000, qPrintable(QString::number(lasted)));
    }
}

void TestServicesLimits::acceptsAgainAfterDescriptorsRunOut_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("acceptFails");
    // Under 64 descriptors the cap is a few connections per service, so the
    // table never fills; with a cap above the table, accept() fails.
    QTest::newRow("cap from the limit") << QStringList() << false;
    QTest::newRow("accept fails") << QStringList {"--max-connections", "1000"} << true;
}

void TestServicesLimits::acceptsAgainAfterDescriptorsRunOut()
{
    QFETCH(QStringList, options);
    QFETCH(bool, acceptFails);
    QProcess services;
    services.setChildProcessModifier([] {
        const rlimit small {64, 64};
        ::setrlimit(RLIMIT_NOFILE, &small);
    });
    QStringList arguments {"--index", m_index, "--quiet"};
    for (const char *port :
        {"--suggestion-port", "--google-port", "--yahoo-port", "--msn-port", "--affiliate-port"})
        arguments << port << "0";
    services.start(TARVELLO_SERVICES_BINARY, arguments + options);
    QVERIFY(services.waitForStarted());
    QByteArray log;
    QRegularExpressionMatch match;
    QVERIFY(QTest::qWaitFor(
        [&] {
            services.waitForReadyRead(50);
            log += services.readAllStandardError();
            match = QRegularExpression("msn (\\d+)").match(QString::fromLatin1(log));
            return match.hasMatch();
        },
        20000));
    const quint16 msn = quint16(match.captured(1).toUInt());

    // More connections than the table holds, none sending anything.
    std::vector<int> held;
    for (int i = 0; i < 120; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(msn);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        held.push_back(fd);
    }
    QTest::qWait(500);
    const QByteArray plain = get("/results.aspx?q=golf");
    const Exchange whileHeld = exchange(msn, plain, 0, 10000);
    QCOMPARE(status(whileHeld.answer), 200);
    for (const int fd : held)
        ::close(fd);
    QTest::qWait(300);
    const Exchange afterwards = exchange(msn, plain, 0, 10000);
    QCOMPARE(status(afterwards.answer), 200);
    log += services.readAllStandardError();
    QCOMPARE(log.contains("cannot accept a connection"), acceptFails);
    services.terminate();
    QVERIFY(services.waitForFinished(5000));
}

void TestServicesLimits::pipelinedAnswersNeverReadStayBounded()
{
    // Four connections send requests back to back for 3 s and read nothing.
    const quint16 port = m_services.portOf("google");
    const QByteArray burst = get("/search?q=golf", "Connection: keep-alive\r\n")
                                 .replace("Connection: close\r\n", "")
                                 .repeated(256);
    struct Flood
    {
        int fd = -1;
        qint64 sent = 0;
    };
    const qint64 before = residentKiB();
    std::vector<std::future<Flood>> floods;
    for (int i = 0; i < 4; ++i)
        floods.push_back(std::async(std::launch::async, [port, burst] {
            Flood flood;
            flood.fd = connectTo(port);
            const auto end = Clock::now() + std::chrono::seconds(3);
            while (flood.fd >= 0 && Clock::now() < end) {
                pollfd p {flood.fd, POLLOUT, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                const ssize_t n = ::send(
                    flood.fd, burst.constData(), size_t(burst.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN)
                    break;
                flood.sent += std::max<ssize_t>(n, 0);
            }
            return flood;
        }));
    std::vector<Flood> done;
    for (auto &future : floods)
        done.push_back(await(future));
    QTest::qWait(200);
    const qint64 after = residentKiB();
    // The service still answers on that port while the four are open.
    auto plain = exchangeAsync(port, get("/search?q=golf"));
    const int plainStatus = status(await(plain).answer);
    qint64 mostSent = 0;
    for (const Flood &flood : done) {
        QVERIFY(flood.fd >= 0);
        qInfo("pipelined, unread: %.1f MB sent on one connection", double(flood.sent) / 1e6);
        mostSent = std::max(mostSent, flood.sent);
        ::close(flood.fd);
    }
    qInfo("resident set %.1f MB -> %.1f MB", double(before) / 1024, double(after) / 1024);
    QCOMPARE(plainStatus, 200);
    // The service stopped reading each connection: what else was sent sits
    // in the sockets' buffers.
    QVERIFY2(mostSent < (qint64(32) << 20), qPrintable(QString::number(mostSent)));
    // AddressSanitizer keeps freed memory for a while: the resident set
    // says nothing there.
    if (!sanitized)
        QVERIFY2(after - before < 32 * 1024, qPrintable(QString::number(after - before)));
}

void TestServicesLimits::slowQueriesOnOnePortLeaveOthersAnswered()
{
    // 64 clients loop slow queries on the Google port; plain MSN queries
    // meanwhile. The MSN service has its own daemon and workers.
    const QByteArray slow = get("/search?q=" + slowPhrase(m_services.limits().maxWords));
    std::atomic<bool> stop {false};
    std::atomic<int> finished {0};
    std::atomic<int> slowAnswered {0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 64; ++i)
        clients.emplace_back([&] {
            while (!stop.load()) {
                if (status(exchange(m_services.portOf("google"), slow, 0, 120000).answer) == 200)
                    ++slowAnswered;
            }
            ++finished;
        });
    QTest::qWait(300);
    std::vector<double> ms;
    int answered = 0;
    for (int i = 0; i < 15; ++i) {
        QTest::qWait(50);
        auto future = exchangeAsync(m_services.portOf("msn"), get("/results.aspx?q=golf"), 0, 5000);
        const Exchange answer = await(future);
        if (status(answer.answer) == 200) {
            ++answered;
            ms.push_back(answer.ms);
        }
    }
    const int slowDuring = slowAnswered.load();
    stop = true;
    QVERIFY(QTest::qWaitFor([&] { return finished.load() == 64; }, 300000));
    for (std::thread &client : clients)
        client.join();
    std::sort(ms.begin(), ms.end());
    qInfo("15 plain MSN queries beside 64 looping slow Google ones: %d answered, median %.1f ms, "
          "slowest %.1f ms; %d slow answers meanwhile",
        answered, ms.empty() ? 0.0 : ms[ms.size() / 2], ms.empty() ? 0.0 : ms.back(), slowDuring);
    QCOMPARE(answered, 15);
    // The slow ones were running all along, so the comparison meant
    // something. The figures of a quiet machine are in docs/reliability.md;
    // the bound here leaves room for a loaded one.
    QVERIFY(slowAnswered.load() > 0);
    QVERIFY2(ms[ms.size() / 2] < 250, qPrintable(QString::number(ms[ms.size() / 2])));
}

void TestServicesLimits::pipelinedRequestsAreAnsweredInTurn()
{
    // Requests sent together, before any answer: each answered, in order.
    const QByteArray keep = "GET /search?q=golf HTTP/1.1\r\nHost: x\r\nCookie: a=1\r\n\r\n";
    auto future = exchangeAsync(m_services.portOf("google"),
        keep + "\r\nGET /nothing HTTP/1.1\r\nHost: x\r\n\r\n" + keep + get("/search?q=golf"));
    const Exchange answer = await(future);
    static const QRegularExpression statusLine("HTTP/1\\.1 (\\d{3})");
    QList<int> statuses;
    auto lines = statusLine.globalMatch(QString::fromLatin1(answer.answer));
    while (lines.hasNext())
        statuses.append(lines.next().captured(1).toInt());
    QCOMPARE(statuses, QList<int>({200, 404, 200, 200}));
    QVERIFY(answer.closed);
}

void TestServicesLimits::ambiguousRequestsGetOneAnswer_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    // Each request is followed, in the same packet, by one the server must
    // never see as a request of its own.
    const QByteArray head = "GET /search?q=golf HTTP/1.1\r\nHost: x\r\n";
    const QByteArray next = "GET /smuggled HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const auto nul = [](const char *before, const char *after) {
        return QByteArray(before) + '\0' + QByteArray(after);
    };
    QTest::newRow("length 0, then 40")
        << head + "Content-Length: 0\r\nContent-Length: 40\r\n\r\n" + next << 400;
    QTest::newRow("two equal lengths")
        << head + "Content-Length: 0\r\nContent-Length: 0\r\n\r\n" + next << 400;
    QTest::newRow("length abc") << head + "Content-Length: abc\r\n\r\n" + next << 400;
    QTest::newRow("length 0x10") << head + "Content-Length: 0x10\r\n\r\n" + next << 400;
    QTest::newRow("length and chunked")
        << head + "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + next << 400;
    QTest::newRow("HTTP/1.9") << "GET /search?q=golf HTTP/1.9\r\nHost: x\r\n\r\n" + next << 505;
    QTest::newRow("HTTP/2.0") << "GET /search?q=golf HTTP/2.0\r\nHost: x\r\n\r\n" + next << 505;
    QTest::newRow("NUL in a header value") << head + nul("X-A: a", "b\r\n\r\n") + next << 400;
    QTest::newRow("NUL in the last header")
        << head + nul("X-A: a", "b\r\nX-B: c") + nul("", "d\r\n\r\n") + next << 400;
    QTest::newRow("NUL in a header name") << head + nul("X", "A: b\r\n\r\n") + next << 400;
    QTest::newRow("NUL in the target")
        << nul("GET /search?q=golf", "x HTTP/1.1\r\nHost: x\r\n\r\n") + next << 400;
    QTest::newRow("folded header") << head + "X-A: a\r\n b\r\n\r\n" + next << 400;
}

void TestServicesLimits::ambiguousRequestsGetOneAnswer()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    auto future = exchangeAsync(m_services.portOf("google"), request);
    const Exchange answer = await(future);
    QCOMPARE(::status(answer.answer), status);
    QVERIFY(answer.closed);
    // No second answer: every status line is the refusal's. (libmicrohttpd
    // 0.9.75 writes the head of its own 400 for a bad Content-Length twice.)
    static const QRegularExpression statusLine("HTTP/1\\.[01] (\\d{3})");
    auto lines = statusLine.globalMatch(QString::fromLatin1(answer.answer));
    while (lines.hasNext())
        QCOMPARE(lines.next().captured(1).toInt(), status);
    // The service answers the next client.
    auto next = exchangeAsync(m_services.portOf("google"), get("/search?q=golf"));
    QCOMPARE(::status(await(next).answer), 200);
}

namespace {

// Free ports of 127.0.0.1 for a child to listen on.
QList<quint16> freePorts(int count)
{
    QList<int> fds;
    QList<quint16> ports;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in in {};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof in;
        ::bind(fd, reinterpret_cast<sockaddr *>(&in), sizeof in);
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&in), &length);
        fds.append(fd);
        ports.append(ntohs(in.sin_port));
    }
    for (const int fd : fds)
        ::close(fd);
    return ports;
}

} // namespace

void TestServicesLimits::servesOnSocketsHandedOver_data()
{
    QTest::addColumn<bool>("byName");
    QTest::newRow("matched by port") << false;
    QTest::newRow("matched by name") << true;
}

void TestServicesLimits::servesOnSocketsHandedOver()
{
    QFETCH(bool, byName);
    // systemd-socket-activate listens, and starts the services at the first
    // connection with the sockets handed over as systemd does.
    const QString activate = QStandardPaths::findExecutable("systemd-socket-activate");
    QVERIFY2(!activate.isEmpty(), "systemd-socket-activate (package systemd) is missing");
    const QList<quint16> ports = freePorts(5);
    const QStringList names {"suggestions", "google", "yahoo", "msn", "affiliate"};
    QStringList arguments;
    for (const quint16 port : ports)
        arguments << "-l" << QStringLiteral("127.0.0.1:%1").arg(port);
    if (byName)
        arguments << "--fdname=" + names.join(':');
    arguments << TARVELLO_SERVICES_BINARY << "--index" << m_index << "--quiet";
    const QStringList portOptions {
        "--suggestion-port", "--google-port", "--yahoo-port", "--msn-port", "--affiliate-port"};
    for (int i = 0; i < 5; ++i)
        // By port: the services' own ports are the sockets' (binding them
        // again would fail). By name: the ports given are others.
        arguments << portOptions[i] << QString::number(byName ? 0 : ports[i]);
    QProcess services;
    services.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    services.start(activate, arguments);
    QVERIFY(services.waitForStarted());
    const auto stopServices = qScopeGuard([&services] {
        services.terminate();
        if (!services.waitForFinished(5000))
            services.kill();
        services.waitForFinished(5000);
    });
    QByteArray log;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     services.waitForReadyRead(50);
                     log += services.readAllStandardError();
                     return log.count("Listening on 127.0.0.1:") == 5;
                 },
                 10000),
        log.constData());
    // The first connection starts them; it is answered once they run.
    const Exchange first = exchange(ports[3], get("/results.aspx?q=golf"), 0, 30000);
    log += services.readAllStandardError();
    QVERIFY2(status(first.answer) == 200, log.constData());
    const QList<QPair<int, QByteArray>> checks {
        {0, "/"}, {1, "/search?q=golf"}, {2, "/search?p=golf"}, {4, "/aff123"}};
    for (const auto &[which, target] : checks) {
        const Exchange answer = exchange(ports[which], get(target), 0, 10000);
        QVERIFY2(status(answer.answer) == 200, qPrintable(names[which]));
    }
    QVERIFY(QTest::qWaitFor(
        [&] {
            services.waitForReadyRead(50);
            log += services.readAllStandardError();
            return log.contains("listening");
        },
        5000));
    QVERIFY2(log.contains("(5 socket(s) from systemd)"), log.constData());
    QCOMPARE(services.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestServicesLimits)
#include "tst_services_limits.moc"
