// Gather Keywords over a model, without a window: the request it makes, the
// rows the result page becomes, the security image loop's requests and what
// a failed request leaves.
#include "CheckedKeywordModel.h"
#include "CommandRunner.h"
#include "FetchFlow.h"
#include "KeywordTableModel.h"
#include "SuggestionCommand.h"
#include "SuggestionPages.h"
#include "TestHttpServer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Rows = QList<QPair<QByteArray, QByteArray>>;

// Runs gatherKeywords against the session's test server, with scripted coroutines in place of the
// user's replies, and compares the requests the server recorded with the rows left in the table. A
// test sets its routes first, then starts the command, then reads targets(), the table and the
// recording lists. Those lists only grow while a test runs, so several runs in one test add up. Qt
// Test calls init and cleanup around each data row, so no row sees another's requests or keywords.
class TestSuggestionCommand : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void resultPageBecomesRows_data();
    void resultPageBecomesRows();
    void failedRequestAddsNothing_data();
    void failedRequestAddsNothing();
    void securityImageValuesFollowEachPage();
    void emptyAnswerIsSent();

private:
    // Runs Gather Keywords for `keyword`; the security image question gives
    // `answer`, the question after a wrong one gives up.
    void run(const QByteArray &keyword, const QByteArray &answer = {});
    QByteArrayList targets() const;
    // The image address comes from the session's server, so this needs a live m_session.
    QByteArray prompt(const QByteArray &random, const QByteArray &seed) const
    {
        return SuggestionPages::securityImage(
            random, seed, m_session->server.url("/captcha.png?w=1"));
    }

    std::unique_ptr<CommandSession> m_session;
    std::unique_ptr<KeywordTableModel> m_table;
    // The table's row count as seen inside each rowAdded call made through run().
    QList<int> m_countsAtRowAdded;
    QByteArrayList m_pagesShown;
    QStringList m_questions;
};

void TestSuggestionCommand::init()
{
    m_session = std::make_unique<CommandSession>();
    // A failure here makes Qt Test skip the test function, so the tests can use the session
    // unchecked.
    QVERIFY(m_session->isReady());
    m_table = std::make_unique<CheckedKeywordModel>();
    m_countsAtRowAdded.clear();
    m_pagesShown.clear();
    m_questions.clear();
}

void TestSuggestionCommand::cleanup()
{
    // The session holds the flow that works on the table, so it goes before the table does.
    m_session.reset();
    m_table.reset();
}

void TestSuggestionCommand::run(const QByteArray &keyword, const QByteArray &answer)
{
    SuggestionQuestions scripted;
    // A lambda coroutine reads its captures from the lambda object, not from its own frame, so
    // `scripted` is moved into the command along with them. `answer` is captured by value for the
    // same reason.
    scripted.securityImageAnswer
        = [this, answer](QByteArray page) -> QCoro::Task<std::optional<QByteArray>> {
        m_pagesShown.append(page);
        co_return answer;
    };
    scripted.confirm = [this](QString question) -> QCoro::Task<bool> {
        m_questions.append(question);
        co_return false;
    };
    // The count is read inside the callback, so rows added in one batch before the calls would
    // show as repeated totals.
    finish(gatherKeywords(m_session->flow, *m_table, keyword, std::move(scripted),
        [this] { m_countsAtRowAdded.append(m_table->count()); }));
}

QByteArrayList TestSuggestionCommand::targets() const
{
    QByteArrayList all;
    for (const TestHttpRequest &request : m_session->server.requests())
        all.append(request.target);
    return all;
}

