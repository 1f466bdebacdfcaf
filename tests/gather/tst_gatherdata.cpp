/*
 * Drives the main window through Gather Data runs against a local HTTP server that stands in for
 * all three engines, and checks what the user sees. init() builds a fresh server and window and
 * points the three hosts at the server; cleanup() ends a run that is still going and then destroys
 * both. A test adds rows, starts a run through the dialog with startRun() and waits for it with
 * waitForRunEnd(). The reply pages echo the query, so a cell's text tells which request filled it.
 * To act in the middle of a run, a test holds one reply with holdRequest() and reacts to the
 * server's requestReceived signal.
 */
#include "AccessibleNames.h"
#include "EnginePages.h"
#include "FMain.h"
#include "FSelectSearch.h"
#include "MessageBox.h"
#include "ModalHelper.h"
#include "SearchEngines.h"
#include "TestHttpServer.h"
#include "support/MainWindowDriver.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

// Gather Data as the main window shows it: the Select Search Type answers,
// the captions and buttons, the Stop click, the status cell and the gauge.
// The run itself (requests, figures, stops, rows that come and go) is tested
// over a model without a window (tests/commands).
class TestGatherData : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void oneRowMakesThreeRequests();
    void searchTypeCheckBoxes_data();
    void searchTypeCheckBoxes();
    void emptyTableGivesNotice();
    void cancelledDialogChangesNothing_data();
    void cancelledDialogChangesNothing();
    void yahooFailureEndsRun();
    void servicesDownAreNamedInTheTooltip();
    void stopDuringThirdGoogleRequest();
    void gatherKeywordsWaitsForRun();
    void windowPaintsDuringRunAndFinalTexts();

private:
    // A result page of the engine asked, built from its cuts, whose figure
    // is the engine's initial and the query as sent ("G:golf+clubs").
    static TestHttpResponse resultPage(const TestHttpRequest &request);
    void addRows(const QList<QByteArray> &phrases);
    // Clicks Gather Data and answers the dialog with the two check boxes.
    void startRun(bool precise = true, bool broad = false);
    void waitForRunEnd();
    int requestsOf(int engine) const;
    // The request of engine `engine` whose target contains `word` is held
    // until the server is released.
    void holdRequest(int engine, const QByteArray &word);
    static bool isRequest(const TestHttpRequest &request, int engine, const QByteArray &word);
    QPushButton *button(const char *name) const
    {
        return MainWindowDriver::button(*m_window, name);
    }
    QByteArray cell(int row, int column) const
    {
        return m_window->items()->cell(row, column).toByteArray();
    }
    bool headerClickable() const
    {
        return m_window->findChild<QTableView *>(QStringLiteral("lvwItems"))
            ->horizontalHeader()
            ->sectionsClickable();
    }

    // Made once for the whole class, unlike the server and the window, which are new for each
    // test.
    QTemporaryDir m_folder;
    // One server stands for every engine.
    std::unique_ptr<TestHttpServer> m_server;
    // Declared after the server, so it is also destroyed first if cleanup() has not done so.
    std::unique_ptr<TfrmMain> m_window;
};

TestHttpResponse TestGatherData::resultPage(const TestHttpRequest &request)
{
    const SearchEngine *engine = engineOf(request.target);
    if (!engine)
        return TestHttpResponse::page("no such engine", 404);
    // The figure is what follows the first '=': "/search?q=golf+clubs" asked of the engine whose
    // name starts with G gives "G:golf+clubs". The query stays encoded, so the tests see it as it
    // was sent.
    const qsizetype at = request.target.indexOf('=');
    return TestHttpResponse::page(
        enginePage(*engine, engine->name.first(1) + ":" + request.target.mid(at + 1)));
}

