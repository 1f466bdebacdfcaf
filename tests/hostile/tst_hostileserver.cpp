/*
 * Runs a real main window against two in-process servers and checks what a run leaves in the rows,
 * the status line, the button captions and the work file. Each case gets a fresh window and server
 * from init(), changes a route or a host, adds three rows whose engine cells hold "old", starts a
 * command and waits for it to end. Figures carry engine and phrase, so a value that lands in the
 * wrong cell shows up. Routes and hosts must be in place before the run starts. The memory cases
 * also compare the resident size of the process before, during and after a transfer.
 */
#include "AccessibleNames.h"
#include "EnginePages.h"
#include "FCaptcha.h"
#include "FMain.h"
#include "FSelectSearch.h"
#include "HostilePictures.h"
#include "MessageBox.h"
#include "ModalHelper.h"
#include "PictureHeader.h"
#include "ProcessMemory.h"
#include "RawServer.h"
#include "TestHttpServer.h"
#include "support/MainWindowDriver.h"

#include <QBuffer>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Gather Data and Gather Keywords on a real main window against servers that
// misbehave. Every case: no crash, the exact status text, and no row lost or
// changed that the command does not change.

namespace {

// These three are compared letter for letter with the status panel, so their spelling has to be
// that of the window.
const QString Completed = QStringLiteral("Process completed sucessfull!");
const QString ConnectionError
    = QStringLiteral("Connection error, check if you are connected and url exists.");
const QString Aborted = QStringLiteral("Process aborted!");

// The row order matters: tests address row 0 as "one", row 1 as "two" and row 2 as "three", both
// in cells and in request targets.
const QByteArrayList Phrases = {"one", "two", "three"};
// The order is that of the letters in "GYM". Tests index that string with column minus ColGoogle,
// so the three columns have to be consecutive: Google 0, Yahoo 1, MSN 2.
constexpr int Engines[]
    = {KeywordTableModel::ColGoogle, KeywordTableModel::ColYahoo, KeywordTableModel::ColMsn};

// Which engine a request is for, by its path and query key.
char engineOf(const QByteArray &target)
{
    // Google and Yahoo share the path /search here and differ by the key, q or p, so the path
    // alone cannot tell them apart.
    if (target.startsWith("/search?q="))
        return 'G';
    if (target.startsWith("/search?p="))
        return 'Y';
    if (target.startsWith("/results.aspx?q="))
        return 'M';
    return '?';
}

QByteArray phraseOf(const QByteArray &target)
{
    // Takes everything after the first equals sign: "/search?q=two" gives "two", but
    // "/search?q=one&hop=3" would give "one&hop=3". Callers with further parameters have to cut
    // them off first.
    const qsizetype at = target.indexOf('=');
    return at < 0 ? QByteArray() : target.mid(at + 1);
}

// Wraps the figure in the markers of one engine. A letter other than G or Y, including the '?' of
// engineOf(), gets the MSN form.
QByteArray enginePage(char engine, const QByteArray &figure)
{
    switch (engine) {
    case 'G':
        return "<html><body><font size=-1>Results <b>1</b> - <b>10</b> of about <b>" + figure
            + "</b> for <b>x</b></font></body></html>\n";
    case 'Y':
        return "<html><body>1 - 10 of <span id=\"infototal\">" + figure + "</span></body>\n";
    default:
        return "<html><body><span id=\"count\">1-10 of " + figure + "</span> results</body>\n";
    }
}

// The figure a well-behaved engine gives for a phrase.
QByteArray figureFor(char engine, const QByteArray &phrase)
{
    // For Google and "two" this is "G:two". It is no number on purpose of the check: a cell with
    // the figure of another row or engine compares unequal.
    return QByteArray(1, engine) + ":" + phrase;
}

TestHttpResponse normalAnswer(const TestHttpRequest &request)
{
    // Rebuilds the expected figure from the request itself, so one handler serves all rows and
    // engines, and tests can compute the same text with figureFor().
    const char engine = engineOf(request.target);
    return TestHttpResponse::page(enginePage(engine, figureFor(engine, phraseOf(request.target))));
}

// A port on 127.0.0.1 where nothing listens: one this test had and gave up.
quint16 closedPort()
{
    // Port 0 lets the system choose a free port. The number is read before the server's destructor
    // closes the socket, and after the return a connection to it should be refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

// Lets a whole response be a column of the data tables, which carry their values as QVariant.
Q_DECLARE_METATYPE(TestHttpResponse)

class TestHostileServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void failingGoogleRequest_data();
    void failingGoogleRequest();
    void oddButWholeResponses_data();
    void oddButWholeResponses();
    void oddPages_data();
    void oddPages();
    void silentServerIsStopped_data();
    void silentServerIsStopped();
    void stopDuringTrickle();
    void garbageResponseHead_data();
    void garbageResponseHead();
    void securityImageStopsPastItsLimit_data();
    void securityImageStopsPastItsLimit();
    void securityImageBombsShowNothing_data();
    void securityImageBombsShowNothing();
    void hugeBodyStreamsToTheWorkFile_data();
    void hugeBodyStreamsToTheWorkFile();

    void gatherKeywordsFailures_data();
    void gatherKeywordsFailures();
    void gatherKeywordsOddPages_data();
    void gatherKeywordsOddPages();
    void windowClosedWhileKeywordsWait();

private:
    void setHosts(const QByteArray &host);
    void addRows();
    void startRun();
    // Tests with slow or huge bodies pass a longer limit, and the Stop test a much shorter one,
    // because there the time itself is under test.
    void waitForEnd(int timeoutMs = 20000);
    QByteArray cell(int row, int column) const
    {
        return m_window->items()->cell(row, column).toByteArray();
    }
    // Every row's phrase and searches as they were added, and number text.
    void verifyRowsKept() const;
    QPushButton *button(const char *name) const
    {
        return m_window->findChild<QPushButton *>(QLatin1String(name));
    }
    QString status() const { return m_window->MainStatusPanel->text(); }
    QByteArray workFile() const
    {
        QFile file(m_folder.filePath(QStringLiteral("test.html")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }

    // Lives as long as the test object, so the work file of one case is still there when the next
    // one starts. The window and the server are made anew for each case.
    QTemporaryDir m_folder;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<TfrmMain> m_window;
};

void TestHostileServer::init()
{
    // Empties the list of shown texts, so that the check in cleanup() sees the message boxes of
    // this case alone.
    MessageBox::takeShownTexts();
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->isListening());
    // Defaults for both engine paths. A test that needs something else routes the same path again;
    // "/" is left to the keyword tests.
    m_server->route("/search", normalAnswer);
    m_server->route("/results.aspx", normalAnswer);
    // QTemporaryDir::path() has no slash at its end, so one is added for the folder the window
    // gets.
    m_window = std::make_unique<TfrmMain>(m_folder.path() + QLatin1Char('/'));
    setHosts("127.0.0.1:" + QByteArray::number(m_server->port()));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestHostileServer::cleanup()
{
    // Also runs after a failed check, when a command may still wait on a held answer. Releasing
    // the answers lets it end before the window goes. The window is null here if the test closed
    // it itself.
    if (m_window && m_window->isCommandRunning()) {
        m_server->release();
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->isCommandRunning(), 20000);
    }
    // The window goes before the server, so it is not left running against a server that has been
    // destroyed.
    m_window.reset();
    m_server.reset();
    // A case that leaves an answer pending, or that showed a message box nobody took note of,
    // fails here.
    QCOMPARE(MessageBox::pendingAnswers(), 0);
    QVERIFY(MessageBox::takeShownTexts().isEmpty());
}

void TestHostileServer::setHosts(const QByteArray &host)
{
    // Points the three engines and the suggestion host at one server. Tests that need a second
    // server override a single key after this.
    m_window->network().hosts.setByKey("GoogleHost", host);
    m_window->network().hosts.setByKey("YahooHost", host);
    m_window->network().hosts.setByKey("MsnHost", host);
    m_window->network().hosts.suggestion = host;
}

void TestHostileServer::addRows()
{
    // The searches text of row "one" is "10one", so it too shows which row it belongs to.
    for (const QByteArray &phrase : Phrases)
        m_window->AddKeywordRow(phrase, "10" + phrase);
    // "old" tells an untouched cell from one that was written with an empty figure. Failure cases
    // expect "old", and pages without a figure expect an empty cell.
    for (int row = 0; row < Phrases.size(); ++row)
        for (const int sub : Engines)
            m_window->items()->setCell(row, sub, "old");
}

void TestHostileServer::verifyRowsKept() const
{
    // A failed QCOMPARE returns from this helper only. The case is marked as failed, but the
    // calling test goes on with its next line.
    QCOMPARE(m_window->items()->count(), int(Phrases.size()));
    for (int row = 0; row < Phrases.size(); ++row) {
        // Captions count from 1, so row 0 must show "1".
        QCOMPARE(m_window->items()->caption(row).toByteArray(), QByteArray::number(row + 1));
        QCOMPARE(cell(row, KeywordTableModel::ColKeywords), Phrases[row]);
        QCOMPARE(cell(row, KeywordTableModel::ColSearches), "10" + Phrases[row]);
    }
}

// Starts the command by way of its selection dialog. The phrases have to reach the server
// unchanged, since the handlers compare them literally, as in "/search?q=two".
void TestHostileServer::startRun()
{
    // Broad: plain phrases.
    QVERIFY(MainWindowDriver::startGatherData(*m_window,
        [](TfrmSelSearch *dialog) { dialog->bsSkinCheckRadioBox1()->setChecked(false); }));
}

void TestHostileServer::waitForEnd(int timeoutMs)
{
    // The wait runs the event loop, which client and servers share in this process; a blocking
    // wait would stall both sides.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isCommandRunning(), timeoutMs);
    // During a run this button reads "Stop". The end of a run, by success, failure or abort, has
    // to bring back its caption and enable both buttons.
    QCOMPARE(shownCaption(button("btnGatherData")), QStringLiteral("Gather Data"));
    QVERIFY(button("btnGatherData")->isEnabled());
    QVERIFY(button("btnGatherKeyword")->isEnabled());
}

// ---------------------------------------------------------------------------
// Gather Data: the Google request of the second row goes wrong.

void TestHostileServer::failingGoogleRequest_data()
{
    QTest::addColumn<TestHttpResponse>("response");
    QTest::addColumn<int>("googleRequests"); // requests the second row's Google fetch makes

    // Each error status must end the run at once: the count of 1 means that the request is not
    // tried again.
    QTest::newRow("404") << TestHttpResponse::page("<html>no</html>", 404) << 1;
    QTest::newRow("500") << TestHttpResponse::page("<html>oops</html>", 500) << 1;
    // The body holds a well-formed figure and the head asks for a retry. Neither may count: "999"
    // must not reach the cell, and no second request may follow.
    QTest::newRow("503 with markers")
        << TestHttpResponse::page(enginePage('G', "999"), 503).withHeader("Retry-After", "1") << 1;
    // The target redirects to itself. The first request and RedirectLimit followed redirects make
    // RedirectLimit + 1 requests before the fetch gives up.
    QTest::newRow("redirect loop")
        << TestHttpResponse::redirect("/search?q=two") << PageFetcher::RedirectLimit + 1;
    // The test looks for "root:" in the work file afterwards, which would be there if the local
    // file had been fetched as the page.
    QTest::newRow("redirect to file") << TestHttpResponse::redirect("file:///etc/passwd") << 1;
    const QByteArray closed = "127.0.0.1:" + QByteArray::number(closedPort());
    QTest::newRow("redirect to ftp") << TestHttpResponse::redirect("ftp://" + closed + "/x") << 1;
    // The data URL contains the count markers with the figure 1, so following it would change the
    // cell from "old".
    QTest::newRow("redirect to data")
        << TestHttpResponse::redirect("data:text/html,of%20about%20<b>1</b>") << 1;
    QTest::newRow("redirect without Location") << TestHttpResponse::page("", 302) << 1;
    QTest::newRow("redirect to a closed port")
        << TestHttpResponse::redirect("http://" + closed + "/search?q=two") << 1;
    // Twenty bytes end inside the font tag, which closes at byte 26, so the figure has not
    // arrived. The 500 spaces put the cut far from the end of the body.
    TestHttpResponse reset = TestHttpResponse::page(enginePage('G', "777") + QByteArray(500, ' '));
    reset.resetAfter = 20;
    QTest::newRow("reset mid-body") << reset << 1;
    // In pieces of 8 bytes, byte 20 falls inside the third chunk, which spans bytes 16 to 23.
    TestHttpResponse resetChunked = reset;
    resetChunked.framing = TestHttpResponse::Framing::Chunked;
    resetChunked.pieceSize = 8;
    QTest::newRow("reset mid-chunks") << resetChunked << 1;
    // Only the final line break is missing, so the whole figure has arrived. The cell must still
    // keep "old", because a page counts only once it is complete.
    TestHttpResponse resetAtEnd = TestHttpResponse::page(enginePage('G', "777"));
    resetAtEnd.resetAfter = resetAtEnd.body.size() - 1;
    QTest::newRow("reset one byte short") << resetAtEnd << 1;
}

void TestHostileServer::failingGoogleRequest()
{
    QFETCH(TestHttpResponse, response);
    QFETCH(int, googleRequests);
    int hostile = 0;
    m_server->route("/search", [&](const TestHttpRequest &r) {
        // Counts the redirected requests as well, since the loop comes back to the same target.
        // The other requests, before and after, get the normal answer.
        if (engineOf(r.target) == 'G' && phraseOf(r.target) == "two") {
            ++hostile;
            return response;
        }
        return normalAnswer(r);
    });
    addRows();
    startRun();
    waitForEnd();

    verifyRowsKept();
    for (const int sub : Engines) {
        // The column offset picks the letter: ColGoogle gives 'G', the next column 'Y', the one
        // after 'M'.
        const char engine = "GYM"[sub - KeywordTableModel::ColGoogle];
        // The first row was finished before the failure and keeps its new figures. The failing row
        // and the one after it stay as they were, with no partly updated row.
        QCOMPARE(cell(0, sub), figureFor(engine, "one"));
        QCOMPARE(cell(1, sub), QByteArray("old"));
        QCOMPARE(cell(2, sub), QByteArray("old"));
    }
    QCOMPARE(status(), ConnectionError);
    // The flag is set after a failed request too, not just after a click on Stop, so it cannot
    // tell the two apart; the status text does.
    QVERIFY(m_window->fetchFlow()->StopRequested);
    // For the 404 case this is 1, and the server total below is 3 + 1 = 4.
    QCOMPARE(hostile, googleRequests);
    // One, then two's Google; nothing after the failure.
    QCOMPARE(m_server->requestCount(), 3 + googleRequests);
    QVERIFY(!workFile().contains("root:"));
}

// ---------------------------------------------------------------------------
// Gather Data: whole answers in unusual shapes give the right figures.

void TestHostileServer::oddButWholeResponses_data()
{
    QTest::addColumn<int>("framing");
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<int>("redirects");

    using F = TestHttpResponse::Framing;
    // Without a length the close of the connection is the only end of the body, so here a close
    // must count as success.
    QTest::newRow("no Content-Length, ends at close") << int(F::Close) << 0 << 0 << 0;
    // Three-byte chunks split each marker over several chunks, so the page has to be put together
    // before it is searched.
    QTest::newRow("chunked, 3-byte chunks") << int(F::Chunked) << 3 << 0 << 0;
    QTest::newRow("1-byte trickle") << int(F::ContentLength) << 1 << 1 << 0;
    QTest::newRow("1-byte trickle, no length") << int(F::Close) << 1 << 1 << 0;
    // Exactly the limit must still succeed; the redirect loop of the failure cases covers the step
    // beyond it.
    QTest::newRow("redirects up to the limit")
        << int(F::ContentLength) << 0 << 0 << PageFetcher::RedirectLimit;
}

void TestHostileServer::oddButWholeResponses()
{
    QFETCH(int, framing);
    QFETCH(int, pieceSize);
    QFETCH(int, pauseMs);
    QFETCH(int, redirects);
    const auto shaped = [=](const TestHttpRequest &r) {
        // "/search?q=one&hop=3" comes back as "&hop=2" until no hop is left.
        const qsizetype hopAt = r.target.indexOf("&hop=");
        // With redirects = 2, "/search?q=one" leads to "&hop=1", that to "&hop=0", and that gets
        // the page: two redirects, three requests. A target without a hop starts the count.
        const int hop = hopAt < 0 ? redirects : r.target.mid(hopAt + 5).toInt();
        const QByteArray plain = hopAt < 0 ? r.target : r.target.first(hopAt);
        if (hop > 0)
            return TestHttpResponse::redirect(plain + "&hop=" + QByteArray::number(hop - 1));
        // The handler works on a copy with the hop removed, or phraseOf() would put "&hop=0" into
        // the figure.
        TestHttpRequest unhopped = r;
        unhopped.target = plain;
        TestHttpResponse response = normalAnswer(unhopped);
        response.framing = TestHttpResponse::Framing(framing);
        // A trickle costs time: only the middle row's Google page comes that way.
        if (pauseMs == 0 || plain == "/search?q=two") {
            response.pieceSize = pieceSize;
            response.pauseMs = pauseMs;
        }
        return response;
    };
    // Both paths need the shaped handler, because MSN requests do not come in on /search.
    m_server->route("/search", shaped);
    m_server->route("/results.aspx", shaped);
    addRows();
    startRun();
    // The trickled page pauses after each byte, so this run gets three times the usual limit.
    waitForEnd(60000);

    verifyRowsKept();
    for (int row = 0; row < Phrases.size(); ++row)
        for (const int sub : Engines)
            QCOMPARE(
                cell(row, sub), figureFor("GYM"[sub - KeywordTableModel::ColGoogle], Phrases[row]));
    QCOMPARE(status(), Completed);
    QVERIFY(!m_window->fetchFlow()->StopRequested);
    // Three phrases on three engines make 9 fetches, and each costs one request more than its
    // redirects. With no redirects the total is 9.
    QCOMPARE(m_server->requestCount(), 9 * (redirects + 1));
}

// ---------------------------------------------------------------------------
// Gather Data: pages with garbage, NULs, markers in odd case or repeated.

void TestHostileServer::oddPages_data()
{
    QTest::addColumn<QByteArray>("googlePage");
    QTest::addColumn<QByteArray>("figure"); // what every row's Google cell becomes

    const QByteArray garbage = [] {
        QByteArray bytes;
        // The factor 7919 is odd, so the bytes run through all 256 values before they repeat; 4096
        // bytes hold each value 16 times. The garbage is the same on each run.
        for (int i = 0; i < 4096; ++i)
            bytes += char((i * 7919 + 13) % 256);
        // A NUL ends the page, as the cases below show, and would hide the markers that follow the
        // garbage. It is therefore swapped for another control byte.
        return bytes.replace('\0', '\x01');
    }();
    // The figure itself has high bytes and a control byte, and must reach the cell byte for byte,
    // without a conversion of its encoding.
    QTest::newRow("garbage around the markers")
        << garbage + "<font size=-1>Results" + garbage + "of about <b>\xff\xfe\x01 7</b>" + garbage
        << QByteArray("\xff\xfe\x01 7");
    // The size 4 is given because a plain string literal would end at the NUL. The run still
    // completes, and the cell is emptied instead of keeping "old".
    QTest::newRow("NUL before the markers ends the page")
        << QByteArray("abc\0", 4) + enginePage('G', "5") << QByteArray();
    // The 18 bytes are the NUL, "of about " (9), "<b>" (3), "6" (1) and "</b>" (4). The second
    // figure lies behind the NUL and must not be read.
    QTest::newRow("NUL after the markers")
        << enginePage('G', "5") + QByteArray("\0of about <b>6</b>", 18) << QByteArray("5");
    // The opening markers match in whatever case they come, while the figure keeps its comma as
    // text.
    QTest::newRow("markers in odd case")
        << QByteArray("<FONT SIZE=-1>rEsUlTs 1 OF ABOUT <B>12,300</b>") << QByteArray("12,300");
    QTest::newRow("markers repeated: the first pair counts") << QByteArray(
        "<font size=-1>Results of about <b>1</b><font size=-1>Results of about "
        "<b>2</b>") << QByteArray("1");
    QTest::newRow("no first marker: the page's first count")
        << QByteArray("x of about <b>3</b> of about <b>4</b>") << QByteArray("3");
    // Without the closing tag there is no figure, and the rest of the page must not be taken for
    // one.
    QTest::newRow("end marker missing")
        << QByteArray("<font size=-1>Results of about <b>5") << QByteArray();
    QTest::newRow("empty body") << QByteArray() << QByteArray();
    QTest::newRow("only line breaks") << QByteArray("\r\n\n\r\r") << QByteArray();
    // A lone line feed and a lone carriage return each come out as the pair: "1\n2\r3" becomes
    // "1\r\n2\r\n3".
    QTest::newRow("line breaks inside the figure")
        << QByteArray("of about <b>1\n2\r3</b>") << QByteArray("1\r\n2\r\n3");
    // The text between the markers is not cleaned: inner tags stay and entities are not decoded.
    QTest::newRow("tags kept as cut")
        << QByteArray("of about <b><i>9</i>&amp;</b>") << QByteArray("<i>9</i>&amp;");
    // There is no line break in 200,000 bytes, so the reader must cope with a line of that length.
    QTest::newRow("200 KB single line")
        << QByteArray(200000, 'x') + "of about <b>8</b>" << QByteArray("8");
}

void TestHostileServer::oddPages()
{
    QFETCH(QByteArray, googlePage);
    QFETCH(QByteArray, figure);
    m_server->route("/search", [&](const TestHttpRequest &r) {
        // Yahoo shares this path and must keep its normal page, so the engine is checked for each
        // request.
        return engineOf(r.target) == 'G' ? TestHttpResponse::page(googlePage) : normalAnswer(r);
    });
    addRows();
    startRun();
    waitForEnd();

    verifyRowsKept();
    for (int row = 0; row < Phrases.size(); ++row) {
        QCOMPARE(cell(row, KeywordTableModel::ColGoogle), figure);
        QCOMPARE(cell(row, KeywordTableModel::ColYahoo), figureFor('Y', Phrases[row]));
        QCOMPARE(cell(row, KeywordTableModel::ColMsn), figureFor('M', Phrases[row]));
    }
    // A page without a figure is no failure: the run goes on through all rows and completes.
    QCOMPARE(status(), Completed);
    QVERIFY(!m_window->fetchFlow()->StopRequested);
    // The work file holds one page at a time. The last fetch is the MSN page of row "three", so
    // that page alone must be in it.
    QCOMPARE(workFile(), enginePage('M', figureFor('M', "three")));
}

// ---------------------------------------------------------------------------
// Gather Data: a server that never answers; Stop ends the run.

void TestHostileServer::silentServerIsStopped_data()
{
    QTest::addColumn<bool>("acceptsConnections");
    QTest::newRow("reads the request, never answers") << true;
    QTest::newRow("connection never taken up") << false;
}

void TestHostileServer::silentServerIsStopped()
{
    QFETCH(bool, acceptsConnections);
    QTcpServer deaf; // its connections wait in the backlog
    // The Yahoo request that hangs: row two's on the test server, the first
    // one on a server that never takes up a connection.
    const int hung = acceptsConnections ? 1 : 0;
    if (!acceptsConnections) {
        QVERIFY(deaf.listen(QHostAddress::LocalHost, 0));
        // The server listens but does not take up connections. The system can still complete the
        // connect from its backlog, so the client may be connected and get no answer.
        deaf.pauseAccepting();
        m_window->network().hosts.setByKey(
            "YahooHost", "127.0.0.1:" + QByteArray::number(deaf.serverPort()));
    } else {
        m_server->route("/search", [](const TestHttpRequest &r) {
            TestHttpResponse response = normalAnswer(r);
            // Held back for this single request, so the first row can finish and the run hangs in
            // the middle of the second.
            response.hold = engineOf(r.target) == 'Y' && phraseOf(r.target) == "two";
            return response;
        });
    }
    addRows();
    startRun();
    // Yahoo comes after Google in a row, so a filled Google cell shows that the run has reached
    // the request that hangs.
    QTRY_COMPARE_WITH_TIMEOUT(
        cell(hung, KeywordTableModel::ColGoogle), figureFor('G', Phrases[hung]), 10000);
    // Leaves time for the Yahoo request to start and its status text to appear. The run must still
    // be waiting after that.
    QTest::qWait(300);
    QVERIFY(m_window->isCommandRunning());
    // Index 1 of the engine list is Yahoo. With the test server the text ends in
    // "/search?p=two...", with the deaf one in "/search?p=one...".
    QCOMPARE(status(),
        QStringLiteral("Getting URL: http://%1/search?p=%2...")
            .arg(QString::fromLatin1(engineHost(searchEngines()[1], m_window->network().hosts)),
                QString::fromLatin1(Phrases[hung])));
    // The button that started the run also stops it.
    QTest::mouseClick(button("btnGatherData"), Qt::LeftButton);
    // Two seconds, so that Stop has to cut the wait short instead of letting some network timeout
    // end it.
    waitForEnd(2000);

    verifyRowsKept();
    // Rows before the hanging one are complete. With hung = 0 there are none and the loop does
    // nothing.
    for (int row = 0; row < hung; ++row)
        for (const int sub : Engines)
            QCOMPARE(
                cell(row, sub), figureFor("GYM"[sub - KeywordTableModel::ColGoogle], Phrases[row]));
    QCOMPARE(cell(hung, KeywordTableModel::ColYahoo), QByteArray("old"));
    QCOMPARE(cell(hung, KeywordTableModel::ColMsn), QByteArray("old"));
    for (const int sub : Engines)
        QCOMPARE(cell(2, sub), QByteArray("old"));
    // A stop by the user has its own text and must not be reported as a connection error.
    QCOMPARE(status(), Aborted);
    QVERIFY(m_window->fetchFlow()->StopRequested);
}

void TestHostileServer::stopDuringTrickle()
{
    // The MSN page for "one" has 65 bytes. At 20 ms each it takes about 1.3 seconds, and ten bytes
    // are out after some 0.2 seconds, well before the end.
    m_server->route("/results.aspx", [](const TestHttpRequest &r) {
        TestHttpResponse response = normalAnswer(r);
        response.pieceSize = 1;
        response.pauseMs = 20;
        return response;
    });
    addRows();
    // Stop once ten bytes of the first MSN page have gone out.
    qint64 msnStart = -1;
    // Keeps the click to a single one, though pieces may still go out after it. It also shows at
    // the end that the click took place.
    bool clicked = false;
    // The server's byte total includes the Google and Yahoo pages sent before. Its value at the
    // first MSN request is the zero point; later MSN requests leave it alone.
    connect(m_server.get(), &TestHttpServer::requestReceived, this, [&](const TestHttpRequest &r) {
        if (engineOf(r.target) == 'M' && msnStart < 0)
            msnStart = m_server->bodyBytesSent();
    });
    connect(m_server.get(), &TestHttpServer::bodyPieceSent, this, [&](qint64 total) {
        if (msnStart < 0 || clicked || total - msnStart < 10)
            return;
        clicked = true;
        // The click is left to the event loop, so the abort does not run inside the server's own
        // signal.
        QTimer::singleShot(0, this, [this] {
            QCOMPARE(shownCaption(button("btnGatherData")), QStringLiteral("Stop"));
            QTest::mouseClick(button("btnGatherData"), Qt::LeftButton);
        });
    });
    startRun();
    waitForEnd();
    QVERIFY(clicked);
    verifyRowsKept();
    QCOMPARE(cell(0, KeywordTableModel::ColGoogle), figureFor('G', "one"));
    QCOMPARE(cell(0, KeywordTableModel::ColYahoo), figureFor('Y', "one"));
    // The part of the page that came in is not searched for a figure, so the cell stays as it was.
    QCOMPARE(cell(0, KeywordTableModel::ColMsn), QByteArray("old"));
    QCOMPARE(cell(1, KeywordTableModel::ColGoogle), QByteArray("old"));
    QCOMPARE(status(), Aborted);
    // Part of the page had arrived when the transfer ended.
    const QByteArray partial = workFile();
    QVERIFY(!partial.isEmpty());
    // What was written must be an unchanged beginning of the page, and the next check makes sure
    // that it is not the whole page.
    QVERIFY(enginePage('M', figureFor('M', "one")).startsWith(partial));
    QVERIFY(partial.size() < enginePage('M', figureFor('M', "one")).size());
}

// ---------------------------------------------------------------------------
// Gather Data: answers that are not HTTP, or broken HTTP.

void TestHostileServer::garbageResponseHead_data()
{
    QTest::addColumn<QByteArray>("reply");
    // The client's reading of the answer: empty when it is a failure, else
    // the figure the Yahoo cells get from the page it makes of it.
    QTest::addColumn<QByteArray>("figure");
    QTest::addColumn<bool>("completes");

    const QByteArray page = enginePage('Y', "42");
    // The correct length for the page. Cases that use it are wrong in one other place, so a
    // failure can be traced to that place.
    const QByteArray length = "Content-Length: " + QByteArray::number(page.size()) + "\r\n";
    // The size 16 is given because the reply starts with a NUL: 3 control bytes, 7 letters, 2 high
    // bytes and 4 for the line ends.
    QTest::newRow("not HTTP at all")
        << QByteArray("\x00\x01\x02garbage\xff\xfe\r\n\r\n", 16) << QByteArray() << false;
    QTest::newRow("closed without a byte") << QByteArray() << QByteArray() << false;
    QTest::newRow("status line only") << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray() << false;
    // Length and body are right and the page holds the figure 42. The bad status alone must make
    // the answer fail.
    QTest::newRow("status that is no number")
        << "HTTP/1.1 abc OK\r\n" + length + "\r\n" + page << QByteArray() << false;
    // The full page arrives, figure included, but the connection closes long before 100000 bytes,
    // so the answer is incomplete.
    QTest::newRow("length larger than the body")
        << "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + page << QByteArray() << false;
    // A head whose body end is in doubt, or that is not well formed, is a
    // broken answer: nothing of it is taken as the page.
    QTest::newRow("negative length")
        << "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n" + page << QByteArray() << false;
    // "zz" is not a hexadecimal number, so the size of the first chunk cannot be read.
    QTest::newRow("broken chunk size")
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + page << QByteArray()
        << false;
    QTest::newRow("NUL bytes in a header")
        << "HTTP/1.1 200 OK\r\nX-A: a" + QByteArray("\0\0", 2) + "b\r\n" + length + "\r\n" + page
        << QByteArray() << false;
    // One length is 3, the other that of the page. Neither may be picked.
    QTest::newRow("two different lengths") << "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n" + length
            + "\r\n" + page << QByteArray() << false;
    // The first ten bytes of the page carry no figure: the cell is emptied.
    QTest::newRow("length smaller than the body")
        << "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + page << QByteArray() << true;
}

void TestHostileServer::garbageResponseHead()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, figure);
    QFETCH(bool, completes);
    // Sends the same bytes for each request, whatever it asks for. It is used for Yahoo alone;
    // Google and MSN stay on the normal server.
    RawServer raw([&](const QByteArray &) { return RawServer::fixed(reply); });
    QVERIFY(raw.isListening());
    m_window->network().hosts.setByKey("YahooHost", raw.host());
    addRows();
    startRun();
    waitForEnd();

