#include "CommandRunner.h"
#include "FMain.h"
#include "TestHttpServer.h"
#include "TestUtils.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace FetchTexts;

class TestFetchPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pageComesBackAsCrLfLines();
    void showsTheAddressWhileDownloading();
    void stopButtonAbortsAWaitingDownload();
    void gaugeFollowsTheTransfer();
    void gaugeIsBusyWithoutAnnouncedSize();
    void gaugeAfterAFailure_data();
    void gaugeAfterAFailure();
    void workFileGoesWithTheWindow();
    void closingTheWindowDuringADownload();

private:
    FetchOutcome fetch(const QByteArray &address, QByteArray &page);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TfrmMain> m_window;
    std::unique_ptr<TestHttpServer> m_server;
    QString m_workFile;
};

void TestFetchPage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_window = std::make_unique<TfrmMain>(m_dir->path() + '/');
    m_server = std::make_unique<TestHttpServer>();
    m_workFile = m_dir->filePath("test.html");
}

void TestFetchPage::cleanup()
{
    m_window.reset();
    m_server.reset();
    m_dir.reset();
}

FetchOutcome TestFetchPage::fetch(const QByteArray &address, QByteArray &page)
{
    FetchOutcome outcome;
    collect(m_window->FetchPage(address, page), &outcome);
    if (!QTest::qWaitFor([&] { return outcome.done(); }, 20000))
        qFatal("FetchPage did not return");
    return outcome;
}

void TestFetchPage::pageComesBackAsCrLfLines()
{
    // The window's FetchPage runs the fetch flow (its cases are tested
    // without a window) and shows its texts in the status cell.
    const QByteArray body = "one\ntwo\nthree\n";
    const QByteArray page = "one\r\ntwo\r\nthree\r\n";
    m_server->route("/p", TestHttpResponse::page(body));
    QVERIFY(writeTestFile(m_workFile, "an earlier, longer download than this one"));

    QByteArray text = "caller's text";
    const FetchOutcome outcome = fetch(m_server->url("/p"), text);
    QCOMPARE(outcome.answer, std::optional<bool>(true));
    QCOMPARE(text, page);
    QCOMPARE(m_window->MainStatusPanel->text(), Completed);
    QVERIFY(!m_window->fetchFlow()->StopRequested);
    // The work file holds the body exactly as sent, and stays.
    QCOMPARE(readTestFile(m_workFile, "<missing>"), body);
}

void TestFetchPage::showsTheAddressWhileDownloading()
{
    TestHttpResponse response = TestHttpResponse::page("x");
    response.hold = true;
    m_server->route("/search", response);
    const QByteArray address = m_server->url("/search?q=%22golf+clubs%22");
    QByteArray page;
    FetchOutcome outcome;
    collect(m_window->FetchPage(address, page), &outcome);
    QTRY_COMPARE(m_server->requestCount(), 1);
    QCOMPARE(
        m_window->MainStatusPanel->text(), "Getting URL: " + QString::fromLatin1(address) + "...");
    m_server->release();
    QTRY_VERIFY(outcome.done());
    QCOMPARE(outcome.answer, std::optional<bool>(true));
}

void TestFetchPage::stopButtonAbortsAWaitingDownload()
{
    TestHttpResponse response = TestHttpResponse::page("late");
    response.hold = true;
    m_server->route("/p", response);
    QByteArray text;
    FetchOutcome outcome;
    collect(m_window->FetchPage(m_server->url("/p"), text), &outcome);
    QTRY_COMPARE(m_server->requestCount(), 1);
    QVERIFY(!outcome.done());
    // What the Stop click does: the flag first, then the abort.
    m_window->fetchFlow()->StopRequested = true;
    m_window->abortTransfer();
    QVERIFY(outcome.done()); // resumed inside the click
    QCOMPARE(outcome.answer, std::optional<bool>(false));
    QCOMPARE(m_window->MainStatusPanel->text(), Aborted);
    QVERIFY(text.isEmpty());
    QCOMPARE(readTestFile(m_workFile, "<missing>"), QByteArray());
    m_server->release();
}

void TestFetchPage::gaugeFollowsTheTransfer()
{
    const QByteArray body(50000, 'y');
    TestHttpResponse response = TestHttpResponse::page(body);
    response.pieceSize = 10000;
    response.pauseMs = 30;
    m_server->route("/p", response);
    QProgressBar *gauge = m_window->MainGauge;
    gauge->setValue(40);
    QList<int> values;
    connect(gauge, &QProgressBar::valueChanged, this, [&](int value) { values.append(value); });
    QByteArray text;
    QCOMPARE(fetch(m_server->url("/p"), text).answer, std::optional<bool>(true));
    QCOMPARE(gauge->minimum(), 0);
    QCOMPARE(gauge->maximum(), body.size());
    QCOMPARE(gauge->value(), body.size());
    QCOMPARE(values.first(), 0);
    QVERIFY2(values.size() >= 4, "no progress in between");
    QVERIFY(std::is_sorted(values.cbegin(), values.cend()));
}