void TestGatherData::init()
{
    MessageBox::takeShownTexts();
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->isListening());
    // The first two engines share the "/search" path, so the handler tells them apart by the whole
    // target and not by the route.
    m_server->route("/search", &resultPage);
    m_server->route("/results.aspx", &resultPage);

    m_window = std::make_unique<TfrmMain>(m_folder.path() + QLatin1Char('/'));
    const QByteArray host = "127.0.0.1:" + QByteArray::number(m_server->port());
    m_window->network().hosts.setByKey("GoogleHost", host);
    m_window->network().hosts.setByKey("YahooHost", host);
    m_window->network().hosts.setByKey("MsnHost", host);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestGatherData::cleanup()
{
    // A test that failed half-way can leave a run waiting for a held reply. Releasing it and
    // waiting lets the command return before its window is destroyed.
    if (m_window && m_window->isCommandRunning()) {
        m_server->release();
        QTRY_VERIFY(!m_window->isCommandRunning());
    }
    m_window.reset();
    m_server.reset();
    // An answer still queued means that a message box the test expected did not open, and the
    // answer would go to a box in a later test.
    QCOMPARE(MessageBox::pendingAnswers(), 0);
}

void TestGatherData::addRows(const QList<QByteArray> &phrases)
{
    for (const QByteArray &p : phrases)
        m_window->AddKeywordRow(p, "");
}

// Returns while the run is still going, so a test can look at the Stop caption before it calls
// waitForRunEnd(). A check that fails in here leaves only this helper; the test itself goes on.
void TestGatherData::startRun(bool precise, bool broad)
{
    QVERIFY(
        MainWindowDriver::startGatherData(*m_window, MainWindowDriver::searchType(precise, broad)));
}

// Keeps handling events for up to ten seconds until the command has returned, then checks that
// caption, header and both buttons are back as they were before the run.
void TestGatherData::waitForRunEnd()
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isCommandRunning(), 10000);
    QCOMPARE(shownCaption(button("btnGatherData")), QStringLiteral("Gather Data"));
    QVERIFY(headerClickable());
    QVERIFY(button("btnGatherData")->isEnabled());
    QVERIFY(button("btnGatherKeyword")->isEnabled());
}

int TestGatherData::requestsOf(int engine) const
{
    int count = 0;
    // Compares addresses, which works because engineOf() points into the table that
    // searchEngines() returns; each match adds 1.
    for (const TestHttpRequest &request : m_server->requests())
        count += engineOf(request.target) == &searchEngines()[engine];
    return count;
}

// Looks for the word anywhere in the target, so a test's phrases must not contain one another.
bool TestGatherData::isRequest(const TestHttpRequest &request, int engine, const QByteArray &word)
{
    return engineOf(request.target) == &searchEngines()[engine] && request.target.contains(word);
}

void TestGatherData::holdRequest(int engine, const QByteArray &word)
{
    // Replaces the handlers set in init() on both paths, and the other requests are still answered
    // at once. The engine and the word are captured by value because the handler is called long
    // after this function has returned.
    const auto held = [engine, word](const TestHttpRequest &request) {
        TestHttpResponse response = resultPage(request);
        response.hold = isRequest(request, engine, word);
        return response;
    };
    m_server->route("/search", held);
    m_server->route("/results.aspx", held);
}

void TestGatherData::oneRowMakesThreeRequests()
{
    // The window runs the command (its requests and figures are checked
    // without a window) with Stop on its button while it runs.
    addRows({"golf clubs"});
    startRun(true, false);
    QCOMPARE(shownCaption(button("btnGatherData")), QStringLiteral("Stop"));
    QVERIFY(!headerClickable());
    waitForRunEnd();
    // One row, three engines and one search type make three requests.
    QCOMPARE(m_server->requestCount(), 3);
    QCOMPARE(m_window->SearchMode, 0);
    // The precise search puts the phrase in quotation marks, sent as %22, and the space goes out
    // as '+'.
    QCOMPARE(cell(0, KeywordTableModel::ColGoogle), QByteArray("G:%22golf+clubs%22"));
    QCOMPARE(cell(0, KeywordTableModel::ColYahoo), QByteArray("Y:%22golf+clubs%22"));
    QCOMPARE(cell(0, KeywordTableModel::ColMsn), QByteArray("M:%22golf+clubs%22"));
    QVERIFY(MessageBox::takeShownTexts().isEmpty());
}

