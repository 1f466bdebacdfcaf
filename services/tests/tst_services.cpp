// The stand-in services over HTTP: all five listeners run in this process on
// ephemeral ports of 127.0.0.1, answering from an index of the test corpus.
// Pages are read with the program's own routines: its engine table and result
// count cut, its suggestion table reader and its security image page reader.
//
// The program's headers come first on the include path (see CMakeLists.txt),
// so "Suggestions.h" is the program's.
#include "EngineFile.h"
#include "KeywordTableModel.h"
#include "QueryString.h"
#include "SearchEngines.h"
#include "SearchIndex.h"
#include "ServiceHosts.h"
#include "Services.h"
#include "Suggestions.h"

#include <QEventLoop>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <limits>

using namespace tarvello::services;

namespace {

// One suggestion as the program's table holds it. Both fields are the raw bytes of the table
// cells, so the tests compare the text of a figure and not a parsed number.
struct Row
{
    QByteArray keyword;
    QByteArray searches;
};

// The rows the program appends to its table for a suggestion result page.
QList<Row> parseSuggestions(const QByteArray &page)
{
    // A fresh table for each call, so its rows come from this page alone. A page without a
    // suggestion table gives an empty list, which is also what a prompt page would give, so
    // callers check for the prompt separately.
    KeywordTableModel table;
    appendSuggestions(page, table, {});
    QList<Row> rows;
    for (int row = 0; row < table.count(); ++row)
        rows.append({table.cell(row, KeywordTableModel::ColKeywords).toByteArray(),
            table.cell(row, KeywordTableModel::ColSearches).toByteArray()});
    return rows;
}

// The program's engine table entry: "google", "yahoo" or "msn".
const SearchEngine &searchEngine(const QByteArray &name)
{
    // The table's name is lowered before the comparison but the argument is not, so callers must
    // pass lower case. The returned reference points into the built-in table and is not a copy.
    for (const SearchEngine &engine : EngineTable::builtIn())
        if (engine.name.toLower() == name)
            return engine;
    // Ends the whole test run on an unknown name, because a misspelt engine in a test row is an
    // error of the test itself. It also means no value has to be returned here.
    qFatal("no search engine %s", name.constData());
}

// The figure each engine's column receives.
QByteArray cutFigure(const QByteArray &engine, const QByteArray &page)
{
    // Uses the same extraction as the program, so a change to a page's markup that the program
    // could not read fails the tests too. An empty result means no figure was found, which differs
    // from the figure "0".
    return extractResultCount(searchEngine(engine), page);
}

// Tells the two kinds of suggestion page apart: a page that contains this text asks for the
// security image, one without it holds results.
const QByteArray prompt = SecurityImagePrompt.toByteArray();

// What the tests need of an HTTP answer, copied out so that it outlives the network reply object.
struct Reply
{
    // Stays 0 when no HTTP status arrived, as after a refused connection or a timeout, so a
    // comparison with 200 or 404 fails cleanly.
    int status = 0;
    QByteArray body;
    QByteArray setCookie;
    QByteArray contentType;
};

} // namespace

// Qt Test runs initTestCase first and then the other slots in order, with each slot named with
// _data supplying the rows of the test of the same name. The tests share one running m_services
// and one index, so a test must not stop the services or alter the index file. State that lives on
// the client, such as the pass cookie, is kept apart by giving a test its own network manager.
class TestServices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void counts_data();
    void counts();
    void queryTextHasNoOperators_data();
    void queryTextHasNoOperators();
    void latin1AndUtf8Agree();
    void resultPagesShowRealSnippets();
    void queryIsEscapedInPages();
    void badRequests_data();
    void badRequests();
    void captchaFlow();
    void wrongAnswerGivesNewPrompt();
    void suggestionsComeFromCorpus();
    void unknownSeedGivesEmptyTable();
    void affiliatePage();
    void secondInstanceCannotTakeSamePorts();
    void everyEngineOfAFileIsServed_data();
    void everyEngineOfAFileIsServed();

