// Suggestion parsing: a result page of 10,000 phrases turned into rows, in
// the core and through the main window (table view attached, count text
// written after every row), against a plain scan of the same page.
#include "../BenchMain.h"
#include "FMain.h"
#include "KeywordTableModel.h"
#include "Suggestions.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int Phrases = 10'000;

// Rows as the service writes them: a figure with a thousands separator, a
// link whose text carries an entity now and then.
QByteArray resultPage()
{
    QByteArray page = "<html><body><table class=\"results\">\r\n"
                      "<thead><tr><th>Searches</th><th>Keyword</th></tr></thead>\r\n"
                      "<tfoot><tr><td colspan=\"2\">Estimates</td></tr></tfoot>\r\n<tbody>\r\n";
    for (int i = 0; i < Phrases; ++i) {
        const QByteArray n = QByteArray::number(i);
        page += "<tr><td>" + QByteArray::number(100'000 - i).insert(2, ',')
            + "</td><td><a href=\"/?seed=golf+clubs+" + n + "\">golf clubs "
            + (i % 7 == 0 ? "&amp; bags " : "") + n + "</a></td></tr>\r\n";
    }
    page += "</tbody></table></body></html>\r\n";
    return page;
}

const QByteArray &page()
{
    static const QByteArray p = resultPage();
    return p;
}

void BM_PlainScan(benchmark::State &state)
{
    // Baseline: find every row start and every link end once.
    for (auto _ : state) {
        qsizetype rows = 0;
        for (qsizetype at = 0; (at = page().indexOf("<tr><td>", at)) >= 0; at += 8)
            rows += page().indexOf("</a>", at) >= 0;
        benchmark::DoNotOptimize(rows);
    }
}

void BM_AppendSuggestions(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto table = std::make_unique<KeywordTableModel>();
        state.ResumeTiming();
        const int added = appendSuggestions(page(), *table, [] {});
        if (added != Phrases)
            state.SkipWithError("wrong row count");
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
    state.counters["phrases"] = Phrases;
}

void BM_WindowParseSuggestions(benchmark::State &state)
{
    QTemporaryDir folder;
    TfrmMain window(folder.path() + QLatin1Char('/'));
    window.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        window.ParseSuggestions(page());
        state.PauseTiming();
        if (window.items()->count() != Phrases)
            state.SkipWithError("wrong row count");
        window.items()->clear();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["phrases"] = Phrases;
}

} // namespace

BENCHMARK(BM_PlainScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendSuggestions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowParseSuggestions)->Unit(benchmark::kMillisecond);

TARVELLO_BENCHMARK_MAIN(QApplication)
