#pragma once

#include "SearchEngines.h"

#include <qcoro/qcorotask.h>

#include <functional>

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

// What a front end can add to a run: which rows it asks about, and word of
// each row finished (for a progress bar).
struct GatherDataHooks
{
    // Asked when the run reaches the row at position `row`: false passes the
    // row by untouched, with no request. Empty: every row is visited.
    std::function<bool(int row)> visitsRow;
    // Called once every engine's figure of a visited row has been written.
    std::function<void()> rowDone;
};

// The run as above, with `hooks`.
QCoro::Task<> gatherSearchCounts(
    FetchFlow &fetch, KeywordTableModel &table, SearchMatch match, GatherDataHooks hooks);