private:
    Reply get(const QByteArray &url, QNetworkAccessManager *manager = nullptr,
        const QByteArray &method = "GET");
    // Has no slash at the end, so what callers append must begin with one.
    QByteArray base(quint16 port) const { return "http://127.0.0.1:" + QByteArray::number(port); }
    // The phrase must already be form-encoded; it is appended as it stands. A precise search is
    // made by the caller putting %22 around the words.
    QByteArray searchUrl(const QByteArray &engine, QByteArrayView encodedPhrase) const;

    // Declared before m_services so that it is destroyed after it: the services are gone before
    // the directory holding their index is removed.
    QTemporaryDir m_dir;
    Services m_services;
    // Used when a test passes no manager of its own. Its cookie jar lasts for the whole run, so
    // tests of the security image use local managers.
    QNetworkAccessManager m_net;
};

// Sends one request and blocks until it is answered, running a local event loop meanwhile. Error
// statuses such as 404 come back as ordinary results, and the caller judges them.
Reply TestServices::get(
    const QByteArray &url, QNetworkAccessManager *manager, const QByteArray &method)
{
    QNetworkAccessManager *net = manager ? manager : &m_net;
    QNetworkRequest request(QUrl::fromEncoded(url));
    // Other methods carry a one-byte body, so a POST reaches the service as a request with
    // content.
    QNetworkReply *reply = method == "GET"
        ? net->get(request)
        : net->sendCustomRequest(request, method, QByteArray("x"));
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Keeps a service that does not answer from hanging the run. After ten seconds the loop ends
    // and the status read below is 0.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // A reply that had already finished would not emit the signal again, and the loop would then
    // wait for the full timeout.
    if (!reply->isFinished())
        loop.exec();
    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.setCookie = reply->rawHeader("Set-Cookie");
    result.contentType = reply->rawHeader("Content-Type");
    // Deferred deletion, because a reply must not be deleted directly while its signals may still
    // be in progress. The result holds its own copies by now.
    reply->deleteLater();
    return result;
}

QByteArray TestServices::searchUrl(const QByteArray &engine, QByteArrayView encodedPhrase) const
{
    // The host, path and query key from the program's engine table.
    ServiceHosts hosts;
    // The position in the engine list also selects the port, so both must be read with the same i.
    // Each engine's host is replaced by its local listener, while the path stays the one in the
    // table.
    for (int i = 0; i < m_services.engines().size(); ++i)
        hosts.setByKey(m_services.engines()[i].hostKey,
            "127.0.0.1:" + QByteArray::number(m_services.enginePort(i)));
    // The broad path serves for precise searches too, since the quotes that make a search precise
    // are already part of the phrase.
    const SearchEngine &entry = searchEngine(engine);
    return QByteArray("http://")
        .append(engineHost(entry, hosts))
        .append(entry.broad.path)
        .append(encodedPhrase);
}

void TestServices::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString index = m_dir.filePath("index.sqlite");
    QString error;
    // The index has to be built before start, which opens it by path. A failure here makes Qt Test
    // skip the remaining tests, and QVERIFY2 shows the reason from the error string.
    QVERIFY2(Services::prepareIndex(
                 index, {TARVELLO_SERVICES_TEST_DATA "/corpus"}, false, false, &error),
        qPrintable(error));
    QVERIFY2(m_services.start(index, ServicePorts::anyFree(), false, &error), qPrintable(error));
    const QList<NamedPort> named = Services::namedPorts(m_services.engines(), m_services.ports());
    // Three engines, the suggestion service and the affiliate service. A port of 0 would mean that
    // a listener did not get a real port from the system.
    QCOMPARE(named.size(), 5);
    for (const NamedPort &service : named)
        QVERIFY2(service.port != 0, service.name.constData());
    // The figures expected throughout these tests depend on exactly this corpus. Adding or
    // removing a document fails here first, which explains the count failures that would follow.
    QCOMPARE(m_services.index().documentCount(), 22);
}

