// The table's work with more engines: load, sort, save and journal a
// million rows that hold every engine's figure, with the built-in three
// engines and with five, and the memory a row takes. Run both in one go and
// compare.
#include "BenchMain.h"
#include "CsvReader.h"
#include "CsvWriter.h"
#include "EnginePages.h"
#include "KeywordTableModel.h"
#include "ProcessMemory.h"
#include "RecoveryJournal.h"
#include "RowCompare.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <malloc.h>
#include <memory>

namespace {

// Also the divisor of the per-row memory figures. The products in filledTable() stay within int:
// with five engines the largest is 999,999 * 69 = 68,999,931.
constexpr int Rows = 1'000'000;

// A million rows of `engines`, each with a phrase, searches and figures.
std::unique_ptr<KeywordTableModel> filledTable(const EngineTable &engines)
{
    auto items = std::make_unique<KeywordTableModel>(engines);
    QList<KeywordRow> rows;
    rows.reserve(Rows);
    for (int i = 0; i < Rows; ++i) {
        KeywordRow &r = rows.emplace_back();
        r.number = QByteArray::number(i + 1);
        r.cell(KeywordTableModel::ColKeywords) = "golf clubs " + QByteArray::number(i);
        r.cell(KeywordTableModel::ColSearches) = QByteArray::number(i % 5000);
        // The factor grows by 8 an engine, so the columns differ: row 250,000 gets 250,000 for
        // engine 0 (9,250,000 modulo 9,000,000) and 8,250,000 for engine 4 (factor 69).
        for (int e = 0; e < engines.size(); ++e)
            r.cell(engineColumn(e)) = QByteArray::number((i * (37 + 8 * e)) % 9'000'000);
    }
    items->appendRows(rows);
    return items;
}

void BM_EnginesLoadCsv(benchmark::State &state)
{
    const EngineTable engines = testEngineTable(int(state.range(0)));
    // The table is a temporary that is gone after this statement, so during the loop only its text
    // is held.
    const QByteArray text = CsvText(*filledTable(engines));
    for (auto _ : state) {
        // The table and the parsed rows live inside the loop body, so freeing them counts in the
        // load time too.
        KeywordTableModel items(engines);
        const CsvTable table = ParseResultsCsv(text, engines);
        AppendResultRows(items, table.rows);
        benchmark::DoNotOptimize(items.count());
    }
}

// The sorted column depends on the argument: factor 53 with three engines, 69 with five. Neither
// gives two rows the same figure, as the values repeat only after 9,000,000 and 3,000,000 rows, so
// ties play no part.
void BM_EnginesSort(benchmark::State &state)
{
    const EngineTable engines = testEngineTable(int(state.range(0)));
    auto items = filledTable(engines);
    bool ascending = true;
    for (auto _ : state) {
        // By the last engine's figures, one way then the other.
        SortKeywordRows(*items, engineColumn(engines.size() - 1), ascending);
        // The second pass starts from the order the first one left, not from the order the table
        // was filled in.
        ascending = !ascending;
    }
}

void BM_EnginesSave(benchmark::State &state)
{
    const EngineTable engines = testEngineTable(int(state.range(0)));
    auto items = filledTable(engines);
    QTemporaryDir dir;
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteCsvFile(dir.filePath(QStringLiteral("out.csv")), *items));
}

void BM_EnginesJournal(benchmark::State &state)
{
    const EngineTable engines = testEngineTable(int(state.range(0)));
    auto items = filledTable(engines);
    for (auto _ : state) {
        QTemporaryDir dir;
        RecoveryJournal journal(items.get(), dir.path());
        journal.flush();
        // Only discard() is kept out of the timing; the destructors of the journal and the folder
        // run after ResumeTiming() and are part of it.
        state.PauseTiming();
        journal.discard();
        state.ResumeTiming();
    }
}

void BM_EnginesRestore(benchmark::State &state)
{
    const EngineTable engines = testEngineTable(int(state.range(0)));
    auto items = filledTable(engines);
    QTemporaryDir dir;
    RecoveryJournal journal(items.get(), dir.path());
    // Written once, before the loop: the iterations measure reading the file into rows, without
    // filling a table from them.
    journal.flush();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadJournal(journal.path(), engines).rows.size());
    journal.discard();
}

// What a million rows hold in memory: the resident set and the heap in use
// grown by filling the table, per row, beside the bytes of the cells' texts
// (all of them, and those of the engines past the third).
void BM_EnginesRowMemory(benchmark::State &state)
{
    const EngineTable engines = testEngineTable(int(state.range(0)));
    double rss = 0, heap = 0;
    for (auto _ : state) {
        // Gives free heap pages back to the system. Pages left resident by an earlier run would be
        // reused by the fill, and the growth would come out too small.
        malloc_trim(0);
        const qint64 rssBefore = ProcessMemory::residentKb();
        const size_t heapBefore = mallinfo2().uordblks;
        auto items = filledTable(engines);
        // Trimmed again, so that pages freed during the fill are not counted as the table's.
        malloc_trim(0);
        // The resident size is in KiB: a growth of 200,000 is 204.8 bytes a row. The table must
        // still be alive here. Each iteration overwrites both figures, so the last one is
        // reported.
        rss = double(ProcessMemory::residentKb() - rssBefore) * 1024 / Rows;
        heap = double(mallinfo2().uordblks - heapBefore) / Rows;
        benchmark::DoNotOptimize(items->count());
        state.PauseTiming();
        items.reset();
        state.ResumeTiming();
    }
    qint64 text = 0, extra = 0;
    for (int i = 0; i < Rows; ++i) {
        // Repeats the formulas of filledTable(), so the two must change together. Row 250,000 has
        // 6 + 17 + 1 bytes here and figures of 6, 7 and 7 with three engines, 44 in all; the
        // fourth and fifth engines add 7 each, which also go into extra.
        text += QByteArray::number(i + 1).size() + ("golf clubs " + QByteArray::number(i)).size()
            + QByteArray::number(i % 5000).size();
        for (int e = 0; e < engines.size(); ++e) {
            const qsizetype figure = QByteArray::number((i * (37 + 8 * e)) % 9'000'000).size();
            text += figure;
            if (e >= 3)
                extra += figure;
        }
    }
    state.counters["rss_bytes_per_row"] = rss;
    state.counters["heap_bytes_per_row"] = heap;
    state.counters["text_bytes_per_row"] = double(text) / Rows;
    state.counters["extra_engine_text_per_row"] = double(extra) / Rows;
}

} // namespace

BENCHMARK(BM_EnginesRowMemory)
    ->ArgName("engines")
    ->Arg(3)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EnginesLoadCsv)
    ->ArgName("engines")
    ->Arg(3)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// Two iterations make one sort in each direction; an odd count would weight the average towards
// one of them.
BENCHMARK(BM_EnginesSort)
    ->ArgName("engines")
    ->Arg(3)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EnginesSave)
    ->ArgName("engines")
    ->Arg(3)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EnginesJournal)
    ->ArgName("engines")
    ->Arg(3)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EnginesRestore)
    ->ArgName("engines")
    ->Arg(3)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

TARVELLO_BENCHMARK_MAIN(QCoreApplication)
