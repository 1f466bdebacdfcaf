// The page fetch of every command, without a window: the page text, the work
// file, the status texts, the stop flag and the session's cookies.
#include "CommandRunner.h"
#include "FetchFlow.h"
#include "FullBacklog.h"
#include "PageFetcher.h"
#include "TestHttpServer.h"
#include "TestUtils.h"
#include "WorkFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace FetchTexts;

// Runs page fetches from the test's event loop against a local HTTP server and checks what a
// caller can observe: the answer, the page text, the bytes in the work file, the status texts and
// the stop flag. Most tests let fetch() wait for the download to end. A test that has to act in
// mid-download calls collect() itself, acts while the event loop turns, and then waits for
// outcome.done().
class TestFetchFlow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around every test function and every data row, so no row
    // sees the flow, folder or server of another.
    void init();
    void cleanup();

    void pageComesBackAsCrLfLines_data();
    void pageComesBackAsCrLfLines();
    void requestAndStatusWhileDownloading();
    void stopFlagOnEntryDoesNothing();
    void failedStatusSetsTheStopFlag_data();
    void failedStatusSetsTheStopFlag();
    void connectionResetKeepsTheReceivedPart();
    void unreachableHostIsNamedInTheDetail();
    void unreachableDetail_data();
    void unreachableDetail();
    void stopDuringTrickleNeverSucceeds();
    void stopAbortsAWaitingDownload();
    void stopWhileTheRequestIsPreparedMakesNoRequest();
    void cookiesStayForTheRun();
    void workFileInTheCacheWhenTheProgramFolderIsNotWritable();
    void workFileThatIsNotARegularFile_data();
    void workFileThatIsNotARegularFile();
    void workFilesArePrivateWhateverTheUmask();
    void heldWorkFileTakesEveryPage();
    void settingChangedOnTheFlowReachesTheClient();

private:
    // Runs one fetch to its end. `page` is the caller's own text, so a test can fill it beforehand
    // and see whether the fetch replaced, emptied or kept it.
    FetchOutcome fetch(const QByteArray &address, QByteArray &page);
    // The last status text the flow gave.
    QString status() const { return m_texts.isEmpty() ? QString() : m_texts.last(); }
    // Replaces the flow by one for `folder`, which is passed with its trailing slash, and starts
    // both text records afresh.
    void newFlow(const QString &folder);

    // Declared first and so destroyed last, should the members ever go without cleanup(): the flow
    // keeps a file in this folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FetchFlow> m_flow;
    std::unique_ptr<TestHttpServer> m_server;
    // Where the work file is expected while the program folder can take it. Tests that force the
    // cache folder ask for the path instead.
    QString m_workFile;
    QStringList m_texts;
    QStringList m_details; // statusDetail(), one for each status text
};

void TestFetchFlow::init()
{
    // The folder comes first, since the flow is given its path. A QVERIFY that fails in here makes
    // Qt Test skip the test function itself.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    newFlow(m_dir->path() + '/');
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->isListening());
    m_workFile = m_dir->filePath("test.html");
}

void TestFetchFlow::cleanup()
{
    // The flow goes while its server and folder still exist. The folder goes last, because
    // QTemporaryDir deletes what is in it.
    m_flow.reset();
    m_server.reset();
    m_dir.reset();
}

void TestFetchFlow::newFlow(const QString &folder)
{
    m_flow.reset(); // it holds the folder's work file
    m_flow = std::make_unique<FetchFlow>(folder);
    m_texts.clear();
    m_details.clear();
    // Both connections end by themselves when the flow is destroyed, so a replaced flow needs no
    // disconnecting and adds nothing to the new records.
    connect(m_flow.get(), &FetchFlow::statusText, this,
        [this](const QString &text) { m_texts.append(text); });
    connect(m_flow.get(), &FetchFlow::statusDetail, this,
        [this](const QString &detail) { m_details.append(detail); });
}

FetchOutcome TestFetchFlow::fetch(const QByteArray &address, QByteArray &page)
{
    FetchOutcome outcome;
    // collect() is given the address of a local, so this function must not return while the fetch
    // is still running. That is why a fetch that hangs for 20 seconds ends the whole program with
    // qFatal. QVERIFY could not stand here anyway, as it returns without a value.
    collect(m_flow->fetchPage(address, page), &outcome);
    if (!QTest::qWaitFor([&] { return outcome.done(); }, 20000))
        qFatal("fetchPage did not return");
    return outcome;
}

