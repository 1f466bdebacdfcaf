// The Gather Data run over a model, without a window: the requests it makes,
// where its figures go, when it stops, and rows that come and go meanwhile.
#include "CheckedKeywordModel.h"
#include "CommandRunner.h"
#include "EnginePages.h"
#include "FetchFlow.h"
#include "GatherDataRun.h"
#include "KeywordTableModel.h"
#include "SearchEngines.h"
#include "TestHttpServer.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// The engine's initial, as the test pages' figures name it.
QByteArray initial(const SearchEngine &engine)
{
    // The tests expect G, Y and M from it. first(1) needs a name that is not empty.
    return engine.name.first(1);
}

// The query of a request exactly as sent: everything after the engine's key.
QByteArray rawQuery(const TestHttpRequest &request)
{
    // "/search?q=golf+clubs" gives "golf+clubs". Nothing is decoded, so a figure built from it
    // also shows how the phrase was encoded. A target without '=' gives an empty query.
    const qsizetype at = request.target.indexOf('=');
    return at < 0 ? QByteArray() : request.target.mid(at + 1);
}

// What an engine answers: `page` gives the page (or the usual one), `hold`
// keeps the answer back until the server is released.
struct Answer
{
    // Returning nullopt asks for the usual page. The function may also be left empty, which means
    // the usual page for every request.
    std::function<std::optional<QByteArray>(const SearchEngine &, const TestHttpRequest &)> page;
    // Left empty, no answer is held.
    std::function<bool(const SearchEngine &, const TestHttpRequest &)> hold;
};

} // namespace

// Runs gatherSearchCounts() over a table model, with a local server playing the engines. Each
// usual page carries the engine's initial and the query it was asked for, so a cell tells which
// request filled it. Tests disturb a run by routing other answers or by holding one request and
// acting meanwhile, then compare the cells with the requests the server saw. The run and the
// disturbance share one event loop, so such actions are posted to it and not done inside a signal.
class TestGatherDataRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void oneRowAsksEveryEngine_data();
    void oneRowAsksEveryEngine();
    void everyRowCheckedOrNot();
    void missingMarkersEmptyTheCell();
    void failureEndsRun();
    void stopDuringThirdGoogleRequest();
    void stopWhileProcessingMessagesAfterWrite();
    void rowDeletedDuringRun();
    void rowsBeforeDeletedDuringRun();
    void rowsAddedDuringRunAreNotVisited();
    void allRowsDeletedDuringRun();
    void workFileStaysOpenForTheRun();

private:
    // Every engine answers with a page whose figure is its initial and the
    // query as sent ("G:golf+clubs"), so a figure shows which phrase it was
    // fetched for; `answer` changes that for some requests.
    void routeEngines(Answer answer = {});
    // Holds the request of engine `engine` for a phrase containing `word`
    // and runs `act` from the event loop once it is on the server.
    void whenHeld(int engine, const QByteArray &word, std::function<void()> act);
    // Mode 1 sends the phrase as it is; mode 0 puts it in quotes. Returns when the run has ended.
    void run(int searchMode = 1);
    QByteArray cell(int row, int column) const { return m_table->cell(row, column).toByteArray(); }
    QByteArrayList targets() const;
    int requestsOf(const SearchEngine &engine) const;
    void setAllEngineCells(int rows, const QByteArray &text);
    // Records every engine figure written as "row keyword <- figure".
    void logWrites(QByteArrayList *log);
    static void verifyWritesMatchRows(const QByteArrayList &log);
    // 0 is Google, 1 Yahoo and 2 MSN, the order in which a row asks them. The reference is to the
    // shared entry, so engines can be compared by address.
    static const SearchEngine &engine(int index) { return searchEngines()[index]; }

    std::unique_ptr<CommandSession> m_session;
    std::unique_ptr<KeywordTableModel> m_table;
};

void TestGatherDataRun::init()
{
    m_session = std::make_unique<CommandSession>();
    QVERIFY(m_session->isReady());
    m_table = std::make_unique<CheckedKeywordModel>();
    // Every test starts with the usual pages. Routing a path again, as some tests do, takes the
    // place of these routes.
    routeEngines();
}

void TestGatherDataRun::cleanup()
{
    // The session with its flow and server goes before the table, so nothing of it outlives the
    // model a run writes to.
    m_session.reset();
    m_table.reset();
}

