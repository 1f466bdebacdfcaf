// A million-line keyword list, a million-row sort and a million-row CSV file,
// each next to a plain baseline over the same bytes. The window's own table
// view is attached, as it is when the user works.
#include "../BenchMain.h"
#include "CsvWriter.h"
#include "FMain.h"
#include "KeywordFile.h"
#include "RowCompare.h"
#include "UUtils.h"

#include <QApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// One size for the list file, the table rows and each count check, so all of them move together
// when it changes.
constexpr int Rows = 1'000'000;

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

TfrmMain &window()
{
    // Built on the first call, since a widget needs the QApplication to exist. All benchmarks then
    // share this one window, so each must put the table into the state it needs before it
    // measures.
    static TfrmMain *w = [] {
        auto *frm = new TfrmMain(workDir().path() + QLatin1Char('/'));
        frm->show();
        return frm;
    }();
    return *w;
}

// About 20 bytes a line, like "golf clubs 012345678", in no particular order.
QByteArray phrase(QRandomGenerator &rng)
{
    // The number is below 1,000,000,000, so it has at most nine digits and is padded to exactly
    // nine: 12345678 becomes "012345678". With the 11 bytes of "golf clubs " each phrase is 20
    // bytes long.
    return "golf clubs " + QByteArray::number(rng.bounded(1'000'000'000)).rightJustified(9, '0');
}

const QString &listFile()
{
    static const QString path = [] {
        const QString p = workDir().filePath(QStringLiteral("keywords.txt"));
        QByteArray text;
        // 20 bytes of phrase and two for the line end, which is the exact size of the text.
        text.reserve(Rows * 22);
        // A fixed seed, so each run of the program reads the same list.
        QRandomGenerator rng(7);
        for (int i = 0; i < Rows; ++i)
            text += phrase(rng) + "\r\n";
        QFile file(p);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write the list file");
        return p;
    }();
    return path;
}

const QList<KeywordRow> &typicalRows()
{
    // Made once and kept. The fixed seed and the single copy mean that each refill starts from the
    // same rows in the same order.
    static const QList<KeywordRow> rows = [] {
        QList<KeywordRow> list;
        list.reserve(Rows);
        QRandomGenerator rng(11);
        for (int i = 0; i < Rows; ++i) {
            KeywordRow r;
            r.number = QByteArray::number(i + 1);
            r.cell(KeywordTableModel::ColKeywords) = phrase(rng);
            r.cell(KeywordTableModel::ColSearches) = QByteArray::number(rng.bounded(90'000));
            // Figures as the engines write them, thousands separators included.
            r.cell(KeywordTableModel::ColGoogle)
                = QLocale(QLocale::English).toString(rng.bounded(900'000'000)).toLatin1();
            // Unlike the Google figures, these two are bare digits without separators.
            r.cell(KeywordTableModel::ColYahoo) = QByteArray::number(rng.bounded(9'000'000));
            r.cell(KeywordTableModel::ColMsn) = QByteArray::number(rng.bounded(900'000));
            list.append(std::move(r));
        }
        return list;
    }();
    return rows;
}

void refill()
{
    KeywordTableModel *items = window().items();
    // Without the clear, the new rows would be added to those of the benchmark before.
    items->clear();
    items->appendRows(typicalRows());
}

// Baseline: read the file and find its lines, without keeping them.
void BM_RawReadAndSplit(benchmark::State &state)
{
    // Asked for ahead of the loop, so that writing the file on first use is not timed.
    const QString path = listFile();
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            state.SkipWithError("cannot open");
        // The views in lines point into this buffer, so it has to outlive them.
        const QByteArray text = file.readAll();
        std::vector<QByteArrayView> lines;
        lines.reserve(Rows);
        const char *p = text.constData();
        const char *end = p + text.size();
        while (p < end) {
            const char *eol = p;
            while (eol < end && *eol != '\r' && *eol != '\n')
                ++eol;
            lines.emplace_back(p, eol - p);
            // A CR LF pair counts as one line end. For "a\r\n" the scan stops at the CR, stores
            // "a", steps to the LF here, and the next line starts after it. Without this step the
            // LF would give an extra empty line. A lone CR or LF also ends a line.
            if (eol < end && *eol == '\r' && eol + 1 < end && eol[1] == '\n')
                ++eol;
            p = eol + 1;
        }
        // Keeps the compiler from dropping the line list as unused.
        benchmark::DoNotOptimize(lines.data());
        if (lines.size() != size_t(Rows))
            state.SkipWithError("wrong line count");
    }
    // The same file size is the measure in all three list benchmarks, so their byte rates can be
    // compared directly.
    state.SetBytesProcessed(state.iterations() * QFileInfo(path).size());
}

// Baseline: read the file and cut it with the program's line routine.
void BM_RawReadAndSplitLines(benchmark::State &state)
{
    const QString path = listFile();
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            state.SkipWithError("cannot open");
        const QByteArrayList lines = SplitLines(file.readAll());
        if (lines.size() != Rows)
            state.SkipWithError("wrong line count");
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(path).size());
}

// The whole Add Keywords load into the window's table, count text included.
void BM_LoadKeywordFile(benchmark::State &state)
{
    const QString path = listFile();
    for (auto _ : state) {
        state.PauseTiming();
        // Emptied off the clock before each load, as the check below expects exactly one file's
        // worth of rows.
        window().items()->clear();
        state.ResumeTiming();
        window().LoadKeywordFile(path);
        state.PauseTiming();
        if (window().items()->count() != Rows)
            state.SkipWithError("wrong row count");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(path).size());
}

// SortKeywordRows takes no locale, so the one wanted is set as the process-wide default for the
// loop. Afterwards the default is the C locale, whatever it was before.
void sortBenchmark(benchmark::State &state, int column, const QLocale &locale,
    KeywordKeys keys = DefaultKeywordKeys())
{
    QLocale::setDefault(locale);
    for (auto _ : state) {
        state.PauseTiming();
        // The sort reorders the window's own table, so without a refill the second pass would be
        // handed rows already in order. The refill itself is not timed.
        refill();
        state.ResumeTiming();
        SortKeywordRows(*window().items(), column, true, keys);
    }
    QLocale::setDefault(QLocale::c());
}

void BM_SortByGoogle(benchmark::State &state)
{
    sortBenchmark(state, KeywordTableModel::ColGoogle, QLocale::c());
}

void BM_SortByKeywords_en_US(benchmark::State &state)
{
    sortBenchmark(
        state, KeywordTableModel::ColKeywords, QLocale(QLocale::English, QLocale::UnitedStates));
}

// The keys a build without ICU uses: QCollatorSortKey.
void BM_SortByKeywords_en_US_QtKeys(benchmark::State &state)
{
    sortBenchmark(state, KeywordTableModel::ColKeywords,
        QLocale(QLocale::English, QLocale::UnitedStates), KeywordKeys::QtCollator);
}

void BM_SortByKeywords_C(benchmark::State &state)
{
    sortBenchmark(state, KeywordTableModel::ColKeywords, QLocale::c());
}

// Baseline: the same bytes written with a plain file write.
void BM_RawWrite(benchmark::State &state)
{
    refill();
    // Built before the loop, so only opening, writing and closing the file are measured.
    const QByteArray bytes = CsvText(*window().items());
    const QString path = workDir().filePath(QStringLiteral("raw.csv"));
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            state.SkipWithError("write failed");
        // QFile may still hold bytes in its own buffer; closing hands them to the system inside
        // the timed part.
        file.close();
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// Baseline: the same bytes written and flushed to the disk.
void BM_RawWriteSynced(benchmark::State &state)
{
    refill();
    const QByteArray bytes = CsvText(*window().items());
    const QString path = workDir().filePath(QStringLiteral("raw.csv"));
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            state.SkipWithError("write failed");
        // The order matters: fdatasync sees only what the system has been given, so QFile's buffer
        // must be emptied first, and the handle is valid only until the close.
        file.flush();
        fdatasync(file.handle());
        file.close();
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// Building the text, the temporary file and the rename over the target.
void BM_SaveCsv(benchmark::State &state)
{
    refill();
    const QString path = workDir().filePath(QStringLiteral("results.csv"));
    // This text is built only for its length, to report a rate comparable with the raw writes; the
    // timed save works from the table.
    const qint64 size = CsvText(*window().items()).size();
    for (auto _ : state) {
        // A null result means the file was saved. From the second pass on, the target already
        // exists and is replaced.
        if (!WriteCsvFile(path, *window().items()).isNull())
            state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(state.iterations() * size);
}

} // namespace

// The fixed iteration counts bound the total time: the library would otherwise choose a count from
// the timed part alone, blind to the paused refills of a million rows.
BENCHMARK(BM_RawReadAndSplit)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RawReadAndSplitLines)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadKeywordFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SortByGoogle)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortByKeywords_en_US)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortByKeywords_en_US_QtKeys)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortByKeywords_C)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawWrite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RawWriteSynced)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveCsv)->Unit(benchmark::kMillisecond)->Iterations(5);

// QApplication rather than QCoreApplication, because the benchmarks show a real window.
TARVELLO_BENCHMARK_MAIN(QApplication)