void TestFetchFlow::pageComesBackAsCrLfLines_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<int>("pieceSize"); // 0: the body in one piece
    QTest::newRow("three LF lines")
        << QByteArray("one\ntwo\nthree\n") << QByteArray("one\r\ntwo\r\nthree\r\n") << 0;
    QTest::newRow("no final line break")
        << QByteArray("one\ntwo") << QByteArray("one\r\ntwo\r\n") << 0;
    // A lone CR is a line break of its own: "a\r\nb\rc" is the three lines a, b and c, and each
    // leaves with CR LF.
    QTest::newRow("CR LF and lone CR")
        << QByteArray("a\r\nb\rc") << QByteArray("a\r\nb\r\nc\r\n") << 0;
    QTest::newRow("empty body") << QByteArray() << QByteArray() << 0;
    // The length 7 is given because a QByteArray made from a plain literal would stop at the NUL.
    // The page text ends there, with "b" closed as a full line, while the work file is still
    // expected to hold all 7 bytes.
    QTest::newRow("NUL ends the text")
        << QByteArray("a\nb\0c\nd", 7) << QByteArray("a\r\nb\r\n") << 0;
    // The single byte E9 is not valid UTF-8 and the pair C3 A9 is. Both must come through
    // unchanged, so the text may not pass through a decoder on its way.
    QTest::newRow("bytes kept as they are")
        << QByteArray("caf\xe9 \xc3\xa9\n") << QByteArray("caf\xe9 \xc3\xa9\r\n") << 0;
    // The text is made as the pieces come, or read back for a large page.
    QTest::newRow("CR LF split between pieces")
        << QByteArray("ab\r\ncd\r\ne\rf\n") << QByteArray("ab\r\ncd\r\ne\r\nf\r\n") << 3;
    // In pieces of 4 the first is "a\nbc" and the second begins with the NUL. The line "bc" has to
    // be closed although its own piece held no sign of an end.
    QTest::newRow("NUL in a later piece")
        << QByteArray("a\nbc\0d\ne", 9) << QByteArray("a\r\nbc\r\n") << 4;
    // 150000 bytes make 22 pieces. As 7000 is a multiple of the 5 bytes of "line\r", each piece
    // ends on a CR, and whether an LF follows shows only in what comes next.
    QTest::newRow("large page in pieces")
        << QByteArray("line\r").repeated(30000) << QByteArray("line\r\n").repeated(30000) << 7000;
    // The NUL is at offset 40001, in the ninth piece of 5000, so the cut must also work long after
    // the first pieces have been handled.
    QTest::newRow("large page, NUL past the first pieces")
        << QByteArray("x\n").repeated(20000) + QByteArray("y\0z\n", 4)
        << QByteArray("x\r\n").repeated(20000) + QByteArray("y\r\n") << 5000;
}

void TestFetchFlow::pageComesBackAsCrLfLines()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, page);
    QFETCH(int, pieceSize);
    TestHttpResponse response = TestHttpResponse::page(body);
    // With a size of 3, "ab\r\ncd" travels as "ab\r" and "\ncd". The LF that opens the second
    // piece belongs to the CR before it and must not make an empty line.
    response.pieceSize = pieceSize;
    // Without a pause TCP may join small pieces into one read, and the split between them would go
    // untested.
    response.pauseMs = pieceSize > 0 ? 5 : 0;
    m_server->route("/p", response);
    // Longer than the short bodies, so a fetch that wrote over the old file without cutting it
    // would leave a tail and fail the last comparison.
    QVERIFY(writeTestFile(m_workFile, "an earlier, longer download than this one"));

    // Not empty, so the row with an empty body shows that a successful fetch replaces the text
    // even when there is nothing to put in it.
    QByteArray text = "caller's text";
    const FetchOutcome outcome = fetch(m_server->url("/p"), text);
    QCOMPARE(outcome.answer, std::optional<bool>(true));
    QCOMPARE(text, page);
    QCOMPARE(status(), Completed);
    QVERIFY(!m_flow->StopRequested);
    // The work file holds the body exactly as sent, and stays.
    QCOMPARE(readTestFile(m_workFile, "<missing>"), body);
}

