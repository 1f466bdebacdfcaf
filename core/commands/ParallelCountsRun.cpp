/*
 * Fills the table's figures with several requests in flight at once. The scheduler sorts the
 * wanted row and engine pairs into one queue per host, and pump() starts what the job, host and
 * delay limits allow. A started request is a coroutine that writes its figure, queues itself again
 * or raises the stop flag, and then calls pump() so the freed place is used. Once nothing runs and
 * nothing more may start, end() wakes the waiting run through the event loop. The counters have no
 * locks, so all of this must stay on one thread.
 */
#include "ParallelCountsRun.h"

#include "AddressParts.h"
#include "FetchFlow.h"
#include "KeywordTableModel.h"
#include "PageFetcher.h"
#include "SearchEngines.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <deque>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

// One request of the run: an engine's figure of a row.
struct Request
{
    int row = 0;
    int engine = 0;
    qint64 sequence = 0; // its place in the sequential run's order
    int attempts = 0; // tries made so far
};

// Engines whose addresses share a host and port share one entry, and so its queue, its in-flight
// limit and its delay.
struct Host
{
    QByteArray name;
    std::deque<Request> waiting; // in sequence order; a retry goes back to the front
    int inFlight = 0;
    qint64 notBefore = 0; // ms on the run's clock: the delay, a backoff or a Retry-After
};

// Starts the requests as the limits let them, hears of each one's end, and
// tells when the last has ended.
class Scheduler : public QObject
{
public:
    Scheduler(FetchFlow &fetch, KeywordTableModel &table, SearchMatch match,
        const ParallelCountsOptions &options, GatherDataHooks hooks)
        : m_fetch(&fetch)
        , m_table(&table)
        , m_engines(table.engines())
        , m_match(match)
        , m_options(options)
        , m_hooks(std::move(hooks))
    {
        m_clock.start();
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { pump(); });
        // A limit of 0 would let no request start, and the run would wait for ever.
        m_options.jobs = std::max(1, m_options.jobs);
        m_options.perHost = std::max(1, m_options.perHost);
        fetch.httpClient()->setMaxTransfers(m_options.jobs);

        const int engines = m_engines.size();
        // Rows that visitsRow turns down keep 0 here and get no requests.
        m_left.assign(size_t(table.count()), 0);
        // An engine's host is the same for every row.
        std::vector<Host *> hostOfEngine;
        // The pointers stay good while hostOf() adds hosts, since push_back on a deque moves no
        // existing element.
        for (int e = 0; e < engines; ++e)
            hostOfEngine.push_back(&hostOf(e));
        // With two engines, the first visited row gets 0 and 1 and the next one 2 and 3; a row
        // passed over uses up no numbers.
        qint64 sequence = 0;
        for (int row = 0; row < table.count(); ++row) {
            if (m_hooks.visitsRow && !m_hooks.visitsRow(row))
                continue;
            m_left[size_t(row)] = engines;
            for (int e = 0; e < engines; ++e)
                hostOfEngine[size_t(e)]->waiting.push_back({row, e, sequence++, 0});
        }
    }
    // Puts the shared client back to one transfer at a time, on whichever way the run's coroutine
    // ends.
    ~Scheduler() override
    {
        if (m_fetch && m_fetch->httpClient())
            m_fetch->httpClient()->setMaxTransfers(1);
    }

    bool done() const { return m_done; }

    // A request can end while startWhatMay() is still starting it, and then calls back in here.
    // The inner call just leaves a mark and the outer loop goes round again, so the host scan is
    // never re-entered and the stack does not grow with the number of requests.
    void pump()
    {
        if (m_pumping) {
            m_pumpAgain = true;
            return;
        }
        m_pumping = true;
        do {
            m_pumpAgain = false;
            startWhatMay();
        } while (m_pumpAgain && !m_done);
        m_pumping = false;
    }

    // co_await scheduler.allEnded(): resumes once the last request has
    // ended, from the event loop, with nothing of the scheduler on the stack.
    struct AllEnded
    {
        Scheduler *scheduler;
        // If the run ended during the first pump(), the awaiting coroutine goes straight on; end()
        // found no waiter then and posted nothing.
        bool await_ready() const noexcept { return scheduler->m_done; }
        void await_suspend(std::coroutine_handle<> waiting) noexcept
        {
            scheduler->m_waiter = waiting;
        }
        void await_resume() const noexcept { }
    };
    AllEnded allEnded() { return {this}; }

