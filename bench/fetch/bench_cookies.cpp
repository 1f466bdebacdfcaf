// A run of 400 rows (1,200 requests, one client, as one command's session)
// against a local server that sets 1,000 cookies of new names in every
// reply (cookies:1), against the same run without cookies (cookies:0). The
// client keeps at most PageFetcher::CookiesPerHost of them; compare the two
// medians of one run.
#include "../BenchMain.h"
#include "../BenchServer.h"
#include "CookieJar.h"
#include "PageFetcher.h"

#include <QBuffer>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

constexpr int Rows = 400;
constexpr int Requests = 3 * Rows;
constexpr int CookiesPerReply = 1000;

// `count` header lines "Name: <prefix><i>=1; Path=/", made as one block
// that goes out as the value of the first line: the client reads 1,000
// lines, and the server spends little beside it on making them.
QByteArray headerBlock(QByteArrayView name, QByteArrayView prefix, int count)
{
    QByteArray block;
    block.reserve(count * (name.size() + prefix.size() + 20));
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            block.append("\r\n").append(name).append(": ");
        block.append(prefix).append(QByteArray::number(i)).append("=1; Path=/");
    }
    return block;
}

ServerThread &server()
{
    static ServerThread s([](TestHttpServer &server) {
        const QByteArray page
            = "<html><body><span id=\"count\">1-10 of 7,654</span></body></html>\n";
        server.route("/plain", TestHttpResponse::page(page));
        // cookies:2, the same names in every reply: what the client and the
        // server spend on the headers alone, with nothing to drop.
        server.route("/same",
            TestHttpResponse::page(page).withHeader(
                "Set-Cookie", headerBlock("Set-Cookie", "c", CookiesPerReply)));
        // cookies:3, as many header lines that are not cookies, made anew
        // for every reply as those of cookies:1 are.
        server.route("/headers", [page, reply = 0](const TestHttpRequest &) mutable {
            const QByteArray prefix = "r" + QByteArray::number(reply++) + "c";
            return TestHttpResponse::page(page).withHeader(
                "X-Note", headerBlock("X-Note", prefix, CookiesPerReply));
        });
        server.route("/cookies", [page, reply = 0](const TestHttpRequest &) mutable {
            const QByteArray prefix = "r" + QByteArray::number(reply++) + "c";
            return TestHttpResponse::page(page).withHeader(
                "Set-Cookie", headerBlock("Set-Cookie", prefix, CookiesPerReply));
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

// The jar alone: one reply's 1,000 Set-Cookie values of new names taken in,
// and the Cookie header of the next request made, on a jar kept full.
void BM_CookieJarReply(benchmark::State &state)
{
    std::vector<QByteArrayList> replies(8);
    for (size_t r = 0; r < replies.size(); ++r) {
        for (int i = 0; i < CookiesPerReply; ++i)
            replies[r].append("r" + QByteArray::number(r) + "c" + QByteArray::number(i) + "=1; Path=/");
    }
    const CookieJar::Origin origin = CookieJar::Origin::of("http://127.0.0.1:8072/search?q=a");
    CookieJar jar;
    size_t reply = 0;
    for (auto _ : state) {
        const QByteArrayList &lines = replies[reply++ % replies.size()];
        jar.setCookies(std::vector<QByteArrayView>(lines.cbegin(), lines.cend()), origin,
            1'800'000'000);
        benchmark::DoNotOptimize(jar.cookieHeader(origin, 1'800'000'000));
    }
    state.counters["ns/line"] = benchmark::Counter(double(state.iterations() * CookiesPerReply),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_CookieJarReply)->Unit(benchmark::kMicrosecond);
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