// Sets the same phrases against the different ways the engines read one index. "golf clubs" as a
// phrase gives 5 on google, 7 on yahoo, where "golf club" matches as well, and 3 on msn, which
// sees only part of the documents.
void TestServices::counts_data()
{
    QTest::addColumn<QByteArray>("engine");
    QTest::addColumn<QByteArray>("phrase"); // as the program sends it
    QTest::addColumn<QByteArray>("figure");
    // Google: every document, whole words.
    QTest::newRow("google precise")
        << QByteArray("google") << QByteArray("%22golf+clubs%22") << QByteArray("5");
    // Broad needs both words but in no fixed order or place, so 8 documents match against 5 for
    // the phrase, and reversing the words changes nothing. Reversing the precise phrase leaves 0.
    QTest::newRow("google broad") << QByteArray("google") << QByteArray("golf+clubs")
                                  << QByteArray("8");
    QTest::newRow("google broad reversed")
        << QByteArray("google") << QByteArray("clubs+golf") << QByteArray("8");
    QTest::newRow("google precise reversed")
        << QByteArray("google") << QByteArray("%22clubs+golf%22") << QByteArray("0");
    // Yahoo: stems, so "club" and "clubs" meet.
    QTest::newRow("yahoo precise")
        << QByteArray("yahoo") << QByteArray("%22golf+clubs%22") << QByteArray("7");
    QTest::newRow("yahoo broad") << QByteArray("yahoo") << QByteArray("golf+clubs")
                                 << QByteArray("10");
    // Msn: two of every three documents.
    QTest::newRow("msn precise") << QByteArray("msn") << QByteArray("%22golf+clubs%22")
                                 << QByteArray("3");
    QTest::newRow("msn broad") << QByteArray("msn") << QByteArray("golf+clubs") << QByteArray("5");
    QTest::newRow("accents folded")
        << QByteArray("google") << QByteArray("caf%C3%A9") << QByteArray("2");
    QTest::newRow("accents kept") << QByteArray("msn") << QByteArray("cafe") << QByteArray("1");
    QTest::newRow("nothing found")
        << QByteArray("google") << QByteArray("zebra") << QByteArray("0");
    QTest::newRow("nothing found msn")
        << QByteArray("msn") << QByteArray("%22zebra%22") << QByteArray("0");
    QTest::newRow("empty precise")
        << QByteArray("google") << QByteArray("%22%22") << QByteArray("0");
    // The query key is present with an empty value, which is a valid search finding nothing. A
    // request without the key is refused with 400 instead, as the rows of badRequests show.
    QTest::newRow("empty") << QByteArray("yahoo") << QByteArray("") << QByteArray("0");
    // Two plus signs decode to two blanks, which must count as one gap between words, so the
    // figure equals that of the plain phrase, 5.
    QTest::newRow("two blanks") << QByteArray("google") << QByteArray("%22golf++clubs%22")
                                << QByteArray("5");
}

void TestServices::counts()
{
    QFETCH(QByteArray, engine);
    QFETCH(QByteArray, phrase);
    QFETCH(QByteArray, figure);
    // The status is checked before the figure, so an error page is reported as such and not as a
    // missing count.
    const Reply reply = get(searchUrl(engine, phrase));
    QCOMPARE(reply.status, 200);
    QCOMPARE(cutFigure(engine, reply.body), figure);
}

// The figures separate plain words from operators. "golf" is in 14 documents and both words in 8,
// so NOT as an operator would give 14 - 8 = 6; read as a word that must also occur, it gives 0. OR
// as an operator would give at least 14.
void TestServices::queryTextHasNoOperators_data()
{
    QTest::addColumn<QByteArray>("phrase");
    QTest::addColumn<QByteArray>("figure");
    // As FTS5 syntax each of these would find something else (or fail).
    QTest::newRow("NOT") << QByteArray("golf+NOT+clubs") << QByteArray("0");
    QTest::newRow("OR") << QByteArray("golf+OR+tennis") << QByteArray("0");
    QTest::newRow("column filter") << QByteArray("title%3Agolf") << QByteArray("0");
    // The star is dropped and only the whole word "club" counts. A prefix search would also take
    // in documents that have "clubs" but not "club".
    QTest::newRow("prefix star") << QByteArray("%22club*%22") << QByteArray("6");
    QTest::newRow("NEAR and minus, precise")
        << QByteArray("%22%22NEAR%22+OR+-minus*%22") << QByteArray("1");
    QTest::newRow("NEAR and minus, broad")
        << QByteArray("%22NEAR%22+OR+-minus*") << QByteArray("1");
    // The brackets leave no word behind, so the search is for "golf" alone and gives the same 14
    // as the lone quote and the caret below.
    QTest::newRow("brackets") << QByteArray("(golf+%7B") << QByteArray("14");
    QTest::newRow("lone quote") << QByteArray("%22golf") << QByteArray("14");
    QTest::newRow("c++") << QByteArray("c%2B%2B") << QByteArray("1");
    QTest::newRow("caret and colon") << QByteArray("%5Egolf+%3A") << QByteArray("14");
}

