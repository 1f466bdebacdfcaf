// Learning an engine's count extraction from a saved 2 MB result page.
//
// The pages are long result lists (snippets with their own numbers, the
// phrase in bold) with the count where it is dearest to find: at the bottom,
// after the whole list, so every byte before it is looked at. The baseline in
// the same run reads the count off the same page with the learned markers, as
// a Gather Data run does once per page.

#include "EngineLearner.h"

#include <QByteArray>

#include <benchmark/benchmark.h>
#include <vector>

namespace {

constexpr qsizetype PageSize = 2 * 1024 * 1024;

QByteArray resultList(const QByteArray &phrase, qsizetype size)
{
    QByteArray page;
    page.reserve(size + 4096);
    for (int i = 0; page.size() < size; ++i) {
        page += "<article class=\"hit\"><h2><a href=\"http://www.example" + QByteArray::number(i)
            + ".com/\">" + phrase + " &ndash; result " + QByteArray::number(i)
            + "</a></h2><p class=\"snip\">Reviews of " + QByteArray::number(i % 300)
            + " drivers and <mark>" + phrase + "</mark>, rated by " + QByteArray::number(i * 7)
            + " readers.</p></article>\n";
    }
    return page;
}

// The figure once, in a pager after the list.
QByteArray pageWithCountAtBottom(const QByteArray &phrase, const QByteArray &figure)
{
    return "<!DOCTYPE html><html><head><title>" + phrase + " &ndash; Lookr</title></head><body>"
        + "<form action=\"/find\"><input name=\"w\" value=\"" + phrase + "\"></form><main>\n"
        + resultList(phrase, PageSize)
        + "</main><nav class=\"pager\"><span class=\"range\">Results 1&ndash;10</span> of <em>"
        + figure + "</em> &middot; <a href=\"/next\">Next</a></nav></body></html>\n";
}

// The figure at the top, and again in every snippet of the list: the most
// places the learner looks at.
QByteArray pageWithFigureEverywhere(const QByteArray &figure)
{
    return "<html><head><title>golf</title></head><body><div id=\"stats\">About " + figure
        + " results</div>\n" + resultList("golf " + figure, PageSize) + "</body></html>\n";
}

void runLearner(benchmark::State &state, const std::vector<LearnPage> &pages)
{
    qsizetype bytes = 0;
    for (const LearnPage &page : pages)
        bytes += page.text.size();
    for (auto _ : state) {
        const LearnResult learned = learnCountExtraction(pages);
        if (!learned.found())
            state.SkipWithError("no markers learned");
        benchmark::DoNotOptimize(learned.cuts.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_LearnCountAtBottom(benchmark::State &state)
{
    static const std::vector<LearnPage> pages
        = {{pageWithCountAtBottom("golf clubs", "2,340,000"), "2,340,000"}};
    runLearner(state, pages);
}
BENCHMARK(BM_LearnCountAtBottom)->Unit(benchmark::kMillisecond);

void BM_LearnCountFromTwoPages(benchmark::State &state)
{
    static const std::vector<LearnPage> pages
        = {{pageWithCountAtBottom("golf clubs", "2,340,000"), "2,340,000"},
            {pageWithCountAtBottom("proof of concept", "18,700"), "18,700"}};
    runLearner(state, pages);
}
BENCHMARK(BM_LearnCountFromTwoPages)->Unit(benchmark::kMillisecond);

void BM_LearnFigureInEverySnippet(benchmark::State &state)
{
    static const std::vector<LearnPage> pages = {{pageWithFigureEverywhere("4,711"), "4,711"}};
    runLearner(state, pages);
}
BENCHMARK(BM_LearnFigureInEverySnippet)->Unit(benchmark::kMillisecond);

// Baseline: the learned markers read once over the same page.
void BM_ReadCountAtBottom(benchmark::State &state)
{
    static const QByteArray page = pageWithCountAtBottom("golf clubs", "2,340,000");
    const std::vector<LearnPage> pages = {{page, "2,340,000"}};
    const LearnResult learned = learnCountExtraction(pages);
    for (auto _ : state) {
        const std::optional<QByteArray> figure = extractWithCuts(learned.cuts, page);
        if (figure != QByteArray("2,340,000"))
            state.SkipWithError("the learned markers do not read the figure");
        benchmark::DoNotOptimize(figure);
    }
    state.SetBytesProcessed(state.iterations() * page.size());
}
BENCHMARK(BM_ReadCountAtBottom)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