    verifyRowsKept();
    QCOMPARE(cell(0, KeywordTableModel::ColGoogle), figureFor('G', "one"));
    if (completes) {
        QCOMPARE(status(), Completed);
        QVERIFY(!m_window->fetchFlow()->StopRequested);
        for (int row = 0; row < Phrases.size(); ++row) {
            QCOMPARE(cell(row, KeywordTableModel::ColYahoo), figure);
            QCOMPARE(cell(row, KeywordTableModel::ColMsn), figureFor('M', Phrases[row]));
        }
        // One Yahoo request for each of the three rows.
        QCOMPARE(raw.requestCount(), 3);
    } else {
        QCOMPARE(status(), ConnectionError);
        QVERIFY(m_window->fetchFlow()->StopRequested);
        QCOMPARE(cell(0, KeywordTableModel::ColYahoo), QByteArray("old"));
        QCOMPARE(cell(0, KeywordTableModel::ColMsn), QByteArray("old"));
        for (const int sub : Engines) {
            QCOMPARE(cell(1, sub), QByteArray("old"));
            QCOMPARE(cell(2, sub), QByteArray("old"));
        }
        // The failed request is the only one, and is not sent again.
        QCOMPARE(raw.requestCount(), 1);
        // The space after "one" ends the target, so nothing may follow the phrase. On failure the
        // head received is printed.
        QVERIFY2(raw.requestHeads().first().startsWith("GET /search?p=one "),
            raw.requestHeads().first().constData());
    }
}