void TestFetchFlow::requestAndStatusWhileDownloading()
{
    TestHttpResponse response = TestHttpResponse::page("x");
    // The answer is kept back until release(), which keeps the flow at its first status text while
    // the request is looked at.
    response.hold = true;
    m_server->route("/search", response);
    // The address is already percent-encoded. The request line below must carry it as it is;
    // encoding it again would turn %22 into %2522.
    const QByteArray address = m_server->url("/search?q=%22golf+clubs%22");
    QByteArray page;
    FetchOutcome outcome;
    // `page` and `outcome` are used by the fetch until it is done, so both have to live until the
    // wait at the end.
    collect(m_flow->fetchPage(address, page), &outcome);
    QTRY_COMPARE(m_server->requestCount(), 1);
    QCOMPARE(status(), "Getting URL: " + QString::fromLatin1(address) + "...");
    const TestHttpRequest &request = m_server->requests().first();
    QCOMPARE(request.requestLine, QByteArray("GET /search?q=%22golf+clubs%22 HTTP/1.1"));
    // The header values are compared in full, so a changed default in the client shows up here.
    QCOMPARE(request.header("User-Agent"), QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
    QCOMPARE(request.header("Accept"), QByteArray("text/html, */*"));
    QCOMPARE(request.header("Content-Type"), QByteArray("text/html"));
    m_server->release();
    QTRY_VERIFY(outcome.done());
    QCOMPARE(outcome.answer, std::optional<bool>(true));
}

void TestFetchFlow::stopFlagOnEntryDoesNothing()
{
    m_server->route("/p", TestHttpResponse::page("new"));
    QVERIFY(writeTestFile(m_workFile, "earlier"));
    // The flag is a plain member that callers set and clear. The flow does not clear it on entry,
    // as the last check of this test shows.
    m_flow->StopRequested = true;

    QByteArray text = "caller's text";
    const FetchOutcome outcome = fetch(m_server->url("/p"), text);
    QCOMPARE(outcome.answer, std::optional<bool>(false));
    // A fetch refused on entry leaves the caller's text alone. One that fails or is stopped after
    // it has begun empties the text.
    QCOMPARE(text, QByteArray("caller's text"));
    QCOMPARE(m_texts, QStringList());
    QCOMPARE(readTestFile(m_workFile, "<missing>"), QByteArray("earlier"));
    // Gives a request sent by mistake 50 ms to reach the server; without the wait a count of 0
    // would prove little.
    QTest::qWait(50);
    QCOMPARE(m_server->requestCount(), 0);
    QVERIFY(m_flow->StopRequested);
}

void TestFetchFlow::failedStatusSetsTheStopFlag_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
}

void TestFetchFlow::failedStatusSetsTheStopFlag()
{
    QFETCH(int, status);
    // The error page has a body, which lets the test tell the two destinations apart: the work
    // file receives it, the caller's text does not.
    m_server->route("/p", TestHttpResponse::page("<html>error page</html>\n", status));
    QByteArray text = "caller's text";
    const FetchOutcome outcome = fetch(m_server->url("/p"), text);
    QCOMPARE(outcome.answer, std::optional<bool>(false));
    QVERIFY(text.isEmpty());
    // Written with this-> because the local `status` from QFETCH hides the method of that name.
    QCOMPARE(this->status(), ConnectionError);
    // The server answered: nothing more to say than the status text.
    QCOMPARE(m_details, QStringList(m_texts.size(), QString()));
    QVERIFY(m_flow->StopRequested);
    // The work file holds what the server sent.
    QCOMPARE(readTestFile(m_workFile, "<missing>"), QByteArray("<html>error page</html>\n"));

    // Every further fetch answers false at once, without a request.
    m_server->route("/q", TestHttpResponse::page("fine"));
    // The flag is still set from the failure above, so this fetch follows the same path as one
    // that finds the flag on entry: text kept, request count still 1.
    QByteArray next = "kept";
    QCOMPARE(fetch(m_server->url("/q"), next).answer, std::optional<bool>(false));
    QCOMPARE(next, QByteArray("kept"));
    QCOMPARE(m_server->requestCount(), 1);
}

void TestFetchFlow::connectionResetKeepsTheReceivedPart()
{
    QByteArray body;
    // Every row carries its own number, so a lost, repeated or swapped part of the body would
    // break the startsWith() check further down.
    for (int i = 0; body.size() < 300000; ++i)
        body += "<tr><td>row " + QByteArray::number(i) + "</td></tr>\n";
    TestHttpResponse response = TestHttpResponse::page(body);
    // The connection is reset after 100000 of at least 300000 bytes, so the transfer cannot be
    // taken for a complete one.
    response.resetAfter = 100000;
    m_server->route("/p", response);
    QByteArray text;
    const FetchOutcome outcome = fetch(m_server->url("/p"), text);
    QCOMPARE(outcome.answer, std::optional<bool>(false));
    QCOMPARE(status(), ConnectionError);
    QVERIFY(m_flow->StopRequested);
    QVERIFY(text.isEmpty());
    const QByteArray received = readTestFile(m_workFile);
    // A reset can discard bytes that were sent but not yet read, so the exact amount is not known.
    // It must be more than nothing, at most 100000, and a true beginning of the body.
    QVERIFY(!received.isEmpty());
    QVERIFY(received.size() <= 100000);
    QVERIFY(body.startsWith(received));
}

