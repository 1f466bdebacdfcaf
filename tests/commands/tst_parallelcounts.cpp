// The Gather Data run with several requests in flight, against one test
// server per engine host that counts the requests it holds at once: the
// limits over all hosts and per host, the order of jobs 1, the least time
// between two requests to a host, retries with backoff and Retry-After, and
// a run that gives up.
#include "AddressParts.h"
#include "CheckedKeywordModel.h"
#include "CommandRunner.h"
#include "EnginePages.h"
#include "FetchFlow.h"
#include "KeywordTableModel.h"
#include "ParallelCountsRun.h"
#include "SearchEngines.h"
#include "TestHttpServer.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

namespace {

QByteArray rawQuery(const TestHttpRequest &request)
{
    const qsizetype at = request.target.indexOf('=');
    return at < 0 ? QByteArray() : request.target.mid(at + 1);
}

QByteArray initial(const SearchEngine &engine)
{
    return engine.name.first(1);
}

// One engine's host: its server, what it holds, when each request came.
struct EngineHost
{
    const SearchEngine *engine = nullptr;
    TestHttpServer server;
    int held = 0; // requests answered with a hold since the last release
    int mostHeld = 0;
    std::vector<qint64> arrivals; // ms on the test's clock
    // The answer to the n-th request (from 0); empty: the engine's page.
    std::function<std::optional<TestHttpResponse>(int)> answer;
};

} // namespace

class TestParallelCounts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void jobsOneKeepsTheSequentialOrder();
    void limitsHoldAtEveryMoment_data();
    void limitsHoldAtEveryMoment();
    void slowHostHoldsUpOnlyItself();
    void delaySpacesRequestsToOneHost();
    void retriesHonourRetryAfterAndBackOff_data();
    void retriesHonourRetryAfterAndBackOff();
    void runThatGivesUpNamesTheHost();
    void stopEndsRequestsUnderWay();

private:
    void addRows(int n);
    // Runs with every request held until all hosts have stopped receiving
    // for a moment, then released: each round's held requests are those in
    // flight together.
    void runInRounds(const ParallelCountsOptions &options);
    void verifyFigures(int rows) const;

    QTemporaryDir m_folder;
    std::vector<std::unique_ptr<EngineHost>> m_hosts;
    std::unique_ptr<FetchFlow> m_flow;
    std::unique_ptr<KeywordTableModel> m_table;
    QElapsedTimer m_clock;
    QByteArrayList m_order; // "G:phrase" in the order requests arrived, over all hosts
    bool m_hold = false;
    int m_mostTogether = 0;
};

void TestParallelCounts::init()
{
    m_clock.start();
    m_order.clear();
    m_hold = false;
    m_mostTogether = 0;
    m_hosts.clear();
    NetworkSettings settings;
    for (const SearchEngine &engine : searchEngines()) {
        auto host = std::make_unique<EngineHost>();
        host->engine = &engine;
        EngineHost *h = host.get();
        const QByteArray path = engine.broad.path.first(engine.broad.path.indexOf('?'));
        h->server.route(path, [this, h](const TestHttpRequest &request) {
            const int n = int(h->arrivals.size());
            h->arrivals.push_back(m_clock.elapsed());
            m_order.append(initial(*h->engine) + ":" + rawQuery(request));
            std::optional<TestHttpResponse> special;
            if (h->answer)
                special = h->answer(n);
            TestHttpResponse response = special ? *special
                                                : TestHttpResponse::page(enginePage(*h->engine,
                                                    initial(*h->engine) + ":" + rawQuery(request)));
            response.hold = response.hold || m_hold;
            if (m_hold)
                h->mostHeld = std::max(h->mostHeld, ++h->held);
            return response;
        });
        QVERIFY(h->server.isListening());
        const QByteArray address = "127.0.0.1:" + QByteArray::number(h->server.port());
        settings.hosts.setByKey(engine.hostKey, address);
        m_hosts.push_back(std::move(host));
    }
    m_flow = std::make_unique<FetchFlow>(m_folder.path() + QLatin1Char('/'), settings);
    m_table = std::make_unique<CheckedKeywordModel>();
    // Each engine on a host of its own.
    QSet<QByteArray> distinct;
    for (const SearchEngine &engine : searchEngines())
        distinct.insert(addressParts(searchAddress(engine, settings.hosts, "x", SearchMatch::Broad))
                            .hostAndPort());
    QCOMPARE(distinct.size(), qsizetype(searchEngines().size()));
}