void TestGatherDataRun::routeEngines(Answer answer)
{
    for (const SearchEngine &each : searchEngines()) {
        // The path is the part before '?', "/search" for Google and Yahoo alike. They differ in
        // the key, q or p, so the handler must find the engine from the whole target.
        const QByteArray path = each.precise.path.first(each.precise.path.indexOf('?'));
        // `answer` is copied into the handler, which is called long after this function has
        // returned.
        m_session->server.route(path, [answer](const TestHttpRequest &request) {
            const SearchEngine *asked = engineOf(request.target);
            if (!asked)
                return TestHttpResponse::page("no such engine", 404);
            std::optional<QByteArray> page;
            // Calling an empty std::function would throw, hence the test before the call; `hold`
            // below is guarded in the same way.
            if (answer.page)
                page = answer.page(*asked, request);
            TestHttpResponse response = TestHttpResponse::page(
                page ? *page : enginePage(*asked, initial(*asked) + ":" + rawQuery(request)));
            response.hold = answer.hold && answer.hold(*asked, request);
            return response;
        });
    }
}

void TestGatherDataRun::whenHeld(int engine, const QByteArray &word, std::function<void()> act)
{
    const auto held = [engine, word](const SearchEngine &asked, const TestHttpRequest &request) {
        // The word is looked for in the target as sent, so it should be one that encoding leaves
        // unchanged. The class name is spelled out because the parameter `engine` hides the
        // method.
        return &asked == &TestGatherDataRun::engine(engine) && request.target.contains(word);
    };
    routeEngines({{}, held});
    connect(&m_session->server, &TestHttpServer::requestReceived, this,
        [this, held, act](const TestHttpRequest &request) {
            // The action runs 20 ms later from the event loop and not inside the server's signal,
            // as it may stop the flow or release the very answer being prepared.
            if (held(*engineOf(request.target), request))
                QTimer::singleShot(20, this, act);
        });
}

void TestGatherDataRun::run(int searchMode)
{
    finish(gatherSearchCounts(m_session->flow, *m_table, searchMatchOf(searchMode)));
}

QByteArrayList TestGatherDataRun::targets() const
{
    QByteArrayList all;
    for (const TestHttpRequest &request : m_session->server.requests())
        all.append(request.target);
    return all;
}

int TestGatherDataRun::requestsOf(const SearchEngine &engine) const
{
    int count = 0;
    // Counted by engine and not by path, since two engines share "/search".
    for (const TestHttpRequest &request : m_session->server.requests())
        count += engineOf(request.target) == &engine;
    return count;
}

void TestGatherDataRun::setAllEngineCells(int rows, const QByteArray &text)
{
    // A known old text lets a test tell a cell the run emptied from one it never reached.
    for (int row = 0; row < rows; ++row)
        for (const SearchEngine &each : searchEngines())
            m_table->setCell(row, columnOf(each), text);
}

void TestGatherDataRun::logWrites(QByteArrayList *log)
{
    connect(
        m_table.get(), &QAbstractItemModel::dataChanged, this, [this, log](const QModelIndex &at) {
            // Check marks and edits left of the Google column are not figures. The keyword is read
            // at the moment of the write, so the entry names the row the figure really landed in,
            // even after rows have moved.
            if (at.column() < KeywordTableModel::ColGoogle)
                return;
            log->append(cell(at.row(), KeywordTableModel::ColKeywords) + " <- "
                + at.data(KeywordTableModel::RawTextRole).toByteArray());
        });
}

void TestGatherDataRun::verifyWritesMatchRows(const QByteArrayList &log)
{
    // An empty log would pass the loop without a single check. A QVERIFY that fails in here leaves
    // this helper only: the test is marked as failed but goes on.
    QVERIFY(!log.isEmpty());
    for (const QByteArray &entry : log) {
        // Three parts come out only for phrases of one word, so tests that use this check must
        // keep to such phrases.
        const QList<QByteArray> parts = entry.split(' ');
        // "three <- G:three": the figure was fetched for the row's own phrase.
        QVERIFY2(parts.size() == 3 && parts[2].endsWith(":" + parts[0]), entry.constData());
    }
}

void TestGatherDataRun::oneRowAsksEveryEngine_data()
{
    QTest::addColumn<QByteArray>("phrase");
    QTest::addColumn<int>("searchMode");
    QTest::addColumn<QByteArray>("query");
    QTest::newRow("precise") << QByteArray("golf clubs") << 0 << QByteArray("%22golf+clubs%22");
    QTest::newRow("broad") << QByteArray("golf clubs") << 1 << QByteArray("golf+clubs");
    // Each blank becomes its own '+'; the two are not drawn together.
    QTest::newRow("two blanks") << QByteArray("a  b") << 1 << QByteArray("a++b");
    // An empty phrase is not skipped: the engines are asked for a pair of quotes.
    QTest::newRow("empty precise") << QByteArray() << 0 << QByteArray("%22%22");
    // The plus signs of the phrase become %2B, which keeps them apart from the '+' that stands for
    // a blank.
    QTest::newRow("c++ & co") << QByteArray("c++ & co") << 0 << QByteArray("%22c%2B%2B+%26+co%22");
    // The two UTF-8 bytes of the letter, C3 and BC, are encoded one by one.
    QTest::newRow("utf-8 broad") << QByteArray("gr\xc3\xbcn") << 1 << QByteArray("gr%C3%BCn");
}

