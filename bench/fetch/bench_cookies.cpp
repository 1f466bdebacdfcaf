// A run of 400 rows (1,200 requests, one client, as one command's session)
// against a local server that sets 1,000 cookies of new names in every
// reply (cookies:1), against the same run without cookies (cookies:0). The
// client keeps at most PageFetcher::CookiesPerHost of them; compare the two
// medians of one run.
#include "../BenchMain.h"
#include "../BenchServer.h"
#include "PageFetcher.h"

#include <QBuffer>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

constexpr int Rows = 400;
constexpr int Requests = 3 * Rows;
constexpr int CookiesPerReply = 1000;

ServerThread &server()
{
    static ServerThread s([](TestHttpServer &server) {
        const QByteArray page
            = "<html><body><span id=\"count\">1-10 of 7,654</span></body></html>\n";
        server.route("/plain", TestHttpResponse::page(page));
        // cookies:2, the same names in every reply: what libcurl and the
        // server spend on the headers alone, with nothing to drop.
        server.route("/same", [page](const TestHttpRequest &) {
            TestHttpResponse response = TestHttpResponse::page(page);
            for (int i = 0; i < CookiesPerReply; ++i)
                response.withHeader("Set-Cookie", "c" + QByteArray::number(i) + "=1; Path=/");
            return response;
        });
        // cookies:3, as many header lines that are not cookies.
        server.route("/headers", [page](const TestHttpRequest &) {
            TestHttpResponse response = TestHttpResponse::page(page);
            for (int i = 0; i < CookiesPerReply; ++i)
                response.withHeader("X-Note", "c" + QByteArray::number(i) + "=1; Path=/");
            return response;
        });
        server.route("/cookies", [page, reply = 0](const TestHttpRequest &) mutable {
            TestHttpResponse response = TestHttpResponse::page(page);
            const QByteArray prefix = "r" + QByteArray::number(reply++) + "c";
            for (int i = 0; i < CookiesPerReply; ++i)
                response.withHeader("Set-Cookie", prefix + QByteArray::number(i) + "=1; Path=/");
            return response;
        });
    });
    return s;
}

void BM_CookieFlood(benchmark::State &state)
{
    const QByteArray address = "http://" + server().host()
        + (state.range(0) == 0        ? "/plain"
                : state.range(0) == 1 ? "/cookies"
                : state.range(0) == 2 ? "/same"
                                      : "/headers");
    const double cpuBefore = threadCpuSeconds();
    for (auto _ : state) {
        PageFetcher client;
        bool done = false;
        bool ok = true;
        [](PageFetcher *c, QByteArray address, bool *ok, bool *done) -> QCoro::Task<> {
            for (int i = 0; i < Requests; ++i) {
                QBuffer sink;
                sink.open(QIODevice::WriteOnly);
                const FetchResult result = co_await c->get(address, &sink);
                *ok = *ok && result.completed();
            }
            *done = true;
        }(&client, address, &ok, &done);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!ok)
            state.SkipWithError("a request failed");
    }
    state.SetItemsProcessed(state.iterations() * Rows);
    state.counters["rows/s"]
        = benchmark::Counter(double(state.iterations() * Rows), benchmark::Counter::kIsRate);
    state.counters["cpu/req us"]
        = (threadCpuSeconds() - cpuBefore) / double(state.iterations() * Requests) * 1e6;
}

} // namespace

BENCHMARK(BM_CookieFlood)
    ->ArgName("cookies")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

TARVELLO_BENCHMARK_MAIN(QCoreApplication)