// ---------------------------------------------------------------------------
// Gather Data: a 1 GB body goes to the work file as it arrives; its page is
// held once when the size limit is lifted, and the limit ends it early.

void TestHostileServer::hugeBodyStreamsToTheWorkFile_data()
{
    QTest::addColumn<bool>("limited");
    QTest::newRow("no size limit") << false;
    QTest::newRow("size limit") << true;
}

void TestHostileServer::hugeBodyStreamsToTheWorkFile()
{
    QFETCH(bool, limited);
    // 2^30 bytes of filler. The figure comes after it, so the page has to be read to its end to
    // find it.
    constexpr qint64 Filler = 1ll << 30;
    const QByteArray tail = enginePage('G', "31,337");
    // One block of 1 MiB is reused for all the filler, so the server's side adds little to the
    // memory measured in this process.
    const QByteArray block(1 << 20, 'x');
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
        + QByteArray::number(Filler + tail.size()) + "\r\n\r\n";
    RawServer raw([&](const QByteArray &request) -> RawServer::Producer {
        // Only the first row's request gets the huge body. The later ones get just the short end
        // part with the same figure, so all three Google cells must read "31,337".
        if (!request.contains("?q=one"))
            return RawServer::fixed("HTTP/1.1 200 OK\r\nContent-Length: "
                + QByteArray::number(tail.size()) + "\r\n\r\n" + tail);
        // Sent as if the length were not announced: the limit must hold
        // while the body arrives, not only by the announced size.
        return [&](qint64 offset, qint64 room) -> QByteArray {
            if (offset < head.size())
                return limited ? head.mid(offset).replace("Content-Length", "X-Length")
                               : head.mid(offset);
            const qint64 at = offset - head.size();
            // Cuts the last piece to what is left of the filler: with 3 bytes to go and room for
            // 65536 it sends 3. The room must not exceed the 1 MiB of the block.
            if (at < Filler)
                return block.first(qsizetype(std::min<qint64>(room, Filler - at)));
            return tail.mid(qsizetype(at - Filler));
        };
    });
    QVERIFY(raw.isListening());
    m_window->network().hosts.setByKey("GoogleHost", raw.host());
    // A negative limit lifts the size check. Without this call the default limit applies.
    if (!limited)
        m_window->httpClient()->setBodyLimit(-1);
    addRows();
    QByteArrayList googleBefore;
    for (int row = 0; row < Phrases.size(); ++row)
        googleBefore.append(cell(row, KeywordTableModel::ColGoogle));

    // Taken after the window and its rows exist, so the differences below come from the run and
    // not from the setup.
    const qint64 baseline = ProcessMemory::residentKb();
    // If the peak cannot be reset, it may stem from an earlier case; the checks on it are then
    // skipped.
    const bool peakReset = ProcessMemory::resetPeak();
    qint64 largestWhileReceiving = 0;
    qint64 received = 0;
    // Keeps the largest count, since later small pages report small ones. Memory is sampled while
    // the count lies in the first MiB of each 16 MiB: at 32.5 MiB it is read, at 40 MiB it is not.
    connect(m_window->httpClient(), &PageFetcher::work, this, [&](qint64 count) {
        received = std::max(received, count);
        if (count % (16 << 20) < (1 << 20))
            largestWhileReceiving = std::max(largestWhileReceiving, ProcessMemory::residentKb());
    });
    startRun();
    waitForEnd(600000);

    verifyRowsKept();
    const qint64 workFileSize = QFileInfo(m_folder.filePath(QStringLiteral("test.html"))).size();
    if (limited) {
        QCOMPARE(status(), ConnectionError);
        QVERIFY(m_window->fetchFlow()->StopRequested);
        for (int row = 0; row < Phrases.size(); ++row)
            QCOMPARE(cell(row, KeywordTableModel::ColGoogle), googleBefore[row]);
        // The bytes reported and the bytes on disk both have to stay within the limit, so no piece
        // that goes past it is written.
        QVERIFY(received <= PageFetcher::DefaultBodyLimit);
        QVERIFY(workFileSize <= PageFetcher::DefaultBodyLimit);
        // The failure in the first row ends the run, so rows two and three send no Google request.
        QCOMPARE(raw.requestCount(), 1);
    } else {
        for (int row = 0; row < Phrases.size(); ++row)
            QCOMPARE(cell(row, KeywordTableModel::ColGoogle), QByteArray("31,337"));
        QCOMPARE(cell(2, KeywordTableModel::ColMsn), figureFor('M', "three"));
        QCOMPARE(status(), Completed);
        QVERIFY(received >= Filler);
        // The huge page has been replaced by the last page fetched, the MSN page of row "three".
        QCOMPARE(workFileSize, qint64(enginePage('M', figureFor('M', "three")).size()));
    }

    const qint64 peak = ProcessMemory::peakResidentKb();
    const qint64 after = ProcessMemory::residentKb();
    qInfo("1 GB body (%s): resident at start %lld kB, largest while receiving %lld kB, peak "
          "%lld kB (peak reset: %s), at end %lld kB",
        limited ? "size limit" : "no size limit", baseline, largestWhileReceiving, peak,
        peakReset ? "yes" : "no", after);
    // A negative baseline means there is no usable reading to compare with.
    if (ProcessMemory::sanitized() || baseline < 0)
        return; // the sanitizer's allocator keeps what is freed
    // While the body arrives only the network buffers grow, not the page.
    QVERIFY2(largestWhileReceiving - baseline < 64 * 1024,
        qPrintable(QString::number(largestWhileReceiving - baseline)));
    // Reading it back holds the page text once; with the limit, nothing of
    // it is read back at all.
    if (peakReset) {
        // Values are in kB. The body is 1024 MiB, so 1200 MiB leaves 176 MiB for the rest of the
        // process and has no room for a second copy of the page.
        const qint64 ceilingKb = limited ? 200 * 1024 : 1200 * 1024;
        QVERIFY2(peak < ceilingKb, qPrintable(QString::number(peak)));
    }
    // Nothing of the page is kept after the run.
    QVERIFY2(after - baseline < 64 * 1024, qPrintable(QString::number(after - baseline)));
}