void TestGatherDataRun::oneRowAsksEveryEngine()
{
    QFETCH(QByteArray, phrase);
    QFETCH(int, searchMode);
    QFETCH(QByteArray, query);
    m_table->addKeywordRow(phrase, "");
    run(searchMode);
    // The list is in brackets of its own because the macro would take the commas inside the braces
    // as further arguments.
    QCOMPARE(targets(),
        (QByteArrayList {"/search?q=" + query, "/search?p=" + query, "/results.aspx?q=" + query}));
    QCOMPARE(cell(0, KeywordTableModel::ColGoogle), "G:" + query);
    QCOMPARE(cell(0, KeywordTableModel::ColYahoo), "Y:" + query);
    QCOMPARE(cell(0, KeywordTableModel::ColMsn), "M:" + query);
    // Keywords, Searches and the number stay as they were.
    QCOMPARE(cell(0, KeywordTableModel::ColKeywords), phrase);
    QCOMPARE(cell(0, KeywordTableModel::ColSearches), QByteArray());
    QCOMPARE(m_table->caption(0), QByteArrayView("1"));
    QVERIFY(!m_session->flow.StopRequested);
}

void TestGatherDataRun::everyRowCheckedOrNot()
{
    m_table->appendPhrases({"one", "two", "three"});
    // One row is checked and two are not, yet all three are visited: 3 rows times 3 engines make 9
    // requests.
    m_table->setChecked(1, true);
    run();
    // Row by row, every engine in turn.
    QCOMPARE(targets(),
        (QByteArrayList {"/search?q=one", "/search?p=one", "/results.aspx?q=one", "/search?q=two",
            "/search?p=two", "/results.aspx?q=two", "/search?q=three", "/search?p=three",
            "/results.aspx?q=three"}));
    for (int row = 0; row < 3; ++row)
        QVERIFY(!cell(row, KeywordTableModel::ColMsn).isEmpty());
}

void TestGatherDataRun::missingMarkersEmptyTheCell()
{
    m_table->appendPhrases({"alpha", "beta"});
    setAllEngineCells(2, "old");
    // Google has no figure for beta; Yahoo's page for alpha lacks its end marker.
    routeEngines({[](const SearchEngine &asked,
                      const TestHttpRequest &request) -> std::optional<QByteArray> {
                      if (&asked == &engine(0) && request.target.contains("beta"))
                          return QByteArray("<html>No results</html>");
                      // The page has the engine's real start marker and a number, but no end
                      // marker. The start alone must not yield "123 and no end" as a figure.
                      if (&asked == &engine(1) && request.target.contains("alpha"))
                          return asked.extractions.back().cuts.back().start + "123 and no end";
                      return std::nullopt;
                  },
        {}});
    run();
    QCOMPARE(cell(0, KeywordTableModel::ColGoogle), QByteArray("G:alpha"));
    // A page without a figure empties the old cell but is no failure: MSN is still asked for this
    // row and the next row follows.
    QCOMPARE(cell(0, KeywordTableModel::ColYahoo), QByteArray());
    QCOMPARE(cell(0, KeywordTableModel::ColMsn), QByteArray("M:alpha"));
    QCOMPARE(cell(1, KeywordTableModel::ColGoogle), QByteArray());
    QCOMPARE(cell(1, KeywordTableModel::ColYahoo), QByteArray("Y:beta"));
    QCOMPARE(cell(1, KeywordTableModel::ColMsn), QByteArray("M:beta"));
}

