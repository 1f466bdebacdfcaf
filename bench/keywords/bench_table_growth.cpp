// How the table's whole-table operations grow with its size: sorts, a load
// and a journal restore of the same rows at 10,000, 100,000 and 1,000,000
// rows. A figure or number sort of an order that grows as n log n or better
// takes at most about 13 times as long for ten times the rows.
#include "../BenchJournal.h"
#include "../BenchMain.h"
#include "CsvReader.h"
#include "CsvWriter.h"
#include "KeywordTableModel.h"
#include "RecoveryJournal.h"
#include "RowCompare.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Rows as a table holds them after a sort by another column: the numbers in
// no particular order, random phrases of about 20 bytes, the figures as the
// engines write them (thousands separators included), a seventh checked.
const QList<KeywordRow> &rowsOf(int n)
{
    static std::map<int, QList<KeywordRow>> made;
    auto it = made.find(n);
    if (it != made.end())
        return it->second;
    std::vector<int> numbers(static_cast<size_t>(n));
    std::iota(numbers.begin(), numbers.end(), 1);
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(5));
    QRandomGenerator rng(11);
    const QLocale english(QLocale::English);
    QList<KeywordRow> list;
    list.reserve(n);
    for (int i = 0; i < n; ++i) {
        KeywordRow r;
        r.checked = i % 7 == 0;
        r.number = QByteArray::number(numbers[size_t(i)]);
        r.cell(KeywordTableModel::ColKeywords)
            = "golf clubs " + QByteArray::number(rng.bounded(1'000'000'000)).rightJustified(9, '0');
        r.cell(KeywordTableModel::ColSearches) = QByteArray::number(rng.bounded(90'000));
        r.cell(KeywordTableModel::ColGoogle)
            = english.toString(rng.bounded(900'000'000)).toLatin1();
        r.cell(KeywordTableModel::ColYahoo) = english.toString(rng.bounded(9'000'000)).toLatin1();
        r.cell(KeywordTableModel::ColMsn) = english.toString(rng.bounded(900'000)).toLatin1();
        list.append(std::move(r));
    }
    return made.emplace(n, std::move(list)).first->second;
}

void sortBenchmark(benchmark::State &state, int column, const QLocale &locale)
{
    const int n = int(state.range(0));
    const QList<KeywordRow> &rows = rowsOf(n);
    QLocale::setDefault(locale);
    for (auto _ : state) {
        state.PauseTiming();
        auto items = std::make_unique<KeywordTableModel>();
        items->appendRows(rows);
        state.ResumeTiming();
        SortKeywordRows(*items, column, true);
        state.PauseTiming();
        items.reset();
        state.ResumeTiming();
    }
    QLocale::setDefault(QLocale::c());
    state.SetItemsProcessed(state.iterations() * n);
}

// Clicking the header of the column just sorted, again and again: each sort
// turns the order round, from the table the last one left, as a user's
// clicks do. The first sort, untimed, is the first click's.
void sortAgainBenchmark(benchmark::State &state, int column)
{
    const int n = int(state.range(0));
    KeywordTableModel items;
    items.appendRows(rowsOf(n));
    bool ascending = true;
    SortKeywordRows(items, column, ascending);
    for (auto _ : state) {
        ascending = !ascending;
        SortKeywordRows(items, column, ascending);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// A sort by Google after one by Searches: the rows' texts lie in the
// order Searches left, scattered through memory against the rows' new
// order, and nothing kept from the last sort is of use.
void BM_SortByGoogleAfterSearches(benchmark::State &state)
{
    const int n = int(state.range(0));
    KeywordTableModel items;
    items.appendRows(rowsOf(n));
    for (auto _ : state) {
        state.PauseTiming();
        SortKeywordRows(items, KeywordTableModel::ColSearches, true);
        state.ResumeTiming();
        SortKeywordRows(items, KeywordTableModel::ColGoogle, true);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_SortAgainByNo(benchmark::State &state)
{
    sortAgainBenchmark(state, KeywordTableModel::ColNo);
}
void BM_SortAgainByGoogle(benchmark::State &state)
{
    sortAgainBenchmark(state, KeywordTableModel::ColGoogle);
}

void BM_SortByNo(benchmark::State &state)
{
    sortBenchmark(state, KeywordTableModel::ColNo, QLocale::c());
}
void BM_SortBySearches(benchmark::State &state)
{
    sortBenchmark(state, KeywordTableModel::ColSearches, QLocale::c());
}
void BM_SortByGoogle(benchmark::State &state)
{
    sortBenchmark(state, KeywordTableModel::ColGoogle, QLocale::c());
}
void BM_SortByKeywords_C(benchmark::State &state)
{
    sortBenchmark(state, KeywordTableModel::ColKeywords, QLocale::c());
}
void BM_SortByKeywords_en_US(benchmark::State &state)
{
    sortBenchmark(
        state, KeywordTableModel::ColKeywords, QLocale(QLocale::English, QLocale::UnitedStates));
}

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// The baseline of a restore: the same rows loaded from a results file (read,
// parsed, appended as one insertion).
void BM_LoadResultsCsv(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QString path = workDir().filePath(QStringLiteral("rows-%1.csv").arg(n));
    {
        KeywordTableModel items;
        items.appendRows(rowsOf(n));
        if (!WriteCsvFile(path, items).isNull())
            state.SkipWithError("cannot write the results file");
    }
    for (auto _ : state) {
        auto items = std::make_unique<KeywordTableModel>();
        const CsvTable table = ReadResultsCsvFile(path);
        AppendResultRows(*items, table.rows);
        state.PauseTiming();
        if (items->count() != n)
            state.SkipWithError("load failed");
        items.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// A journal of the same rows, left behind, read and restored into an empty
// table.
void BM_RestoreJournal(benchmark::State &state)
{
    const int n = int(state.range(0));
    restoreLeftJournal(state, journalBytesOf(rowsOf(n)), n);
}

void sizes(benchmark::internal::Benchmark *b)
{
    b->ArgName("rows")->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_SortByNo)->Apply(sizes);
BENCHMARK(BM_SortBySearches)->Apply(sizes);
BENCHMARK(BM_SortByGoogle)->Apply(sizes);
BENCHMARK(BM_SortByGoogleAfterSearches)->Apply(sizes);
BENCHMARK(BM_SortAgainByNo)->Apply(sizes);
BENCHMARK(BM_SortAgainByGoogle)->Apply(sizes);
BENCHMARK(BM_SortByKeywords_C)->Apply(sizes);
BENCHMARK(BM_SortByKeywords_en_US)->Apply(sizes);
BENCHMARK(BM_LoadResultsCsv)->Apply(sizes);
BENCHMARK(BM_RestoreJournal)->Apply(sizes);

TARVELLO_BENCHMARK_MAIN(QCoreApplication)
