// Service time of a count query for typical two-word phrases, against a raw
// scan of the same documents, and the time to build the index.
//
// The index: TARVELLO_SERVICES_INDEX names an existing one (for instance the
// cache of the run script); otherwise one is built from the default text
// folders into a temporary folder, or from the test corpus when they are empty.
#include "../../bench/BenchMain.h"
#include "SearchIndex.h"
#include "Services.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <vector>

using namespace tarvello::services;

namespace {

// Keep these in lower case with one space between words: the raw scan compares them unchanged with
// lower-cased text, and the HTTP benchmark turns the space into a plus sign.
const char *const phrases[] = {"golf clubs", "computer program", "hot dog", "love affair",
    "red wine", "black cat", "credit card", "real estate", "high school", "free software",
    "green tea", "power supply", "dog food", "sea water", "stock market", "music box",
    "fire engine", "old age", "human being", "good luck"};
constexpr int phraseCount = int(sizeof phrases / sizeof phrases[0]);

// A function static, so the folder lasts until the program ends and is then removed. The shared
// index and the one BM_BuildIndex writes lie in it under different names, so a timed build does
// not overwrite an index in use.
QTemporaryDir &tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

QStringList dataFolders()
{
    QStringList folders = Services::defaultDataFolders(Services::defaultCacheDir());
    if (Corpus::load(folders).isEmpty())
        folders = {QStringLiteral(TARVELLO_SERVICES_TEST_DATA "/corpus")};
    return folders;
}

// The path is settled on the first call and kept. That call may build a whole index, so callers
// make it before their timed loop.
QString indexPath()
{
    static const QString path = [] {
        const QString given = qEnvironmentVariable("TARVELLO_SERVICES_INDEX");
        if (!given.isEmpty())
            return given;
        const QString built = tempDir().filePath(QStringLiteral("index.sqlite"));
        Services::prepareIndex(built, dataFolders(), false, false, nullptr);
        return built;
    }();
    return path;
}

// Sorts the samples in place and picks by position: of 40 samples, the median is number 20 and the
// 90th percentile number 36, counting from 0. The counters are in milliseconds whatever unit the
// benchmark prints.
void reportMedian(benchmark::State &state, std::vector<double> &samples)
{
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["p90_ms"] = samples[samples.size() * 9 / 10];
}

void BM_IndexCount(benchmark::State &state)
{
    // Static, so all engine and precise combinations share one open index and opening it is not
    // part of any sample.
    static SearchIndex index;
    if (!index.isOpen() && !index.open(indexPath())) {
        state.SkipWithError("no index");
        return;
    }
    const auto view = static_cast<IndexView>(state.range(0));
    const bool precise = state.range(1) != 0;
    std::vector<double> samples;
    int i = 0;
    for (auto _ : state) {
        // Each pass is timed on its own because the library reports a mean, while the median and
        // percentile need single values.
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(index.count(view, phrases[i++ % phraseCount], precise));
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    reportMedian(state, samples);
    state.counters["documents"] = double(index.documentCount());
}

// Baseline: the same question answered by scanning every document's text.
void BM_RawScanBaseline(benchmark::State &state)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(indexPath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK) {
        state.SkipWithError("no index");
        // SQLite usually hands out a handle even when opening fails, and it must be closed too.
        sqlite3_close(db);
        return;
    }
    sqlite3_stmt *stmt = nullptr;
    // The space between title and body keeps the last word of one from joining the first of the
    // other. Since instr works on a computed text, no index can help and every row is read.
    sqlite3_prepare_v2(db,
        "SELECT count(*) FROM docs WHERE instr(lower(title || ' ' || body), ?1) > 0", -1, &stmt,
        nullptr);
    std::vector<double> samples;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // A statement that has been stepped refuses new bindings until it is reset. SQLITE_STATIC
        // skips a copy, which is allowed because the phrases are literals.
        sqlite3_reset(stmt);
        sqlite3_bind_text(stmt, 1, phrases[i++ % phraseCount], -1, SQLITE_STATIC);
        // count(*) without grouping yields exactly one row, so one step is enough.
        sqlite3_step(stmt);
        benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // Finalize first: sqlite3_close refuses to close a connection that still has statements.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    reportMedian(state, samples);
}

// A whole result page over HTTP on 127.0.0.1: request, count, snippets, page.
void BM_HttpResultPage(benchmark::State &state)
{
    static Services services;
    // Started once for both argument values. The ports are picked at start, so the URL below asks
    // portOf() for the real one.
    static bool started = services.start(indexPath(), ServicePorts::anyFree(), false, nullptr);
    if (!started) {
        state.SkipWithError("services did not start");
        return;
    }
    const bool precise = state.range(0) != 0;
    QNetworkAccessManager net;
    std::vector<double> samples;
    int i = 0;
    for (auto _ : state) {
        QByteArray phrase = QByteArray(phrases[i++ % phraseCount]).replace(' ', '+');
        // %22 is an encoded double quote: "golf clubs" is sent as %22golf+clubs%22.
        if (precise)
            phrase = "%22" + phrase + "%22";
        const QByteArray url = "http://127.0.0.1:" + QByteArray::number(services.portOf("google"))
            + "/search?q=" + phrase;
        QElapsedTimer timer;
        timer.start();
        QNetworkReply *reply = net.get(QNetworkRequest(QUrl::fromEncoded(url)));
        // get() only begins the request; the local event loop turns it into a wait. finished is
        // delivered through an event loop, so connecting after get() does not miss it.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        benchmark::DoNotOptimize(reply->readAll());
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
        reply->deleteLater();
    }
    reportMedian(state, samples);
}

void BM_BuildIndex(benchmark::State &state)
{
    // The corpus is read before the loop, so the time covers the build alone.
    const QList<Document> documents = Corpus::load(dataFolders());
    const QString path = tempDir().filePath(QStringLiteral("build.sqlite"));
    for (auto _ : state) {
        QString error;
        if (!SearchIndex::build(path, documents, {}, &error))
            state.SkipWithError(qPrintable(error));
    }
    state.counters["documents"] = double(documents.size());
}

} // namespace

BENCHMARK(BM_IndexCount)
    ->ArgNames({"engine", "precise"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
// Forty passes ask each of the twenty phrases twice; the count is fixed because a full scan is
// slow.
BENCHMARK(BM_RawScanBaseline)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_HttpResultPage)->ArgNames({"precise"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kSecond)->Iterations(1);

TARVELLO_BENCHMARK_MAIN(QCoreApplication)