void TestParallelCounts::cleanup()
{
    m_flow.reset();
    m_table.reset();
    m_hosts.clear();
}

void TestParallelCounts::addRows(int n)
{
    for (int i = 0; i < n; ++i)
        m_table->addKeywordRow("p" + QByteArray::number(i), "");
}

void TestParallelCounts::verifyFigures(int rows) const
{
    QCOMPARE(m_table->count(), rows);
    for (int row = 0; row < rows; ++row)
        for (const SearchEngine &engine : searchEngines())
            QCOMPARE(m_table->cell(row, columnOf(engine)).toByteArray(),
                initial(engine) + ":p" + QByteArray::number(row));
}

void TestParallelCounts::runInRounds(const ParallelCountsOptions &options)
{
    m_hold = true;
    bool done = false;
    [](FetchFlow &flow, KeywordTableModel &table, ParallelCountsOptions o,
        bool *over) -> QCoro::Task<> {
        co_await gatherSearchCountsParallel(flow, table, SearchMatch::Broad, o, {});
        *over = true;
    }(*m_flow, *m_table, options, &done);
    for (int round = 0; round < 1000 && !done; ++round) {
        // Quiet for a while: everything the limits let out is on the servers.
        qsizetype seen = -1;
        while (seen != m_order.size()) {
            seen = m_order.size();
            QTest::qWait(60);
        }
        int total = 0;
        for (const auto &h : m_hosts)
            total += h->held;
        QVERIFY2(total <= options.jobs, qPrintable(QString::number(total)));
        m_mostTogether = std::max(m_mostTogether, total);
        for (const auto &h : m_hosts) {
            h->held = 0;
            h->server.release();
        }
    }
    QVERIFY(QTest::qWaitFor([&done] { return done; }, 10000));
}

void TestParallelCounts::jobsOneKeepsTheSequentialOrder()
{
    addRows(4);
    runInRounds({});
    QByteArrayList expected;
    for (int row = 0; row < 4; ++row)
        for (const SearchEngine &engine : searchEngines())
            expected.append(initial(engine) + ":p" + QByteArray::number(row));
    QCOMPARE(m_order, expected);
    for (const auto &h : m_hosts)
        QCOMPARE(h->mostHeld, 1);
    verifyFigures(4);
}

void TestParallelCounts::limitsHoldAtEveryMoment_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("perHost");
    QTest::addColumn<int>("mostTogether"); // what the limits let the three hosts have at once
    QTest::newRow("3 jobs, one a host") << 3 << 1 << 3;
    QTest::newRow("16 jobs, 8 a host") << 16 << 8 << 16;
    QTest::newRow("2 jobs, 4 a host") << 2 << 4 << 2;
    QTest::newRow("5 jobs, 2 a host") << 5 << 2 << 5;
    QTest::newRow("9 jobs, 2 a host") << 9 << 2 << 6;
}

void TestParallelCounts::limitsHoldAtEveryMoment()
{
    QFETCH(int, jobs);
    QFETCH(int, perHost);
    QFETCH(int, mostTogether);
    addRows(12);
    ParallelCountsOptions options;
    options.jobs = jobs;
    options.perHost = perHost;
    runInRounds(options);
    for (const auto &h : m_hosts) {
        QVERIFY2(h->mostHeld <= perHost, qPrintable(QString::number(h->mostHeld)));
        QCOMPARE(h->arrivals.size(), size_t(12));
    }
    // The limits are reached, not only kept.
    QCOMPARE(m_mostTogether, mostTogether);
    verifyFigures(12);
}

