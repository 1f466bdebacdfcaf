#include "FMain.h"
#include "TestHttpServer.h"
#include "TestUtils.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

struct Outcome
{
    std::optional<bool> answer;
    QString exception;
    bool done() const { return answer.has_value() || !exception.isNull(); }
};

QCoro::Task<> runFetch(TfrmMain *window, QByteArray address, QByteArray *page, Outcome *out)
{
    try {
        out->answer = co_await window->FetchPage(std::move(address), *page);
    } catch (const std::exception &e) {
        out->exception = QString::fromUtf8(e.what());
    }
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

const QString ConnectionError
    = QStringLiteral("Connection error, check if you are connected and url exists.");
const QString Completed = QStringLiteral("Process completed sucessfull!");
const QString Aborted = QStringLiteral("Process aborted!");

} // namespace

class TestFetchPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pageComesBackAsCrLfLines_data();
    void pageComesBackAsCrLfLines();
    void showsTheAddressWhileDownloading();
    void stopFlagOnEntryDoesNothing();
    void failedStatusSetsTheStopFlag_data();
    void failedStatusSetsTheStopFlag();
    void connectionResetKeepsTheReceivedPart();
    void stopDuringTrickleNeverSucceeds();
    void stopButtonAbortsAWaitingDownload();
    void stopWhileTheRequestIsPreparedMakesNoRequest();
    void gaugeFollowsTheTransfer();
    void gaugeIsBusyWithoutAnnouncedSize();
    void gaugeAfterAFailure_data();
    void gaugeAfterAFailure();
    void cookiesStayForTheRun();
    void workFileInTheCacheWhenTheProgramFolderIsNotWritable();
    void workFileThatIsNotARegularFile_data();
    void workFileThatIsNotARegularFile();
    void closingTheWindowDuringADownload();

private:
    Outcome fetch(const QByteArray &address, QByteArray &page);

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

Outcome TestFetchPage::fetch(const QByteArray &address, QByteArray &page)
{
    Outcome outcome;
    runFetch(m_window.get(), address, &page, &outcome);
    if (!QTest::qWaitFor([&] { return outcome.done(); }, 20000))
        qFatal("FetchPage did not return");
    return outcome;
}

void TestFetchPage::pageComesBackAsCrLfLines_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("page");
    QTest::newRow("three LF lines")
        << QByteArray("one\ntwo\nthree\n") << QByteArray("one\r\ntwo\r\nthree\r\n");
    QTest::newRow("no final line break") << QByteArray("one\ntwo") << QByteArray("one\r\ntwo\r\n");
    QTest::newRow("CR LF and lone CR") << QByteArray("a\r\nb\rc") << QByteArray("a\r\nb\r\nc\r\n");
    QTest::newRow("empty body") << QByteArray() << QByteArray();
    QTest::newRow("NUL ends the text") << QByteArray("a\nb\0c\nd", 7) << QByteArray("a\r\nb\r\n");
    QTest::newRow("bytes kept as they are")
        << QByteArray("caf\xe9 \xc3\xa9\n") << QByteArray("caf\xe9 \xc3\xa9\r\n");
}

void TestFetchPage::pageComesBackAsCrLfLines()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, page);
    m_server->route("/p", TestHttpResponse::page(body));
    QVERIFY(writeTestFile(m_workFile, "an earlier, longer download than this one"));

    QByteArray text = "caller's text";
    const Outcome outcome = fetch(m_server->url("/p"), text);
    QCOMPARE(outcome.answer, std::optional<bool>(true));
    QCOMPARE(text, page);
    QCOMPARE(m_window->MainStatusPanel->text(), Completed);
    QVERIFY(!m_window->fetchFlow()->StopRequested);
    // The work file holds the body exactly as sent, and stays.
    QCOMPARE(readFile(m_workFile), body);
}

void TestFetchPage::showsTheAddressWhileDownloading()
{
    TestHttpResponse response = TestHttpResponse::page("x");
    response.hold = true;
    m_server->route("/search", response);
    const QByteArray address = m_server->url("/search?q=%22golf+clubs%22");
    QByteArray page;
    Outcome outcome;
    runFetch(m_window.get(), address, &page, &outcome);
    QTRY_COMPARE(m_server->requestCount(), 1);
    QCOMPARE(
        m_window->MainStatusPanel->text(), "Getting URL: " + QString::fromLatin1(address) + "...");
    const TestHttpRequest &request = m_server->requests().first();
    QCOMPARE(request.requestLine, QByteArray("GET /search?q=%22golf+clubs%22 HTTP/1.1"));
    QCOMPARE(request.header("User-Agent"), QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
    QCOMPARE(request.header("Accept"), QByteArray("text/html, */*"));
    QCOMPARE(request.header("Content-Type"), QByteArray("text/html"));
    m_server->release();
    QTRY_VERIFY(outcome.done());
    QCOMPARE(outcome.answer, std::optional<bool>(true));
}

void TestFetchPage::stopFlagOnEntryDoesNothing()
{
    m_server->route("/p", TestHttpResponse::page("new"));
    QVERIFY(writeTestFile(m_workFile, "earlier"));
    m_window->MainStatusPanel->setText("before");
    m_window->fetchFlow()->StopRequested = true;

    QByteArray text = "caller's text";
    const Outcome outcome = fetch(m_server->url("/p"), text);
    QCOMPARE(outcome.answer, std::optional<bool>(false));
    QCOMPARE(text, QByteArray("caller's text"));
    QCOMPARE(m_window->MainStatusPanel->text(), QString("before"));
    QCOMPARE(readFile(m_workFile), QByteArray("earlier"));
    QTest::qWait(50);
    QCOMPARE(m_server->requestCount(), 0);
    QVERIFY(m_window->fetchFlow()->StopRequested);
}

void TestFetchPage::failedStatusSetsTheStopFlag_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
}

