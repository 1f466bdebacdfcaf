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

void GatherDataTally::reset(int engines)
{
    pages = QList<int>(engines, 0);
    withoutCount = QList<int>(engines, 0);
}

void GatherDataTally::count(int engine, bool found)
{
    ++pages[engine];
    if (!found)
        ++withoutCount[engine];
}

QStringList GatherDataTally::messages(const EngineTable &engines) const
{
    QStringList out;
    for (int e = 0; e < withoutCount.size() && e < engines.size(); ++e) {
        if (withoutCount[e] == 0)
            continue;
        out.append(QStringLiteral("%1 gave no result count on %2 of %3 pages. Its page layout may "
                                  "have changed; see engines.ini.")
                       .arg(QString::fromUtf8(engines[e].name))
                       .arg(withoutCount[e])
                       .arg(pages[e]));
    }
    return out;
}

QCoro::Task<> gatherSearchCounts(FetchFlow &fetch, KeywordTableModel &table, SearchMatch match)
{
    return gatherSearchCounts(fetch, table, match, GatherDataHooks {});
}

QCoro::Task<> gatherSearchCounts(
    FetchFlow &fetch, KeywordTableModel &table, SearchMatch match, GatherDataHooks hooks)
{
    const QPointer<FetchFlow> flow(&fetch);
    const QPointer<KeywordTableModel> items(&table);
    const EngineTable engines = items->engines();
    const int count = items->count();
    if (hooks.tally)
        hooks.tally->reset(engines.size());
    if (count == 0)
        co_return;
    // One work file open for the whole run.
    const FetchFlow::WorkFileHold workFile(flow);
    RunRows rows(items, count);
    while (!rows.atEnd()) {
        if (flow->StopRequested)
            co_return;
        if (hooks.visitsRow && !hooks.visitsRow(rows.row())) {
            rows.advance();
            continue;
        }
        int written = 0;
        for (int e = 0; e < engines.size(); ++e) {
            const SearchEngine &engine = engines[e];
            // The phrase is read afresh for every engine.
            const QByteArray address = searchAddress(engine, flow->settings().hosts,
                items->cell(rows.row(), KeywordTableModel::ColKeywords), match);
            QByteArray page;
            const bool fetched = co_await flow->fetchPage(address, page);
            if (!flow || !items)
                co_return;
            if (rows.rowRemoved())
                break; // its figure belongs to no row now
            if (!fetched)
                continue; // the failed request set the stop flag
            const CountMatch count = matchResultCount(engine, page);
            items->setFigure(rows.row(), e, count.figure, !count.found());
            if (hooks.tally)
                hooks.tally->count(e, count.found());
            ++written;
            co_await processPendingMessages();
            if (!flow || !items)
                co_return;
            if (flow->StopRequested || rows.rowRemoved())
                break; // a stop ends the run at the top of the loop
        }
        if (written == engines.size() && !rows.rowRemoved() && hooks.rowDone) {
            hooks.rowDone();
            if (!flow || !items)
                co_return;
        }
        rows.advance();
    }
}
