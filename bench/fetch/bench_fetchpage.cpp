// FetchPage throughput against a local server, compared in the same run with
// curl fetching the same pages one after another, each over a new connection
// (as FetchPage does: it disconnects after every download).
//
// Both talk to the same in-process server on 127.0.0.1; the pages go to a
// work file in both cases. Wall-clock time, since curl runs in its own
// process.

#include "../BenchMain.h"
#include "FMain.h"
#include "TestHttpServer.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int Pages = 100;

// Shared by both benchmarks, so FetchPage and curl ask the same server for the same bytes.
struct Environment
{
    QTemporaryDir dir;
    TestHttpServer server;
    std::unique_ptr<TfrmMain> window;
    QHash<int, QList<QByteArray>> urls; // by page size

    // Builds the page and its route on the first call for a size and answers later calls from the
    // hash. Size 2048 gives the route "/page2048" and the addresses "/page2048?n=0" to
    // "/page2048?n=99". The reference points into the hash, so don't hold it across a call with a
    // new size, whose insert may move the entries.
    const QList<QByteArray> &urlsFor(int size)
    {
        auto it = urls.find(size);
        if (it != urls.end())
            return *it;
        QByteArray body;
        for (int line = 0; body.size() < size; ++line)
            body += "<tr><td>golf clubs " + QByteArray::number(line) + "</td><td>123</td></tr>\n";
        // The loop stops at the first whole row that reaches the size; the cut makes the body
        // exactly that long, even in mid-row.
        body.truncate(size);
        const QByteArray path = "/page" + QByteArray::number(size);
        server.route(path, TestHttpResponse::page(body));
        QList<QByteArray> list;
        for (int i = 0; i < Pages; ++i)
            list.append(server.url(path + "?n=" + QByteArray::number(i)));
        return *urls.insert(size, list);
    }
};

Environment &environment()
{
    // Never deleted, so the window's destructor does not run among the static ones, after main has
    // returned.
    static Environment *env = [] {
        auto *e = new Environment;
        e->window = std::make_unique<TfrmMain>(e->dir.path() + '/');
        return e;
    }();
    return *env;
}

// The list is taken by value so that the coroutine keeps its own copy while suspended; what the
// pointers refer to must outlive it. A failed page is just not counted, and the flag is still set
// at the end, so the caller's wait finishes.
QCoro::Task<> fetchAll(TfrmMain *window, QList<QByteArray> urls, int *fetched, bool *done)
{
    QByteArray page;
    for (const QByteArray &url : urls) {
        if (co_await window->FetchPage(url, page))
            ++*fetched;
    }
    *done = true;
}

void BM_FetchPage(benchmark::State &state)
{
    Environment &env = environment();
    const QList<QByteArray> &urls = env.urlsFor(int(state.range(0)));
    for (auto _ : state) {
        int fetched = 0;
        bool done = false;
        env.window->fetchFlow()->StopRequested = false;
        // The task starts at once and goes on from the event loop after its first suspension. It
        // writes to this frame's locals, so the loop below must not be left early.
        fetchAll(env.window.get(), urls, &fetched, &done);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (fetched != Pages) {
            state.SkipWithError("a page failed");
            break;
        }
    }
    state.counters["pages/s"]
        = benchmark::Counter(double(state.iterations() * Pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FetchPage)->Arg(2 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlSequential(benchmark::State &state)
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    // QProcess emits no finished signal for a program that cannot start, and the wait below would
    // not end.
    if (curl.isEmpty()) {
        state.SkipWithError("curl not found");
        return;
    }
    Environment &env = environment();
    const QList<QByteArray> &urls = env.urlsFor(int(state.range(0)));
    const QString workFile = env.dir.filePath(QStringLiteral("curl.html"));
    QStringList arguments = {"--silent", "--fail", "--header", "Connection: close", "--header",
        "User-Agent: Mozilla/3.0 (compatible; Indy Library)", "--header", "Accept: text/html, */*",
        "--header", "Content-Type: text/html"};
    for (const QByteArray &url : urls)
        arguments << QString::fromLatin1(url) << QStringLiteral("--output") << workFile;
    // The server's count includes connections of earlier benchmarks, so only the difference is
    // checked: 3 iterations must add 300.
    const int before = env.server.connectionCount();
    for (auto _ : state) {
        QProcess process;
        QEventLoop loop;
        // Connected before the start so that the signal cannot be missed. The nested loop keeps
        // this thread's events handled while curl runs.
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        process.start(curl, arguments);
        loop.exec();
        if (process.exitCode() != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    // Every page over its own connection, as with FetchPage.
    if (env.server.connectionCount() - before != int(state.iterations()) * Pages)
        state.SkipWithError("curl reused connections");
    state.counters["pages/s"]
        = benchmark::Counter(double(state.iterations() * Pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CurlSequential)
    ->Arg(2 << 10)
    ->Arg(64 << 10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

TARVELLO_BENCHMARK_MAIN(QApplication)
