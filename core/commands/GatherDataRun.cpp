#include "GatherDataRun.h"

#include "FetchFlow.h"
#include "KeywordTableModel.h"
#include "PendingMessages.h"
#include "SearchEngines.h"

#include <QPointer>

namespace {

// The rows a run visits: from `next` up to (not including) `end`, both
// following the table as rows are removed. Rows appended during the run lie
// at or after `end`.
class RunRows
{
public:
    RunRows(KeywordTableModel *table, int count)
        : m_next(table, 0)
        , m_end(table, count)
    { }

    bool atEnd() const { return m_next.row() >= m_end.row(); }
    int row() const { return m_next.row(); }
    // The row went while it was being visited.
    bool rowRemoved() const { return m_next.removed(); }
    // On to the following row. When the current row went, the following one
    // has already moved into its place.
    void advance() { m_next.moveTo(m_next.removed() ? m_next.row() : m_next.row() + 1); }

private:
    RowTracker m_next;
    RowTracker m_end;
};

} // namespace

QCoro::Task<> gatherSearchCounts(FetchFlow &fetch, KeywordTableModel &table, SearchMatch match)
{
    return gatherSearchCounts(fetch, table, match, GatherDataHooks {});
}

QCoro::Task<> gatherSearchCounts(
    FetchFlow &fetch, KeywordTableModel &table, SearchMatch match, GatherDataHooks hooks)
{
    const QPointer<FetchFlow> flow(&fetch);
    const QPointer<KeywordTableModel> items(&table);
    const QByteArray quote = phraseQuote(match).toByteArray();
    const int count = items->count();
    if (count == 0)
        co_return;
    RunRows rows(items, count);
    while (!rows.atEnd()) {
        if (flow->StopRequested)
            co_return;
        if (hooks.visitsRow && !hooks.visitsRow(rows.row())) {
            rows.advance();
            continue;
        }
        std::size_t written = 0;
        for (const SearchEngine &engine : searchEngines()) {
            // The phrase is read afresh for every engine.
            const QByteArray address = searchAddress(engine, flow->settings().hosts,
                items->cell(rows.row(), KeywordTableModel::ColKeywords), quote);
            QByteArray page;
            const bool fetched = co_await flow->fetchPage(address, page);
            if (!flow || !items)
                co_return;
            if (rows.rowRemoved())
                break; // its figure belongs to no row now
            if (!fetched)
                continue; // the failed request set the stop flag
            items->setCell(rows.row(), engine.column, extractResultCount(engine, page));
            ++written;
            co_await processPendingMessages();
            if (!flow || !items)
                co_return;
            if (flow->StopRequested || rows.rowRemoved())
                break; // a stop ends the run at the top of the loop
        }
        if (written == searchEngines().size() && !rows.rowRemoved() && hooks.rowDone) {
            hooks.rowDone();
            if (!flow || !items)
                co_return;
        }
        rows.advance();
    }
}
