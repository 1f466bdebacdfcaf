#include "FMain.h"
#include "FSelectSearch.h"
#include "MessageBox.h"
#include "ModalHelper.h"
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

// The Gather Data run of the main window against three local search engines.
class TestGatherData : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void oneRowMakesThreeRequests_data();
    void oneRowMakesThreeRequests();
    void searchTypeCheckBoxes_data();
    void searchTypeCheckBoxes();
    void everyRowCheckedOrNot();
    void missingMarkersEmptyTheCell();
    void emptyTableGivesNotice();
    void cancelledDialogChangesNothing_data();
    void cancelledDialogChangesNothing();
    void yahooFailureEndsRun();
    void stopDuringThirdGoogleRequest();
    void stopWhileProcessingMessagesAfterWrite();
    void rowDeletedDuringRun();
    void rowsBeforeDeletedDuringRun();
    void rowsAddedDuringRunAreNotVisited();
    void allRowsDeletedDuringRun();
    void gatherKeywordsWaitsForRun();
    void windowPaintsDuringRunAndFinalTexts();

private:
    struct Engine
    {
        const char *letter;
        QByteArray path;
        QByteArray key;
    };
    // A page whose figure names the engine and echoes the query, so each
    // figure shows which phrase it was fetched for.
    static TestHttpResponse resultPage(const char *engine, const TestHttpRequest &request);
    static QByteArray query(const TestHttpRequest &request);
    void addRows(const QList<QByteArray> &phrases);
    // Clicks Gather Data and answers the dialog with the two check boxes.
    void startRun(bool precise = true, bool broad = false);
    void waitForRunEnd();
    QByteArrayList allTargets() const;
    // Records every engine figure written as "row keyword <- figure".
    void logWrites(QByteArrayList *log);
    static void verifyWritesMatchRows(const QByteArrayList &log);
    QPushButton *button(const char *name) const
    {
        return m_window->findChild<QPushButton *>(QLatin1String(name));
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

    QTemporaryDir m_folder;
    std::unique_ptr<TestHttpServer> m_google, m_yahoo, m_msn;
    std::unique_ptr<TfrmMain> m_window;
};

TestHttpResponse TestGatherData::resultPage(const char *engine, const TestHttpRequest &request)
{
    const QByteArray figure = QByteArray(engine) + ":" + query(request);
    if (qstrcmp(engine, "G") == 0)
        return TestHttpResponse::page("<html><body><table><tr><td><font size=-1>Results <b>1</b> - "
                                      "<b>10</b> of about <b>"
            + figure + "</b> for <b>x</b></font></td></tr></table></body></html>\n");
    if (qstrcmp(engine, "Y") == 0)
        return TestHttpResponse::page(
            "<html><body><div>1 - 10 of <span id=\"infototal\">" + figure + "</span></div>\n");
    return TestHttpResponse::page(
        "<html><body><h5><span id=\"count\">1-10 of " + figure + "</span> results</h5>\n");
}

QByteArray TestGatherData::query(const TestHttpRequest &request)
{
    const qsizetype at = request.target.indexOf('=');
    return at < 0 ? QByteArray() : request.target.mid(at + 1);
}