// ---------------------------------------------------------------------------
// The security image: an endless picture is dropped at its size limit.

void TestHostileServer::securityImageStopsPastItsLimit_data()
{
    QTest::addColumn<qint64>("size"); // of the whole body
    QTest::addColumn<bool>("announced");
    QTest::addColumn<bool>("shown");
    QTest::newRow("1 GB, announced") << (1ll << 30) << true << false;
    QTest::newRow("1 GB, not announced") << (1ll << 30) << false << false;
    // Not announced, so the excess of one byte can be noticed only by counting what arrives.
    QTest::newRow("one byte over") << TfrmCaptcha::ImageSizeLimit + 1 << false << false;
    // The limit itself is allowed, and with the row above this fixes the border to the byte.
    QTest::newRow("at the limit") << TfrmCaptcha::ImageSizeLimit << true << true;
    QTest::newRow("at the limit, not announced") << TfrmCaptcha::ImageSizeLimit << false << true;
}

void TestHostileServer::securityImageStopsPastItsLimit()
{
    QFETCH(qint64, size);
    QFETCH(bool, announced);
    QFETCH(bool, shown);
    // A real picture, padded after its end up to the size.
    QByteArray picture;
    {
        // The inner scope closes the buffer before the picture is used.
        QBuffer buffer(&picture);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QImage image(120, 40, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QVERIFY(image.save(&buffer, "PNG"));
    }
    // Without the length line the body ends when the connection closes, and its size is not known
    // in advance.
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"
        + (announced ? "Content-Length: " + QByteArray::number(size) + "\r\n" : QByteArray())
        + "\r\n";
    const QByteArray block(1 << 20, '\0');
    RawServer raw([&](const QByteArray &) -> RawServer::Producer {
        return [&](qint64 offset, qint64 room) -> QByteArray {
            if (offset < head.size())
                return head.mid(offset);
            const qint64 at = offset - head.size();
            // The picture comes first and NUL bytes fill the rest. At at == size the last line
            // gives an empty piece, so exactly size bytes of body are produced.
            if (at < picture.size())
                return picture.mid(at);
            return block.first(qsizetype(std::min<qint64>(room, size - at)));
        };
    });
    QVERIFY(raw.isListening());

    const qint64 baseline = ProcessMemory::residentKb();
    const bool peakReset = ProcessMemory::resetPeak();
    TfrmCaptcha dialog(m_window.get());
    // The dialog finds the address of its image in this page text, so the text must be set before
    // show().
    dialog.PageText = "<img src=\"http://" + raw.host() + "/captcha.png\">";
    // Connected before show(), so a quick end of the transfer is not missed.
    QSignalSpy finished(&dialog, &TfrmCaptcha::imageFinished);
    dialog.show();
    QVERIFY(finished.wait(60000));
    QCOMPARE(dialog.EmbeddedWB1()->pixmap().isNull(), !shown);
    // Gives a second signal time to come; a dropped transfer must report its end once, not again
    // when the connection closes.
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
    const qint64 peak = ProcessMemory::peakResidentKb();
    qInfo("security image of %lld bytes: resident at start %lld kB, peak %lld kB, sent %lld bytes",
        size, baseline, peak, raw.bytesSent());
    // Bytes may be sent but not yet taken in by the dialog, so 64 MiB above the limit are allowed.
    // Against a body of 1 GiB that still shows an early end.
    if (!shown) {
        // The transfer ended near the limit, not at the end of the body.
        QVERIFY2(raw.bytesSent() < TfrmCaptcha::ImageSizeLimit + (64 << 20),
            qPrintable(QString::number(raw.bytesSent())));
    }
    // The ceiling applies to the whole process, not to the growth since the baseline, and is far
    // below the 1 GiB of the largest bodies.
    if (!ProcessMemory::sanitized() && peakReset && baseline > 0)
        QVERIFY2(peak < 200 * 1024, qPrintable(QString::number(peak)));
}

void TestHostileServer::securityImageBombsShowNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("shown");
    // At 4 bytes a pixel the decoded picture would take 3.6 GB, though few bytes need be sent to
    // announce that size.
    QTest::newRow("PNG of 30000x30000") << HostilePictures::png(30000, 30000) << false;
    // One pixel wider than the 4096 that the last row accepts, so the two rows fix the border.
    QTest::newRow("PNG of 4097x16") << HostilePictures::png(4097, 16, 16) << false;
    QTest::newRow("SVG of 30000x30000") << HostilePictures::svg() << false;
    QTest::newRow("TIFF") << HostilePictures::tiff() << false;
    // The kind is told from the bytes: it is sent as image/png under a .png name and must be shown
    // all the same.
    QTest::newRow("a GIF named .png") << HostilePictures::gif() << true;
    QTest::newRow("PNG of 4096x16") << HostilePictures::png(4096, 16, 16) << true;
}