void TestFetchFlow::unreachableHostIsNamedInTheDetail()
{
    // A port of this machine that nothing listens on any more.
    quint16 port = 0;
    {
        // This server takes a port and gives it back at the end of the block. A connection to that
        // port is then refused at once, with no time-out to wait for.
        TestHttpServer gone;
        QVERIFY(gone.isListening());
        port = gone.port();
    }
    const QByteArray address = "http://127.0.0.1:" + QByteArray::number(port) + "/search?q=golf";
    QByteArray text;
    QCOMPARE(fetch(address, text).answer, std::optional<bool>(false));
    QCOMPARE(status(), ConnectionError);
    // One detail comes with each status text, so the two lists can be matched by position.
    QCOMPARE(m_details.size(), m_texts.size());
    QCOMPARE(m_details.first(), QString()); // "Getting URL: ..." has none
    // Host and port are named, the path and query are not. The temporary folder is not an
    // installed place, so the hint is the one for the source tree.
    QCOMPARE(m_details.last(),
        QStringLiteral("Cannot reach 127.0.0.1:%1. Start the services with ./scripts/run.sh in "
                       "the source tree.")
            .arg(port));
}

void TestFetchFlow::unreachableDetail_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QString>("programFolder");
    QTest::addColumn<QString>("detail");
    // The hint depends on the program folder: /usr/bin/ gets the installed command, while the
    // build folder and /opt/t/ get the script of the source tree.
    const QString source
        = QStringLiteral(" Start the services with ./scripts/run.sh in the source tree.");
    const QString installed
        = QStringLiteral(" Start the services with: ") + InstalledServicesCommand;
    QTest::newRow("a stand-in service, source tree")
        << QByteArray("http://127.0.0.1:8072/search?q=a") << "/work/build/demo/"
        << "Cannot reach 127.0.0.1:8072." + source;
    QTest::newRow("a stand-in service, installed")
        << QByteArray("http://127.0.0.1:8071/suggest") << "/usr/bin/"
        << "Cannot reach 127.0.0.1:8071." + installed;
    // The address has no port, so the detail shows the default of its scheme: 80 here, and 443 for
    // https in the next row.
    QTest::newRow("localhost, default port") << QByteArray("http://localhost/x") << "/usr/bin/"
                                             << "Cannot reach localhost:80." + installed;
    QTest::newRow("IPv6 loopback over https") << QByteArray("https://[::1]/x") << "/opt/t/"
                                              << "Cannot reach [::1]:443." + source;
    // The hint is given for hosts of this machine only. For another host the detail ends after the
    // port, whatever the program folder.
    QTest::newRow("a host elsewhere: no services to start")
        << QByteArray("http://search.example:8080/q") << "/usr/bin/"
        << "Cannot reach search.example:8080.";
    // Without a host there is nothing to name, and the detail is empty rather than half a
    // sentence.
    QTest::newRow("no host") << QByteArray("/relative") << "/usr/bin/" << QString();
}

void TestFetchFlow::unreachableDetail()
{
    QFETCH(QByteArray, address);
    QFETCH(QString, programFolder);
    // The leading :: is needed, since the test method of the same name hides the function under
    // test.
    QTEST(::unreachableDetail(address, programFolder), "detail");
}

void TestFetchFlow::stopDuringTrickleNeverSucceeds()
{
    // 100 pieces of 200 bytes with 20 ms between them take about 2 seconds, which leaves ample
    // time for a stop in the middle.
    QByteArray body(20000, 'x');
    TestHttpResponse response = TestHttpResponse::page(body);
    response.pieceSize = 200;
    response.pauseMs = 20;
    m_server->route("/p", response);
    // The stop flag is set once the download is under way: the next progress
    // event ends the transfer.
    connect(m_server.get(), &TestHttpServer::bodyPieceSent, this, [this](qint64 sent) {
        // First true at the fifth piece, 5 times 200 bytes. It holds for later pieces too, which
        // merely set the flag again.
        if (sent >= 1000)
            m_flow->StopRequested = true;
    });
    QByteArray text = "caller's text";
    const FetchOutcome outcome = fetch(m_server->url("/p"), text);
    QCOMPARE(outcome.answer, std::optional<bool>(false));
    QVERIFY(text.isEmpty());
    // Either text may be the last one here. What counts is that a stopped download does not report
    // Completed.
    QVERIFY2(status() == Aborted || status() == ConnectionError, qPrintable(status()));
    QVERIFY(m_flow->StopRequested);
    // It ended well before the body was through.
    QVERIFY(m_server->bodyBytesSent() < body.size());
    QVERIFY(readTestFile(m_workFile).size() < body.size());
}