void TestParallelCounts::slowHostHoldsUpOnlyItself()
{
    // The first host's first answer waits; the other hosts go on with the
    // next rows at once instead of waiting for the first row to be whole.
    constexpr int Rows = 6;
    addRows(Rows);
    m_hosts[0]->answer = [](int n) -> std::optional<TestHttpResponse> {
        if (n != 0)
            return std::nullopt;
        TestHttpResponse held = TestHttpResponse::page(enginePage(searchEngines()[0], "G:p0"));
        held.hold = true;
        return held;
    };
    int rowsDone = 0;
    GatherDataHooks hooks;
    hooks.rowDone = [&rowsDone] { ++rowsDone; };
    bool done = false;
    ParallelCountsOptions options;
    options.jobs = 3;
    [](FetchFlow &flow, KeywordTableModel &table, ParallelCountsOptions o, GatherDataHooks h,
        bool *over) -> QCoro::Task<> {
        co_await gatherSearchCountsParallel(flow, table, SearchMatch::Broad, o, std::move(h));
        *over = true;
    }(*m_flow, *m_table, options, std::move(hooks), &done);
    // A failed check leaves no run behind on this test's stack.
    const auto ended = qScopeGuard([this, &done] {
        m_hosts[0]->server.release();
        if (!done)
            m_flow->requestStop();
        if (!QTest::qWaitFor([&done] { return done; }, 10000))
            qFatal("the run did not end");
    });
    const auto othersWhole = [this] {
        for (int row = 0; row < Rows; ++row)
            for (size_t h = 1; h < m_hosts.size(); ++h)
                if (m_table->cell(row, columnOf(*m_hosts[h]->engine)).isEmpty())
                    return false;
        return true;
    };
    QVERIFY(QTest::qWaitFor(othersWhole, 10000));
    QCOMPARE(m_hosts[0]->arrivals.size(), size_t(1));
    QVERIFY(!done);
    // Every row has the other engines' figures, none has the first's, and
    // no row is whole yet.
    for (int row = 0; row < Rows; ++row) {
        QVERIFY(m_table->cell(row, columnOf(searchEngines()[0])).isEmpty());
        for (size_t h = 1; h < m_hosts.size(); ++h)
            QCOMPARE(m_table->cell(row, columnOf(*m_hosts[h]->engine)).toByteArray(),
                initial(*m_hosts[h]->engine) + ":p" + QByteArray::number(row));
    }
    QCOMPARE(rowsDone, 0);
    m_hosts[0]->server.release();
    QVERIFY(QTest::qWaitFor([&done] { return done; }, 10000));
    QCOMPARE(rowsDone, Rows);
    verifyFigures(Rows);
    // The first host's requests still went out in row order.
    QByteArrayList first;
    for (const QByteArray &request : std::as_const(m_order))
        if (request.startsWith(initial(searchEngines()[0]) + ':'))
            first.append(request);
    QByteArrayList expected;
    for (int row = 0; row < Rows; ++row)
        expected.append(initial(searchEngines()[0]) + ":p" + QByteArray::number(row));
    QCOMPARE(first, expected);
}

void TestParallelCounts::delaySpacesRequestsToOneHost()
{
    addRows(3);
    ParallelCountsOptions options;
    options.jobs = 3;
    options.delayMs = 150;
    finish(gatherSearchCountsParallel(*m_flow, *m_table, SearchMatch::Broad, options, {}));
    for (const auto &h : m_hosts) {
        QCOMPARE(h->arrivals.size(), size_t(3));
        for (size_t i = 1; i < h->arrivals.size(); ++i)
            QVERIFY2(h->arrivals[i] - h->arrivals[i - 1] >= 145,
                qPrintable(QString::number(h->arrivals[i] - h->arrivals[i - 1])));
    }
    // The hosts are not held up by one another: all three start at once.
    QVERIFY(m_hosts[2]->arrivals[0] - m_hosts[0]->arrivals[0] < 100);
    verifyFigures(3);
}