void TestFetchPage::failedStatusSetsTheStopFlag()
{
    QFETCH(int, status);
    m_server->route("/p", TestHttpResponse::page("<html>error page</html>\n", status));
    QByteArray text = "caller's text";
    const Outcome outcome = fetch(m_server->url("/p"), text);
    QCOMPARE(outcome.answer, std::optional<bool>(false));
    QVERIFY(text.isEmpty());
    QCOMPARE(m_window->MainStatusPanel->text(), ConnectionError);
    QVERIFY(m_window->fetchFlow()->StopRequested);
    // The work file holds what the server sent.
    QCOMPARE(readFile(m_workFile), QByteArray("<html>error page</html>\n"));

    // Every further fetch answers false at once, without a request.
    m_server->route("/q", TestHttpResponse::page("fine"));
    QByteArray next = "kept";
    QCOMPARE(fetch(m_server->url("/q"), next).answer, std::optional<bool>(false));
    QCOMPARE(next, QByteArray("kept"));
    QCOMPARE(m_server->requestCount(), 1);
}

void TestFetchPage::connectionResetKeepsTheReceivedPart()
{
    QByteArray body;
    for (int i = 0; body.size() < 300000; ++i)
        body += "<tr><td>row " + QByteArray::number(i) + "</td></tr>\n";
    TestHttpResponse response = TestHttpResponse::page(body);
    response.resetAfter = 100000;
    m_server->route("/p", response);
    QByteArray text;
    const Outcome outcome = fetch(m_server->url("/p"), text);
    QCOMPARE(outcome.answer, std::optional<bool>(false));
    QCOMPARE(m_window->MainStatusPanel->text(), ConnectionError);
    QVERIFY(m_window->fetchFlow()->StopRequested);
    QVERIFY(text.isEmpty());
    const QByteArray received = readFile(m_workFile);
    QVERIFY(!received.isEmpty());
    QVERIFY(received.size() <= 100000);
    QVERIFY(body.startsWith(received));
}

void TestFetchPage::stopDuringTrickleNeverSucceeds()
{
    QByteArray body(20000, 'x');
    TestHttpResponse response = TestHttpResponse::page(body);
    response.pieceSize = 200;
    response.pauseMs = 20;
    m_server->route("/p", response);
    // The user clicks "Stop" once the download is under way: the flag is set
    // and the next progress event ends the transfer.
    connect(m_server.get(), &TestHttpServer::bodyPieceSent, this, [this](qint64 sent) {
        if (sent >= 1000)
            m_window->fetchFlow()->StopRequested = true;
    });
    QByteArray text = "caller's text";
    const Outcome outcome = fetch(m_server->url("/p"), text);
    QCOMPARE(outcome.answer, std::optional<bool>(false));
    QVERIFY(text.isEmpty());
    const QString status = m_window->MainStatusPanel->text();
    QVERIFY2(status == Aborted || status == ConnectionError, qPrintable(status));
    QVERIFY(m_window->fetchFlow()->StopRequested);
    // It ended well before the body was through.
    QVERIFY(m_server->bodyBytesSent() < body.size());
    QVERIFY(readFile(m_workFile).size() < body.size());
}

void TestFetchPage::stopButtonAbortsAWaitingDownload()
{
    TestHttpResponse response = TestHttpResponse::page("late");
    response.hold = true;
    m_server->route("/p", response);
    QByteArray text;
    Outcome outcome;
    runFetch(m_window.get(), m_server->url("/p"), &text, &outcome);
    QTRY_COMPARE(m_server->requestCount(), 1);
    QVERIFY(!outcome.done());
    // What the Stop click does: the flag first, then the abort.
    m_window->fetchFlow()->StopRequested = true;
    m_window->abortTransfer();
    QVERIFY(outcome.done()); // resumed inside the click
    QCOMPARE(outcome.answer, std::optional<bool>(false));
    QCOMPARE(m_window->MainStatusPanel->text(), Aborted);
    QVERIFY(text.isEmpty());
    QCOMPARE(readFile(m_workFile), QByteArray());
    m_server->release();
}