void TestFetchFlow::stopAbortsAWaitingDownload()
{
    TestHttpResponse response = TestHttpResponse::page("late");
    // No part of the answer arrives while it is held, so the stop cannot rely on incoming data to
    // be noticed.
    response.hold = true;
    m_server->route("/p", response);
    QByteArray text;
    FetchOutcome outcome;
    collect(m_flow->fetchPage(m_server->url("/p"), text), &outcome);
    QTRY_COMPARE(m_server->requestCount(), 1);
    QVERIFY(!outcome.done());
    // The flag first, then the abort.
    m_flow->requestStop();
    QVERIFY(outcome.done()); // resumed inside the call
    QVERIFY(m_flow->StopRequested);
    QCOMPARE(outcome.answer, std::optional<bool>(false));
    // The work file has been emptied for this download by now, and nothing was written to it. If
    // it did not exist, the comparison below would show "<missing>".
    QCOMPARE(status(), Aborted);
    QVERIFY(text.isEmpty());
    QCOMPARE(readTestFile(m_workFile, "<missing>"), QByteArray());
    m_server->release();
}

void TestFetchFlow::stopWhileTheRequestIsPreparedMakesNoRequest()
{
    m_server->route("/p", TestHttpResponse::page("x"));
    QByteArray text = "caller's text";
    FetchOutcome outcome;
    collect(m_flow->fetchPage(m_server->url("/p"), text), &outcome);
    // fetchPage now lets pending events run once; a stop among them.
    QVERIFY(!outcome.done());
    // Set directly and not through requestStop(), so nothing is aborted from outside: the flow has
    // to look at the flag again when it resumes.
    m_flow->StopRequested = true;
    QTRY_VERIFY(outcome.done());
    QCOMPARE(outcome.answer, std::optional<bool>(false));
    QCOMPARE(status(), Aborted);
    // Unlike a stop found on entry, this one came after the fetch had begun, so the text is
    // emptied.
    QVERIFY(text.isEmpty());
    QTest::qWait(50);
    QCOMPARE(m_server->requestCount(), 0);
}

void TestFetchFlow::cookiesStayForTheRun()
{
    m_server->route("/set", TestHttpResponse::page("set").withHeader("Set-Cookie", "seed=42"));
    // The page is the Cookie header the client sent, which turns the request into something the
    // page text can show.
    m_server->route("/get", [](const TestHttpRequest &request) {
        return TestHttpResponse::page(request.header("Cookie"));
    });
    QByteArray text;
    QCOMPARE(fetch(m_server->url("/set"), text).answer, std::optional<bool>(true));
    QCOMPARE(fetch(m_server->url("/get"), text).answer, std::optional<bool>(true));
    // The cookie is sent on a second connection, so it is kept by the client across fetches and
    // not with the connection. The CR LF is the usual end given to a last line.
    QCOMPARE(text, QByteArray("seed=42\r\n"));
    // Each fetch opened its own connection.
    QCOMPARE(m_server->requests().at(0).connection, 1);
    QCOMPARE(m_server->requests().at(1).connection, 2);
}

void TestFetchFlow::workFileInTheCacheWhenTheProgramFolderIsNotWritable()
{
    // A program folder that cannot take files (here: not a folder at all).
    const QString notAFolder = m_dir->filePath("program");
    // With a plain file at this name, no path below it can be created, not even by the superuser,
    // whom a read-only folder would not stop.
    QVERIFY(writeTestFile(notAFolder, ""));
    QString cacheFile;
    {
        const CacheHome cache(m_dir->filePath("cache"));
        // The flow is made, used and asked for its path while `cache` is alive, so all of it sees
        // the same cache folder.
        newFlow(notAFolder + '/');
        m_server->route("/p", TestHttpResponse::page("cached\n"));
        QByteArray text;
        const FetchOutcome outcome = fetch(m_server->url("/p"), text);
        // The free function is given the program folder and must arrive at the file the flow
        // really wrote, which the checks after the block confirm.
        cacheFile = workFilePath(notAFolder + '/');
        QCOMPARE(outcome.answer, std::optional<bool>(true));
        QCOMPARE(text, QByteArray("cached\r\n"));
    }
    QVERIFY(cacheFile.startsWith(m_dir->filePath("cache")));
    QCOMPARE(readTestFile(cacheFile, "<missing>"), QByteArray("cached\n"));
}