void TestHostileServer::securityImageBombsShowNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, shown);
    // The size is read before any pixel: too large a picture is never
    // decoded, whatever the decoders would allow.
    const QImage decoded = TfrmCaptcha::decodeImage(bytes);
    // The decoder is checked directly first, then the same bytes go through server and dialog, and
    // both ways must agree.
    QCOMPARE(decoded.isNull(), !shown);
    if (shown)
        QCOMPARE(decoded.size(),
            readPictureHeader(bytes).type == PictureHeader::Type::Gif ? QSize(1, 1)
                                                                      : QSize(4096, 16));

    RawServer raw([&](const QByteArray &) -> RawServer::Producer {
        return RawServer::fixed("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
            + QByteArray::number(bytes.size()) + "\r\n\r\n" + bytes);
    });
    QVERIFY(raw.isListening());
    const qint64 baseline = ProcessMemory::residentKb();
    const bool peakReset = ProcessMemory::resetPeak();
    TfrmCaptcha dialog(m_window.get());
    dialog.PageText = "<img src=\"http://" + raw.host() + "/captcha.png\">";
    QSignalSpy finished(&dialog, &TfrmCaptcha::imageFinished);
    dialog.show();
    QVERIFY(finished.wait(20000));
    QCOMPARE(dialog.EmbeddedWB1()->pixmap().isNull(), !shown);
    const qint64 peak = ProcessMemory::peakResidentKb();
    // Measured as growth over the baseline, with 50 MiB as the limit. The largest accepted
    // picture, 4096x16, needs only 256 KiB at 4 bytes a pixel.
    if (!ProcessMemory::sanitized() && peakReset && baseline > 0)
        QVERIFY2(peak - baseline < 50 * 1024, qPrintable(QString::number(peak - baseline)));
}

