// The commands run in the core alone: no window, scripted answers.
#include "CommandRunner.h"
#include "Configuration.h"
#include "EnginePages.h"
#include "FetchFlow.h"
#include "GatherDataRun.h"
#include "KeywordTableModel.h"
#include "PageFetcher.h"
#include "SearchEngines.h"
#include "SuggestionCommand.h"
#include "SuggestionPages.h"
#include "Suggestions.h"
#include "TestHttpServer.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The phrase an engine's request asks for, form-decoded: the rest of the
// target after the engine's path and query key.
QByteArray askedPhrase(const SearchEngine &engine, const QByteArray &target)
{
    // The target must start with precise.path, which ends in the query key; what is left is the
    // phrase. Quotes are kept, so a test can see whether the phrase was asked precisely or
    // broadly. Plus signs are turned into blanks before decoding, so "c%2B%2B+%26+more" gives "c++
    // & more".
    QByteArray value = target.mid(engine.precise.path.size());
    return QByteArray::fromPercentEncoding(value.replace('+', ' '));
}

// Every engine answers from `figure`, given the engine and the phrase asked.
void routeEngines(TestHttpServer &server,
    std::function<QByteArray(const SearchEngine &, const QByteArray &)> figure)
{
    for (const SearchEngine &engine : searchEngines()) {
        // The route is the part before the '?', so each engine's path must contain one: indexOf()
        // would otherwise give -1, which is no length for first().
        const QByteArray path = engine.precise.path.first(engine.precise.path.indexOf('?'));
        // The handler finds the engine from the request, not from the loop, so engines with the
        // same path can share a route. The function is captured by value because the handler
        // outlives this call.
        server.route(path, [figure](const TestHttpRequest &request) {
            const SearchEngine *asked = engineOf(request.target);
            if (!asked)
                return TestHttpResponse::page("no such engine", 404);
            return TestHttpResponse::page(
                enginePage(*asked, figure(*asked, askedPhrase(*asked, request.target))));
        });
    }
}

} // namespace

// Each test function and data row gets a CommandSession of its own, whose flow, server and folder
// belong together: the flow asks the server and keeps its work file in the folder. A test scripts
// the server, runs a command to its end with finish(), then reads signals, requests and table.
class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fetchReportsEachStep();
    void fetchFailure_data();
    void fetchFailure();
    void fetchWhenStoppedMakesNoRequest();
    void stopDuringTransfer();

    void gatherDataFillsEngineColumns_data();
    void gatherDataFillsEngineColumns();
    void gatherDataEndsAtStop();
    void gatherDataVisitsChosenRows_data();
    void gatherDataVisitsChosenRows();
    void gatherDataRowDoneOnlyForWholeRows();

    void suggestionsWithScriptedAnswers_data();
    void suggestionsWithScriptedAnswers();

    void configuration_data();
    void configuration();
    void configurationWithoutFile();

    void modelUnderTester();

private:
    QString folder() const { return m_session->folder.path() + QLatin1Char('/'); }
    void writeConfig(const QByteArray &text);

    std::unique_ptr<CommandSession> m_session;
};

void TestCommands::init()
{
    m_session = std::make_unique<CommandSession>();
    QVERIFY(m_session->isReady());
}

// Qt Test calls this after a failed test too, so no stop flag or scripted route carries over into
// the next one.
void TestCommands::cleanup()
{
    m_session.reset();
}