// The first box decides: with it ticked the mode is 0 whatever the second says, and without it the
// mode is 1, even when neither is ticked.
void TestGatherData::searchTypeCheckBoxes_data()
{
    QTest::addColumn<bool>("precise");
    QTest::addColumn<bool>("broad");
    QTest::addColumn<int>("mode");
    QTest::newRow("first only") << true << false << 0;
    QTest::newRow("both") << true << true << 0;
    QTest::newRow("second only") << false << true << 1;
    QTest::newRow("neither") << false << false << 1;
}

void TestGatherData::searchTypeCheckBoxes()
{
    QFETCH(bool, precise);
    QFETCH(bool, broad);
    QFETCH(int, mode);
    addRows({"golf clubs"});
    // No answer of the dialog gives 7, so a run that failed to set the mode would show up in every
    // data row.
    m_window->SearchMode = 7;
    startRun(precise, broad);
    waitForRunEnd();
    QCOMPARE(m_window->SearchMode, mode);
    // The first request goes to the first engine and shows the mode on the wire: quoted for 0,
    // bare for 1.
    QCOMPARE(m_server->requests().first().target,
        QByteArray(mode == 0 ? "/search?q=%22golf+clubs%22" : "/search?q=golf+clubs"));
}

void TestGatherData::emptyTableGivesNotice()
{
    bool dialogSeen = false;
    // Watches for a dialog that must not come. If one did open, closing it keeps the click below
    // from blocking the test.
    whenModalAppears(
        [&](QWidget *modal) {
            dialogSeen = qobject_cast<TfrmSelSearch *>(modal) != nullptr;
            modal->close();
        },
        300);
    MessageBox::answerNext(MessageBox::Ok);
    QTest::mouseClick(button("btnGatherData"), Qt::LeftButton);
    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {QStringLiteral("You need add keywords to gather data from search engines.")});
    // Waits longer than the 300 given to whenModalAppears(), so that a dialog opened late is
    // recorded before the check.
    QTest::qWait(350);
    QVERIFY(!dialogSeen);
    QVERIFY(!m_window->isCommandRunning());
    QCOMPARE(shownCaption(button("btnGatherData")), QStringLiteral("Gather Data"));
    QCOMPARE(m_server->requestCount(), 0);
}

void TestGatherData::cancelledDialogChangesNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("closed") << "close";
}

void TestGatherData::cancelledDialogChangesNothing()
{
    QFETCH(QString, how);
    addRows({"golf"});
    // Both values are set beforehand to something a confirmed dialog could change, so the checks
    // after the click show that leaving the dialog touched neither.
    m_window->SearchMode = 1;
    m_window->fetchFlow()->StopRequested = true;
    // Registered before the click, because the click returns only when the dialog has closed.
    whenModalAppears([&](QWidget *modal) {
        if (how == u"cancel") {
            auto *box = qobject_cast<TfrmSelSearch *>(modal)->bsSkinCheckRadioBox1();
            // Ticks a box before Cancel, so the test also shows that a choice made and then
            // dropped does not reach SearchMode.
            box->setChecked(true);
            QTest::mouseClick(
                modal->findChild<QPushButton *>(QStringLiteral("btnCancel")), Qt::LeftButton);
        } else if (how == u"escape") {
            QTest::keyClick(modal, Qt::Key_Escape);
        } else {
            modal->close();
        }
    });
    QTest::mouseClick(button("btnGatherData"), Qt::LeftButton);
    QVERIFY(!m_window->isCommandRunning());
    QCOMPARE(m_window->SearchMode, 1);
    QVERIFY(m_window->fetchFlow()->StopRequested);
    QCOMPARE(shownCaption(button("btnGatherData")), QStringLiteral("Gather Data"));
    QVERIFY(headerClickable());
    // Gives a request sent by mistake time to reach the server before the count is checked.
    QTest::qWait(50);
    QCOMPARE(m_server->requestCount(), 0);
}