void TestFetchPage::gaugeIsBusyWithoutAnnouncedSize()
{
    TestHttpResponse response = TestHttpResponse::page(QByteArray(30000, 'z'));
    response.framing = TestHttpResponse::Framing::Chunked;
    response.pieceSize = 5000;
    response.pauseMs = 30;
    m_server->route("/p", response);
    QProgressBar *gauge = m_window->MainGauge;
    bool sawBusy = false;
    connect(m_server.get(), &TestHttpServer::bodyPieceSent, this, [&](qint64 sent) {
        if (sent > 10000 && gauge->minimum() == 0 && gauge->maximum() == 0)
            sawBusy = true;
    });
    QByteArray text;
    QCOMPARE(fetch(m_server->url("/p"), text).answer, std::optional<bool>(true));
    QVERIFY(sawBusy);
    // Full at the end.
    QVERIFY(gauge->maximum() > 0);
    QCOMPARE(gauge->value(), gauge->maximum());
    QCOMPARE(text.size(), 30000 + 2);
}

void TestFetchPage::gaugeAfterAFailure_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    // A connection that never opened transfers nothing: the gauge keeps the 0
    // set when the fetch began.
    QTest::newRow("connection refused") << true << 0 << "0%";
    // A failure status still came with a body, and the gauge shows it whole.
    QTest::newRow("404 with a body") << false << 8 << "100%";
}

void TestFetchPage::gaugeAfterAFailure()
{
    QFETCH(bool, refused);
    QFETCH(int, value);
    QFETCH(QString, text);
    QByteArray address;
    if (refused) {
        quint16 port = 0;
        {
            TestHttpServer closed;
            port = closed.port();
        }
        address = "http://127.0.0.1:" + QByteArray::number(port) + "/p";
    } else {
        m_server->route("/p", TestHttpResponse::page("not here", 404));
        address = m_server->url("/p");
    }
    QProgressBar *gauge = m_window->MainGauge;
    gauge->setValue(40);
    QByteArray page;
    QCOMPARE(fetch(address, page).answer, std::optional<bool>(false));
    QCOMPARE(m_window->MainStatusPanel->text(), ConnectionError);
    QCOMPARE(gauge->value(), value);
    QCOMPARE(gauge->text(), text);
}

void TestFetchPage::workFileGoesWithTheWindow()
{
    // A link at the name test.html sends the page to a work file of this
    // process in the cache folder (the cases are tested without a window).
    QVERIFY(writeTestFile(m_dir->filePath("elsewhere.txt"), "not yours"));
    m_window.reset(); // it holds the folder's work file
    QVERIFY(QFile::link(m_dir->filePath("elsewhere.txt"), m_workFile));
    {
        const CacheHome cache(m_dir->filePath("cache"));
        m_window = std::make_unique<TfrmMain>(m_dir->path() + '/');
    }

    m_server->route("/p", TestHttpResponse::page("the page\n"));
    QByteArray text;
    QCOMPARE(fetch(m_server->url("/p"), text).answer, std::optional<bool>(true));
    const QString used = m_window->workFilePath();
    QVERIFY2(used.startsWith(m_dir->filePath("cache") + '/'), qPrintable(used));
    QCOMPARE(readTestFile(used, "<missing>"), QByteArray("the page\n"));
    // The process's own work file goes with the window.
    m_window.reset();
    QVERIFY(!QFile::exists(used));
}

void TestFetchPage::closingTheWindowDuringADownload()
{
    TestHttpResponse response = TestHttpResponse::page("late");
    response.hold = true;
    m_server->route("/p", response);
    QByteArray text = "caller's text";
    FetchOutcome outcome;
    collect(m_window->FetchPage(m_server->url("/p"), text), &outcome);
    QTRY_COMPARE(m_server->requestCount(), 1);
    m_window.reset();
    // The download ended with the window; the caller got its answer.
    QVERIFY(outcome.done());
    QCOMPARE(outcome.answer, std::optional<bool>(false));
    QVERIFY(text.isEmpty());
    m_server->release();
    QTest::qWait(20);
}

QTEST_MAIN(TestFetchPage)
#include "tst_fetchpage.moc"