void TestCommands::writeConfig(const QByteArray &text)
{
    QFile file(folder() + QLatin1String("dbconfig.dat"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

void TestCommands::fetchReportsEachStep()
{
    m_session->server.route("/page", TestHttpResponse::page("first\nsecond\r\nthird"));
    QSignalSpy status(&m_session->flow, &FetchFlow::statusText);
    QSignalSpy reset(&m_session->flow, &FetchFlow::progressReset);
    QSignalSpy begin(&m_session->flow, &FetchFlow::workBegin);
    QSignalSpy end(&m_session->flow, &FetchFlow::workEnd);
    const QByteArray address = m_session->server.url("/page");
    QByteArray page = "left over";
    QVERIFY(finish(m_session->flow.fetchPage(address, page)));
    // Line ends are unified to CR LF and the last line gets one too, although the server sent none
    // after "third". The old text of the buffer is replaced, not added to.
    QCOMPARE(page, QByteArray("first\r\nsecond\r\nthird\r\n"));
    QCOMPARE(status.size(), 2);
    QCOMPARE(status[0][0].toString(),
        QStringLiteral("Getting URL: %1...").arg(QString::fromLatin1(address)));
    QCOMPARE(status[1][0].toString(), QStringLiteral("Process completed sucessfull!"));
    QCOMPARE(reset.size(), 1);
    QCOMPARE(begin.size(), 1);
    // The size announced is that of the bytes sent: 6 for the first line with its LF, 8 for the
    // second with CR LF and 5 for "third" make 19. The unified text would be 22.
    QCOMPARE(begin[0][0].toLongLong(), 19);
    QCOMPARE(end.size(), 1);
    QVERIFY(!m_session->flow.StopRequested);
    // The work file holds what the download wrote.
    QFile work(workFilePath(folder()));
    QVERIFY(work.open(QIODevice::ReadOnly));
    QCOMPARE(work.readAll(), QByteArray("first\nsecond\r\nthird"));
}

void TestCommands::fetchFailure_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("status");
    QTest::newRow("not found") << false << 404;
    QTest::newRow("server error") << false << 500;
    QTest::newRow("refused connection") << true << 0;
}

void TestCommands::fetchFailure()
{
    QFETCH(bool, refused);
    QFETCH(int, status);
    QByteArray address;
    if (refused) {
        // Listening gets a port that is free at this moment; the server closes at the end of this
        // block, so the later connection to that port finds nobody.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        address = "http://127.0.0.1:" + QByteArray::number(closed.serverPort()) + "/page";
    } else {
        m_session->server.route("/page", TestHttpResponse::page("gone", status));
        address = m_session->server.url("/page");
    }
    QSignalSpy texts(&m_session->flow, &FetchFlow::statusText);
    QByteArray page = "left over";
    // A failed fetch returns false, empties the buffer and sets StopRequested itself, which is how
    // a command that fetches several pages comes to its end. HTTP errors and a refused connection
    // give the same message.
    QVERIFY(!finish(m_session->flow.fetchPage(address, page)));
    QVERIFY(page.isEmpty());
    QVERIFY(m_session->flow.StopRequested);
    QCOMPARE(texts.last()[0].toString(),
        QStringLiteral("Connection error, check if you are connected and url exists."));
}

void TestCommands::fetchWhenStoppedMakesNoRequest()
{
    m_session->server.route("/page", TestHttpResponse::page("text"));
    // With the stop already set, fetchPage() must return before it touches anything: the buffer
    // keeps its text, unlike after a failed request, and neither a message nor a request goes out.
    m_session->flow.StopRequested = true;
    QSignalSpy texts(&m_session->flow, &FetchFlow::statusText);
    QByteArray page = "kept";
    QVERIFY(!finish(m_session->flow.fetchPage(m_session->server.url("/page"), page)));
    QCOMPARE(page, QByteArray("kept"));
    QCOMPARE(texts.size(), 0);
    QCOMPARE(m_session->server.requestCount(), 0);
}

void TestCommands::stopDuringTransfer()
{
    TestHttpResponse slow = TestHttpResponse::page(QByteArray(4096, 'x'));
    slow.hold = true;
    m_session->server.route("/page", slow);
    // The stop is asked for as soon as the server has the request, so it falls while the flow is
    // waiting for the answer. The last message must then speak of an abort, not of a connection
    // error.
    connect(&m_session->server, &TestHttpServer::requestReceived, &m_session->flow,
        [this] { m_session->flow.requestStop(); });
    QSignalSpy texts(&m_session->flow, &FetchFlow::statusText);
    QByteArray page;
    QVERIFY(!finish(m_session->flow.fetchPage(m_session->server.url("/page"), page)));
    QVERIFY(m_session->flow.StopRequested);
    QCOMPARE(texts.last()[0].toString(), QStringLiteral("Process aborted!"));
}

void TestCommands::gatherDataFillsEngineColumns_data()
{
    QTest::addColumn<int>("searchMode");
    QTest::addColumn<QByteArray>("quote");
    QTest::newRow("precise") << 0 << QByteArray("\"");
    QTest::newRow("broad") << 1 << QByteArray();
}

void TestCommands::gatherDataFillsEngineColumns()
{
    QFETCH(int, searchMode);
    QFETCH(QByteArray, quote);
    // Every engine answers with its initial and the phrase it was asked for.
    routeEngines(m_session->server, [](const SearchEngine &engine, const QByteArray &phrase) {
        return engine.name.first(1) + ":" + phrase;
    });
    KeywordTableModel table;
    // Plus signs and the ampersand have a meaning of their own in a query; they come back intact
    // only if the command encodes them.
    table.appendPhrases({"golf clubs", "c++ & more"});
    finish(gatherSearchCounts(m_session->flow, table, searchMatchOf(searchMode)));
    QVERIFY(!m_session->flow.StopRequested);
    QCOMPARE(m_session->server.requestCount(), 2 * qsizetype(searchEngines().size()));
    for (int row = 0; row < table.count(); ++row) {
        const QByteArray phrase = table.cell(row, KeywordTableModel::ColKeywords).toByteArray();
        for (const SearchEngine &engine : searchEngines()) {
            // For "golf clubs" and an engine whose name starts with G the cell holds G:"golf
            // clubs" in the precise case and G:golf clubs in the broad one. A figure written to
            // the wrong column or row shows up by its initial or phrase.
            QCOMPARE(table.cell(row, columnOf(engine)).toByteArray(),
                engine.name.first(1) + ":" + quote + phrase + quote);
        }
        QVERIFY(table.cell(row, KeywordTableModel::ColSearches).isEmpty());
    }
}

void TestCommands::gatherDataEndsAtStop()
{
    routeEngines(m_session->server, [](const SearchEngine &, const QByteArray &) { return "7"; });
    KeywordTableModel table;
    table.appendPhrases({"one", "two"});
    // The first figure stops the run: nothing more is asked or written.
    connect(&table, &QAbstractItemModel::dataChanged, &m_session->flow,
        [this] { m_session->flow.StopRequested = true; });
    // The signal comes while the cell is being written, so the flag is set before the run can ask
    // the next engine. A stop must end the loop over the engines as well as the loop over the
    // rows: just one cell of the two rows is filled.
    finish(gatherSearchCounts(m_session->flow, table, SearchMatch::Precise));
    QCOMPARE(m_session->server.requestCount(), 1);
    const SearchEngine &first = searchEngines().front();
    QCOMPARE(table.cell(0, columnOf(first)), QByteArrayView("7"));
    for (const SearchEngine &engine : searchEngines().sliced(1))
        QVERIFY(table.cell(0, columnOf(engine)).isEmpty());
    QVERIFY(table.cell(1, columnOf(first)).isEmpty());
}

void TestCommands::gatherDataVisitsChosenRows_data()
{
    QTest::addColumn<QList<bool>>("visits"); // one a row
    QTest::newRow("every row") << QList<bool> {true, true, true};
    QTest::newRow("none") << QList<bool> {false, false, false};
    QTest::newRow("the middle one passed by") << QList<bool> {true, false, true};
    QTest::newRow("only the last") << QList<bool> {false, false, true};
}

void TestCommands::gatherDataVisitsChosenRows()
{
    QFETCH(QList<bool>, visits);
    routeEngines(m_session->server, [](const SearchEngine &engine, const QByteArray &phrase) {
        return engine.name.first(1) + ":" + phrase;
    });
    KeywordTableModel table;
    table.appendPhrases({"one", "two", "three"});
    // A row passed by keeps what it held.
    for (int row = 0; row < table.count(); ++row) {
        for (const SearchEngine &engine : searchEngines())
            table.setCell(row, columnOf(engine), "kept");
    }
    QList<int> asked;
    int done = 0;
    GatherDataHooks hooks;
    // The hook is asked once for each row, in order, also for those it turns down; rowDone counts
    // the visited ones alone.
    hooks.visitsRow = [&](int row) {
        asked.append(row);
        return visits.at(row);
    };
    hooks.rowDone = [&] { ++done; };
    finish(gatherSearchCounts(m_session->flow, table, SearchMatch::Broad, hooks));

    QCOMPARE(asked, (QList<int> {0, 1, 2}));
    const int visited = int(visits.count(true));
    QCOMPARE(done, visited);
    QCOMPARE(m_session->server.requestCount(), visited * qsizetype(searchEngines().size()));
    QList<QByteArray> phrasesAsked;
    // The order of requests is checked as well: a row is asked of each engine before the next row
    // starts. With {true, false, true} that is "one" once per engine, then "three" once per
    // engine, and rowDone fires twice.
    for (const TestHttpRequest &request : m_session->server.requests())
        phrasesAsked.append(askedPhrase(*engineOf(request.target), request.target));
    QList<QByteArray> expected;
    for (int row = 0; row < table.count(); ++row) {
        const QByteArray phrase = table.cell(row, KeywordTableModel::ColKeywords).toByteArray();
        for (const SearchEngine &engine : searchEngines()) {
            QCOMPARE(table.cell(row, columnOf(engine)).toByteArray(),
                visits.at(row) ? engine.name.first(1) + ":" + phrase : QByteArray("kept"));
            if (visits.at(row))
                expected.append(phrase);
        }
    }
    QCOMPARE(phrasesAsked, expected);
}

void TestCommands::gatherDataRowDoneOnlyForWholeRows()
{
    // The second request of the first row fails: that row is not done, and
    // the run ends there.
    int answered = 0;
    for (const SearchEngine &engine : searchEngines()) {
        const QByteArray path = engine.precise.path.first(engine.precise.path.indexOf('?'));
        m_session->server.route(path, [&answered](const TestHttpRequest &) {
            // The count runs over the engines' requests together, so the second request fails
            // whichever engine it goes to. A page in the first engine's layout serves for all
            // routes, since only the first request, which goes to that engine, gets a good answer.
            return ++answered == 2
                ? TestHttpResponse::page("gone", 500)
                : TestHttpResponse::page(enginePage(searchEngines().front(), "4"));
        });
    }
    KeywordTableModel table;
    table.appendPhrases({"one", "two"});
    int done = 0;
    GatherDataHooks hooks;
    hooks.rowDone = [&] { ++done; };
    finish(gatherSearchCounts(m_session->flow, table, SearchMatch::Precise, hooks));
    QVERIFY(m_session->flow.StopRequested);
    QCOMPARE(m_session->server.requestCount(), 2);
    // One figure came in before the failure, which does not make the row done.
    QCOMPARE(done, 0);

    // Again: the stop after the first row's last figure ends the run.
    m_session->flow.StopRequested = false;
    routeEngines(m_session->server, [](const SearchEngine &, const QByteArray &) { return "7"; });
    const qsizetype before = m_session->server.requestCount();
    int figures = 0;
    connect(&table, &QAbstractItemModel::dataChanged, &m_session->flow, [&] {
        // Each figure written emits dataChanged once, so with as many signals as engines the first
        // row is full and the stop is set at that moment, before a second row can begin.
        if (++figures == int(searchEngines().size()))
            m_session->flow.StopRequested = true;
    });
    finish(gatherSearchCounts(m_session->flow, table, SearchMatch::Precise, hooks));
    QCOMPARE(m_session->server.requestCount() - before, qsizetype(searchEngines().size()));
    // Its figures are all in, though the stop came with the last of them.
    QCOMPARE(done, 1);
    // The first cell held 4 from the failed run; 7 shows that a new run asks again and overwrites.
    for (const SearchEngine &engine : searchEngines())
        QCOMPARE(table.cell(0, columnOf(engine)), QByteArrayView("7"));
    QVERIFY(table.cell(1, columnOf(searchEngines().front())).isEmpty());
}

void TestCommands::suggestionsWithScriptedAnswers_data()
{
    // answers: what the security image question gives back in turn; retry:
    // the answers to "Wrong password. Do you want try again?".
    QTest::addColumn<QByteArrayList>("answers");
    QTest::addColumn<QList<bool>>("retry");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QByteArrayList>("answerTargets");
    // The token "r 1" comes from the page and returns as random=r+1, and a blank in the answer is
    // sent as a plus too. The two rows are those of the results page.
    QTest::newRow("right first time")
        << QByteArrayList {"right"} << QList<bool> {} << 2
        << QByteArrayList {"/keyword-suggestion-tool.html?password=right&random=r+1&seed=golf"};
    QTest::newRow("wrong, then right")
        << QByteArrayList {"wrong one", "right"} << QList<bool> {true} << 2
        << QByteArrayList {"/keyword-suggestion-tool.html?password=wrong+one&random=r+1&seed=golf",
               "/keyword-suggestion-tool.html?password=right&random=r+1&seed=golf"};
    QTest::newRow("wrong, then gives up")
        << QByteArrayList {"wrong"} << QList<bool> {false} << 0
        << QByteArrayList {"/keyword-suggestion-tool.html?password=wrong&random=r+1&seed=golf"};
}

void TestCommands::suggestionsWithScriptedAnswers()
{
    QFETCH(QByteArrayList, answers);
    QFETCH(QList<bool>, retry);
    QFETCH(int, rows);
    QFETCH(QByteArrayList, answerTargets);
    const QByteArray prompt
        = SuggestionPages::securityImage("r 1", "golf", m_session->server.url("/captcha.png?w=1"));
    m_session->server.route("/", TestHttpResponse::page(prompt));
    // A wrong answer gets the same prompt page again, and this is how the command learns it was
    // wrong. "password=wrong+one" does not contain "password=right".
    m_session->server.route(
        "/keyword-suggestion-tool.html", [prompt](const TestHttpRequest &request) {
            if (request.target.contains("password=right"))
                return TestHttpResponse::page(SuggestionPages::results(
                    {{"1,200", "golf clubs"}, {"900", "golf &amp; tennis"}}));
            return TestHttpResponse::page(prompt);
        });

    QByteArrayList pagesShown;
    QStringList questions;
    SuggestionQuestions scripted;
    // Answers are taken by the number of pages shown so far: the first page gives index 0. value()
    // past the end returns an empty answer rather than failing, and the size check below reports
    // the extra page. The page is taken by value, as a coroutine may outlive its caller's
    // argument.
    scripted.securityImageAnswer = [&](QByteArray page) -> QCoro::Task<std::optional<QByteArray>> {
        pagesShown.append(page);
        co_return answers.value(pagesShown.size() - 1);
    };
    scripted.confirm = [&](QString question) -> QCoro::Task<bool> {
        questions.append(question);
        // Past the end of the list this gives false, so an unexpected question ends the exchange
        // instead of looping.
        co_return retry.value(questions.size() - 1);
    };
    int rowsAdded = 0;
    KeywordTableModel table;
    finish(
        gatherKeywords(m_session->flow, table, "golf", std::move(scripted), [&] { ++rowsAdded; }));

    QCOMPARE(m_session->server.url(m_session->server.requests().first().target),
        suggestionAddress(m_session->flow.settings().hosts.suggestion, "golf"));
    QByteArrayList targets;
    for (const TestHttpRequest &request : m_session->server.requests().mid(1))
        targets.append(request.target);
    QCOMPARE(targets, answerTargets);
    QCOMPARE(pagesShown.size(), answers.size());
    for (const QByteArray &page : pagesShown)
        QCOMPARE(page, QByteArray(prompt).replace("\n", "\r\n"));
    // One question for each scripted retry: none after a right answer, and none after giving up.
    QCOMPARE(questions,
        QStringList(retry.size(), QStringLiteral("Wrong password. Do you want try again?")));
    QCOMPARE(table.count(), rows);
    QCOMPARE(rowsAdded, rows);
    if (rows > 0) {
        QCOMPARE(table.cell(0, KeywordTableModel::ColKeywords), QByteArrayView("golf clubs"));
        QCOMPARE(table.cell(1, KeywordTableModel::ColSearches), QByteArrayView("900"));
    }
}

void TestCommands::configuration_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("appName");
    QTest::addColumn<QByteArray>("bannerPath");
    QTest::addColumn<QByteArray>("link2Name");
    QTest::addColumn<QByteArray>("google");
    QTest::addColumn<QByteArray>("affiliate");
    const Configuration defaults;
    const QByteArray google = engineHost(searchEngines()[0], defaults.network.hosts);
    const QByteArray affiliate = defaults.network.hosts.affiliate;
    // Windows line ends and the backslashes of the path must come through: no CR at the end of a
    // value and no escape sequences read.
    QTest::newRow("branding only")
        << QByteArray("[Settings]\r\nAppName=Golf Finder\r\nBannerPath=C:\\art\\top.gif\r\n")
        << QByteArray("Golf Finder") << QByteArray("C:\\art\\top.gif") << QByteArray() << google
        << affiliate;
    QTest::newRow("hosts only") << QByteArray(
        "[Services]\nGoogleHost=search.test:81\nAffiliateHost=shop.test\n")
                                << QByteArray() << QByteArray() << QByteArray()
                                << QByteArray("search.test:81") << QByteArray("shop.test");
    // An empty value counts as not given: the Google host stays the default instead of becoming
    // empty.
    QTest::newRow("empty values keep the defaults")
        << QByteArray("[Services]\nGoogleHost=\n[Settings]\nLink2Name=\n") << QByteArray()
        << QByteArray() << QByteArray() << google << affiliate;
    QTest::newRow("both sections")
        << QByteArray("[Settings]\nLink2Name=Second\n[Services]\nGoogleHost=g.test\n")
        << QByteArray() << QByteArray() << QByteArray("Second") << QByteArray("g.test")
        << affiliate;
}

void TestCommands::configuration()
{
    QFETCH(QByteArray, file);
    writeConfig(file);
    const Configuration config = readConfiguration(folder());
    QTEST(config.AppName, "appName");
    QTEST(config.BannerPath, "bannerPath");
    QTEST(config.Link2Name, "link2Name");
    QTEST(engineHost(searchEngines()[0], config.network.hosts), "google");
    QTEST(config.network.hosts.affiliate, "affiliate");
}

void TestCommands::configurationWithoutFile()
{
    Configuration config;
    config.AppName = "kept";
    config.network.hosts.setByKey("MsnHost", "kept.test");
    // The two-argument form reports a missing file with false and leaves the given configuration
    // alone, so values set before are still there.
    QVERIFY(!readConfiguration(folder(), config));
    QCOMPARE(config.AppName, QByteArray("kept"));
    QCOMPARE(engineHost(searchEngines()[2], config.network.hosts), QByteArray("kept.test"));
}

void TestCommands::modelUnderTester()
{
    KeywordTableModel model;
    // The tester follows the model's signals through the changes below and turns a breach of the
    // model rules into a test failure. It is constructed after the model, so it is destroyed
    // first.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Six rows come together here: golf, then b, a, c, then x and y.
    model.addKeywordRow("golf", "10");
    model.appendPhrases({"b", "a", "c"});
    model.appendLines("x\ny\n");
    model.setCell(1, KeywordTableModel::ColGoogle, "1,234");
    model.setData(model.index(2, KeywordTableModel::ColNo), Qt::Checked, Qt::CheckStateRole);
    QVERIFY(model.isChecked(2));
    model.setAllChecked(true);
    model.setChecked(0, false);
    // All six rows are checked but golf. Sorting by keyword puts a first, so removing row 0 takes
    // a checked row and leaves four. If the checks stayed at their row numbers, the unchecked row
    // 0 would go and five would remain.
    model.sortRows([&](int l, int r) {
        return model.cell(l, KeywordTableModel::ColKeywords)
            < model.cell(r, KeywordTableModel::ColKeywords);
    });
    model.removeRowAt(0);
    int checked = 0;
    for (int r = 0; r < model.count(); ++r)
        checked += model.isChecked(r);
    QCOMPARE(checked, 4);
    // Only golf is left after this; the count returned is that of the rows removed.
    QCOMPARE(model.removeChecked(), checked);
    model.appendPhrases({"again"});
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    // The headings must agree with keywordColumns() for the model's engines, in number and order,
    // also once the rows are cleared.
    const QList<KeywordColumn> columns = keywordColumns(model.engines());
    QCOMPARE(model.columnCount(), int(columns.size()));
    for (int c = 0; c < model.columnCount(); ++c)
        QCOMPARE(model.headerData(c, Qt::Horizontal).toString().toUtf8(), columns[c].caption);
}

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