void TestGatherData::yahooFailureEndsRun()
{
    // The fetch flow's failure text reaches the status cell; no box opens.
    addRows({"one", "two", "three"});
    m_server->route("/search", [](const TestHttpRequest &r) {
        // Index 1 is the second engine. Its page for "two" fails with status 500 while the first
        // engine's page for the same row still arrives.
        return isRequest(r, 1, "two") ? TestHttpResponse::page("gone", 500) : resultPage(r);
    });
    startRun(false, false);
    waitForRunEnd();
    // The second engine was asked for "one" and "two"; the failure ended the run before "three".
    QCOMPARE(requestsOf(1), 2);
    QVERIFY(m_window->fetchFlow()->StopRequested);
    QCOMPARE(m_window->MainStatusPanel->text(),
        QStringLiteral("Connection error, check if you are connected and url exists."));
    QVERIFY(MessageBox::takeShownTexts().isEmpty());
}

void TestGatherData::servicesDownAreNamedInTheTooltip()
{
    addRows({"one", "two"});
    // Read before the server goes away, because the tooltip has to name this port.
    const quint16 port = m_server->port();
    m_server.reset(); // nothing listens there any more
    startRun(false, true);
    waitForRunEnd();
    // The status text stays as it is; its tooltip names the host and says
    // how to start the services of a program run from the source tree.
    QCOMPARE(m_window->MainStatusPanel->text(),
        QStringLiteral("Connection error, check if you are connected and url exists."));
    QCOMPARE(m_window->MainStatusPanel->toolTip(),
        QStringLiteral("Cannot reach 127.0.0.1:%1. Start the services with ./scripts/run.sh in "
                       "the source tree.")
            .arg(port));
    QVERIFY(MessageBox::takeShownTexts().isEmpty());

    // The next run's first status text takes the tooltip away.
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->isListening());
    m_server->route("/search", &resultPage);
    m_server->route("/results.aspx", &resultPage);
    // The new server listens on a port of its own, so the hosts must be set again before the
    // second run.
    setEngineHosts(m_window->network().hosts, "127.0.0.1:" + QByteArray::number(m_server->port()));
    startRun(false, true);
    waitForRunEnd();
    QCOMPARE(m_window->MainStatusPanel->text(), QStringLiteral("Process completed sucessfull!"));
    QCOMPARE(m_window->MainStatusPanel->toolTip(), QString());
}

void TestGatherData::stopDuringThirdGoogleRequest()
{
    addRows({"one", "two", "three", "four"});
    holdRequest(0, "three");
    bool stopClicked = false;
    QString captionAfterClick;
    bool headerAfterClick = false;
    // The signal tells that the run is now waiting for the held reply, the moment at which Stop
    // has to work.
    connect(m_server.get(), &TestHttpServer::requestReceived, this, [&](const TestHttpRequest &r) {
        if (!isRequest(r, 0, "three"))
            return;
        // Clicked once the request is on the server, from the event loop.
        QTimer::singleShot(20, this, [&] {
            QTest::mouseClick(button("btnGatherData"), Qt::LeftButton);
            stopClicked = true;
            // Recorded straight after the click, to show that caption and header change at once
            // and not only when the run has returned.
            captionAfterClick = shownCaption(button("btnGatherData"));
            headerAfterClick = headerClickable();
        });
    });
    startRun(false, false);
    QTRY_VERIFY_WITH_TIMEOUT(stopClicked, 10000);
    QCOMPARE(captionAfterClick, QStringLiteral("Gather Data"));
    QVERIFY(headerAfterClick);
    waitForRunEnd();
    // Lets the held reply go after the run has ended; the short wait gives a late page the chance
    // to cause a further request or fill a cell, which the checks below would show.
    m_server->release();
    QTest::qWait(50);
    // The click stopped the run: nothing after the held request was asked.
    QCOMPARE(requestsOf(0), 3);
    // The first engine was asked for "one", "two" and "three", the second for "one" and "two"
    // only, so the stop came between the two engines of the third row.
    QCOMPARE(requestsOf(1), 2);
    QCOMPARE(cell(2, KeywordTableModel::ColYahoo), QByteArray());
    QVERIFY(m_window->fetchFlow()->StopRequested);
}

