// The keyword table's view over a million rows: appending, scrolling and the
// bottom buttons must stay interactive with the view attached.
#include "BenchMain.h"
#include "FMain.h"

#include <QApplication>
#include <QScrollBar>
#include <QTableView>

#include <benchmark/benchmark.h>

namespace {

constexpr int Rows = 1'000'000;

QList<QByteArray> phrases()
{
    QList<QByteArray> out;
    out.reserve(Rows);
    for (int i = 0; i < Rows; ++i)
        out.append("golf clubs " + QByteArray::number(i).rightJustified(9, '0'));
    return out;
}

struct Window
{
    Window()
    {
        window.resize(644, 455);
        window.show();
        QApplication::processEvents();
    }
    void settle()
    {
        window.findChild<QTableView *>(QStringLiteral("lvwItems"))->viewport()->repaint();
        QApplication::processEvents();
    }
    TfrmMain window;
};

void BM_ViewAppendMillionRows(benchmark::State &state)
{
    const QList<QByteArray> rows = phrases();
    for (auto _ : state) {
        state.PauseTiming();
        Window w;
        state.ResumeTiming();
        w.window.items()->appendPhrases(rows);
        w.settle();
    }
}

void BM_ViewScrollToEndAndBack(benchmark::State &state)
{
    Window w;
    w.window.items()->appendPhrases(phrases());
    w.settle();
    auto *view = w.window.findChild<QTableView *>(QStringLiteral("lvwItems"));
    for (auto _ : state) {
        view->scrollToBottom();
        w.settle();
        view->scrollToTop();
        w.settle();
    }
}

void BM_ViewSelectAllAndDeleteAll(benchmark::State &state)
{
    const QList<QByteArray> rows = phrases();
    for (auto _ : state) {
        state.PauseTiming();
        Window w;
        w.window.items()->appendPhrases(rows);
        w.settle();
        state.ResumeTiming();
        w.window.items()->setAllChecked(true);
        w.settle();
        w.window.items()->clear();
        w.settle();
    }
}

void BM_ViewDeleteEveryOtherRow(benchmark::State &state)
{
    const QList<QByteArray> rows = phrases();
    for (auto _ : state) {
        state.PauseTiming();
        Window w;
        w.window.items()->appendPhrases(rows);
        for (int i = 0; i < Rows; i += 2)
            w.window.items()->setChecked(i, true);
        w.settle();
        state.ResumeTiming();
        w.window.items()->removeChecked();
        w.settle();
    }
}

} // namespace

BENCHMARK(BM_ViewAppendMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ViewScrollToEndAndBack)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ViewSelectAllAndDeleteAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ViewDeleteEveryOtherRow)->Unit(benchmark::kMillisecond)->Iterations(3);

TARVELLO_BENCHMARK_MAIN(QApplication)
