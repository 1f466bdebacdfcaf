#pragma once

#include "SearchEngines.h"

#include <QList>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>

class EngineTable;
class FetchFlow;
class KeywordTableModel;

// The Gather Data run: for each row that is in `table` when the run starts, in
// order, asks every search engine in turn for the result count of the row's
// phrase and writes it into the engine's column. A row removed meanwhile is
// skipped and its figure dropped; rows added meanwhile are not visited. The
// run ends at the first stop request (a failed fetch sets one), and lets the
// event loop run once after each figure, searching each phrase by `match`.
// Returns early when the fetch flow or the table goes away.
QCoro::Task<> gatherSearchCounts(FetchFlow &fetch, KeywordTableModel &table, SearchMatch match);

// What a run counts for each engine of the table, in table order: the pages
// that answered with success, and of those the ones that matched none of the
// engine's count extractions (its page layout may have changed).
struct GatherDataTally
{
    QList<int> pages;
    QList<int> withoutCount;

    void reset(int engines);
    void count(int engine, bool found);
    // One line for each engine with pages without a count, e.g. "Google gave
    // no result count on 37 of 40 pages. Its page layout may have changed;
    // see engines.ini."
    QStringList messages(const EngineTable &engines) const;
};

// What a front end can add to a run: which rows it asks about, and word of
// each row finished (for a progress bar).
struct GatherDataHooks
{
    // Asked when the run reaches the row at position `row`: false passes the
    // row by untouched, with no request. Empty: every row is visited.
    std::function<bool(int row)> visitsRow;
    // Called once every engine's figure of a visited row has been written.
    std::function<void()> rowDone;
    // Counts the run's pages when set; reset when the run starts.
    GatherDataTally *tally = nullptr;
};

// The run as above, with `hooks`.
QCoro::Task<> gatherSearchCounts(
    FetchFlow &fetch, KeywordTableModel &table, SearchMatch match, GatherDataHooks hooks);