// ---------------------------------------------------------------------------
// Gather Keywords

namespace {

QByteArray resultPage(const QList<QPair<QByteArray, QByteArray>> &rows)
{
    // The rows follow the closing tfoot tag, which the keyword reader needs as its starting point.
    // In each row the count comes before the phrase.
    QByteArray page = "<html><table><tfoot><tr><td>Estimates</td></tr></tfoot>\n<tbody>\n";
    for (const auto &[count, text] : rows)
        page += "<tr><td>" + count + "</td><td><a href=\"/?seed=x\">" + text + "</a></td></tr>\n";
    return page + "</tbody></table></html>\n";
}

} // namespace

void TestHostileServer::gatherKeywordsFailures_data()
{
    QTest::addColumn<TestHttpResponse>("response");

    // A page that could be read without trouble, so with an error status it is the status that
    // must keep its rows out.
    const QByteArray page = resultPage({{"10", "golf"}, {"20", "clubs"}});
    QTest::newRow("404") << TestHttpResponse::page(page, 404);
    QTest::newRow("500") << TestHttpResponse::page(page, 500);
    QTest::newRow("503") << TestHttpResponse::page(page, 503);
    QTest::newRow("redirect loop") << TestHttpResponse::redirect("/?seed=golf");
    QTest::newRow("redirect to file") << TestHttpResponse::redirect("file:///etc/passwd");
    TestHttpResponse reset = TestHttpResponse::page(page);
    // Cuts the body just before "clubs". The row for "golf" is complete by then, yet it must not
    // be added either.
    reset.resetAfter = page.indexOf("clubs");
    QTest::newRow("reset after the first row") << reset;
}