void TestGatherData::init()
{
    MessageBox::takeShownTexts();
    m_google = std::make_unique<TestHttpServer>();
    m_yahoo = std::make_unique<TestHttpServer>();
    m_msn = std::make_unique<TestHttpServer>();
    QVERIFY(m_google->isListening() && m_yahoo->isListening() && m_msn->isListening());
    m_google->route("/search", [](const TestHttpRequest &r) { return resultPage("G", r); });
    m_yahoo->route("/search", [](const TestHttpRequest &r) { return resultPage("Y", r); });
    m_msn->route("/results.aspx", [](const TestHttpRequest &r) { return resultPage("M", r); });

    m_window = std::make_unique<TfrmMain>(m_folder.path() + QLatin1Char('/'));
    m_window->network().hosts.google = "127.0.0.1:" + QByteArray::number(m_google->port());
    m_window->network().hosts.yahoo = "127.0.0.1:" + QByteArray::number(m_yahoo->port());
    m_window->network().hosts.msn = "127.0.0.1:" + QByteArray::number(m_msn->port());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestGatherData::cleanup()
{
    if (m_window && m_window->isCommandRunning()) {
        m_google->release();
        m_yahoo->release();
        m_msn->release();
        QTRY_VERIFY(!m_window->isCommandRunning());
    }
    m_window.reset();
    m_google.reset();
    m_yahoo.reset();
    m_msn.reset();
    QCOMPARE(MessageBox::pendingAnswers(), 0);
}

void TestGatherData::addRows(const QList<QByteArray> &phrases)
{
    for (const QByteArray &p : phrases)
        m_window->AddKeywordRow(p, "");
}

void TestGatherData::startRun(bool precise, bool broad)
{
    QVERIFY(MainWindowDriver::startGatherData(*m_window, [&](TfrmSelSearch *dialog) {
        dialog->bsSkinCheckRadioBox1()->setChecked(precise);
        dialog->bsSkinCheckRadioBox2()->setChecked(broad);
    }));
}

void TestGatherData::waitForRunEnd()
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isCommandRunning(), 10000);
    QCOMPARE(button("btnGatherData")->text(), QStringLiteral("Gather Data"));
    QVERIFY(headerClickable());
    QVERIFY(button("btnGatherData")->isEnabled());
    QVERIFY(button("btnGatherKeyword")->isEnabled());
}

QByteArrayList TestGatherData::allTargets() const
{
    // The three engines in the order the requests arrived, by connection
    // count: each server numbers its own, so merge by arrival instead.
    QByteArrayList targets;
    for (const auto *server : {m_google.get(), m_yahoo.get(), m_msn.get()})
        for (const TestHttpRequest &r : server->requests())
            targets.append(r.target);
    return targets;
}

void TestGatherData::logWrites(QByteArrayList *log)
{
    connect(m_window->items(), &QAbstractItemModel::dataChanged, this,
        [this, log](const QModelIndex &at) {
            if (at.column() < KeywordTableModel::ColGoogle)
                return;
            log->append(cell(at.row(), KeywordTableModel::ColKeywords) + " <- "
                + at.data(KeywordTableModel::RawTextRole).toByteArray());
        });
}

void TestGatherData::verifyWritesMatchRows(const QByteArrayList &log)
{
    QVERIFY(!log.isEmpty());
    for (const QByteArray &entry : log) {
        const QList<QByteArray> parts = entry.split(' ');
        // "three <- G:three": the figure was fetched for the row's own phrase.
        QVERIFY2(parts.size() == 3 && parts[2].endsWith(":" + parts[0]), entry.constData());
    }
}

void TestGatherData::oneRowMakesThreeRequests_data()
{
    QTest::addColumn<QByteArray>("phrase");
    QTest::addColumn<bool>("precise");
    QTest::addColumn<QByteArray>("query");
    QTest::newRow("precise") << QByteArray("golf clubs") << true << QByteArray("%22golf+clubs%22");
    QTest::newRow("broad") << QByteArray("golf clubs") << false << QByteArray("golf+clubs");
    QTest::newRow("two blanks") << QByteArray("a  b") << false << QByteArray("a++b");
    QTest::newRow("empty precise") << QByteArray() << true << QByteArray("%22%22");
    QTest::newRow("c++ & co") << QByteArray("c++ & co") << true
                              << QByteArray("%22c%2B%2B+%26+co%22");
    QTest::newRow("utf-8 broad") << QByteArray("gr\xc3\xbcn") << false << QByteArray("gr%C3%BCn");
}