void TestServices::queryTextHasNoOperators()
{
    QFETCH(QByteArray, phrase);
    QFETCH(QByteArray, figure);
    for (const QByteArray engine : {"google", "yahoo", "msn"}) {
        const Reply reply = get(searchUrl(engine, phrase));
        QCOMPARE(reply.status, 200);
        // Exact figures are asked of google only, as it counts whole words in every document.
        // Stems and the smaller share of documents shift the others, so for them it is enough that
        // the page still holds a readable figure.
        if (engine == "google")
            QCOMPARE(cutFigure(engine, reply.body), figure);
        else
            QVERIFY(!cutFigure(engine, reply.body).isEmpty());
    }
}

// A phrase may arrive in either encoding. The single byte E9 is not valid UTF-8 and has to be read
// as Latin-1, while C3 A9 is the same letter in UTF-8, and both must find the same documents.
void TestServices::latin1AndUtf8Agree()
{
    for (const QByteArray engine : {"google", "yahoo", "msn"}) {
        const QByteArray latin1 = cutFigure(engine, get(searchUrl(engine, "%22caf%E9%22")).body);
        const QByteArray utf8 = cutFigure(engine, get(searchUrl(engine, "%22caf%C3%A9%22")).body);
        // Two pages without a figure would also be equal, so the comparison needs this check
        // first.
        QVERIFY(!latin1.isEmpty());
        QCOMPARE(latin1, utf8);
    }
}

void TestServices::resultPagesShowRealSnippets()
{
    // The expected sentences stand in the corpus documents, so these checks fail if a page shows
    // filler text or only titles.
    const Reply google = get(searchUrl("google", "%22golf+bag%22"));
    QVERIFY(google.body.contains(
        "golf equipment consisting of a bag for carrying golf clubs and balls"));
    const Reply yahoo = get(searchUrl("yahoo", "putter"));
    QVERIFY(
        yahoo.body.contains("Used on the green; golf players carry only a few clubs for putting."));
    const Reply msn = get(searchUrl("msn", "golf"));
    QVERIFY(msn.body.contains("golf equipment used by a golfer to hit a golf ball"));
    QVERIFY(google.contentType.startsWith("text/html"));
    // At most ten on a page, and the first-last figures agree.
    QVERIFY(get(searchUrl("msn", "golf")).body.contains("<span id=\"count\">1-"));
}

void TestServices::queryIsEscapedInPages()
{
    // A phrase that looks like markup cannot add markers to the page.
    const QByteArray sneaky = formEncode("<b>9</b> of about <b>7</b></span>");
    // If the phrase went into the page unescaped, the cut could pick up its 9 or 7 in place of the
    // real 0. The escaped form is looked for as well, to prove that the phrase is shown and not
    // just left out.
    for (const QByteArray engine : {"google", "yahoo", "msn"}) {
        const Reply reply = get(searchUrl(engine, sneaky));
        QCOMPARE(reply.status, 200);
        QCOMPARE(cutFigure(engine, reply.body), QByteArray("0"));
        QVERIFY(reply.body.contains("&lt;b&gt;9&lt;/b&gt;"));
    }
}