void TestFetchPage::stopWhileTheRequestIsPreparedMakesNoRequest()
{
    m_server->route("/p", TestHttpResponse::page("x"));
    QByteArray text = "caller's text";
    Outcome outcome;
    runFetch(m_window.get(), m_server->url("/p"), &text, &outcome);
    // FetchPage now lets pending events run once; a Stop click among them.
    QVERIFY(!outcome.done());
    m_window->fetchFlow()->StopRequested = true;
    QTRY_VERIFY(outcome.done());
    QCOMPARE(outcome.answer, std::optional<bool>(false));
    QCOMPARE(m_window->MainStatusPanel->text(), Aborted);
    QVERIFY(text.isEmpty());
    QTest::qWait(50);
    QCOMPARE(m_server->requestCount(), 0);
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

void TestFetchPage::cookiesStayForTheRun()
{
    m_server->route("/set", TestHttpResponse::page("set").withHeader("Set-Cookie", "seed=42"));
    m_server->route("/get", [](const TestHttpRequest &request) {
        return TestHttpResponse::page(request.header("Cookie"));
    });
    QByteArray text;
    QCOMPARE(fetch(m_server->url("/set"), text).answer, std::optional<bool>(true));
    QCOMPARE(fetch(m_server->url("/get"), text).answer, std::optional<bool>(true));
    QCOMPARE(text, QByteArray("seed=42\r\n"));
    // Each fetch opened its own connection.
    QCOMPARE(m_server->requests().at(0).connection, 1);
    QCOMPARE(m_server->requests().at(1).connection, 2);
}

void TestFetchPage::workFileInTheCacheWhenTheProgramFolderIsNotWritable()
{
    // A program folder that cannot take files (here: not a folder at all).
    const QString notAFolder = m_dir->filePath("program");
    QFile blocker(notAFolder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir->filePath("cache")));
    m_window = std::make_unique<TfrmMain>(notAFolder + '/');

    m_server->route("/p", TestHttpResponse::page("cached\n"));
    QByteArray text;
    const Outcome outcome = fetch(m_server->url("/p"), text);
    const QString cacheFile = workFilePath(notAFolder + '/');
    if (oldCache.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", oldCache);
    QCOMPARE(outcome.answer, std::optional<bool>(true));
    QCOMPARE(text, QByteArray("cached\r\n"));
    QVERIFY(cacheFile.startsWith(m_dir->filePath("cache")));
    QCOMPARE(readFile(cacheFile), QByteArray("cached\n"));
}

void TestFetchPage::workFileThatIsNotARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("symbolic link") << "link";
    QTest::newRow("dangling symbolic link") << "dangling";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("folder") << "folder";
    QTest::newRow("device") << "device";
}

// Whatever sits at the name test.html, the page goes to a work file of the
// cache folder, and the thing at that name is left as it was: a link is not
// followed, a pipe is not waited on.
void TestFetchPage::workFileThatIsNotARegularFile()
{
    QFETCH(QString, kind);
    const QString target = m_dir->filePath("elsewhere.txt");
    QVERIFY(writeTestFile(target, "not yours"));
    const QByteArray name = QFile::encodeName(m_workFile);
    if (kind == "link") {
        QVERIFY(QFile::link(target, m_workFile));
    } else if (kind == "dangling") {
        QVERIFY(QFile::link(m_dir->filePath("created-through-link"), m_workFile));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir(m_dir->path()).mkdir("test.html"));
    } else if (::geteuid() != 0 || ::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        // The null device, made here; only the superuser may make one.
        QSKIP("a device node can only be made by the superuser");
    }
    const QFileInfo before(m_workFile);

    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir->filePath("cache")));
    m_window.reset(); // it holds the folder's work file
    m_window = std::make_unique<TfrmMain>(m_dir->path() + '/');
    if (oldCache.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", oldCache);

    m_server->route("/p", TestHttpResponse::page("the page\n"));
    QByteArray text;
    const Outcome outcome = fetch(m_server->url("/p"), text);
    QCOMPARE(outcome.exception, QString());
    QCOMPARE(outcome.answer, std::optional<bool>(true));
    QCOMPARE(text, QByteArray("the page\r\n"));
    const QString used = m_window->workFilePath();
    QVERIFY2(used.startsWith(m_dir->filePath("cache") + '/'), qPrintable(used));
    QCOMPARE(readFile(used), QByteArray("the page\n"));

    const QFileInfo after(m_workFile);
    QCOMPARE(after.isSymLink(), before.isSymLink());
    QCOMPARE(after.isDir(), before.isDir());
    QCOMPARE(after.isFile(), before.isFile());
    QCOMPARE(readFile(target), QByteArray("not yours"));
    QVERIFY(!QFile::exists(m_dir->filePath("created-through-link")));
    if (kind == "fifo" || kind == "device") {
        struct stat st
        {
        };
        QCOMPARE(::lstat(name.constData(), &st), 0);
        QVERIFY(kind == "fifo" ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode));
    }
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
    Outcome outcome;
    runFetch(m_window.get(), m_server->url("/p"), &text, &outcome);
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