void TestSuggestionCommand::resultPageBecomesRows_data()
{
    // existing: rows in the table before; runs: how often the command runs.
    QTest::addColumn<int>("existing");
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<Rows>("rows");
    // What follows the seed in each first request. In the seed a space becomes a plus, so a
    // literal plus must be sent as %2B: "c++ & co" gives c%2B%2B+%26+co.
    const QByteArray query = "&adult_filter=remove_offensive&suggest=Hit+Me";
    // Tags go, entities are decoded and outer blanks, the no-break space included, are trimmed;
    // the comma in "1,200" stays, as counts are kept as text.
    QTest::newRow("texts cleaned")
        << 0 << QByteArray("golf clubs")
        << SuggestionPages::results({{"1,200", "golf clubs"},
               {"<b>800</b>", "golf clubs &amp; bags"}, {"&nbsp;75 ", "cheap <em>golf</em> clubs"}})
        << 1 << "/?seed=golf+clubs" + query
        << Rows {{"golf clubs", "1,200"}, {"golf clubs & bags", "800"}, {"cheap golf clubs", "75"}};
    QTest::newRow("after existing rows")
        << 5 << QByteArray("c++ & co")
        << SuggestionPages::results({{"3", "a"}, {"2", "b"}, {"1", "c"}}) << 1
        << "/?seed=c%2B%2B+%26+co" + query << Rows {{"a", "3"}, {"b", "2"}, {"c", "1"}};
    // The row with the empty count ends the reading, so "c" is left out although it has a count.
    // Each run adds just "a", and the second run doesn't merge it with the first.
    QTest::newRow("twice adds twice, up to an empty count")
        << 0 << QByteArray("a  b") << SuggestionPages::results({{"3", "a"}, {"", "b"}, {"1", "c"}})
        << 2 << "/?seed=a++b" + query << Rows {{"a", "3"}, {"a", "3"}};
    // The security image prompt is matched by case: this lower-case text must not hide the results
    // after it.
    QTest::newRow("prompt in other case is a result page")
        << 0 << QByteArray("golf")
        << "<p>please enter the characters in the image</p>"
            + SuggestionPages::results({{"9", "golf"}})
        << 1 << "/?seed=golf" + query << Rows {{"golf", "9"}};
}

void TestSuggestionCommand::resultPageBecomesRows()
{
    QFETCH(int, existing);
    QFETCH(QByteArray, keyword);
    QFETCH(QByteArray, page);
    QFETCH(int, runs);
    QFETCH(QByteArray, target);
    QFETCH(Rows, rows);
    for (int i = 0; i < existing; ++i)
        m_table->addKeywordRow("mine " + QByteArray::number(i), "");
    m_session->server.route("/", TestHttpResponse::page(page));
    for (int i = 0; i < runs; ++i)
        run(keyword);
    // The list holds `runs` copies of the target, so this also checks that each run sends exactly
    // one request.
    QCOMPARE(targets(), QByteArrayList(runs, target));
    QVERIFY(m_pagesShown.isEmpty());
    QCOMPARE(m_table->count(), existing + rows.size());
    // rowAdded is called after each row, before the next one comes.
    QList<int> counts;
    // With 5 existing rows and 3 new ones the expected counts are 6, 7, 8.
    for (int i = 1; i <= rows.size(); ++i)
        counts.append(existing + i);
    QCOMPARE(m_countsAtRowAdded, counts);
    for (int i = 0; i < rows.size(); ++i) {
        const int row = existing + i;
        QCOMPARE(m_table->cell(row, KeywordTableModel::ColKeywords), QByteArrayView(rows[i].first));
        QCOMPARE(
            m_table->cell(row, KeywordTableModel::ColSearches), QByteArrayView(rows[i].second));
        // Captions count from 1 over the whole table: the first row added after 5 existing ones
        // has caption "6".
        QCOMPARE(m_table->caption(row), QByteArrayView(QByteArray::number(row + 1)));
    }
}

void TestSuggestionCommand::failedRequestAddsNothing_data()
{
    // failAnswer: the first request gives a security image and the request
    // with the answer fails; otherwise the first request fails.
    QTest::addColumn<bool>("failAnswer");
    QTest::newRow("first request") << false;
    QTest::newRow("answer request") << true;
}

