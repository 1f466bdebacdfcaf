#pragma once

// The recovery journal's benchmarks: a journal of given rows as its bytes,
// and the timed restore of such a journal left behind.

#include "KeywordTableModel.h"
#include "RecoveryJournal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <memory>

// The bytes of the journal a table of `rows` leaves, written in full.
inline QByteArray journalBytesOf(const QList<KeywordRow> &rows)
{
    QTemporaryDir source;
    QString path;
    {
        KeywordTableModel items;
        RecoveryJournal journal(&items, source.path());
        items.appendRows(rows);
        journal.flush();
        path = journal.path();
    }
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each iteration: the journal `bytes` left in a folder of its own (not timed),
// then found, read and restored into an empty table; `rows` rows expected.
inline void restoreLeftJournal(benchmark::State &state, const QByteArray &bytes, int rows)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto folder = std::make_unique<QTemporaryDir>();
        {
            QFile f(QDir(folder->path()).filePath(QStringLiteral("left.journal")));
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
                state.SkipWithError("cannot write the journal");
        }
        auto items = std::make_unique<KeywordTableModel>();
        state.ResumeTiming();
        {
            LeftJournals left(folder->path());
            left.restore(*items);
        }
        state.PauseTiming();
        if (items->count() != rows)
            state.SkipWithError("restore failed");
        items.reset();
        folder.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
