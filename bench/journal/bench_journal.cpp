// What the recovery journal costs: figures written one by one as a Gather
// Data run writes them, a million-line keyword list loaded, and a million
// rows restored. Each pattern runs with the journal (argument 1) and without
// it (argument 0) in the same program.
#include "../BenchJournal.h"
#include "../BenchMain.h"
#include "KeywordFile.h"
#include "KeywordTableModel.h"
#include "RecoveryJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#ifdef TARVELLO_BENCH_FETCH
#include "../BenchServer.h"
#include "PageFetcher.h"

#include <QBuffer>
#include <QThread>
#include <qcoro/qcorotask.h>
#endif

namespace {

QList<QByteArray> phrases(int rows)
{
    QList<QByteArray> list;
    list.reserve(rows);
    for (int i = 0; i < rows; ++i)
        list.append("golf clubs " + QByteArray::number(i));
    return list;
}

// The figures of a run, one cell at a time, one event-loop turn after each
// (the run yields between its requests), so the journal's timer writes the
// file as it would in the program.
void BM_FiguresOneByOne(benchmark::State &state)
{
    const int rows = int(state.range(0));
    const bool journalOn = state.range(1) != 0;
    KeywordTableModel items;
    items.appendPhrases(phrases(rows));
    QTemporaryDir folder;
    std::optional<RecoveryJournal> journal;
    if (journalOn) {
        journal.emplace(&items, folder.path());
        journal->flush();
    }
    const QByteArray figures[3] = {"1,234,567", "7,654", "98,765"};
    int pass = 0;
    for (auto _ : state) {
        for (int r = 0; r < rows; ++r) {
            for (int e = 0; e < 3; ++e) {
                items.setCell(
                    r, KeywordTableModel::ColGoogle + e, pass % 2 ? figures[e] : figures[2 - e]);
                QCoreApplication::processEvents();
            }
        }
        if (journal)
            journal->flush();
        ++pass;
    }
    state.SetItemsProcessed(state.iterations() * rows * 3);
}
BENCHMARK(BM_FiguresOneByOne)
    ->ArgsProduct({{1'000, 10'000, 100'000}, {0, 1}})
    ->ArgNames({"rows", "journal"})
    ->Unit(benchmark::kMillisecond);

#ifdef TARVELLO_BENCH_FETCH
// A local server for the pages, on its own thread.
ServerThread &server()
{
    static ServerThread s([](TestHttpServer &server) {
        server.route("/search",
            TestHttpResponse::page("<html><body>Results <b>1</b> - <b>10</b> of about "
                                   "<b>1,234,567</b></body></html>\n"));
    });
    return s;
}

// A run's pattern with its requests: one page fetched from a local server
// for each figure, 3 figures a row over 1,000 rows, the page's size written
// as the figure. Compare CPU time: the network's wall time wanders.
void BM_FetchedFigures(benchmark::State &state)
{
    constexpr int Rows = 1'000;
    const bool journalOn = state.range(0) != 0;
    KeywordTableModel items;
    items.appendPhrases(phrases(Rows));
    QTemporaryDir folder;
    std::optional<RecoveryJournal> journal;
    if (journalOn)
        journal.emplace(&items, folder.path());
    PageFetcher client;
    const QByteArray address = "http://" + server().host() + "/search?q=golf";
    for (auto _ : state) {
        bool done = false;
        bool ok = true;
        [](PageFetcher *c, KeywordTableModel *items, QByteArray address, bool *ok,
            bool *done) -> QCoro::Task<> {
            for (int r = 0; r < items->count(); ++r) {
                for (int e = 0; e < 3; ++e) {
                    QBuffer sink;
                    sink.open(QIODevice::WriteOnly);
                    const FetchResult result = co_await c->get(address, &sink);
                    *ok = *ok && result.completed();
                    items->setCell(r, KeywordTableModel::ColGoogle + e,
                        QByteArray::number(sink.data().size() + r));
                }
            }
            *done = true;
        }(&client, &items, address, &ok, &done);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!ok)
            state.SkipWithError("a request failed");
    }
    state.SetItemsProcessed(state.iterations() * Rows * 3);
}
BENCHMARK(BM_FetchedFigures)
    ->ArgName("journal")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
#endif

// A keyword list file of a million lines.
QString millionLineFile()
{
    static QTemporaryDir folder;
    static const QString path = [] {
        const QString p = folder.filePath(QStringLiteral("million.txt"));
        QByteArray t;
        for (int i = 0; i < 1'000'000; ++i)
            t += "golf clubs " + QByteArray::number(i) + "\r\n";
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly) || f.write(t) != t.size())
            qFatal("cannot write the list file");
        return p;
    }();
    return path;
}

// A million-line keyword list loaded as the program loads one (the file read
// whole, its lines appended as one insertion) into an empty table, and the
// journal then written in full.
void BM_LoadMillionLines(benchmark::State &state)
{
    const bool journalOn = state.range(0) != 0;
    const QString path = millionLineFile();
    for (auto _ : state) {
        state.PauseTiming();
        auto items = std::make_unique<KeywordTableModel>();
        auto folder = std::make_unique<QTemporaryDir>();
        std::optional<RecoveryJournal> journal;
        if (journalOn)
            journal.emplace(items.get(), folder->path());
        state.ResumeTiming();

        const KeywordFile file = ReadKeywordFile(path);
        items->appendLines(file.text);
        if (journal)
            journal->flush();

        state.PauseTiming();
        if (items->count() != 1'000'000 || (journal && !journal->error().isNull()))
            state.SkipWithError("load failed");
        journal.reset();
        items.reset();
        folder.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_LoadMillionLines)->ArgName("journal")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A journal of a million rows, each with a search figure and three engine
// figures, restored into an empty table.
void BM_RestoreMillionRows(benchmark::State &state)
{
    QList<KeywordRow> rows;
    rows.reserve(1'000'000);
    for (int i = 0; i < 1'000'000; ++i)
        rows.append({i % 7 == 0, QByteArray::number(i + 1),
            {"golf clubs " + QByteArray::number(i), "1,900", "1,234,567", "7,654", "98,765"}});
    const QByteArray bytes = journalBytesOf(rows);
    state.counters["journal MB"] = double(bytes.size()) / 1e6;
    restoreLeftJournal(state, bytes, 1'000'000);
}
BENCHMARK(BM_RestoreMillionRows)->Unit(benchmark::kMillisecond);

} // namespace

TARVELLO_BENCHMARK_MAIN(QCoreApplication)
