// The table's work with more engines: load, sort, save and journal a
// million rows that hold every engine's figure, with the built-in three
// engines and with five. Run both in one go and compare.
#include "BenchMain.h"
#include "CsvReader.h"
#include "CsvWriter.h"
#include "EnginePages.h"
#include "KeywordTableModel.h"
#include "RecoveryJournal.h"
#include "RowCompare.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

namespace {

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
        for (int e = 0; e < engines.size(); ++e)
            r.cell(engineColumn(e)) = QByteArray::number((i * (37 + 8 * e)) % 9'000'000);
    }
    items->appendRows(rows);
    return items;
}

void BM_EnginesLoadCsv(benchmark::State &state)
{
    const EngineTable engines = testEngineTable(int(state.range(0)));
    const QByteArray text = CsvText(*filledTable(engines));
    for (auto _ : state) {
        KeywordTableModel items(engines);
        const CsvTable table = ParseResultsCsv(text, engines);
        AppendResultRows(items, table.rows);
        benchmark::DoNotOptimize(items.count());
    }
}

void BM_EnginesSort(benchmark::State &state)
{
    const EngineTable engines = testEngineTable(int(state.range(0)));
    auto items = filledTable(engines);
    bool ascending = true;
    for (auto _ : state) {
        // By the last engine's figures, one way then the other.
        SortKeywordRows(*items, engineColumn(engines.size() - 1), ascending);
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
    journal.flush();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadJournal(journal.path(), engines).rows.size());
    journal.discard();
}

} // namespace

BENCHMARK(BM_EnginesLoadCsv)
    ->ArgName("engines")
    ->Arg(3)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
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