void TestSuggestionCommand::failedRequestAddsNothing()
{
    QFETCH(bool, failAnswer);
    if (failAnswer) {
        // The failing answer carries a usable prompt, so a command that ignored the status 500
        // would show a second page.
        m_session->server.route("/", TestHttpResponse::page(prompt("r1", "s1")));
        m_session->server.route(
            "/keyword-suggestion-tool.html", TestHttpResponse::page(prompt("r2", "s2"), 500));
    } else {
        // The 404 body is a valid result page, so a row in the table would mean the body was read
        // despite the status.
        m_session->server.route(
            "/", TestHttpResponse::page(SuggestionPages::results({{"9", "golf"}}), 404));
    }
    // The spy records only what is emitted after it is made, so it comes before the run.
    QSignalSpy texts(&m_session->flow, &FetchFlow::statusText);
    run("golf", "x");
    // The exact number also rules out a repeated request after the failure.
    QCOMPARE(m_session->server.requestCount(), failAnswer ? 2 : 1);
    QCOMPARE(m_pagesShown.size(), failAnswer ? 1 : 0);
    QVERIFY(m_questions.isEmpty());
    QCOMPARE(m_table->count(), 0);
    QCOMPARE(texts.last()[0].toString(),
        QStringLiteral("Connection error, check if you are connected and url exists."));
}

void TestSuggestionCommand::securityImageValuesFollowEachPage()
{
    // Each answer goes with the hidden values of the page it answers.
    m_session->server.route("/", TestHttpResponse::page(prompt("r1", "golf clubs")));
    // Only a request carrying r2, the value from the second prompt, gets results. Sending r1 again
    // would bring the same prompt back.
    m_session->server.route("/keyword-suggestion-tool.html", [this](const TestHttpRequest &r) {
        if (r.target.contains("random=r2"))
            return TestHttpResponse::page(
                SuggestionPages::results({{"40", "golf clubs"}, {"30", "golf bags"}}));
        return TestHttpResponse::page(prompt("r2", "golf+clubs&2"));
    });
    // run() gives one fixed answer and declines a second try, so this test scripts its own
    // replies.
    SuggestionQuestions scripted;
    QByteArrayList answers {"wrong one", "right"};
    scripted.securityImageAnswer = [&](QByteArray page) -> QCoro::Task<std::optional<QByteArray>> {
        m_pagesShown.append(page);
        // The page is appended first, so page 1 reads index 0, "wrong one", and page 2 index 1,
        // "right". Past the end, value() gives an empty array.
        co_return answers.value(m_pagesShown.size() - 1);
    };
    scripted.confirm = [&](QString question) -> QCoro::Task<bool> {
        m_questions.append(question);
        co_return true;
    };
    finish(gatherKeywords(m_session->flow, *m_table, "golf clubs", std::move(scripted), {}));
    // The seed comes from the page answered, not from the keyword: the second page's
    // "golf+clubs&2" is sent as golf%2Bclubs%262.
    QCOMPARE(targets(),
        (QByteArrayList {"/?seed=golf+clubs&adult_filter=remove_offensive&suggest=Hit+Me",
            "/keyword-suggestion-tool.html?password=wrong+one&random=r1&seed=golf+clubs",
            "/keyword-suggestion-tool.html?password=right&random=r2&seed=golf%2Bclubs%262"}));
    // The question comes once for two prompts: the first prompt is shown without asking.
    QCOMPARE(m_questions, QStringList {QStringLiteral("Wrong password. Do you want try again?")});
    QCOMPARE(m_table->count(), 2);
    QCOMPARE(m_table->cell(1, KeywordTableModel::ColKeywords), QByteArrayView("golf bags"));
    QCOMPARE(m_table->cell(1, KeywordTableModel::ColSearches), QByteArrayView("30"));
}

// An empty answer is still an answer: the optional holds an empty array, unlike nullopt, so the
// request goes out with a bare "password=".
void TestSuggestionCommand::emptyAnswerIsSent()
{
    m_session->server.route("/", TestHttpResponse::page(prompt("r 1", "s1")));
    m_session->server.route("/keyword-suggestion-tool.html",
        TestHttpResponse::page(SuggestionPages::results({{"9", "golf"}})));
    run("golf", "");
    QCOMPARE(m_pagesShown.size(), 1);
    QCOMPARE(
        targets().last(), QByteArray("/keyword-suggestion-tool.html?password=&random=r+1&seed=s1"));
    QCOMPARE(m_table->count(), 1);
}

QTEST_GUILESS_MAIN(TestSuggestionCommand)
#include "tst_suggestioncommand.moc"