void TestHostileServer::gatherKeywordsFailures()
{
    QFETCH(TestHttpResponse, response);
    m_server->route("/", response);
    addRows();
    m_window->MainKeyword = "golf";
    QTest::mouseClick(button("btnGatherKeyword"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isCommandRunning(), 10000);
    // The row count is part of this check, so a single row added from a failed page is noticed.
    verifyRowsKept();
    for (int row = 0; row < Phrases.size(); ++row)
        for (const int sub : Engines)
            QCOMPARE(cell(row, sub), QByteArray("old"));
    QCOMPARE(status(), ConnectionError);
    QVERIFY(!workFile().contains("root:"));
}

void TestHostileServer::gatherKeywordsOddPages_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<int>("pieceSize");
    // A flat list of pairs with the phrase first, the other way round from the page, where the
    // count comes first.
    QTest::addColumn<QByteArrayList>("added"); // phrase, searches, phrase, ...

    // The footer tag has 8 characters and cannot fit into a 7-byte piece, so it is split over
    // chunks. Tags inside the phrase are removed, and the comma in the count stays.
    QTest::newRow("chunked in 7-byte pieces")
        << resultPage({{"1,000", "golf <b>clubs</b>"}, {"20", "tees"}}) << 7
        << QByteArrayList {"golf clubs", "1,000", "tees", "20"};
    // What follows the NUL looks like a further row with 6 and "b", and must be ignored.
    QTest::newRow("NUL ends the page after the first row")
        << resultPage({{"5", "a"}}) + QByteArray("\0", 1) + "<tr><td>6</td><td><a x\">b</a>" << 0
        << QByteArrayList {"a", "5"};
    // The leading \x01 of the phrase is trimmed, while the high bytes pass through unchanged.
    QTest::newRow("garbage bytes kept as they are")
        << resultPage({{"\x80\xff", "\x01\xfe\xc3("}}) << 0
        << QByteArrayList {"\xfe\xc3(", "\x80\xff"}; // control bytes trimmed at the ends
    QTest::newRow("markers in odd case")
        << QByteArray("</tfoot>\n<tbody>\n<TR><TD>7</TD><TD><A HREF=\"x\">Caps</A>") << 0
        << QByteArrayList {"Caps", "7"};
    // Unlike the row markers, the footer is matched with its case, so the well-formed row after it
    // is not found and nothing is added.
    QTest::newRow("footer in other case is no footer")
        << QByteArray("</TFOOT>\n<tr><td>7</td><td><a href=\"x\">no</a>") << 0 << QByteArrayList {};
    QTest::newRow("footer repeated")
        << QByteArray("</tfoot></tfoot>\n<tr><td>1</td><td><a href=\"x\">p</a></tfoot>") << 0
        << QByteArrayList {"p", "1"};
    // A row that breaks off after its count is still added, with an empty phrase.
    QTest::newRow("link text missing")
        << QByteArray("</tfoot>\n<tbody>\n<tr><td>3</td>") << 0 << QByteArrayList {"", "3"};
    // The lower-case prompt is not taken as a request to enter the image's characters, so the page
    // is read for its rows.
    QTest::newRow("prompt in other case is a result page") << QByteArray(
        "please enter the characters in the image</tfoot><tbody><tr><td>4</td>\">q</a>")
                                                           << 0 << QByteArrayList {"q", "4"};
}