void TestFetchFlow::workFileThatIsNotARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("symbolic link") << "link";
    // The link names a file that does not exist. Opening it for writing with creation would make
    // that file, which is what the check for "created-through-link" looks for.
    QTest::newRow("dangling symbolic link") << "dangling";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("folder") << "folder";
    QTest::newRow("device") << "device";
}

// Whatever sits at the name test.html, the page goes to a work file of the
// cache folder, and the thing at that name is left as it was: a link is not
// followed, a pipe is not waited on.
void TestFetchFlow::workFileThatIsNotARegularFile()
{
    QFETCH(QString, kind);
    const QString target = m_dir->filePath("elsewhere.txt");
    QVERIFY(writeTestFile(target, "not yours"));
    m_flow.reset(); // it holds the folder's work file
    // The flow made in init() has to be gone and its file with it, or the name would not be free
    // for the link, pipe, folder or device.
    QVERIFY(!QFileInfo::exists(m_workFile));
    // The POSIX calls below take the name as bytes in the file system's encoding.
    const QByteArray name = QFile::encodeName(m_workFile);
    if (kind == "link") {
        QVERIFY(QFile::link(target, m_workFile));
    } else if (kind == "dangling") {
        QVERIFY(QFile::link(m_dir->filePath("created-through-link"), m_workFile));
    } else if (kind == "fifo") {
        // Opening a FIFO for writing normally blocks until a reader comes, and there is none here.
        // A flow that simply opened the name would hang.
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir(m_dir->path()).mkdir("test.html"));
    } else if (::geteuid() != 0 || ::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        // The null device, made here; only the superuser may make one.
        QSKIP("a device node can only be made by the superuser");
    }
    const QFileInfo before(m_workFile);
    {
        const CacheHome cache(m_dir->filePath("cache"));
        // Made while the test's cache folder is in force, whereas the fetch comes after the block.
        // The flow must therefore settle on its work file when it is made and keep to it.
        newFlow(m_dir->path() + '/');
    }

    m_server->route("/p", TestHttpResponse::page("the page\n"));
    QByteArray text;
    const FetchOutcome outcome = fetch(m_server->url("/p"), text);
    QCOMPARE(outcome.exception, QString());
    QCOMPARE(outcome.answer, std::optional<bool>(true));
    QCOMPARE(text, QByteArray("the page\r\n"));
    // Asked of the flow, because the test fixes only the folder the file must be in and not its
    // name.
    const QString used = m_flow->workFilePath();
    QVERIFY2(used.startsWith(m_dir->filePath("cache") + '/'), qPrintable(used));
    QCOMPARE(readTestFile(used, "<missing>"), QByteArray("the page\n"));

    const QFileInfo after(m_workFile);
    QCOMPARE(after.isSymLink(), before.isSymLink());
    QCOMPARE(after.isDir(), before.isDir());
    QCOMPARE(after.isFile(), before.isFile());
    QCOMPARE(readTestFile(target), QByteArray("not yours"));
    QVERIFY(!QFile::exists(m_dir->filePath("created-through-link")));
    if (kind == "fifo" || kind == "device") {
        struct stat st
        {
        };
        // A FIFO and a device are neither link, folder nor regular file to QFileInfo, so the type
        // is read directly. lstat() looks at the name itself and does not follow a link.
        QCOMPARE(::lstat(name.constData(), &st), 0);
        QVERIFY(kind == "fifo" ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode));
    }
    // The process's own work file goes with the flow.
    m_flow.reset();
    QVERIFY(!QFile::exists(used));
}

namespace {

// How many descriptors of this process are open on `path`.
int openHandlesTo(const QString &path)
{
    // /proc names files by their resolved path, so the path is resolved too. For a missing file
    // the result is empty, and the count stays 0.
    const QString file = QFileInfo(path).canonicalFilePath();
    int count = 0;
    // Each entry here is a link to what the descriptor is open on. QDir::System lets links without
    // a real target, such as pipes, be listed. A removed file has " (deleted)" after its path and
    // so does not match.
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &name :
        descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        count += !file.isEmpty() && QFileInfo(descriptors.filePath(name)).symLinkTarget() == file;
    return count;
}

// Counts the times the file at `path` (that very file, whatever its name
// comes to be) is opened from now on, by anyone.
class OpenCounter
{
public:
    explicit OpenCounter(const QString &path)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // The watch is on the file itself, not on its name. If either call fails a member stays
        // negative and watching() is false, which tests check before they rely on a count of 0.
        if (m_fd >= 0)
            m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN);
    }
    ~OpenCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    OpenCounter(const OpenCounter &) = delete;
    OpenCounter &operator=(const OpenCounter &) = delete;

    bool watching() const { return m_fd >= 0 && m_watch >= 0; }
    // The opens since the last call.
    int take()
    {
        int opens = 0;
        // The events are read in place through a cast, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            // The descriptor does not block: once the queue is empty read() returns -1, which ends
            // the loop.
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                return opens;
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // The kernel also reports things not asked for, such as the end of a watch when
                // the file is removed; those must not count as opens.
                opens += (event->mask & IN_OPEN) != 0;
                // Events vary in length: a fixed head of 16 bytes, then `len` bytes of name. Two
                // events without a name stand at 0 and 16.
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
    }

