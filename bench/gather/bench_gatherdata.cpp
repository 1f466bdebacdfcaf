// Gather Data over 1,000 rows against a local search service (three requests
// per row, a new connection each), against curl making the same 3,000
// requests one after another in one process, each on its own connection,
// against the program's HTTP client alone and against tarvello-cli's counts
// over the same rows. "cpu/req us" is the main thread's CPU per request
// (CLOCK_THREAD_CPUTIME_ID; for curl, its whole process's). Compare the
// medians of the same run.
#include "../BenchMain.h"
#include "../BenchServer.h"
#include "EnginePages.h"
#include "FMain.h"
#include "KeywordTableModel.h"
#include "PageFetcher.h"
#include "SearchEngines.h"

#include <QApplication>
#include <QBuffer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QUrl>

#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int Rows = 1'000;
constexpr int Requests = 3 * Rows;

// Rows a second, and the CPU each request cost.
void report(benchmark::State &state, double cpuSeconds)
{
    state.SetItemsProcessed(state.iterations() * Rows);
    state.counters["rows/s"]
        = benchmark::Counter(double(state.iterations() * Rows), benchmark::Counter::kIsRate);
    state.counters["cpu/req us"] = cpuSeconds / double(state.iterations() * Requests) * 1e6;
}

// One server for all three engines, on its own thread so that it answers the
// program and curl alike while the main thread waits.
ServerThread &server()
{
    static ServerThread s([](TestHttpServer &server) {
        const auto page = [](const QByteArray &figure) {
            return TestHttpResponse::page("<html><body><p><font size=-1>Results <b>1</b> - "
                                          "<b>10</b> of about <b>"
                + figure + "</b> for x.</font> <span id=\"infototal\">" + figure
                + "</span> <span id=\"count\">1-10 of " + figure + "</span></p></body></html>\n");
        };
        server.route("/search", page("1,234,567"));
        server.route("/results.aspx", page("7,654"));
    });
    return s;
}

QList<QByteArray> phrases()
{
    QList<QByteArray> list;
    for (int i = 0; i < Rows; ++i)
        list.append("golf clubs " + QByteArray::number(i));
    return list;
}

// The run's 3,000 addresses in its order (precise mode).
QList<QByteArray> runAddresses()
{
    ServiceHosts hosts;
    setEngineHosts(hosts, server().host());
    QList<QByteArray> addresses;
    for (const QByteArray &phrase : phrases())
        for (const SearchEngine &engine : searchEngines())
            addresses.append(searchAddress(engine, hosts, phrase, SearchMatch::Precise));
    return addresses;
}

// journal:1 keeps the table's recovery journal as the program does (a figure
// is a record, written at most half a second later); journal:0 keeps none.
void BM_GatherData(benchmark::State &state)
{
    QTemporaryDir folder;
    QTemporaryDir journals;
    TfrmMain window(
        folder.path() + QLatin1Char('/'), state.range(0) != 0 ? journals.path() : QString());
    setEngineHosts(window.network().hosts, server().host());
    window.items()->appendPhrases(phrases());
    window.show();
    const double cpuBefore = threadCpuSeconds();
    for (auto _ : state) {
        window.fetchFlow()->StopRequested = false;
        window.SearchMode = 0;
        bool done = false;
        [](TfrmMain *w, bool *done) -> QCoro::Task<> {
            co_await w->GatherSearchCounts();
            *done = true;
        }(&window, &done);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (window.fetchFlow()->StopRequested
            || window.items()->cell(Rows - 1, KeywordTableModel::ColMsn) != QByteArrayView("7,654"))
            state.SkipWithError("run did not finish");
    }
    report(state, threadCpuSeconds() - cpuBefore);
}

void BM_PageFetcherOnly(benchmark::State &state)
{
    // The program's HTTP client alone, same 3,000 requests, no window: what
    // the run costs on top of its client.
    const QList<QByteArray> addresses = runAddresses();
    PageFetcher client;
    const double cpuBefore = threadCpuSeconds();
    for (auto _ : state) {
        bool done = false;
        bool ok = true;
        [](PageFetcher *c, const QList<QByteArray> *list, bool *ok, bool *done) -> QCoro::Task<> {
            for (const QByteArray &address : *list) {
                QBuffer sink;
                sink.open(QIODevice::WriteOnly);
                const FetchResult result = co_await c->get(address, &sink);
                *ok = *ok && result.completed();
            }
            *done = true;
        }(&client, &addresses, &ok, &done);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!ok)
            state.SkipWithError("a request failed");
    }
    report(state, threadCpuSeconds() - cpuBefore);
}

void BM_Curl(benchmark::State &state)
{
    // The same 3,000 addresses in the run's order; "Connection: close" makes
    // curl open a new connection for each, as the program does.
    QTemporaryFile config;
    config.open();
    for (const QByteArray &address : runAddresses())
        config.write("url = \"" + address + "\"\noutput = \"/dev/null\"\n");
    config.flush();
    const double cpuBefore = childCpuSeconds();
    for (auto _ : state) {
        QProcess curl;
        curl.start(QStringLiteral("curl"),
            {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--noproxy"),
                QStringLiteral("*"), QStringLiteral("-H"), QStringLiteral("Connection: close"),
                QStringLiteral("-K"), config.fileName()});
        if (!curl.waitForFinished(-1) || curl.exitCode() != 0)
            state.SkipWithError("curl failed");
    }
    report(state, childCpuSeconds() - cpuBefore);
}

#ifdef TARVELLO_CLI_PROGRAM
void BM_CliCounts(benchmark::State &state)
{
    // The program from a folder of its own (a copy: the program folder is
    // the executable's), naming the server in its dbconfig.dat; the process
    // start and the CSV written are part of each run.
    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("tarvello-cli"));
    QFile::copy(QStringLiteral(TARVELLO_CLI_PROGRAM), program);
    QFile config(folder.filePath(QStringLiteral("dbconfig.dat")));
    config.open(QIODevice::WriteOnly);
    config.write("[Services]\r\nGoogleHost=" + server().host() + "\r\nYahooHost=" + server().host()
        + "\r\nMsnHost=" + server().host() + "\r\n");
    config.close();
    QFile list(folder.filePath(QStringLiteral("list.txt")));
    list.open(QIODevice::WriteOnly);
    list.write(phrases().join('\n') + '\n');
    list.close();
    const QString out = folder.filePath(QStringLiteral("out.csv"));
    for (auto _ : state) {
        QProcess cli;
        cli.setStandardErrorFile(QProcess::nullDevice());
        cli.start(program,
            {QStringLiteral("counts"), QStringLiteral("--precise"), QStringLiteral("-o"), out,
                list.fileName()});
        if (!cli.waitForFinished(-1) || cli.exitCode() != 0) {
            state.SkipWithError("tarvello-cli failed");
            break;
        }
        state.PauseTiming();
        QFile result(out);
        result.open(QIODevice::ReadOnly);
        const QByteArrayList lines = result.readAll().split('\n');
        if (lines.size() != Rows + 2 || !lines[Rows].endsWith("\"7,654\"\r"))
            state.SkipWithError("the CSV is not complete");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * Rows);
    state.counters["rows/s"]
        = benchmark::Counter(double(state.iterations() * Rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CliCounts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
#endif

} // namespace

BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PageFetcherOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GatherData)
    ->ArgName("journal")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

TARVELLO_BENCHMARK_MAIN(QApplication)
