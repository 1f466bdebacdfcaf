// The keyword table's view over a million rows: appending, scrolling and the
// bottom buttons must stay interactive with the view attached.
#include "BenchMain.h"
#include "FMain.h"
#include "MessageBox.h"
#include "RecoveryJournal.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <memory>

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
    // journalFolder: empty for a window that keeps no recovery journal.
    explicit Window(const QString &journalFolder = RecoveryJournal::defaultFolder())
        : window(TfrmMain::defaultFolder(), journalFolder)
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

// A million-line list file opened in the window as a dropped file or one
// named on the command line is (read whole, appended as one insertion, the
// count text set), the view painted. The modes:
//   0  the window keeps no journal
//   1  a new window's journal: the load, then the journal written in full
//      (what the journal's timer does half a second later)
//   2  the same, the load alone: what the user waits for before the window
//      answers again (the journal's write comes with its timer)
//   3  a window whose journal is already written (a row was there): the
//      load, then the journal written in full
//   4  the same, the load alone
void BM_WindowLoadMillionLines(benchmark::State &state)
{
    const int mode = int(state.range(0));
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("million.txt"));
    {
        QByteArray text;
        for (int i = 0; i < Rows; ++i)
            text += "golf clubs " + QByteArray::number(i) + "\r\n";
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
            qFatal("cannot write the list file");
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto journals = std::make_unique<QTemporaryDir>();
        auto w = std::make_unique<Window>(mode != 0 ? journals->path() : QString());
        RecoveryJournal *journal = w->window.journal();
        const int before = mode >= 3 ? 1 : 0;
        if (before) {
            w->window.AddKeywordRow("already there", "");
            journal->flush();
            w->settle();
        }
        state.ResumeTiming();

        w->window.openFile(path);
        if (journal && mode != 2 && mode != 4)
            journal->flush();
        w->settle();

        state.PauseTiming();
        if (journal)
            journal->flush();
        if (w->window.items()->count() != Rows + before || (journal && !journal->error().isNull()))
            state.SkipWithError("load failed");
        w.reset();
        journals.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * Rows);
}

// The start of the window after a session of a million rows with four
// figures each ended unclean: the question answered OK, the rows restored
// into the table and the window's own journal, the view painted.
void BM_WindowRestoreMillionRows(benchmark::State &state)
{
    QByteArray bytes;
    {
        QTemporaryDir source;
        KeywordTableModel items;
        auto journal = std::make_unique<RecoveryJournal>(&items, source.path());
        QList<KeywordRow> rows;
        rows.reserve(Rows);
        for (int i = 0; i < Rows; ++i)
            rows.append({i % 7 == 0, QByteArray::number(i + 1),
                {"golf clubs " + QByteArray::number(i), "1,900", "1,234,567", "7,654", "98,765"}});
        items.appendRows(rows);
        journal->flush();
        QFile f(journal->path());
        if (f.open(QIODevice::ReadOnly))
            bytes = f.readAll();
    }
    state.counters["journal MB"] = double(bytes.size()) / 1e6;
    for (auto _ : state) {
        state.PauseTiming();
        auto journals = std::make_unique<QTemporaryDir>();
        {
            QFile f(QDir(journals->path()).filePath(QStringLiteral("left.journal")));
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
                state.SkipWithError("cannot write the journal");
        }
        auto w = std::make_unique<Window>(journals->path());
        MessageBox::answerNext(MessageBox::Ok);
        state.ResumeTiming();

        w->window.offerRecovery();
        w->settle();

        state.PauseTiming();
        if (w->window.items()->count() != Rows || MessageBox::pendingAnswers() != 0)
            state.SkipWithError("restore failed");
        w.reset();
        journals.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * Rows);
}

} // namespace

BENCHMARK(BM_WindowLoadMillionLines)
    ->ArgName("mode")
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_WindowRestoreMillionRows)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ViewAppendMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ViewScrollToEndAndBack)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ViewSelectAllAndDeleteAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ViewDeleteEveryOtherRow)->Unit(benchmark::kMillisecond)->Iterations(3);

TARVELLO_BENCHMARK_MAIN(QApplication)
