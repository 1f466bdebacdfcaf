// Cutting values out of a page and cleaning table cells.
//
// The walk: 20,000 cuts along a 2 MB page, as the suggestion parser does.
// Compared in the same run with a plain memmem walk (exact case, no copies)
// and with the literal method: upper-cased copies of buffer and markers for
// every search, and a shortened copy of the buffer after every cut.

#include "UUtils.h"

#include <QByteArray>

#include <benchmark/benchmark.h>
#include <cstring>

namespace {

constexpr int Cuts = 20000;

const QByteArray &page()
{
    static const QByteArray text = [] {
        QByteArray page = "<html><body><table><thead><tr><th>Keyword</th></tr></thead><tfoot>";
        for (int i = 0; i < Cuts; ++i) {
            page += "<tr><td align=left class=\"kw\">golf clubs for sale number "
                + QByteArray::number(i) + "</td><td align=right>" + QByteArray::number(i * 37)
                + "</td><td><a href=\"/x?q=" + QByteArray::number(i) + "\">more</a></td></tr>\n";
        }
        page += "</table></body></html>\n";
        return page;
    }();
    return text;
}

// The page holds the markers in lower case; the search asks in upper case.
constexpr QByteArrayView StartUpper = "<TD ALIGN=LEFT CLASS=\"KW\">";
constexpr QByteArrayView EndUpper = "</TD>";
constexpr QByteArrayView StartExact = "<td align=left class=\"kw\">";
constexpr QByteArrayView EndExact = "</td>";

void BM_ExtractBetweenWalk(benchmark::State &state)
{
    const QByteArray &text = page();
    for (auto _ : state) {
        RunningBuffer buffer(text);
        qsizetype total = 0;
        for (int i = 0; i < Cuts; ++i)
            total += ExtractBetween(buffer, StartUpper, EndUpper).size();
        benchmark::DoNotOptimize(total);
        if (total == 0)
            state.SkipWithError("nothing found");
    }
    state.SetBytesProcessed(state.iterations() * text.size());
    state.counters["cuts"] = Cuts;
}
BENCHMARK(BM_ExtractBetweenWalk)->Unit(benchmark::kMillisecond);

// Baseline: the same walk with glibc memmem, exact case, results copied out.
void BM_MemmemWalk(benchmark::State &state)
{
    const QByteArray &text = page();
    for (auto _ : state) {
        const char *at = text.constData();
        const char *end = at + text.size();
        qsizetype total = 0;
        for (int i = 0; i < Cuts; ++i) {
            const auto *start = static_cast<const char *>(
                memmem(at, size_t(end - at), StartExact.data(), size_t(StartExact.size())));
            if (!start)
                break;
            at = start + StartExact.size();
            const auto *stop = static_cast<const char *>(
                memmem(at, size_t(end - at), EndExact.data(), size_t(EndExact.size())));
            if (!stop)
                break;
            total += QByteArray(at, stop - at).size();
            at = stop;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_MemmemWalk)->Unit(benchmark::kMillisecond);

QByteArray upperCopy(QByteArray s)
{
    for (char &c : s) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return s;
}

QByteArray literalExtract(QByteArray &buffer, QByteArrayView start, QByteArrayView end)
{
    const qsizetype s = upperCopy(buffer).indexOf(upperCopy(start.toByteArray()));
    if (s < 0)
        return {};
    buffer = buffer.mid(s + start.size());
    const qsizetype e = upperCopy(buffer).indexOf(upperCopy(end.toByteArray()));
    if (e < 0)
        return {};
    QByteArray result = buffer.left(e);
    buffer = buffer.mid(e);
    return result;
}

// The literal method: quadratic, so a single pass is timed.
void BM_CopyAndUpperCaseWalk(benchmark::State &state)
{
    const QByteArray &text = page();
    for (auto _ : state) {
        QByteArray buffer = text;
        qsizetype total = 0;
        for (int i = 0; i < Cuts; ++i)
            total += literalExtract(buffer, StartUpper, EndUpper).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_CopyAndUpperCaseWalk)->Unit(benchmark::kMillisecond)->Iterations(1);

const QByteArrayList &cells()
{
    static const QByteArrayList list = [] {
        const QByteArrayList shapes = {
            " <b>golf clubs</b>\r\n",
            "12,345",
            "<td>Tel : 555 0100</td>",
            "cheap&amp;nbsp;golf &amp; tennis<br>balls",
            "\t<font color=red>&quot;putter&quot;</font>",
            "<TD><B>driver</B></TD>",
            "plain phrase with no markup at all",
            "<p>a</p><P>b</P>it&#039;s \"quoted\"\n",
        };
        QByteArrayList cells;
        for (int i = 0; i < 100000; ++i)
            cells.append(shapes[i % shapes.size()] + QByteArray::number(i));
        return cells;
    }();
    return list;
}

void BM_CleanHtml100kCells(benchmark::State &state)
{
    const QByteArrayList &list = cells();
    for (auto _ : state) {
        qsizetype total = 0;
        for (const QByteArray &cell : list)
            total += CleanHtml(cell).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * list.size());
}
BENCHMARK(BM_CleanHtml100kCells)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