void TestGatherDataRun::failureEndsRun()
{
    m_table->appendPhrases({"one", "two", "three"});
    setAllEngineCells(3, "old");
    // This replaces the route shared by Google and Yahoo; MSN keeps its own. The answer 500 goes
    // to Yahoo's request for "two" alone.
    m_session->server.route("/search", [](const TestHttpRequest &request) {
        const SearchEngine *asked = engineOf(request.target);
        if (asked == &engine(1) && request.target.contains("two"))
            return TestHttpResponse::page("gone", 500);
        return TestHttpResponse::page(
            enginePage(*asked, initial(*asked) + ":" + rawQuery(request)));
    });
    QSignalSpy texts(&m_session->flow, &FetchFlow::statusText);
    run();
    QCOMPARE(cell(0, KeywordTableModel::ColMsn), QByteArray("M:one"));
    QCOMPARE(cell(1, KeywordTableModel::ColGoogle), QByteArray("G:two"));
    // After a failed download the cell keeps its old text, unlike the cell of a page that arrived
    // without a figure.
    QCOMPARE(cell(1, KeywordTableModel::ColYahoo), QByteArray("old"));
    QCOMPARE(cell(1, KeywordTableModel::ColMsn), QByteArray("old"));
    for (const SearchEngine &each : searchEngines())
        QCOMPARE(cell(2, columnOf(each)), QByteArray("old"));
    // Google and Yahoo were each asked for "one" and "two", the last of these being the failure,
    // and MSN for "one" only. Nothing was asked for "three".
    QCOMPARE(requestsOf(engine(0)), 2);
    QCOMPARE(requestsOf(engine(1)), 2);
    QCOMPARE(requestsOf(engine(2)), 1);
    QVERIFY(m_session->flow.StopRequested);
    QCOMPARE(texts.last()[0].toString(),
        QStringLiteral("Connection error, check if you are connected and url exists."));
}

void TestGatherDataRun::stopDuringThirdGoogleRequest()
{
    m_table->appendPhrases({"one", "two", "three", "four"});
    m_table->setCell(2, KeywordTableModel::ColGoogle, "old");
    whenHeld(0, "three", [this] { m_session->flow.requestStop(); });
    run();
    // The stop has already ended the run; this lets go of the answer the server still holds.
    m_session->server.release();
    QCOMPARE(cell(1, KeywordTableModel::ColMsn), QByteArray("M:two"));
    // The stopped request writes nothing, so the old text stays, and the row's other two engines
    // are not asked. That gives 3 requests for Google and 2 for each of the others.
    QCOMPARE(cell(2, KeywordTableModel::ColGoogle), QByteArray("old"));
    QCOMPARE(cell(2, KeywordTableModel::ColYahoo), QByteArray());
    QCOMPARE(requestsOf(engine(0)), 3);
    QCOMPARE(requestsOf(engine(1)), 2);
    QCOMPARE(requestsOf(engine(2)), 2);
    QVERIFY(m_session->flow.StopRequested);
}

void TestGatherDataRun::stopWhileProcessingMessagesAfterWrite()
{
    m_table->appendPhrases({"one", "two"});
    // The stop is posted as the Google figure of row 1 is written, so it is
    // handled while the run lets pending messages through after that write.
    bool posted = false;
    connect(m_table.get(), &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &at) {
        // Only the first Google figure posts the stop; later writes would otherwise post it again.
        if (posted || at.column() != KeywordTableModel::ColGoogle)
            return;
        posted = true;
        // Queued, so the stop does not run inside the model's signal but when the event loop next
        // gets its turn.
        QMetaObject::invokeMethod(
            &m_session->flow, [this] { m_session->flow.requestStop(); }, Qt::QueuedConnection);
    });
    run();
    QVERIFY(posted);
    // The figure written before the stop stays. The flag is seen before Yahoo is asked, so a
    // single request was made.
    QCOMPARE(cell(0, KeywordTableModel::ColGoogle), QByteArray("G:one"));
    QCOMPARE(cell(0, KeywordTableModel::ColYahoo), QByteArray());
    QCOMPARE(targets(), QByteArrayList {"/search?q=one"});
}

void TestGatherDataRun::rowDeletedDuringRun()
{
    m_table->appendPhrases({"one", "two", "three"});
    whenHeld(0, "two", [this] {
        // The row goes while its own request waits, and the release then lets that request
        // succeed. The run is left with a good figure and no row for it.
        m_table->removeRowAt(1);
        m_session->server.release();
    });
    QByteArrayList writes;
    logWrites(&writes);
    run();
    verifyWritesMatchRows(writes);
    // Two rows remain, with three figures each.
    QCOMPARE(writes.size(), 6);
    QCOMPARE(m_table->count(), 2);
    // "two" went while its Google page loaded: its figure is written nowhere
    // and its other engines are not asked; "three" is visited in full.
    QCOMPARE(cell(0, KeywordTableModel::ColGoogle), QByteArray("G:one"));
    // "three" moved up from row 2 to row 1, and its figures have to follow it there.
    QCOMPARE(cell(1, KeywordTableModel::ColKeywords), QByteArray("three"));
    QCOMPARE(cell(1, KeywordTableModel::ColGoogle), QByteArray("G:three"));
    QCOMPARE(cell(1, KeywordTableModel::ColYahoo), QByteArray("Y:three"));
    QCOMPARE(cell(1, KeywordTableModel::ColMsn), QByteArray("M:three"));
    QCOMPARE(targets(),
        (QByteArrayList {"/search?q=one", "/search?p=one", "/results.aspx?q=one", "/search?q=two",
            "/search?q=three", "/search?p=three", "/results.aspx?q=three"}));
}