private:
    int m_fd = -1;
    int m_watch = -1;
};

// The file the descriptor `fd` is open on, and the one at `path`, are one.
bool sameFile(int fd, const QString &path)
{
    struct stat held
    {
    };
    struct stat named
    {
    };
    // Inode numbers repeat between file systems, so the device has to match as well. A descriptor
    // of -1 makes fstat() fail, and the answer is false.
    return ::fstat(fd, &held) == 0 && ::stat(QFile::encodeName(path).constData(), &named) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The descriptor of this process open on `path`; -1 when none is.
int handleTo(const QString &path)
{
    const QString file = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &name :
        descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // The entries of /proc/self/fd are named by descriptor number, so the name of the matching
        // entry is the result.
        if (!file.isEmpty() && QFileInfo(descriptors.filePath(name)).symLinkTarget() == file)
            return name.toInt();
    }
    return -1;
}

} // namespace

void TestFetchFlow::heldWorkFileTakesEveryPage()
{
    // Fetched before the short page, so leftovers of it would show if the held file were not cut
    // back.
    const QByteArray longer = "a page much longer than the one after it\n";
    m_server->route("/long", TestHttpResponse::page(longer));
    m_server->route("/short", TestHttpResponse::page("short\n"));
    m_server->route("/missing", TestHttpResponse::page("not here\n", 404));
    QByteArray page;
    {
        // The work file stays open while this object lives. The block ends the hold, and the
        // checks after it look at the released state.
        const FetchFlow::WorkFileHold hold(m_flow.get());
        QCOMPARE(fetch(m_server->url("/long"), page).answer, std::optional<bool>(true));
        QCOMPARE(readTestFile(m_workFile, "<missing>"), longer);
        // Kept open from one fetch to the next: the next fetch opens the
        // file no more, and writes through the descriptor held.
        QCOMPARE(openHandlesTo(m_workFile), 1);
        const int held = handleTo(m_workFile);
        QVERIFY(sameFile(held, m_workFile));
        // Made after the first fetch and the read above, so their opens are not in its count.
        OpenCounter opens(m_workFile);
        QVERIFY(opens.watching());
        QCOMPARE(fetch(m_server->url("/short"), page).answer, std::optional<bool>(true));
        // Taken before the test reads the file itself, since that read is counted too.
        QCOMPARE(opens.take(), 0);
        QCOMPARE(page, QByteArray("short\r\n"));
        QCOMPARE(handleTo(m_workFile), held);
        QVERIFY(sameFile(held, m_workFile));
        QCOMPARE(readTestFile(m_workFile, "<missing>"), QByteArray("short\n"));
        QCOMPARE(opens.take(), 1); // the test's own read
        // A write through the descriptor that shows up at the path proves both are one file, and
        // that it is open for writing. pwrite() leaves the file position where the flow had it.
        QVERIFY(::pwrite(held, "!", 1, 0) == 1);
        QCOMPARE(readTestFile(m_workFile, "<missing>"), QByteArray("!hort\n"));
        // Removed between two fetches: made again by the next.
        QVERIFY(QFile::remove(m_workFile));
        // The held descriptor still works after the removal, but on a file without a name. Writing
        // there would succeed and leave nothing at the path, so the flow has to notice and make
        // the file anew.
        QCOMPARE(fetch(m_server->url("/long"), page).answer, std::optional<bool>(true));
        QCOMPARE(readTestFile(m_workFile, "<missing>"), longer);
        QCOMPARE(openHandlesTo(m_workFile), 1);
        const int remade = handleTo(m_workFile);
        QVERIFY(sameFile(remade, m_workFile));
        // A new counter is needed, since the first one watches the removed file.
        OpenCounter reopens(m_workFile);
        QVERIFY(reopens.watching());
        // A failed download leaves what it received.
        QCOMPARE(fetch(m_server->url("/missing"), page).answer, std::optional<bool>(false));
        QCOMPARE(reopens.take(), 0);
        QVERIFY(sameFile(remade, m_workFile));
        QCOMPARE(readTestFile(m_workFile, "<missing>"), QByteArray("not here\n"));
        // The failed fetch set the flag and nothing else clears it. The hold itself must outlast
        // the failure, as the next line checks.
        m_flow->StopRequested = false;
        QVERIFY(m_flow->holdsWorkFile());
    }
    QVERIFY(!m_flow->holdsWorkFile());
    QCOMPARE(openHandlesTo(m_workFile), 0);
    // Without a hold every fetch opens it and closes it.
    OpenCounter opens(m_workFile);
    QVERIFY(opens.watching());
    QCOMPARE(fetch(m_server->url("/short"), page).answer, std::optional<bool>(true));
    // At least one and not an exact number: the kernel merges equal events that wait next to each
    // other.
    QVERIFY(opens.take() >= 1);
    QCOMPARE(readTestFile(m_workFile, "<missing>"), QByteArray("short\n"));
    QCOMPARE(openHandlesTo(m_workFile), 0);
}