// An unknown path gives 404, a known path with a missing or overlong value 400, and a method other
// than GET 405. Paths belong to one service: /search is valid on yahoo but not on msn.
void TestServices::badRequests_data()
{
    QTest::addColumn<QByteArray>("service");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::newRow("unknown path") << QByteArray("google") << QByteArray("/nothing?q=a")
                                  << QByteArray("GET") << 404;
    QTest::newRow("yahoo path on msn")
        << QByteArray("msn") << QByteArray("/search?p=a") << QByteArray("GET") << 404;
    // The path is right but p is yahoo's key, not google's, so this is a bad request and not an
    // unknown page.
    QTest::newRow("no query key") << QByteArray("google") << QByteArray("/search?p=a")
                                  << QByteArray("GET") << 400;
    QTest::newRow("no query") << QByteArray("yahoo") << QByteArray("/search") << QByteArray("GET")
                              << 400;
    QTest::newRow("phrase too long")
        << QByteArray("google") << "/search?q=" + QByteArray(600, 'a') << QByteArray("GET") << 400;
    QTest::newRow("request too long")
        << QByteArray("msn") << "/results.aspx?q=" + QByteArray(5000, 'a') << QByteArray("GET")
        << 400;
    QTest::newRow("seed too long") << QByteArray("suggestions") << "/?seed=" + QByteArray(600, 'a')
                                   << QByteArray("GET") << 400;
    QTest::newRow("post") << QByteArray("google") << QByteArray("/search?q=a") << QByteArray("POST")
                          << 405;
    QTest::newRow("unknown suggestion path")
        << QByteArray("suggestions") << QByteArray("/x.html") << QByteArray("GET") << 404;
    QTest::newRow("unknown image")
        << QByteArray("suggestions") << QByteArray("/captcha.png?random=ab") << QByteArray("GET")
        << 404;
    // A NUL inside the phrase is not an error: the request is answered as a normal search and must
    // not cut the text short in a way that breaks the page.
    QTest::newRow("nul byte") << QByteArray("google") << QByteArray("/search?q=a%00b")
                              << QByteArray("GET") << 200;
}

void TestServices::badRequests()
{
    QFETCH(QByteArray, service);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    // An unknown or unstarted service name would give 0, and the request would then fail for the
    // wrong reason.
    const quint16 port = m_services.portOf(service);
    QVERIFY(port != 0);
    QCOMPARE(get(base(port) + target, nullptr, method).status, status);
    // The service is still there.
    QCOMPARE(get(searchUrl("google", "golf")).status, 200);
}

// Follows one security image from prompt to pass: the page names a random value, the image is
// fetched by it, the answer is sent back with it, and a cookie then spares the client further
// prompts. The steps depend on each other and cannot be reordered.
void TestServices::captchaFlow()
{
    QNetworkAccessManager program; // has its own cookie jar
    // Never receives the pass cookie, so it also stands for a stranger later on, when the used
    // answer and the seed page must both lead to a prompt again.
    QNetworkAccessManager imageView;
    const QByteArray host = "127.0.0.1:" + QByteArray::number(m_services.ports().suggestions);
    const QByteArray seedUrl = base(m_services.ports().suggestions)
        + "/?seed=golf&adult_filter=remove_offensive&suggest=Hit+Me";

    const Reply first = get(seedUrl, &program);
    QCOMPARE(first.status, 200);
    QVERIFY(first.body.contains(prompt));
    // The random value links the prompt, the image and the expected answer, so it is taken from
    // the page as the program would take it.
    const SecurityImagePage asked = readSecurityImagePage(first.body);
    QCOMPARE(asked.RandomValue.size(), 16);
    QCOMPARE(asked.SeedValue, QByteArray("golf"));
    QCOMPARE(
        asked.ImageUrl, "http://" + host + "/captcha.png?random=" + asked.RandomValue + "&v=1");

    // The image comes to another client, without cookies.
    const Reply image = get(asked.ImageUrl, &imageView);
    QCOMPARE(image.status, 200);
    QCOMPARE(image.contentType, QByteArray("image/png"));
    const QImage picture = QImage::fromData(image.body, "PNG");
    QCOMPARE(picture.size(), QSize(200, 70));

    // Must be asked before the answer is sent, because the answer is forgotten once the image has
    // been used.
    const QByteArray answer = m_services.captchaAnswerForTesting(asked.RandomValue);
    QCOMPARE(answer.size(), 5);
    // The answer goes back in lower case and must still be accepted.
    const QByteArray answerUrl = base(m_services.ports().suggestions)
        + "/keyword-suggestion-tool.html?password=" + answer.toLower()
        + "&random=" + asked.RandomValue + "&seed=" + asked.SeedValue;
    const Reply accepted = get(answerUrl, &program);
    QCOMPARE(accepted.status, 200);
    QVERIFY(!accepted.body.contains(prompt));
    QVERIFY(accepted.setCookie.startsWith("tarvello_pass="));
    const QList<Row> rows = parseSuggestions(accepted.body);
    QVERIFY(rows.size() >= 3);
    QCOMPARE(rows[0].keyword, QByteArray("golf"));

    // Single use: the same answer again asks anew, and the image is gone.
    QVERIFY(get(answerUrl, &imageView).body.contains(prompt));
    // The image disappears together with its answer, so an old address cannot be loaded again.
    QCOMPARE(get(asked.ImageUrl, &imageView).status, 404);

    // With the pass cookie, results come straight away; without, the prompt.
    const Reply again = get(seedUrl, &program);
    QVERIFY(!again.body.contains(prompt));
    // The way through the cookie must give as many rows as the way through the answer did.
    QCOMPARE(parseSuggestions(again.body).size(), rows.size());
    QVERIFY(get(seedUrl, &imageView).body.contains(prompt));
}