void TestGatherData::oneRowMakesThreeRequests()
{
    QFETCH(QByteArray, phrase);
    QFETCH(bool, precise);
    QFETCH(QByteArray, query);
    addRows({phrase});
    QList<QByteArray> order;
    for (auto *server : {m_google.get(), m_yahoo.get(), m_msn.get()}) {
        connect(server, &TestHttpServer::requestReceived, this,
            [&order, server, this](const TestHttpRequest &r) {
                order.append((server == m_google.get()         ? "G "
                                     : server == m_yahoo.get() ? "Y "
                                                               : "M ")
                    + r.target);
            });
    }
    startRun(precise, false);
    QCOMPARE(button("btnGatherData")->text(), QStringLiteral("Stop"));
    QVERIFY(!headerClickable());
    waitForRunEnd();

    QCOMPARE(order,
        (QList<QByteArray> {
            "G /search?q=" + query, "Y /search?p=" + query, "M /results.aspx?q=" + query}));
    QCOMPARE(m_window->SearchMode, precise ? 0 : 1);
    QCOMPARE(cell(0, KeywordTableModel::ColGoogle), "G:" + query);
    QCOMPARE(cell(0, KeywordTableModel::ColYahoo), "Y:" + query);
    QCOMPARE(cell(0, KeywordTableModel::ColMsn), "M:" + query);
    // Keywords, Searches and the number stay as they were.
    QCOMPARE(cell(0, KeywordTableModel::ColKeywords), phrase);
    QCOMPARE(cell(0, KeywordTableModel::ColSearches), QByteArray());
    QCOMPARE(m_window->items()->caption(0), QByteArrayView("1"));
    QVERIFY(MessageBox::takeShownTexts().isEmpty());
}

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
    m_window->SearchMode = 7;
    startRun(precise, broad);
    waitForRunEnd();
    QCOMPARE(m_window->SearchMode, mode);
    QCOMPARE(m_google->requests().first().target,
        QByteArray(mode == 0 ? "/search?q=%22golf+clubs%22" : "/search?q=golf+clubs"));
}

void TestGatherData::everyRowCheckedOrNot()
{
    addRows({"one", "two", "three"});
    m_window->items()->setChecked(1, true);
    startRun(false, true);
    waitForRunEnd();
    QCOMPARE(allTargets(),
        (QByteArrayList {"/search?q=one", "/search?q=two", "/search?q=three", "/search?p=one",
            "/search?p=two", "/search?p=three", "/results.aspx?q=one", "/results.aspx?q=two",
            "/results.aspx?q=three"}));
    for (int row = 0; row < 3; ++row)
        QVERIFY(!cell(row, KeywordTableModel::ColMsn).isEmpty());
}

void TestGatherData::missingMarkersEmptyTheCell()
{
    addRows({"alpha", "beta"});
    for (int row = 0; row < 2; ++row)
        for (int sub :
            {KeywordTableModel::ColGoogle, KeywordTableModel::ColYahoo, KeywordTableModel::ColMsn})
            m_window->items()->setCell(row, sub, "old");
    // Google has no figure for beta; Yahoo's page for alpha lacks its end marker.
    m_google->route("/search", [](const TestHttpRequest &r) {
        return r.target.contains("beta") ? TestHttpResponse::page("<html>No results</html>")
                                         : resultPage("G", r);
    });
    m_yahoo->route("/search", [](const TestHttpRequest &r) {
        return r.target.contains("alpha")
            ? TestHttpResponse::page("<span id=\"infototal\">123 and no end")
            : resultPage("Y", r);
    });
    startRun(false, false);
    waitForRunEnd();
    QCOMPARE(cell(0, KeywordTableModel::ColGoogle), QByteArray("G:alpha"));
    QCOMPARE(cell(0, KeywordTableModel::ColYahoo), QByteArray());
    QCOMPARE(cell(0, KeywordTableModel::ColMsn), QByteArray("M:alpha"));
    QCOMPARE(cell(1, KeywordTableModel::ColGoogle), QByteArray());
    QCOMPARE(cell(1, KeywordTableModel::ColYahoo), QByteArray("Y:beta"));
    QCOMPARE(cell(1, KeywordTableModel::ColMsn), QByteArray("M:beta"));
}

