// A run of 400 rows (1,200 requests, one client, as one command's session)
// against a local server that sets 1,000 cookies of new names in every
// reply (cookies:1), against the same run without cookies (cookies:0). The
// client keeps at most PageFetcher::CookiesPerHost of them; compare the two
// medians of one run.
//
// The server is a plain socket thread writing replies made before the timed
// loop (the reply number patched into each cookie name in place), so that
// what is measured is the client: "server cpu/req us" shows the server's
// share. BM_CurlHeaders is libcurl alone on the same replies, a plain easy
// loop with a header callback that does nothing: the floor that 1,000
// header lines cost whatever the client does with them.
#include "../BenchMain.h"
#include "../BenchClock.h"
#include "../ReplyServer.h"
#include "CookieJar.h"
#include "EasyRequest.h"
#include "PageFetcher.h"

#include <QBuffer>
#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

namespace {

constexpr int Rows = 400;
constexpr int Requests = 3 * Rows;
constexpr int CookiesPerReply = 1000;
constexpr int ReplyDigits = 6;

// One reply's bytes, with places where the number of the reply goes (the
// same number in each place), written anew for every reply.
struct NumberedReply
{
    QByteArray bytes;
    std::vector<qsizetype> places;
    int next = 0;

    QByteArrayView take()
    {
        char digits[ReplyDigits];
        for (int n = next++ % 1'000'000, i = ReplyDigits; i-- > 0; n /= 10)
            digits[i] = char('0' + n % 10);
        char *data = bytes.data();
        for (const qsizetype at : places)
            memcpy(data + at, digits, ReplyDigits);
        return bytes;
    }
};

// A reply of the page with `count` header lines "Name: <prefix><i>=1; Path=/";
// `numbered` puts the reply's number before each prefix, so that every
// reply's names are new.
NumberedReply reply(QByteArrayView name, QByteArrayView prefix, int count, bool numbered)
{
    const QByteArray page = "<html><body><span id=\"count\">1-10 of 7,654</span></body></html>\n";
    NumberedReply r;
    r.bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
        + QByteArray::number(page.size()) + "\r\nConnection: close\r\n";
    r.bytes.reserve(r.bytes.size() + count * (name.size() + prefix.size() + 30) + page.size());
    for (int i = 0; i < count; ++i) {
        r.bytes.append(name).append(": ");
        if (numbered) {
            r.places.push_back(r.bytes.size());
            r.bytes.append(ReplyDigits, '0');
        }
        r.bytes.append(prefix).append(QByteArray::number(i)).append("=1; Path=/\r\n");
    }
    r.bytes.append("\r\n").append(page);
    return r;
}

enum Route { Plain, Cookies, Same, Headers };

const char *path(int route)
{
    switch (route) {
    case Plain:
        return "/plain";
    case Cookies:
        return "/cookies";
    case Same:
        return "/same";
    default:
        return "/headers";
    }
}

ReplyServer &server()
{
    static ReplyServer s([plain = reply("", "", 0, false),
                             // cookies:1, 1,000 new names in every reply.
                             cookies = reply("Set-Cookie", "c", CookiesPerReply, true),
                             // cookies:2, the same names in every reply:
                             // nothing to drop.
                             same = reply("Set-Cookie", "c", CookiesPerReply, false),
                             // cookies:3, as many header lines that are not
                             // cookies, made anew for every reply as those of
                             // cookies:1 are.
                             headers = reply("X-Note", "c", CookiesPerReply, true),
                             missing = QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: "
                                                  "0\r\nConnection: close\r\n\r\n")](
                             QByteArrayView path) mutable -> QByteArrayView {
        if (path == "/plain")
            return plain.take();
        if (path == "/cookies")
            return cookies.take();
        if (path == "/same")
            return same.take();
        if (path == "/headers")
            return headers.take();
        return missing;
    });
    return s;
}

// The counters of a run of `state.iterations()` times `Requests`.
void report(benchmark::State &state, double clientCpu, double serverCpu, int connections)
{
    const double requests = double(state.iterations()) * Requests;
    if (connections != int(requests))
        state.SkipWithError("not one connection a request");
    state.SetItemsProcessed(state.iterations() * Rows);
    state.counters["rows/s"]
        = benchmark::Counter(double(state.iterations() * Rows), benchmark::Counter::kIsRate);
    state.counters["cpu/req us"] = clientCpu / requests * 1e6;
    state.counters["server cpu/req us"] = serverCpu / requests * 1e6;
}

void BM_CookieFlood(benchmark::State &state)
{
    const QByteArray address = "http://" + server().host() + path(int(state.range(0)));
    const double cpuBefore = threadCpuSeconds();
    const double serverBefore = server().cpuSeconds();
    const int connectionsBefore = server().connections();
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
    report(state, threadCpuSeconds() - cpuBefore, server().cpuSeconds() - serverBefore,
        server().connections() - connectionsBefore);
}

size_t ignore(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// libcurl alone: the same requests in a plain curl_easy_perform loop, each
// on a connection of its own, every header line and the body passed to
// callbacks that do nothing.
void BM_CurlHeaders(benchmark::State &state)
{
    const QByteArray address = "http://" + server().host() + path(int(state.range(0)));
    CURL *easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, address.constData());
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ignore);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ignore);
    const double cpuBefore = threadCpuSeconds();
    const double serverBefore = server().cpuSeconds();
    const int connectionsBefore = server().connections();
    for (auto _ : state) {
        bool ok = true;
        for (int i = 0; i < Requests; ++i)
            ok = ok && performedWith200(easy);
        if (!ok)
            state.SkipWithError("a request failed");
    }
    report(state, threadCpuSeconds() - cpuBefore, server().cpuSeconds() - serverBefore,
        server().connections() - connectionsBefore);
    curl_easy_cleanup(easy);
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
    ->Arg(Plain)
    ->Arg(Cookies)
    ->Arg(Same)
    ->Arg(Headers)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_CurlHeaders)
    ->ArgName("cookies")
    ->Arg(Plain)
    ->Arg(Cookies)
    ->Arg(Headers)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

TARVELLO_BENCHMARK_MAIN(QCoreApplication)