void TestServices::wrongAnswerGivesNewPrompt()
{
    // A new manager has no pass cookie, so the first page is a prompt whatever ran before.
    QNetworkAccessManager program;
    const QByteArray service = base(m_services.ports().suggestions);
    const SecurityImagePage asked = readSecurityImagePage(
        get(service + "/?seed=golf+clubs&adult_filter=remove_offensive&suggest=Hit+Me", &program)
            .body);
    QCOMPARE(asked.SeedValue, QByteArray("golf clubs"));
    // Read first so that the wrong answer can be chosen to differ from it; a fixed one might by
    // chance be right.
    const QByteArray right = m_services.captchaAnswerForTesting(asked.RandomValue);
    const QByteArray wrong = right == "AAAAA" ? "CCCCC" : "AAAAA";
    // The seed goes back form-encoded as the program sends it.
    const Reply reply = get(service + "/keyword-suggestion-tool.html?password=" + wrong
            + "&random=" + asked.RandomValue + "&seed=golf+clubs",
        &program);
    QVERIFY(reply.body.contains(prompt));
    // The cookie is the pass, so a wrong answer must not set it.
    QVERIFY(reply.setCookie.isEmpty());
    const SecurityImagePage next = readSecurityImagePage(reply.body);
    QVERIFY(next.RandomValue != asked.RandomValue);
    QCOMPARE(next.SeedValue, QByteArray("golf clubs"));
    // One wrong try uses up the image. The old random value no longer has an answer, and the
    // client has to go on with the one in the new page.
    QVERIFY(m_services.captchaAnswerForTesting(asked.RandomValue).isEmpty());
    // An empty answer (Cancel in the dialog) is just wrong, too.
    const Reply empty = get(service + "/keyword-suggestion-tool.html?password=&random="
            + next.RandomValue + "&seed=golf+clubs",
        &program);
    QVERIFY(empty.body.contains(prompt));
    // The right answer to the newest prompt gives results for its seed.
    const SecurityImagePage last = readSecurityImagePage(empty.body);
    const Reply accepted = get(service + "/keyword-suggestion-tool.html?password="
            + m_services.captchaAnswerForTesting(last.RandomValue) + "&random=" + last.RandomValue
            + "&seed=golf+clubs",
        &program);
    const QList<Row> rows = parseSuggestions(accepted.body);
    QVERIFY(!rows.isEmpty());
    QCOMPARE(rows[0].keyword, QByteArray("golf clubs"));
    // The same 5 that google reports for the precise phrase: suggestion figures and search counts
    // come from one index.
    QCOMPARE(rows[0].searches, QByteArray("5"));
}