void TestGatherDataRun::rowsBeforeDeletedDuringRun()
{
    m_table->appendPhrases({"one", "two", "three"});
    // By now Google's figure for "three" is in row 2. Removing the two rows above moves it to row
    // 0, where the figures of Yahoo and MSN must land as well.
    whenHeld(1, "three", [this] {
        m_table->setChecked(0, true);
        m_table->setChecked(1, true);
        m_table->removeChecked();
        m_session->server.release();
    });
    QByteArrayList writes;
    logWrites(&writes);
    run();
    verifyWritesMatchRows(writes);
    QCOMPARE(m_table->count(), 1);
    QCOMPARE(cell(0, KeywordTableModel::ColKeywords), QByteArray("three"));
    QCOMPARE(cell(0, KeywordTableModel::ColGoogle), QByteArray("G:three"));
    QCOMPARE(cell(0, KeywordTableModel::ColYahoo), QByteArray("Y:three"));
    QCOMPARE(cell(0, KeywordTableModel::ColMsn), QByteArray("M:three"));
}

void TestGatherDataRun::rowsAddedDuringRunAreNotVisited()
{
    m_table->appendPhrases({"one", "two"});
    bool added = false;
    connect(&m_session->server, &TestHttpServer::requestReceived, this, [&] {
        // One row is enough; without the guard each further request would add another.
        if (added)
            return;
        added = true;
        QTimer::singleShot(0, this, [this] { m_table->addKeywordRow("late", ""); });
    });
    run();
    QCOMPARE(m_table->count(), 3);
    QCOMPARE(cell(1, KeywordTableModel::ColMsn), QByteArray("M:two"));
    QCOMPARE(cell(2, KeywordTableModel::ColGoogle), QByteArray());
    // Two Google requests for the two rows present at the start. The late row is in the table
    // before the run ends and still is not asked for.
    QCOMPARE(requestsOf(engine(0)), 2);
    QCOMPARE(requestsOf(engine(2)), 2);
}

void TestGatherDataRun::allRowsDeletedDuringRun()
{
    m_table->appendPhrases({"one", "two"});
    routeEngines({{}, [](const SearchEngine &, const TestHttpRequest &) { return true; }});
    connect(&m_session->server, &TestHttpServer::requestReceived, this, [&] {
        QTimer::singleShot(20, this, [this] {
            m_table->clear();
            // The new row takes index 0, the place "one" had. A run that kept plain row numbers
            // would write the figure for "one" into it.
            m_table->addKeywordRow("new", "");
            m_session->server.release();
        });
    });
    run();
    QCOMPARE(m_table->count(), 1);
    QCOMPARE(cell(0, KeywordTableModel::ColGoogle), QByteArray());
    // With every row of its start gone, the run ends after the request that was under way.
    QCOMPARE(targets(), QByteArrayList {"/search?q=one"});
}

void TestGatherDataRun::workFileStaysOpenForTheRun()
{
    m_table->appendPhrases({"one", "two"});
    // One entry per request, noted while the request is at the server. Two rows and three engines
    // make the 6 entries expected below.
    QList<bool> held;
    connect(&m_session->server, &TestHttpServer::requestReceived, this,
        [&] { held.append(m_session->flow.holdsWorkFile()); });
    QVERIFY(!m_session->flow.holdsWorkFile());
    run();
    // Open from the first request to the last, closed when the run ends.
    QCOMPARE(held, QList<bool>(6, true));
    QVERIFY(!m_session->flow.holdsWorkFile());
    // It holds the last page, cut to its size.
    QFile workFile(m_session->flow.workFilePath());
    QVERIFY(workFile.open(QIODevice::ReadOnly));
    // The last page is MSN's for "two". Comparing the whole file also shows that nothing of an
    // earlier page is left behind it.
    QCOMPARE(workFile.readAll(), enginePage(engine(2), "M:two"));
}

QTEST_GUILESS_MAIN(TestGatherDataRun)
#include "tst_gatherdatarun.moc"