void TestGatherData::gatherKeywordsWaitsForRun()
{
    addRows({"one", "two"});
    m_window->MainKeyword = "golf";
    holdRequest(0, "two");
    bool checked = false;
    connect(m_server.get(), &TestHttpServer::requestReceived, this, [&](const TestHttpRequest &r) {
        if (!isRequest(r, 0, "two"))
            return;
        QTimer::singleShot(20, this, [&] {
            QVERIFY(!button("btnGatherKeyword")->isEnabled());
            QVERIFY(button("btnGatherData")->isEnabled());
            // Stop: the run's last request ends at once, but until the
            // run has returned neither command can start.
            QTest::mouseClick(button("btnGatherData"), Qt::LeftButton);
            QCOMPARE(shownCaption(button("btnGatherData")), QStringLiteral("Gather Data"));
            // The click may or may not have ended the run by now, so both states are accepted;
            // what must not occur is an enabled button while the command is still running.
            QVERIFY(!button("btnGatherData")->isEnabled() || !m_window->isCommandRunning());
            QVERIFY(!button("btnGatherKeyword")->isEnabled() || !m_window->isCommandRunning());
            // Set last: a QVERIFY that fails above leaves the lambda, the flag stays false and the
            // wait below fails as well.
            checked = true;
        });
    });
    startRun(false, false);
    QTRY_VERIFY_WITH_TIMEOUT(checked, 10000);
    waitForRunEnd();
    // The first row was finished up to its third engine before the stop. The second row's first
    // request was the held one, so its cell stays empty.
    QCOMPARE(cell(0, KeywordTableModel::ColMsn), QByteArray("M:one"));
    QCOMPARE(cell(1, KeywordTableModel::ColGoogle), QByteArray());
}

void TestGatherData::windowPaintsDuringRunAndFinalTexts()
{
    // Paints are held to one a frame while the network is busy: the status
    // cell must still be painted during the run, and its last text and the
    // full gauge must reach the screen after it.
    QList<QByteArray> phrases;
    for (int i = 0; i < 30; ++i)
        phrases.append("row" + QByteArray::number(i));
    addRows(phrases);
    // Notes what the widget holds at each paint event, just before it is drawn. One filter watches
    // both widgets and tells them apart by the cast; returning false lets the painting go ahead.
    struct PaintLog : QObject
    {
        QStringList texts;
        // Starts at -1, so that a gauge not painted yet cannot pass for one at its maximum.
        int gaugeValueAtLastPaint = -1;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                if (auto *label = qobject_cast<QLabel *>(watched))
                    texts.append(label->text());
                else if (auto *gauge = qobject_cast<QProgressBar *>(watched))
                    gaugeValueAtLastPaint = gauge->value();
            }
            return false;
        }
    } log;
    m_window->MainStatusPanel->installEventFilter(&log);
    m_window->MainGauge->installEventFilter(&log);
    int paintsWhileRunning = 0;
    connect(m_server.get(), &TestHttpServer::requestReceived, this,
        [&] { paintsWhileRunning = int(log.texts.size()); });
    startRun(false, false);
    waitForRunEnd();
    QCOMPARE(requestsOf(0), 30);
    QVERIFY(paintsWhileRunning > 0);
    // The last paint can come after the command has returned, so both checks keep handling events
    // until it has been seen.
    QTRY_VERIFY(!log.texts.isEmpty()
        && log.texts.last() == QStringLiteral("Process completed sucessfull!"));
    QTRY_COMPARE(log.gaugeValueAtLastPaint, m_window->MainGauge->maximum());
    QCOMPARE(m_window->MainStatusPanel->text(), QStringLiteral("Process completed sucessfull!"));
}

QTEST_MAIN(TestGatherData)
#include "tst_gatherdata.moc"