void TestHostileServer::gatherKeywordsOddPages()
{
    QFETCH(QByteArray, page);
    QFETCH(int, pieceSize);
    QFETCH(QByteArrayList, added);
    TestHttpResponse response = TestHttpResponse::page(page);
    // A piece size of 0 leaves the response in its default form.
    if (pieceSize > 0) {
        response.framing = TestHttpResponse::Framing::Chunked;
        response.pieceSize = pieceSize;
    }
    m_server->route("/", response);
    addRows();
    m_window->MainKeyword = "golf";
    QTest::mouseClick(button("btnGatherKeyword"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isCommandRunning(), 10000);

    QCOMPARE(status(), Completed);
    // Two list entries make one row: with four entries the window must hold 3 + 2 = 5 rows.
    QCOMPARE(m_window->items()->count(), int(Phrases.size() + added.size() / 2));
    for (int row = 0; row < Phrases.size(); ++row) {
        QCOMPARE(cell(row, KeywordTableModel::ColKeywords), Phrases[row]);
        QCOMPARE(cell(row, KeywordTableModel::ColGoogle), QByteArray("old"));
    }
    // New rows go below the existing ones and continue their numbers: the first added row has
    // index 3 and caption "4". Its Google cell is empty, as no engine has been asked about it.
    for (int i = 0; i < added.size() / 2; ++i) {
        const int row = int(Phrases.size()) + i;
        QCOMPARE(m_window->items()->caption(row).toByteArray(), QByteArray::number(row + 1));
        QCOMPARE(cell(row, KeywordTableModel::ColKeywords), added[2 * i]);
        QCOMPARE(cell(row, KeywordTableModel::ColSearches), added[2 * i + 1]);
        QCOMPARE(cell(row, KeywordTableModel::ColGoogle), QByteArray());
    }
}

void TestHostileServer::windowClosedWhileKeywordsWait()
{
    // The command cannot be stopped by the user; closing the window must
    // still end it without touching what has gone.
    TestHttpResponse silent = TestHttpResponse::page(resultPage({{"1", "x"}}));
    silent.hold = true;
    m_server->route("/", silent);
    m_window->MainKeyword = "golf";
    QTest::mouseClick(button("btnGatherKeyword"), Qt::LeftButton);
    // Waits until the server has the request, so the window is closed while the command waits for
    // the answer and not before it was sent.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(), qsizetype(1), 5000);
    QVERIFY(m_window->isCommandRunning());
    // Destroys the window with the command still open. The first wait lets events left behind by
    // it run; release() then sends the answer to a receiver that no longer exists.
    m_window.reset();
    QTest::qWait(100);
    m_server->release();
    QTest::qWait(100);
    // The global pointer to the main window must be cleared along with it.
    QVERIFY(!frmMain);
}

// Supplies main() with an application object and runs the private slots as tests. The moc include
// has to follow the class, because a Q_OBJECT class in a source file needs its generated code
// there.
QTEST_MAIN(TestHostileServer)
#include "tst_hostileserver.moc"