void TestGatherData::emptyTableGivesNotice()
{
    bool dialogSeen = false;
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
    QTest::qWait(350);
    QVERIFY(!dialogSeen);
    QVERIFY(!m_window->isCommandRunning());
    QCOMPARE(button("btnGatherData")->text(), QStringLiteral("Gather Data"));
    QCOMPARE(m_google->requestCount(), 0);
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
    m_window->SearchMode = 1;
    m_window->fetchFlow()->StopRequested = true;
    whenModalAppears([&](QWidget *modal) {
        if (how == u"cancel") {
            auto *box = qobject_cast<TfrmSelSearch *>(modal)->bsSkinCheckRadioBox1();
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
    QCOMPARE(button("btnGatherData")->text(), QStringLiteral("Gather Data"));
    QVERIFY(headerClickable());
    QTest::qWait(50);
    QCOMPARE(m_google->requestCount(), 0);
}

void TestGatherData::yahooFailureEndsRun()
{
    addRows({"one", "two", "three"});
    for (int row = 0; row < 3; ++row)
        for (int sub :
            {KeywordTableModel::ColGoogle, KeywordTableModel::ColYahoo, KeywordTableModel::ColMsn})
            m_window->items()->setCell(row, sub, "old");
    m_yahoo->route("/search", [](const TestHttpRequest &r) {
        return r.target.contains("two") ? TestHttpResponse::page("gone", 500) : resultPage("Y", r);
    });
    startRun(false, false);
    waitForRunEnd();
    QCOMPARE(cell(0, KeywordTableModel::ColMsn), QByteArray("M:one"));
    QCOMPARE(cell(1, KeywordTableModel::ColGoogle), QByteArray("G:two"));
    QCOMPARE(cell(1, KeywordTableModel::ColYahoo), QByteArray("old"));
    QCOMPARE(cell(1, KeywordTableModel::ColMsn), QByteArray("old"));
    for (int sub :
        {KeywordTableModel::ColGoogle, KeywordTableModel::ColYahoo, KeywordTableModel::ColMsn})
        QCOMPARE(cell(2, sub), QByteArray("old"));
    QCOMPARE(m_google->requestCount(), 2);
    QCOMPARE(m_yahoo->requestCount(), 2);
    QCOMPARE(m_msn->requestCount(), 1);
    QVERIFY(m_window->fetchFlow()->StopRequested);
    QCOMPARE(m_window->MainStatusPanel->text(),
        QStringLiteral("Connection error, check if you are connected and url exists."));
    QVERIFY(MessageBox::takeShownTexts().isEmpty());
}

void TestGatherData::stopDuringThirdGoogleRequest()
{
    addRows({"one", "two", "three", "four"});
    m_window->items()->setCell(2, KeywordTableModel::ColGoogle, "old");
    m_google->route("/search", [](const TestHttpRequest &r) {
        TestHttpResponse response = resultPage("G", r);
        response.hold = r.target.contains("three");
        return response;
    });
    bool stopClicked = false;
    QString captionAfterClick;
    bool headerAfterClick = false;
    connect(m_google.get(), &TestHttpServer::requestReceived, this, [&](const TestHttpRequest &r) {
        if (!r.target.contains("three"))
            return;
        // Clicked once the request is on the server, from the event loop.
        QTimer::singleShot(20, this, [&] {
            QTest::mouseClick(button("btnGatherData"), Qt::LeftButton);
            stopClicked = true;
            captionAfterClick = button("btnGatherData")->text();
            headerAfterClick = headerClickable();
        });
    });
    startRun(false, false);
    QTRY_VERIFY_WITH_TIMEOUT(stopClicked, 10000);
    QCOMPARE(captionAfterClick, QStringLiteral("Gather Data"));
    QVERIFY(headerAfterClick);
    waitForRunEnd();
    m_google->release();
    QTest::qWait(50);

    QCOMPARE(cell(1, KeywordTableModel::ColMsn), QByteArray("M:two"));
    QCOMPARE(cell(2, KeywordTableModel::ColGoogle), QByteArray("old"));
    QCOMPARE(cell(2, KeywordTableModel::ColYahoo), QByteArray());
    QCOMPARE(m_google->requestCount(), 3);
    QCOMPARE(m_yahoo->requestCount(), 2);
    QCOMPARE(m_msn->requestCount(), 2);
    QVERIFY(m_window->fetchFlow()->StopRequested);
}

void TestGatherData::stopWhileProcessingMessagesAfterWrite()
{
    addRows({"one", "two"});
    // The click is posted as the Google figure of row 1 is written, so it is
    // handled while the run lets pending messages through after that write.
    bool posted = false;
    connect(m_window->items(), &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &at) {
        if (posted || at.column() != KeywordTableModel::ColGoogle)
            return;
        posted = true;
        QMetaObject::invokeMethod(button("btnGatherData"), "click", Qt::QueuedConnection);
    });
    startRun(false, false);
    waitForRunEnd();
    QCOMPARE(cell(0, KeywordTableModel::ColGoogle), QByteArray("G:one"));
    QCOMPARE(cell(0, KeywordTableModel::ColYahoo), QByteArray());
    QCOMPARE(m_google->requestCount(), 1);
    QCOMPARE(m_yahoo->requestCount(), 0);
    QCOMPARE(m_msn->requestCount(), 0);
}

void TestGatherData::rowDeletedDuringRun()
{
    addRows({"one", "two", "three"});
    m_google->route("/search", [](const TestHttpRequest &r) {
        TestHttpResponse response = resultPage("G", r);
        response.hold = r.target.contains("two");
        return response;
    });
    connect(m_google.get(), &TestHttpServer::requestReceived, this, [&](const TestHttpRequest &r) {
        if (!r.target.contains("two"))
            return;
        QTimer::singleShot(20, this, [&] {
            m_window->items()->removeRowAt(1);
            m_google->release();
        });
    });
    QByteArrayList writes;
    logWrites(&writes);
    startRun(false, false);
    waitForRunEnd();
    verifyWritesMatchRows(writes);
    QCOMPARE(writes.size(), 6);
    QCOMPARE(m_window->items()->count(), 2);
    // "two" went while its Google page loaded: its figure is written nowhere
    // and its other engines are not asked; "three" is visited in full.
    QCOMPARE(cell(0, KeywordTableModel::ColGoogle), QByteArray("G:one"));
    QCOMPARE(cell(1, KeywordTableModel::ColKeywords), QByteArray("three"));
    QCOMPARE(cell(1, KeywordTableModel::ColGoogle), QByteArray("G:three"));
    QCOMPARE(cell(1, KeywordTableModel::ColYahoo), QByteArray("Y:three"));
    QCOMPARE(cell(1, KeywordTableModel::ColMsn), QByteArray("M:three"));
    QCOMPARE(allTargets(),
        (QByteArrayList {"/search?q=one", "/search?q=two", "/search?q=three", "/search?p=one",
            "/search?p=three", "/results.aspx?q=one", "/results.aspx?q=three"}));
}

void TestGatherData::rowsBeforeDeletedDuringRun()
{
    addRows({"one", "two", "three"});
    m_yahoo->route("/search", [](const TestHttpRequest &r) {
        TestHttpResponse response = resultPage("Y", r);
        response.hold = r.target.contains("three");
        return response;
    });
    connect(m_yahoo.get(), &TestHttpServer::requestReceived, this, [&](const TestHttpRequest &r) {
        if (!r.target.contains("three"))
            return;
        QTimer::singleShot(20, this, [&] {
            m_window->items()->setChecked(0, true);
            m_window->items()->setChecked(1, true);
            m_window->items()->removeChecked();
            m_google->release();
            m_yahoo->release();
        });
    });
    QByteArrayList writes;
    logWrites(&writes);
    startRun(false, false);
    waitForRunEnd();
    verifyWritesMatchRows(writes);
    QCOMPARE(m_window->items()->count(), 1);
    QCOMPARE(cell(0, KeywordTableModel::ColKeywords), QByteArray("three"));
    QCOMPARE(cell(0, KeywordTableModel::ColGoogle), QByteArray("G:three"));
    QCOMPARE(cell(0, KeywordTableModel::ColYahoo), QByteArray("Y:three"));
    QCOMPARE(cell(0, KeywordTableModel::ColMsn), QByteArray("M:three"));
}

void TestGatherData::rowsAddedDuringRunAreNotVisited()
{
    addRows({"one", "two"});
    bool added = false;
    connect(m_google.get(), &TestHttpServer::requestReceived, this, [&](const TestHttpRequest &) {
        if (added)
            return;
        added = true;
        QTimer::singleShot(0, this, [&] { addRows({"late"}); });
    });
    startRun(false, false);
    waitForRunEnd();
    QCOMPARE(m_window->items()->count(), 3);
    QCOMPARE(cell(1, KeywordTableModel::ColMsn), QByteArray("M:two"));
    QCOMPARE(cell(2, KeywordTableModel::ColGoogle), QByteArray());
    QCOMPARE(m_google->requestCount(), 2);
    QCOMPARE(m_msn->requestCount(), 2);
}

void TestGatherData::allRowsDeletedDuringRun()
{
    addRows({"one", "two"});
    m_google->route("/search", [](const TestHttpRequest &r) {
        TestHttpResponse response = resultPage("G", r);
        response.hold = true;
        return response;
    });
    connect(m_google.get(), &TestHttpServer::requestReceived, this, [&](const TestHttpRequest &) {
        QTimer::singleShot(20, this, [&] {
            m_window->items()->clear();
            addRows({"new"});
            m_google->release();
        });
    });
    startRun(false, false);
    waitForRunEnd();
    QCOMPARE(m_window->items()->count(), 1);
    QCOMPARE(cell(0, KeywordTableModel::ColGoogle), QByteArray());
    QCOMPARE(m_google->requestCount(), 1);
    QCOMPARE(m_yahoo->requestCount(), 0);
}

void TestGatherData::gatherKeywordsWaitsForRun()
{
    addRows({"one", "two"});
    m_window->MainKeyword = "golf";
    m_google->route("/search", [](const TestHttpRequest &r) {
        TestHttpResponse response = resultPage("G", r);
        response.hold = r.target.contains("two");
        return response;
    });
    bool checked = false;
    connect(m_google.get(), &TestHttpServer::requestReceived, this, [&](const TestHttpRequest &r) {
        if (!r.target.contains("two"))
            return;
        QTimer::singleShot(20, this, [&] {
            QVERIFY(!button("btnGatherKeyword")->isEnabled());
            QVERIFY(button("btnGatherData")->isEnabled());
            // Stop: the run's last request ends at once, but until the
            // run has returned neither command can start.
            QTest::mouseClick(button("btnGatherData"), Qt::LeftButton);
            QCOMPARE(button("btnGatherData")->text(), QStringLiteral("Gather Data"));
            QVERIFY(!button("btnGatherData")->isEnabled() || !m_window->isCommandRunning());
            QVERIFY(!button("btnGatherKeyword")->isEnabled() || !m_window->isCommandRunning());
            checked = true;
        });
    });
    startRun(false, false);
    QTRY_VERIFY_WITH_TIMEOUT(checked, 10000);
    waitForRunEnd();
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
    struct PaintLog : QObject
    {
        QStringList texts;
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
    connect(m_google.get(), &TestHttpServer::requestReceived, this,
        [&] { paintsWhileRunning = int(log.texts.size()); });
    startRun(false, false);
    waitForRunEnd();
    QCOMPARE(m_google->requestCount(), 30);
    QVERIFY(paintsWhileRunning > 0);
    QTRY_VERIFY(!log.texts.isEmpty()
        && log.texts.last() == QStringLiteral("Process completed sucessfull!"));
    QTRY_COMPARE(log.gaugeValueAtLastPaint, m_window->MainGauge->maximum());
    QCOMPARE(m_window->MainStatusPanel->text(), QStringLiteral("Process completed sucessfull!"));
}

QTEST_MAIN(TestGatherData)
#include "tst_gatherdata.moc"