private:
    // Finds or adds the entry for the engine's host, using an address built with an empty phrase,
    // as just the host and port are needed.
    Host &hostOf(int engine)
    {
        const QByteArray host
            = addressParts(searchAddress(m_engines[engine], m_fetch->settings().hosts, "", m_match))
                  .hostAndPort();
        for (Host &h : m_hosts)
            if (h.name == host)
                return h;
        m_hosts.push_back({host, {}, 0, 0});
        return m_hosts.back();
    }

    bool stopping() const { return !m_fetch || !m_table || m_fetch->StopRequested; }

    void startWhatMay()
    {
        for (;;) {
            if (m_done)
                return;
            // Requests still queued are dropped by never being started. Those in flight use this
            // object when they come back, so the end waits for the last of them.
            if (stopping()) {
                m_timer.stop();
                if (m_inFlight == 0)
                    end();
                return;
            }
            const qint64 now = m_clock.elapsed();
            Host *next = nullptr;
            bool anyWaiting = false;
            qint64 wakeAt = std::numeric_limits<qint64>::max();
            // With all jobs taken no timer is needed: the next request to end calls pump().
            if (m_inFlight < m_options.jobs) {
                for (Host &h : m_hosts) {
                    if (h.waiting.empty())
                        continue;
                    // Noted before the limits are looked at, so a host that is merely held back
                    // still keeps the run alive.
                    anyWaiting = true;
                    if (h.inFlight >= m_options.perHost)
                        continue;
                    if (h.notBefore > now) {
                        wakeAt = std::min(wakeAt, h.notBefore);
                        continue;
                    }
                    // Among the hosts free to start, the lowest sequence number goes first. If the
                    // host with number 4 is in its delay, number 5 on another host overtakes it.
                    if (!next || h.waiting.front().sequence < next->waiting.front().sequence)
                        next = &h;
                }
            } else {
                anyWaiting = true;
            }
            if (!next) {
                if (!anyWaiting && m_inFlight == 0) {
                    end();
                    return;
                }
                // The timer is only ever brought forward: with 800 ms left and a host due in 300,
                // it restarts at 300. A host held back by its in-flight limit sets no wake time,
                // as the end of one of its requests pumps anyway.
                if (wakeAt != std::numeric_limits<qint64>::max()
                    && (!m_timer.isActive() || m_timer.remainingTime() > wakeAt - now))
                    m_timer.start(int(std::max<qint64>(0, wakeAt - now)));
                return;
            }
            // The queue, the counters and the delay are all brought up to date before fetchOne()
            // runs, because it starts at once and may pump before it returns.
            Request request = next->waiting.front();
            next->waiting.pop_front();
            ++next->inFlight;
            ++m_inFlight;
            if (m_options.delayMs > 0)
                next->notBefore = std::max(next->notBefore, now + m_options.delayMs);
            // Not kept: the task runs to its end by itself, and the
            // scheduler outlives it (the run waits for every request).
            fetchOne(request, next);
        }
    }

    // Takes the request by value, since the caller's copy is gone while the coroutine is
    // suspended; the host pointer stays good for the whole run.
    QCoro::Task<> fetchOne(Request request, Host *host)
    {
        const SearchEngine &engine = m_engines[request.engine];
        const QByteArray address = searchAddress(engine, m_fetch->settings().hosts,
            m_table->cell(request.row, KeywordTableModel::ColKeywords), m_match);
        emit m_fetch->statusText(QStringLiteral("Getting URL: ")
            + KeywordTableModel::displayText(address) + QStringLiteral("..."));
        ++request.attempts;
        // Lives in the coroutine's frame, so the buffer outlasts the transfer that writes to it.
        auto sink = std::make_unique<QBuffer>();
        sink->open(QIODevice::WriteOnly);
        const QPointer<PageFetcher> client(m_fetch->httpClient());
        const FetchResult result = co_await client->get(address, sink.get(), m_fetch->settings());
        // Given back before any way out, or the in-flight count would never reach 0 and the run
        // would not end.
        --host->inFlight;
        --m_inFlight;
        if (!m_fetch || !m_table || !client) {
            pump();
            co_return;
        }
        if (result.completed()) {
            const CountMatch count = matchResultCount(engine, pageText(sink->data()));
            m_table->setFigure(request.row, request.engine, count.figure, !count.found());
            if (m_hooks.tally)
                m_hooks.tally->count(request.engine, count.found());
            // Replies come in any order, so whichever brings the row's last figure finishes the
            // row. A request that fails for good leaves the count above 0, and rowDone is not
            // called for that row.
            if (--m_left[size_t(request.row)] == 0) {
                // A failure's text stays the last word.
                if (!m_fetch->StopRequested)
                    emit m_fetch->statusText(QStringLiteral("Process completed sucessfull!"));
                if (m_hooks.rowDone)
                    m_hooks.rowDone();
            }
        } else if (result.outcome == FetchResult::Outcome::Aborted && m_fetch->StopRequested) {
            emit m_fetch->statusText(QStringLiteral("Process aborted!"));
        } else if (!m_fetch->StopRequested) {
            // Once the stop flag is up, further failures are neither retried nor reported, so the
            // first failure's text is not overwritten.
            const bool retried
                = result.connectionFailed || result.status == 429 || result.status >= 500;
            // With retries 2, the first and second tries may be repeated and a third failure gives
            // up.
            if (retried && request.attempts <= m_options.retries) {
                // Back to the head of its host's queue; the host waits.
                const qint64 backoff = qint64(m_options.backoffMs) << (request.attempts - 1);
                // A backoffMs of 1000 gives waits of 1000, 2000 and 4000 ms. A negative
                // retryAfterMs means the reply named no wait; 0 counts as one.
                const qint64 wait = result.retryAfterMs >= 0 ? result.retryAfterMs : backoff;
                // The maximum keeps a longer wait set meanwhile by another request to this host.
                host->notBefore = std::max(host->notBefore, m_clock.elapsed() + wait);
                host->waiting.push_front(request);
            } else {
                m_fetch->StopRequested = true;
                const QString why = result.errorText.isEmpty()
                    ? QStringLiteral("the request failed")
                    : result.errorText;
                emit m_fetch->statusText(request.attempts > 1
                        ? QStringLiteral("Gave up on %1 after %2 tries: %3")
                              .arg(QString::fromLatin1(host->name))
                              .arg(request.attempts)
                              .arg(why)
                        : QStringLiteral("Connection error with %1: %2")
                              .arg(QString::fromLatin1(host->name), why));
            }
        }
        pump();
    }

    // Resumes the waiter by a queued call, not directly: the run would then destroy the scheduler
    // while pump() and fetchOne() are still executing in it.
    void end()
    {
        if (m_done)
            return;
        m_done = true;
        if (const std::coroutine_handle<> waiting = std::exchange(m_waiter, nullptr))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiting] { waiting.resume(); },
                Qt::QueuedConnection);
    }

    QPointer<FetchFlow> m_fetch;
    QPointer<KeywordTableModel> m_table;
    // The scheduler's own table, as requests hold references into it while suspended.
    EngineTable m_engines;
    SearchMatch m_match;
    ParallelCountsOptions m_options;
    GatherDataHooks m_hooks;
    std::deque<Host> m_hosts; // a deque: requests under way point at their host
    std::vector<int> m_left; // figures still to come, by row
    QElapsedTimer m_clock;
    QTimer m_timer;
    int m_inFlight = 0;
    bool m_pumping = false;
    bool m_pumpAgain = false;
    bool m_done = false;
    std::coroutine_handle<> m_waiter;
};

} // namespace

// The scheduler lives in this coroutine's frame, so the frame must last until allEnded() resumes
// it. Requests name rows by their position at the start, which is why rows may not be removed
// meanwhile.
QCoro::Task<> gatherSearchCountsParallel(FetchFlow &fetch, KeywordTableModel &table,
    SearchMatch match, ParallelCountsOptions options, GatherDataHooks hooks)
{
    if (table.count() == 0 || fetch.StopRequested)
        co_return;
    // Sizes the tally's lists, which count() indexes by engine, and must come before the hooks are
    // moved away.
    if (hooks.tally)
        hooks.tally->reset(table.engines().size());
    Scheduler scheduler(fetch, table, match, options, std::move(hooks));
    scheduler.pump();
    co_await scheduler.allEnded();
}