void TestServices::suggestionsComeFromCorpus()
{
    QNetworkAccessManager program;
    const QByteArray service = base(m_services.ports().suggestions);
    const SecurityImagePage asked = readSecurityImagePage(
        get(service + "/?seed=golf&adult_filter=remove_offensive&suggest=Hit+Me", &program).body);
    const Reply page = get(service + "/keyword-suggestion-tool.html?password="
            + m_services.captchaAnswerForTesting(asked.RandomValue) + "&random=" + asked.RandomValue
            + "&seed=golf",
        &program);
    // A prompt page would parse to no rows, so the size check below also shows that the answer was
    // accepted.
    const QList<Row> rows = parseSuggestions(page.body);
    QVERIFY(rows.size() >= 5);
    QCOMPARE(rows[0].keyword, QByteArray("golf"));
    QCOMPARE(rows[0].searches, QByteArray("14"));
    QCOMPARE(rows[1].keyword, QByteArray("golf clubs"));
    QCOMPARE(rows[1].searches, QByteArray("5"));
    // Starts at the largest value so that the first comparison always holds.
    qint64 previous = std::numeric_limits<qint64>::max();
    QSet<QByteArray> seen;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        // The seed must be a whole word of each suggestion; a longer word that merely contains it
        // does not count.
        QVERIFY2(row.keyword.split(' ').contains("golf"), row.keyword.constData());
        QVERIFY(!seen.contains(row.keyword));
        seen.insert(row.keyword);
        // Every figure is the phrase's exact document count in the corpus.
        const auto count = m_services.index().count(IndexView::Folded, row.keyword, true);
        // The count may be absent if the index cannot be read. QVERIFY leaves the test in that
        // case, before the value is used below.
        QVERIFY(count);
        QCOMPARE(row.searches, QByteArray::number(*count));
        // The first row is the seed itself and has been checked above. From the second row on, the
        // figures may stay equal but not rise.
        if (i > 0) {
            QVERIFY(*count <= previous);
            previous = *count;
        }
    }
    // Singular and plural are separate suggestions, since "golf clubs" has its own row as well.
    QVERIFY(seen.contains("golf club"));
    QVERIFY(seen.contains("golf ball"));
}

void TestServices::unknownSeedGivesEmptyTable()
{
    QNetworkAccessManager program;
    const QByteArray service = base(m_services.ports().suggestions);
    const SecurityImagePage asked = readSecurityImagePage(
        get(service + "/?seed=%3Czebra%3E&adult_filter=remove_offensive&suggest=Hit+Me", &program)
            .body);
    // The seed is read as it stands in the page, so the escaped form here shows that markup in a
    // seed stays text.
    QCOMPARE(asked.SeedValue, QByteArray("&lt;zebra&gt;"));
    const Reply page = get(service + "/keyword-suggestion-tool.html?password="
            + m_services.captchaAnswerForTesting(asked.RandomValue) + "&random=" + asked.RandomValue
            + "&seed=x",
        &program);
    QCOMPARE(page.status, 200);
    // Shows that a complete table was sent. Without this, a prompt or an error page would also
    // pass as having no rows.
    QVERIFY(page.body.contains("</tfoot>"));
    QVERIFY(parseSuggestions(page.body).isEmpty());
}

// The name is taken from the path, percent-decoded and then escaped for HTML. With no name after
// the slash the page is still served, but without the affiliate element.
void TestServices::affiliatePage()
{
    const QByteArray service = base(m_services.ports().affiliate);
    const Reply named = get(service + "/abc123");
    QCOMPARE(named.status, 200);
    QVERIFY(named.body.contains("<b id=\"affiliate\">abc123</b>"));
    const Reply escaped = get(service + "/%3Cscript%3E");
    QVERIFY(escaped.body.contains("&lt;script&gt;"));
    QVERIFY(!escaped.body.contains("<script>"));
    const Reply none = get(service + "/");
    QCOMPARE(none.status, 200);
    QVERIFY(!none.body.contains("id=\"affiliate\""));
}

void TestServices::secondInstanceCannotTakeSamePorts()
{
    Services other;
    QString error;
    const ServicePorts taken = m_services.ports();
    // The ports are held by m_services, so start must fail and name a port in its error, here that
    // of the suggestion service.
    QVERIFY(!other.start(m_dir.filePath("index.sqlite"), taken, false, &error));
    QVERIFY(error.contains(QString::number(taken.suggestions)));
    // After a failed start no engine port is reported, so a caller cannot mistake the instance for
    // a running one.
    QCOMPARE(other.portOf("google"), quint16(0));
    Services noIndex;
    // Free ports are asked for, so the absent index file is the one cause left for the failure.
    QVERIFY(
        !noIndex.start(m_dir.filePath("missing.sqlite"), ServicePorts::anyFree(), false, &error));
    QVERIFY(error.contains("missing.sqlite"));
}

