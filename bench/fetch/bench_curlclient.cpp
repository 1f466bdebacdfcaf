// 3,000 GETs one after another, each on a new connection, to a local server
// on its own thread, through three clients in one run:
// - BM_CurlProgram: one curl process given all 3,000 addresses (the baseline);
// - BM_PageFetcher: the program's client on libcurl's multi interface in the
//   event loop, each page into a work file created anew;
// - BM_CurlEasyLoop: curl_easy_perform in a plain loop, into the work file.
// Wall time; "cpu/req us" is the main thread's CPU per request (for the curl
// program, the whole child process's). Compare the medians of "req/s" with
// curl's from the same run (repetitions interleaved at random, since the
// machine's load wanders).

#include "../BenchMain.h"
#include "../BenchServer.h"
#include "EasyRequest.h"
#include "PageFetcher.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

namespace {

constexpr int Requests = 3'000;

ServerThread &server()
{
    static ServerThread s([](TestHttpServer &server) {
        server.route("/search",
            TestHttpResponse::page("<html><body><p><font size=-1>Results <b>1</b> - "
                                   "<b>10</b> of about <b>1,234,567</b> for x.</font> "
                                   "</p></body></html>\n"));
    });
    return s;
}

QByteArray searchUrl(int n)
{
    return "http://" + server().host() + "/search?q=%22golf+clubs+" + QByteArray::number(n) + "%22";
}

const QList<QByteArray> &addresses()
{
    static const QList<QByteArray> list = [] {
        QList<QByteArray> l;
        for (int i = 0; i < Requests; ++i)
            l.append(searchUrl(i));
        return l;
    }();
    return list;
}

QString workFile()
{
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("test.html"));
}

double wallSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The counters every benchmark reports, from its own wall and CPU time.
void report(benchmark::State &state, double wall, double cpuSeconds)
{
    const double requests = double(state.iterations()) * Requests;
    state.SetItemsProcessed(int64_t(requests));
    state.counters["req/s"] = requests / wall;
    state.counters["cpu/req us"] = cpuSeconds / requests * 1e6;
}

void checkConnections(benchmark::State &state, int before)
{
    if (server().connections() - before != int(state.iterations()) * Requests)
        state.SkipWithError("connections were reused");
}

// Runs `fetchOne` for every address in a coroutine, the event loop turning.
template<typename Client> bool runClient(Client &client)
{
    bool done = false;
    bool ok = true;
    [](Client *c, bool *ok, bool *done) -> QCoro::Task<> {
        for (const QByteArray &address : addresses()) {
            QFile file(workFile());
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                *ok = false;
                break;
            }
            const FetchResult result = co_await c->get(address, &file);
            *ok = *ok && result.completed();
        }
        *done = true;
    }(&client, &ok, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return ok;
}

void BM_CurlProgram(benchmark::State &state)
{
    QTemporaryFile config;
    config.open();
    for (const QByteArray &address : addresses())
        config.write(
            "url = \"" + address + "\"\noutput = \"" + QFile::encodeName(workFile()) + "\"\n");
    config.flush();
    const int before = server().connections();
    const double cpuBefore = childCpuSeconds();
    const double wallBefore = wallSeconds();
    for (auto _ : state) {
        QProcess curl;
        curl.start(QStringLiteral("curl"),
            {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--noproxy"),
                QStringLiteral("*"), QStringLiteral("-H"), QStringLiteral("Connection: close"),
                QStringLiteral("-H"),
                QStringLiteral("User-Agent: Mozilla/3.0 (compatible; Indy Library)"),
                QStringLiteral("-H"), QStringLiteral("Accept: text/html, */*"),
                QStringLiteral("-H"), QStringLiteral("Content-Type: text/html"),
                QStringLiteral("-K"), config.fileName()});
        if (!curl.waitForFinished(-1) || curl.exitCode() != 0)
            state.SkipWithError("curl failed");
    }
    const double wall = wallSeconds() - wallBefore;
    checkConnections(state, before);
    report(state, wall, childCpuSeconds() - cpuBefore);
}

void BM_PageFetcher(benchmark::State &state)
{
    PageFetcher client;
    const int before = server().connections();
    const double cpuBefore = threadCpuSeconds();
    const double wallBefore = wallSeconds();
    for (auto _ : state) {
        if (!runClient(client))
            state.SkipWithError("a request failed");
    }
    const double cpu = threadCpuSeconds() - cpuBefore;
    const double wall = wallSeconds() - wallBefore;
    checkConnections(state, before);
    report(state, wall, cpu);
}

size_t writeToFile(char *data, size_t size, size_t count, void *file)
{
    return size_t(static_cast<QFile *>(file)->write(data, qint64(size * count)));
}

void BM_CurlEasyLoop(benchmark::State &state)
{
    curl_slist *headers = nullptr;
    for (const char *header : {"User-Agent: Mozilla/3.0 (compatible; Indy Library)",
             "Accept: text/html, */*", "Content-Type: text/html"})
        headers = curl_slist_append(headers, header);
    CURL *easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeToFile);
    const int before = server().connections();
    const double cpuBefore = threadCpuSeconds();
    const double wallBefore = wallSeconds();
    for (auto _ : state) {
        bool ok = true;
        for (const QByteArray &address : addresses()) {
            QFile file(workFile());
            ok = ok && file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            curl_easy_setopt(easy, CURLOPT_URL, address.constData());
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &file);
            ok = ok && performedWith200(easy);
        }
        if (!ok)
            state.SkipWithError("a request failed");
    }
    const double cpu = threadCpuSeconds() - cpuBefore;
    const double wall = wallSeconds() - wallBefore;
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    checkConnections(state, before);
    report(state, wall, cpu);
}

} // namespace

BENCHMARK(BM_CurlProgram)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PageFetcher)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CurlEasyLoop)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

TARVELLO_BENCHMARK_MAIN(QCoreApplication)