void TestParallelCounts::retriesHonourRetryAfterAndBackOff_data()
{
    QTest::addColumn<int>("status"); // 0: the connection is reset
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<int>("leastFirstWait");
    QTest::newRow("429 with Retry-After 1") << 429 << QByteArray("1") << 950;
    QTest::newRow("503, backoff") << 503 << QByteArray() << 95;
    QTest::newRow("connection reset, backoff") << 0 << QByteArray() << 95;
}

void TestParallelCounts::retriesHonourRetryAfterAndBackOff()
{
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    QFETCH(int, leastFirstWait);
    addRows(2);
    // Google's first two answers fail; the third request works.
    m_hosts[0]->answer = [&](int n) -> std::optional<TestHttpResponse> {
        if (n >= 2)
            return std::nullopt;
        TestHttpResponse failed = TestHttpResponse::page("busy", status == 0 ? 200 : status);
        if (!retryAfter.isEmpty())
            failed.withHeader("Retry-After", retryAfter);
        if (status == 0)
            failed.resetAfter = 0;
        return failed;
    };
    ParallelCountsOptions options;
    options.jobs = 3;
    options.retries = 2;
    options.backoffMs = 100;
    finish(gatherSearchCountsParallel(*m_flow, *m_table, SearchMatch::Broad, options, {}));
    QVERIFY(!m_flow->StopRequested);
    const std::vector<qint64> &at = m_hosts[0]->arrivals;
    QCOMPARE(at.size(), size_t(4)); // three for the first row, one for the second
    QVERIFY2(at[1] - at[0] >= leastFirstWait, qPrintable(QString::number(at[1] - at[0])));
    if (retryAfter.isEmpty())
        QVERIFY2(at[2] - at[1] >= 2 * leastFirstWait, qPrintable(QString::number(at[2] - at[1])));
    // The same request each time.
    QCOMPARE(m_order.count("G:p0"), 3);
    verifyFigures(2);
}

void TestParallelCounts::runThatGivesUpNamesTheHost()
{
    addRows(5);
    m_hosts[1]->answer = [](int) -> std::optional<TestHttpResponse> {
        return TestHttpResponse::page("down", 503);
    };
    QString status;
    connect(
        m_flow.get(), &FetchFlow::statusText, this, [&status](const QString &t) { status = t; });
    ParallelCountsOptions options;
    options.retries = 2;
    options.backoffMs = 10;
    finish(gatherSearchCountsParallel(*m_flow, *m_table, SearchMatch::Broad, options, {}));
    QVERIFY(m_flow->StopRequested);
    QCOMPARE(m_hosts[1]->arrivals.size(), size_t(3));
    const QString host = QStringLiteral("127.0.0.1:%1").arg(m_hosts[1]->server.port());
    QVERIFY2(status.contains(host) && status.contains(QLatin1String("after 3 tries"))
            && status.contains(QLatin1String("503")),
        qPrintable(status));
    // Nothing started after the last try: the run ended there.
    const qint64 last = m_hosts[1]->arrivals.back();
    for (const auto &h : m_hosts)
        for (const qint64 at : h->arrivals)
            QVERIFY(at <= last);
    QVERIFY(!m_order.contains("G:p2"));
}

void TestParallelCounts::stopEndsRequestsUnderWay()
{
    addRows(6);
    m_hold = true;
    bool done = false;
    ParallelCountsOptions options;
    options.jobs = 3;
    [](FetchFlow &flow, KeywordTableModel &table, ParallelCountsOptions o,
        bool *over) -> QCoro::Task<> {
        co_await gatherSearchCountsParallel(flow, table, SearchMatch::Broad, o, {});
        *over = true;
    }(*m_flow, *m_table, options, &done);
    QVERIFY(QTest::qWaitFor([this] { return m_order.size() == 3; }, 5000));
    m_flow->requestStop();
    QVERIFY(QTest::qWaitFor([&done] { return done; }, 5000));
    QTest::qWait(50);
    QCOMPARE(m_order.size(), qsizetype(3));
    for (const SearchEngine &engine : searchEngines())
        QVERIFY(m_table->cell(0, columnOf(engine)).isEmpty());
}

QTEST_GUILESS_MAIN(TestParallelCounts)
#include "tst_parallelcounts.moc"