// The phrases are raw bytes, not form-encoded as in counts_data, because searchAddress encodes
// them and adds what a precise search needs.
void TestServices::everyEngineOfAFileIsServed_data()
{
    QTest::addColumn<QByteArray>("phrase");
    QTest::addColumn<bool>("precise");
    QTest::newRow("precise") << QByteArray("golf clubs") << true;
    QTest::newRow("broad") << QByteArray("golf clubs") << false;
    QTest::newRow("accent") << QByteArray("caf\xc3\xa9") << true;
    // Looks like a result count in a page. The figure read back must still be the index's own
    // count and not the 7.
    QTest::newRow("markup") << QByteArray("<span class=\"sb_count\">7 results</span>") << false;
    QTest::newRow("nothing found") << QByteArray("zebra") << true;
}

void TestServices::everyEngineOfAFileIsServed()
{
    QFETCH(QByteArray, phrase);
    QFETCH(bool, precise);
    // Five engines: each on its own port, asked at the address its entry
    // makes, answering with a page its own first count extraction reads.
    const EngineFile file = readEngineFile(TARVELLO_DEMO_ENGINES);
    QVERIFY2(file.ok(), qPrintable(file.error));
    Services five;
    // The engines are set before start, and the ports are made from the same table, so that there
    // is one port for each entry.
    five.setEngines(file.table);
    QString error;
    QVERIFY2(five.start(
                 m_dir.filePath("index.sqlite"), ServicePorts::anyFree(file.table), false, &error),
        qPrintable(error));
    QCOMPARE(five.ports().engines.size(), file.table.size());
    ServiceHosts hosts;
    for (int i = 0; i < file.table.size(); ++i)
        hosts.setByKey(
            file.table[i].hostKey, "127.0.0.1:" + QByteArray::number(five.enginePort(i)));
    const SearchMatch match = precise ? SearchMatch::Precise : SearchMatch::Broad;
    // Gathers the distinct figures, to show at the end that the engines do not all read the index
    // in the same way.
    QSet<QByteArray> figures;
    for (int i = 0; i < file.table.size(); ++i) {
        const SearchEngine &engine = file.table[i];
        const Reply reply = get(searchAddress(engine, hosts, phrase, match));
        QCOMPARE(reply.status, 200);
        // The expected count is taken straight from the index, through the view that belongs to
        // the engine's position in the table.
        const auto count = five.index().count(Services::viewOf(i), phrase, precise);
        QVERIFY(count);
        const CountMatch found = matchResultCount(engine, reply.body);
        // 0 is the position of the first extraction. A later one matching would mean that the page
        // fits only a fallback of the entry.
        QVERIFY2(found.extraction == 0, engine.name.constData());
        QCOMPARE(found.figure, thousands(*count));
        figures.insert(found.figure);
        // The built-in engines answer as they do in the three-engine table.
        const int builtIn = EngineTable::builtIn().indexOfCaption(engine.caption);
        if (builtIn >= 0) {
            // Views and ports go by position, so a built-in engine must keep its place in the
            // larger table for the two services to be comparable.
            QCOMPARE(builtIn, i);
            ServiceHosts three;
            three.setByKey(
                engine.hostKey, "127.0.0.1:" + QByteArray::number(m_services.enginePort(i)));
            // The whole pages are compared, so a built-in engine's page must not depend on its
            // port or on how many engines are served.
            QCOMPARE(reply.body, get(searchAddress(engine, three, phrase, match)).body);
        }
    }
    // Only "golf clubs" has enough differing matches in the corpus to tell the engines apart; a
    // phrase found nowhere gives one figure for all five.
    if (phrase == "golf clubs")
        QVERIFY2(figures.size() >= 4, "the engines read the index alike");
}

// Starts an application object without a GUI, which is enough for the event loops, the network
// classes and QImage, so the tests need no display.
QTEST_GUILESS_MAIN(TestServices)
#include "tst_services.moc"
