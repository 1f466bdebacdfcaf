// Keyword table at scale: a million rows of typical phrases with three figures.
#include "BenchMain.h"
#include "KeywordTableModel.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <fstream>
#include <string>

namespace {

constexpr int Rows = 1'000'000;

QList<KeywordRow> typicalRows()
{
    QList<KeywordRow> rows;
    rows.reserve(Rows);
    for (int i = 0; i < Rows; ++i) {
        KeywordRow r;
        r.number = QByteArray::number(i + 1);
        // About 20 bytes, like "golf clubs 0123456".
        r.cell(KeywordTableModel::ColKeywords)
            = "golf clubs " + QByteArray::number(i).rightJustified(9, '0');
        // Three factors and ranges give figures of different lengths: row 250,000 gets 250,000,
        // then 550,000 (3,250,000 modulo 900,000) and 40,000 (1,750,000 modulo 90,000). The
        // products fit in int up to about 58 million rows.
        r.cell(KeywordTableModel::ColGoogle) = QByteArray::number(i * 37 % 9'000'000);
        r.cell(KeywordTableModel::ColYahoo) = QByteArray::number(i * 13 % 900'000);
        r.cell(KeywordTableModel::ColMsn) = QByteArray::number(i * 7 % 90'000);
        rows.append(std::move(r));
    }
    return rows;
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The kernel's line reads like "VmRSS:   12345 kB". Dropping the six characters of the label
    // leaves a number that stol() reads past the blanks and up to the unit.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    // Reached when the status file cannot be read or has no such line.
    return 0;
}

// Runs first, before anything has been allocated and freed, so that the
// growth of the resident set is the table's own footprint.
void BM_TableMemory(benchmark::State &state)
{
    for (auto _ : state) {
        const long before = residentKiB();
        KeywordTableModel model;
        for (int i = 0; i < Rows; ++i) {
            // The new row's index is i only because the model starts empty and nothing is removed;
            // the setCell() calls below rely on that.
            model.addKeywordRow("golf clubs " + QByteArray::number(i).rightJustified(9, '0'), "");
            model.setCell(i, KeywordTableModel::ColGoogle, QByteArray::number(i * 37 % 9'000'000));
            model.setCell(i, KeywordTableModel::ColYahoo, QByteArray::number(i * 13 % 900'000));
            model.setCell(i, KeywordTableModel::ColMsn, QByteArray::number(i * 7 % 90'000));
        }
        // Read while the model is still alive. KiB become MiB: a growth of 204,800 is reported as
        // 200.
        state.counters["table_MiB"] = double(residentKiB() - before) / 1024.0;
        state.counters["process_MiB"] = double(residentKiB()) / 1024.0;
    }
}

void BM_AppendMillionRows(benchmark::State &state)
{
    const QList<KeywordRow> rows = typicalRows();
    for (auto _ : state) {
        state.PauseTiming();
        // Held by pointer so that the table can be destroyed while the clock is stopped; a local
        // object would be freed after ResumeTiming().
        auto model = std::make_unique<KeywordTableModel>();
        state.ResumeTiming();
        model->appendRows(rows);
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}

void BM_AddKeywordRowOneByOne(benchmark::State &state)
{
    for (auto _ : state) {
        KeywordTableModel model;
        // A million separate insertions, against the single one of BM_AppendMillionRows. The
        // phrase is constant, so formatting numbers adds nothing to the time.
        for (int i = 0; i < Rows; ++i)
            model.addKeywordRow("golf clubs 000000000", "");
        benchmark::DoNotOptimize(model.count());
    }
}

void BM_SelectAll(benchmark::State &state)
{
    KeywordTableModel model;
    model.appendRows(typicalRows());
    for (auto _ : state) {
        model.setAllChecked(true);
        state.PauseTiming();
        // Unchecks the rows again, untimed, so that each iteration starts with none checked.
        model.setAllChecked(false);
        state.ResumeTiming();
    }
}

void BM_DeleteEveryOtherRow(benchmark::State &state)
{
    const QList<KeywordRow> rows = typicalRows();
    for (auto _ : state) {
        state.PauseTiming();
        KeywordTableModel model;
        model.appendRows(rows);
        // Checks rows 0, 2, 4 and so on, so no two rows to be deleted are neighbours and they
        // cannot go as one block.
        for (int i = 0; i < Rows; i += 2)
            model.setChecked(i, true);
        state.ResumeTiming();
        model.removeChecked();
        state.PauseTiming();
        if (model.count() != Rows / 2)
            state.SkipWithError("wrong row count");
        state.ResumeTiming();
    }
}

void BM_DeleteAll(benchmark::State &state)
{
    const QList<KeywordRow> rows = typicalRows();
    for (auto _ : state) {
        state.PauseTiming();
        KeywordTableModel model;
        model.appendRows(rows);
        state.ResumeTiming();
        // The timed part also takes in the destructor of the model, which by then has been
        // cleared.
        model.clear();
    }
}

} // namespace

// Benchmarks run in the order they are registered, so this line has to stay the first. One
// iteration, because a second could refill memory the first had freed and show too little growth.
BENCHMARK(BM_TableMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AppendMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AddKeywordRowOneByOne)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SelectAll)->Unit(benchmark::kMillisecond)->Iterations(5);
// The count is fixed because the library would otherwise choose it from the timed part alone,
// repeating the much longer untimed filling and checking along with it.
BENCHMARK(BM_DeleteEveryOtherRow)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeleteAll)->Unit(benchmark::kMillisecond)->Iterations(3);

TARVELLO_BENCHMARK_MAIN(QCoreApplication)