void TestFetchFlow::workFilesArePrivateWhateverTheUmask()
{
    // With a umask of 0 the system takes no permission bits away, so each mode seen below is the
    // one the code asked for. The umask belongs to the whole process.
    const mode_t saved = ::umask(0);
    // A failing QCOMPARE returns from the test at once; the guard restores the umask on that path
    // as well.
    const auto restore = qScopeGuard([saved] { ::umask(saved); });
    const auto modeOf = [](const QString &path) {
        struct stat st
        {
        };
        // Only the permission bits are kept. A missing file gives -1, which equals no mode.
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    const QString cache = m_dir->filePath("cache/tarvello");
    // The program folder's work file is held by another program: this one
    // takes the cache folder's, then one of its own there.
    WorkFile first(m_dir->path() + '/', cache);
    // Made while `first` is alive, so the cache folder's usual file is taken as well and this one
    // needs a file of its own.
    WorkFile second(m_dir->path() + '/', cache);
    QCOMPARE(modeOf(cache), 0700);
    // `second` comes twice, so the mode is also checked when a file that already exists is opened
    // again.
    for (WorkFile *work : {&first, &second, &second}) {
        QFile file;
        QVERIFY(work->open(file));
        file.write("page");
        file.close();
        QCOMPARE(modeOf(work->path()), 0600);
    }
    QVERIFY(second.path().startsWith(cache));
    // A work file an earlier version left open to everyone is closed.
    QVERIFY(QFile::setPermissions(
        second.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    QFile file;
    // The mode was 0604 before this call. Opening alone must bring it back to 0600, as no new file
    // is made here.
    QVERIFY(second.open(file));
    QCOMPARE(modeOf(second.path()), 0600);
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file included next
// belongs to the class declared in this source file.
QTEST_GUILESS_MAIN(TestFetchFlow)
#include "tst_fetchflow.moc"

void TestFetchFlow::settingChangedOnTheFlowReachesTheClient()
{
    const FullBacklog deaf;
    // While the backlog is full, a connection is neither accepted nor refused, so the connect
    // time-out is what ends the attempt.
    QVERIFY(deaf.isFull());
    // Set as any new setting is set: on the flow's settings, after the flow
    // and its client were made.
    m_flow->settings().connectTimeoutMs = 300;
    QByteArray page;
    FetchOutcome outcome;
    QElapsedTimer clock;
    clock.start();
    collect(m_flow->fetchPage(deaf.url(), page), &outcome);
    // Without the setting libcurl would wait for minutes.
    QVERIFY2(QTest::qWaitFor([&] { return outcome.done(); }, 15000),
        "the connect time-out did not reach the client");
    QCOMPARE(outcome.answer, std::optional<bool>(false));
    QCOMPARE(status(), ConnectionError);
    // The lower bound shows that the attempt waited and was not refused at once; 50 ms are left
    // for timer slack.
    QVERIFY(clock.elapsed() >= 250);

    // The next change counts from the next download on.
    m_flow->StopRequested = false;
    // The first failure set the stop flag, which had to be cleared for this download to start at
    // all.
    m_flow->settings().connectTimeoutMs = 1500;
    FetchOutcome second;
    clock.restart();
    collect(m_flow->fetchPage(deaf.url(), page), &second);
    QVERIFY(QTest::qWaitFor([&] { return second.done(); }, 15000));
    // With the old value still in use the wait would end after about 300 ms, so 1300 ms or more
    // can only come from the new one.
    QVERIFY2(clock.elapsed() >= 1300, qPrintable(QString::number(clock.elapsed())));
}
