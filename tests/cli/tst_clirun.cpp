// tarvello-cli run as a program against servers of this process on
// ephemeral ports of 127.0.0.1: the stand-in services for suggest (answered
// through a pseudo-terminal) and a test server for counts, whose requests are
// counted. The program runs from a folder of its own, which holds its
// dbconfig.dat and its work file.
#include "Captcha.h"
#include "EngineFile.h"
#include "EnginePages.h"
#include "EngineServer.h"
#include "ExitStatus.h"
#include "FileNames.h"
#include "KeywordTableModel.h"
#include "SearchEngines.h"
#include "Services.h"
#include "Suggestions.h"
#include "TerminalPrompt.h"
#include "TestHttpServer.h"
#include "TestUtils.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using tarvello::services::ServicePorts;
using tarvello::services::Services;
using Strings = QStringList;

namespace {

// The build passes the path of the built executable in as a macro. Only initTestCase() uses it, as
// the source of the copy that the tests run.
const QString Program = QStringLiteral(TARVELLO_CLI_PROGRAM);
// In milliseconds, and the limit of one wait, not of a test: each waitFor(), start() and finish()
// begins counting anew, so a test with several waits can take several times as long before it
// fails.
constexpr int Timeout = 30000; // generous: a loaded machine

// An absent or unreadable file gives the marker text instead of an empty array, so a comparison
// tells a file that was not written from one written empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Quotes every field, an empty one too, and doubles the quotes inside: t"wo becomes "t""wo", and
// no text becomes "".
QByteArray field(QByteArrayView text)
{
    QByteArray out = text.toByteArray();
    out.replace('"', "\"\"");
    return '"' + out + '"';
}

// The captions stand in the order in which the expected figures are listed, which is that of
// searchEngines(). The line end is a literal of its own because a raw string would keep \r\n as
// four visible characters.
const QByteArray Header = R"("No","Keywords","Searches","Google","Yahoo","Msn")"
                          "\r\n";

// One CSV line of the results: number, phrase, searches and the three figures.
QByteArray csvLine(
    int number, QByteArrayView phrase, const QByteArrayList &figures, QByteArrayView searches = {})
{
    // For example csvLine(3, "golf", {"5", "7", "3"}) gives "3","golf","","5","7","3" and a CRLF.
    // Left out, the searches are an empty quoted field, not a missing one.
    QByteArray line
        = field(QByteArray::number(number)) + ',' + field(phrase) + ',' + field(searches);
    // The number of columns follows the list and is not checked against the header, so the same
    // function serves tables of one or five engines; the caller must pass one entry for each
    // engine, empty where no figure is expected.
    for (const QByteArray &figure : figures)
        line += ',' + field(figure);
    return line + "\r\n";
}

// The figure the test server gives: the engine's initial and the phrase asked.
QByteArray figureOf(const SearchEngine &engine, const QByteArray &asked)
{
    // The figure is text, not a number, and repeats the phrase the server received. A figure put
    // in the wrong row or column, or a phrase encoded wrongly on its way, therefore shows up when
    // the output is compared. For an engine named Google and the phrase golf it is G:golf. The
    // name must not be empty, or first(1) is out of range.
    return engine.name.first(1) + ":" + asked;
}

QByteArrayList figuresOf(const QByteArray &phrase, bool precise)
{
    // A precise search asks for the phrase within quotes, so the expected figure holds them too:
    // G:"golf" where a broad search gives G:golf. Quotes already in the phrase are left as they
    // are here; csvLine() doubles them all later.
    const QByteArray asked = precise ? '"' + phrase + '"' : phrase;
    QByteArrayList figures;
    for (const SearchEngine &engine : searchEngines())
        figures.append(figureOf(engine, asked));
    return figures;
}

// The phrase an engine's request asks for, form-decoded.
QByteArray askedPhrase(const SearchEngine &engine, const QByteArray &target)
{
    // Cuts off as many bytes as the precise path has, for broad requests as well, so the result is
    // right only while both kinds of address have the same length before the phrase and nothing
    // after it.
    QByteArray value = target.mid(engine.precise.path.size());
    // Plus signs must become spaces before the percent codes are decoded. The other way round, a
    // real plus sent as %2B would turn into a space, and c%2B%2B would read as two spaces after
    // the c.
    return QByteArray::fromPercentEncoding(value.replace('+', ' '));
}

// The program under a pseudo-terminal, the test's event loop running while
// it waits so that the servers of this process answer.
class PtyRun
{
public:
    // Everything the child needs is put into byte arrays before the fork; the child then only
    // collects pointers into its own copy of them, changes folder and replaces itself with the
    // program.
    PtyRun(const QString &program, const Strings &arguments, const QString &folder,
        const QByteArrayList &environment)
    {
        QByteArrayList args {QFile::encodeName(program)};
        for (const QString &argument : arguments)
            args.append(encodeFileName(argument)); // a name that is not UTF-8 too
        const QByteArray where = QFile::encodeName(folder);
        // The child gets the terminal as its standard input, output and error and as its
        // controlling terminal; the parent gets the other end in m_master. With null for the
        // settings and the window size, the system's defaults hold. On failure the result is -1,
        // which started() reports.
        m_pid = ::forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            std::vector<char *> argv;
            // The reference matters: the pointers lead into the arrays held by args, which live
            // until execv(). Pointers into loop copies would dangle after each turn.
            for (QByteArray &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            // putenv() keeps the pointer it is given and copies nothing; the caller's list is
            // still alive in the child until execv() takes the environment over. An entry such as
            // NO_COLOR= sets an empty value and does not remove the variable.
            for (const QByteArray &variable : environment)
                ::putenv(const_cast<char *>(variable.constData()));
            // _exit() and not exit(): the child is a copy of the test process, and exit() would
            // run that process's exit handlers and flush its buffered output a second time. The
            // numbers follow the shell's custom, and finish() returns them, so a failed start can
            // be told from a failure of the program.
            if (::chdir(where.constData()) != 0)
                ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // drain() reads until nothing is left. On a blocking descriptor its last read would stop
        // the whole thread, and with it the servers of this process that the program is waiting
        // for.
        if (m_master >= 0)
            ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyRun()
    {
        // A negative m_status means that the program has not been reaped. Only then may it be
        // signalled, for after waitpid() its number can belong to another process. The wait after
        // the kill leaves no zombie behind.
        if (m_pid > 0 && m_status < 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            ::close(m_master);
    }
    // True once the fork has worked. That the program itself could not be executed comes out only
    // later, as status 126 or 127 from finish().
    bool started() const { return m_pid > 0 && m_master >= 0; }

    // Waits until the terminal has shown `needle` after what was already
    // taken; true when it came.
    bool waitFor(QByteArrayView needle)
    {
        // qWaitFor() handles events between its calls of the condition, which lets the servers
        // answer. The search begins at m_taken, so a question that was already taken does not
        // count again; a test that waits twice for the same text must call take() in between.
        return QTest::qWaitFor(
            [&] {
                drain();
                return m_shown.indexOf(needle, m_taken) >= 0;
            },
            Timeout);
    }
    // What the terminal showed since the last take.
    QByteArray take()
    {
        // Takes what has arrived by now, which can reach beyond the text waited for or end in the
        // middle of later output. Wait for a known text first where a complete answer is needed.
        drain();
        const QByteArray out = m_shown.mid(m_taken);
        m_taken = m_shown.size();
        return out;
    }
    void type(QByteArrayView text)
    {
        // Callers end the text with \r, the byte of the Enter key. A failed check returns from
        // this function only; the test goes on, already marked as failed, until its next check.
        QVERIFY(::write(m_master, text.data(), size_t(text.size())) == text.size());
    }
    // The exit status once the program has ended, -1 when it does not.
    int finish()
    {
        (void)QTest::qWaitFor(
            [&] {
                // Reading has to go on while waiting for the end: a program that has filled the
                // terminal's buffer blocks in its write and would not exit until somebody reads.
                drain();
                int status = 0;
                // WNOHANG makes this a question and not a wait, so the event loop keeps turning.
                // The program can be reaped only once, hence the status is stored. 1000 stands for
                // an end by a signal; it lies outside 0 to 255 and cannot be confused with an exit
                // status.
                if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
                return m_status >= 0;
            },
            Timeout);
        // Fetches what the program wrote between the last drain and its exit, so that take() after
        // finish() returns the rest of the output.
        drain();
        return m_status;
    }

private:
    void drain()
    {
        char buffer[4096];
        for (;;) {
            // Zero or less ends the loop in every case: nothing waiting at the moment, or, on
            // Linux, an error once the program's side of the terminal is closed. Neither is a
            // failure for the callers, who judge by the text and the status.
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                return;
            m_shown.append(buffer, n);
        }
    }

    pid_t m_pid = -1;
    int m_master = -1;
    // Stays -1 until finish() has reaped the program; the destructor relies on this to know
    // whether there is still something to kill.
    int m_status = -1;
    QByteArray m_shown;
    // An index into m_shown, which only grows: the bytes before it have been returned by take(),
    // those from it on are still to be looked at by waitFor().
    qsizetype m_taken = 0;
};

// A status of -1 means that the program did not end in time, in which case both outputs are empty;
// 1000 means that it crashed or was killed. Neither is a status a program can exit with.
struct Finished
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

// Qt Test calls initTestCase() once and init() and cleanup() around every data row. The services
// and the copied program are shared by all tests, while the engine server, its request log and the
// work folder are new for each row. Since dbconfig.dat lies in the shared program folder, init()
// rewrites it with the new port each time. A function ending in _data supplies the rows of the
// test it is named after.
class TestCliRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void suggestWithTheRightAnswer();
    void suggestAfterAWrongAnswer_data();
    void suggestAfterAWrongAnswer();
    void suggestWithoutTerminal();
    void suggestWithoutColour_data();
    void suggestWithoutColour();

    void countsAgainstTheServices();
    void counts_data();
    void counts();
    void countsResumeKeepsCompleteRows();
    void countsOverSuggestOutput();
    void countsIntoDevicesAndFifos();
    void remoteTextEscapedOnlyOnATerminal();
    void inputNamedInBytesThatAreNotUtf8();
    void stoppedByCtrlCThenResumed_data();
    void stoppedByCtrlCThenResumed();
    void connectionErrorThenResumed();
    void servicesDownAreNamed();
    void countsFromStandardInputToStandardOutput_data();
    void countsFromStandardInputToStandardOutput();
    void progressOffATerminal_data();
    void progressOffATerminal();
    void formatsForScripts_data();
    void formatsForScripts();
    void badInputsWriteNothing_data();
    void badInputsWriteNothing();
    void countsWithEngineFiles_data();
    void countsWithEngineFiles();
    void checkEngines();
    void countsWithJobsWritesWhatOneAfterAnotherWrites_data();
    void countsWithJobsWritesWhatOneAfterAnotherWrites();
    void countsRetriesThenGivesUpNamingTheHost();
    void shardsThroughGnuParallelMergeToOneRun_data();
    void shardsThroughGnuParallelMergeToOneRun();
    void mergeRefusesOverlapsAndGaps_data();
    void mergeRefusesOverlapsAndGaps();
    void countsOptionsOutOfRange_data();
    void countsOptionsOutOfRange();

private:
    // Ends in a slash, so that file names can simply be appended.
    QString programFolder() const { return m_programDir.path() + '/'; }
    // Tests use this for their own access to a file, while they hand the program the bare name,
    // which it resolves in the work folder that start() sets.
    QString work(const QString &name) const { return m_work->filePath(name); }
    // Writes the program folder's dbconfig.dat: the suggestion service of
    // the stand-in services, the engines at `enginePort`.
    void writeConfig(quint16 enginePort);
    // A new test server for the engines, each answering figureOf().
    void freshEngines();
    // Every engine's requests answered by `answer` instead.
    void routeEngines(
        std::function<TestHttpResponse(const SearchEngine &, const TestHttpRequest &)> answer);
    // Starts the program in the work folder, the event loop running.
    void start(QProcess &process, const Strings &arguments);
    Finished run(const Strings &arguments);
    Finished finish(QProcess &process);
    // The right characters of the security image the program was last shown,
    // read from the page in its work file.
    QByteArray shownChallenge(QByteArray *random);

    // Declared before m_services and so destroyed after it: the index file is still there while
    // the services shut down.
    QTemporaryDir m_indexDir;
    QTemporaryDir m_programDir;
    Services m_services;
    QString m_program; // the copy in the program folder
    // Its request count covers the time since the last freshEngines(), not a single run of the
    // program. Tests that run the program more than once either compare with an earlier count or
    // ask for a new server.
    std::unique_ptr<TestHttpServer> m_engines;
    std::unique_ptr<QTemporaryDir> m_work;
};

void TestCliRun::initTestCase()
{
    QVERIFY(m_indexDir.isValid() && m_programDir.isValid());
    QString error;
    const QString index = m_indexDir.filePath(QStringLiteral("index.sqlite"));
    // The index must exist before the services can start on it. The search volumes and figures
    // that the tests spell out, such as 14 for golf, come from this corpus and change with it.
    QVERIFY2(Services::prepareIndex(
                 index, {TARVELLO_SERVICES_TEST_DATA "/corpus"}, false, false, &error),
        qPrintable(error));
    // Free ports are chosen at run time, so several test programs can run side by side;
    // writeConfig() asks the services for the port they got.
    QVERIFY2(m_services.start(index, ServicePorts::anyFree(), false, &error), qPrintable(error));
    // A copy, not a link: the program folder is the folder of the executable.
    m_program = programFolder() + QStringLiteral("tarvello-cli");
    QVERIFY(QFile::copy(Program, m_program));
}

void TestCliRun::init()
{
    // Both are made anew for each data row, so no row sees the files or the requests of another.
    freshEngines();
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
}

void TestCliRun::freshEngines()
{
    // Assigning the new server destroys the previous one together with its log, so the count
    // starts again at zero. The resume tests use this to see only the requests of the second run.
    m_engines = std::make_unique<TestHttpServer>();
    QVERIFY(m_engines->isListening());
    // The default answer repeats the phrase that was asked, which is what figuresOf() expects. A
    // test that wants other answers calls routeEngines() again after init().
    routeEngines([](const SearchEngine &engine, const TestHttpRequest &request) {
        return TestHttpResponse::page(
            enginePage(engine, figureOf(engine, askedPhrase(engine, request.target))));
    });
    // Has to come after the server is listening, since the port is not known before. The program
    // reads the file at its next start.
    writeConfig(m_engines->port());
}

void TestCliRun::routeEngines(
    std::function<TestHttpResponse(const SearchEngine &, const TestHttpRequest &)> answer)
{
    // Two engines share a path: the query key tells them apart.
    for (const SearchEngine &engine : searchEngines()) {
        // The server routes by the part before the question mark, so the path of each engine must
        // contain one; without it indexOf() gives -1, which first() does not accept.
        const QByteArray path = engine.precise.path.first(engine.precise.path.indexOf('?'));
        // The answer is captured by value because the handler lives on after this function has
        // returned. Where two engines share a path the route is set twice, which does no harm:
        // both handlers find the engine from the whole request.
        m_engines->route(path, [answer](const TestHttpRequest &request) {
            const SearchEngine *asked = engineOf(request.target);
            return asked ? answer(*asked, request) : TestHttpResponse::page("no such engine", 404);
        });
    }
}

void TestCliRun::cleanup()
{
    // Runs after a failed row as well, so a server with a changed route does not live on into the
    // next row.
    m_engines.reset();
    m_work.reset();
}

void TestCliRun::writeConfig(quint16 enginePort)
{
    // All the engines get the same address, that of the one test server. The suggestion service's
    // port is fixed for the whole run, as the services are started only once.
    const QByteArray engines = "127.0.0.1:" + QByteArray::number(enginePort);
    QVERIFY(writeTestFile(programFolder() + QStringLiteral("dbconfig.dat"),
        "[Services]\r\nSuggestionHost=127.0.0.1:"
            + QByteArray::number(m_services.ports().suggestions) + "\r\nGoogleHost=" + engines
            + "\r\nYahooHost=" + engines + "\r\nMsnHost=" + engines + "\r\n"));
}

void TestCliRun::start(QProcess &process, const Strings &arguments)
{
    // The work folder is the current one, while the executable and its dbconfig.dat are elsewhere.
    // Relative names in the arguments thus land in the folder that is thrown away after the row.
    process.setWorkingDirectory(m_work->path());
    process.start(m_program, arguments);
    QVERIFY(process.waitForStarted(Timeout));
}

Finished TestCliRun::finish(QProcess &process)
{
    Finished done;
    // When time runs out, the result keeps its initial values. The status -1 then fails the
    // caller's comparison, so there is no check of its own here.
    if (!waitForProcessEnd(process, Timeout))
        return done;
    done.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 1000;
    done.out = process.readAllStandardOutput();
    done.err = process.readAllStandardError();
    return done;
}

// For runs that need no input and no signal. Tests that write to the program or stop it midway
// call start() and finish() themselves.
Finished TestCliRun::run(const Strings &arguments)
{
    QProcess process;
    start(process, arguments);
    return finish(process);
}

namespace {

// `engines` all asked at `host`, whatever dbconfig.dat says.
EngineTable atHost(const EngineTable &engines, const QByteArray &host)
{
    QList<SearchEngine> moved = engines.engines();
    for (SearchEngine &engine : moved) {
        // Without the key, an entry of dbconfig.dat has nothing to match, and the host set on the
        // next line stays in force.
        engine.hostKey.clear();
        engine.host = host;
    }
    return EngineTable(moved);
}

// A server answering every engine of `engines` with its own page; the last
// engine's page for "tennis" has no count.
void routeTable(TestHttpServer &server, const EngineTable &engines)
{
    // The other pages give the engine's caption followed by -9, the figure that the tests using
    // this build their expected results from.
    routeWithOneLayoutChange(
        server, engines, "-9", "tennis", "<html>a page of a new layout</html>");
}

} // namespace

void TestCliRun::countsWithEngineFiles_data()
{
    QTest::addColumn<int>("engines");
    QTest::newRow("one engine") << 1;
    QTest::newRow("the built-in three") << 3;
    QTest::newRow("five engines") << 5;
}

void TestCliRun::countsWithEngineFiles()
{
    QFETCH(int, engines);
    TestHttpServer server;
    QVERIFY(server.isListening());
    // The table needs the port of a server that already listens, so the order of these steps is
    // fixed. This server is the test's own; m_engines is not asked here.
    const EngineTable table
        = atHost(testEngineTable(engines), "127.0.0.1:" + QByteArray::number(server.port()));
    routeTable(server, table);
    QVERIFY(writeTestFile(work("engines.ini"), engineFileText(table)));
    QVERIFY(writeTestFile(work("list.txt"), "golf\r\ntennis\r\n"));

    const Finished done = run({"counts", "--engines", "engines.ini", "-o", "out.csv", "list.txt"});
    // The last engine gave no count on one of its two pages.
    QCOMPARE(done.status, ExitStatus::NoCount);
    // The message names the last engine, the one whose page for tennis is changed. Its other page,
    // for golf, still has a count, hence 1 of 2.
    const QByteArray line = table[engines - 1].name
        + " gave no result count on 1 of 2 pages. Its page layout may have changed; see "
          "engines.ini.\n";
    QVERIFY2(done.err.endsWith(line), done.err.constData());
    // Two phrases for each engine, so ten requests for five engines. A page without a count is not
    // asked for a second time.
    QCOMPARE(server.requestCount(), qsizetype(2 * engines));

    QByteArray header = R"("No","Keywords","Searches")";
    QByteArrayList golf, tennis;
    for (int e = 0; e < engines; ++e) {
        header += ",\"" + table[e].caption + '"';
        golf.append(table[e].caption + "-9");
        // The last column is empty and not left out. With one engine the row for tennis has a
        // single empty figure, with three it has two figures and then the empty one.
        tennis.append(e + 1 == engines ? QByteArray() : table[e].caption + "-9");
    }
    QCOMPARE(readFile(work("out.csv")),
        header + "\r\n" + csvLine(1, "golf", golf) + csvLine(2, "tennis", tennis));

    // Its own output reads back into the same engines, and a damaged file
    // named on the command line is an error.
    QVERIFY(writeTestFile(work("bad.ini"), "[Seek]\nColour=red\n"));
    const Finished refused = run({"counts", "--engines", "bad.ini", "-o", "again.csv", "out.csv"});
    QCOMPARE(refused.status, ExitStatus::Usage);
    QVERIFY2(refused.err.contains("bad.ini, line 2: unknown key Colour"), refused.err.constData());
    QVERIFY(!QFileInfo::exists(work("again.csv")));
}

void TestCliRun::checkEngines()
{
    TestHttpServer server;
    QVERIFY(server.isListening());
    const EngineTable table
        = atHost(testEngineTable(5), "127.0.0.1:" + QByteArray::number(server.port()));
    routeTable(server, table);
    QVERIFY(writeTestFile(work("engines.ini"), engineFileText(table)));

    const Finished good = run({"check-engines", "--engines", "engines.ini", "golf"});
    QCOMPARE(good.status, ExitStatus::Ok);
    // A check asks each engine once, for the one phrase given.
    QCOMPARE(server.requestCount(), qsizetype(5));
    for (const SearchEngine &engine : table) {
        // The expected address is built with the program's own function, for a precise search; the
        // host in it is the test server, because the table was moved there.
        const QByteArray address = searchAddress(engine, {}, "golf", SearchMatch::Precise);
        QVERIFY2(
            good.out.contains(engine.name + ": " + address
                + "\n  status 200\n  count "
                  "extraction 1 of "
                + QByteArray::number(engine.extractions.size()) + ": " + engine.caption + "-9\n"),
            good.out.constData());
    }

    const Finished bad = run({"check-engines", "--engines", "engines.ini", "tennis"});
    QCOMPARE(bad.status, ExitStatus::NoCount);
    // The dot does not match a line end, so the three parts must stand on consecutive lines. The
    // captured group is the path of the saved page, used below to compare its contents.
    const QRegularExpression saved(QStringLiteral("Ask: .*\n  status 200\n  no count on the page "
                                                  "\\(saved as (.*)\\)\n"));
    const QRegularExpressionMatch match = saved.match(QString::fromUtf8(bad.out));
    QVERIFY2(match.hasMatch(), bad.out.constData());
    QCOMPARE(readFile(match.captured(1)), QByteArray("<html>a page of a new layout</html>"));
    // The program leaves the saved page for the user to look into, so removing it is up to the
    // test.
    QFile::remove(match.captured(1));
}

QByteArray TestCliRun::shownChallenge(QByteArray *random)
{
    // The work file holds the page of the latest challenge only. Call this after the question has
    // appeared and before the next challenge is fetched, or the answer belongs to another image.
    const SecurityImagePage page = readSecurityImagePage(readFile(programFolder() + "test.html"));
    *random = page.RandomValue;
    // The services find the answer by the challenge's random value. For a challenge that was
    // already answered the result is empty, which the callers' check for five characters would
    // catch.
    return m_services.captchaAnswerForTesting(page.RandomValue);
}

void TestCliRun::suggestWithTheRightAnswer()
{
    // A terminal that draws in colour: the image is drawn there.
    PtyRun cli(m_program, {"suggest", "-o", "golf.csv", "golf"}, m_work->path(),
        {"TERM=xterm-256color", "COLORTERM=truecolor"});
    QVERIFY(cli.started());
    // The question comes after the challenge was fetched, so from here on the work file can be
    // read.
    QVERIFY(cli.waitFor("Type the characters of the security image: "));
    const QByteArray shown = cli.take();
    // This sequence begins a 24-bit foreground colour, the kind that COLORTERM=truecolor
    // announces.
    QVERIFY2(shown.contains("\x1b[38;2;"), shown.constData());
    QVERIFY(!shown.contains("The security image is in"));
    QByteArray random;
    const QByteArray answer = shownChallenge(&random);
    QCOMPARE(answer.size(), 5);
    cli.type(answer + "\r");
    QCOMPARE(cli.finish(), ExitStatus::Ok);
    QVERIFY(!cli.take().contains("Wrong password"));

    // The seed first with its exact-phrase figure, then the other phrases.
    const QByteArray csv = readFile(work("golf.csv"));
    QVERIFY2(
        csv.startsWith("\"Keywords\",\"Searches\"\r\n\"golf\",\"14\"\r\n\"golf clubs\",\"5\"\r\n"),
        csv.constData());
    // Splitting at the line feed leaves the carriage return at the end of each line, which is why
    // the pattern below asks for it, and an empty last piece after the final line end. Six pieces
    // therefore mean the header and at least four phrases.
    const QByteArrayList lines = csv.split('\n');
    QVERIFY(lines.size() >= 6);
    for (const QByteArray &line : lines.mid(1)) {
        if (line.isEmpty())
            continue;
        QVERIFY2(QRegularExpression(QStringLiteral("^\"[^\"]*golf[^\"]*\",\"[0-9]+\"\r$"))
                     .match(QString::fromUtf8(line))
                     .hasMatch(),
            line.constData());
    }
    QVERIFY(m_services.captchaAnswerForTesting(random).isEmpty()); // answered once
}

void TestCliRun::suggestAfterAWrongAnswer_data()
{
    QTest::addColumn<QByteArray>("again"); // typed at the yes/no prompt
    QTest::newRow("tries again") << QByteArray("y");
    QTest::newRow("gives up") << QByteArray("no");
}

void TestCliRun::suggestAfterAWrongAnswer()
{
    QFETCH(QByteArray, again);
    // An existing result under the output's name: giving up must leave it as it is, byte for byte.
    const QByteArray previous = "kept\r\n";
    QVERIFY(writeTestFile(work("golf.csv"), previous));
    // A terminal that draws nothing: the image goes to a temporary file.
    PtyRun cli(m_program, {"suggest", "-o", "golf.csv", "golf"}, m_work->path(), {"TERM=dumb"});
    QVERIFY(cli.started());
    QVERIFY(cli.waitFor("Type the characters of the security image: "));
    const QByteArray shown = cli.take();
    // The terminal turns a line feed into a carriage return and a line feed, so the pattern allows
    // both. The path must have no spaces to be captured whole.
    const QRegularExpressionMatch where
        = QRegularExpression(QStringLiteral("The security image is in (\\S+)\r?\n"))
              .match(QString::fromUtf8(shown));
    QVERIFY2(where.hasMatch(), shown.constData());
    QByteArray random;
    const QByteArray answer = shownChallenge(&random);
    QCOMPARE(answer.size(), 5);
    // The file holds the service's picture of that challenge, byte for byte.
    const QString imagePath = where.captured(1);
    // The picture follows from the answer and the random value alone, so drawing it again here
    // must give the same bytes.
    QCOMPARE(readFile(imagePath), tarvello::services::captchaPng(answer, random));

    QByteArray wrong = answer;
    // Changes the first character to one that differs even when case is ignored: an answer
    // beginning with a or A gets B, any other gets A. So abcde becomes Bbcde, and xbcde becomes
    // Abcde.
    wrong[0] = QByteArray(1, answer[0]).toUpper() == "A" ? 'B' : 'A';
    cli.type(wrong + "\r");
    QVERIFY(cli.waitFor("Wrong password. Do you want try again? [Y/n] "));
    cli.take();
    // The file went once the question was answered.
    QVERIFY(!QFile::exists(imagePath));
    cli.type(again + "\r");
    if (again == "no") {
        QCOMPARE(cli.finish(), ExitStatus::Failed);
        QVERIFY(cli.take().contains("the security image was not answered; nothing written"));
        QCOMPARE(readFile(work("golf.csv")), previous);
        return;
    }
    QVERIFY(cli.waitFor("Type the characters of the security image: "));
    const QByteArray second = cli.take();
    const QRegularExpressionMatch secondWhere
        = QRegularExpression(QStringLiteral("The security image is in (\\S+)\r?\n"))
              .match(QString::fromUtf8(second));
    QVERIFY2(secondWhere.hasMatch(), second.constData());
    // The second image has a file of its own, which exists while the question is open and is gone
    // after the end, as checked below.
    QVERIFY(QFile::exists(secondWhere.captured(1)));
    QByteArray secondRandom;
    const QByteArray right = shownChallenge(&secondRandom);
    // Trying again brings a new challenge and not the old image once more, so the first answer
    // would be of no use.
    QVERIFY(secondRandom != random);
    cli.type(right + "\r");
    QCOMPARE(cli.finish(), ExitStatus::Ok);
    QVERIFY(!QFile::exists(secondWhere.captured(1)));
    QVERIFY(readFile(work("golf.csv"))
                .startsWith(
                    "\"Keywords\",\"Searches\"\r\n\"golf\",\"14\"\r\n\"golf clubs\",\"5\"\r\n"));
}

void TestCliRun::suggestWithoutTerminal()
{
    // Both with and without an output file, since neither standard output nor a named file may
    // receive anything when nobody can answer the image.
    for (const Strings &arguments :
        {Strings {"suggest", "golf"}, Strings {"suggest", "-o", "golf.csv", "golf"}}) {
        QProcess process;
        // A session of its own has no controlling terminal.
        process.setChildProcessModifier([] { ::setsid(); });
        start(process, arguments);
        const Finished done = finish(process);
        QCOMPARE(done.status, ExitStatus::NoTerminal);
        QCOMPARE(done.out, QByteArray());
        QCOMPARE(done.err, noTerminalMessage());
        // Hidden files are listed as well, so a temporary file left beside the output would be
        // noticed.
        QCOMPARE(QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden), Strings());
    }
}

void TestCliRun::suggestWithoutColour_data()
{
    QTest::addColumn<Strings>("options");
    QTest::addColumn<QByteArray>("environment");
    QTest::newRow("NO_COLOR") << Strings {} << QByteArray("NO_COLOR=1");
    // The empty value overrides a NO_COLOR that the test run itself may have inherited. By the
    // convention an empty one does not count, so here the option alone switches the colour off.
    QTest::newRow("--no-color") << Strings {"--no-color"} << QByteArray("NO_COLOR=");
}

void TestCliRun::suggestWithoutColour()
{
    QFETCH(Strings, options);
    QFETCH(QByteArray, environment);
    // A terminal that draws in colour, asked for none: the image is drawn in
    // symbols only; the rows come as JSON Lines.
    PtyRun cli(m_program,
        Strings {"suggest", "--format", "jsonl", "-o", "golf.jsonl"} + options + Strings {"golf"},
        m_work->path(), {"TERM=xterm-256color", "COLORTERM=truecolor", environment});
    QVERIFY(cli.started());
    QVERIFY(cli.waitFor("Type the characters of the security image: "));
    const QByteArray shown = cli.take();
    // No escape byte at all up to the question, although TERM and COLORTERM promise a terminal in
    // full colour.
    QVERIFY2(!shown.contains('\x1b'), shown.constData());
    QVERIFY(!shown.contains("The security image is in"));
    QVERIFY(shown.count('\n') >= 5); // the drawing's lines
    QByteArray random;
    cli.type(shownChallenge(&random) + "\r");
    QCOMPARE(cli.finish(), ExitStatus::Ok);
    // The search volumes are JSON strings, not numbers, as they are in the other formats' fields.
    QVERIFY2(readFile(work("golf.jsonl"))
                 .startsWith("{\"Keywords\":\"golf\",\"Searches\":\"14\"}\n"
                             "{\"Keywords\":\"golf clubs\",\"Searches\":\"5\"}\n"),
        readFile(work("golf.jsonl")).constData());
}

void TestCliRun::countsAgainstTheServices()
{
    // The engines of the stand-in services; figures as the window gets them.
    QByteArray hosts = "[Services]\r\n";
    // One entry for each engine under its own key, since here every engine has a port of its own.
    // The file lies in the work folder and is found through --config; the one beside the program
    // still names the test server.
    for (int i = 0; i < m_services.engines().size(); ++i)
        hosts += m_services.engines()[i].hostKey
            + "=127.0.0.1:" + QByteArray::number(m_services.enginePort(i)) + "\r\n";
    QVERIFY(writeTestFile(work("dbconfig.dat"), hosts));
    QVERIFY(writeTestFile(work("list.txt"), "golf clubs\nclubs golf\n"));
    const Finished done = run({"counts", "--config", m_work->path(), "-o", "out.csv", "list.txt"});
    // The words in reverse order are found by one engine only. The zeros of the others are counts
    // like any other, so the status is Ok and not NoCount.
    QCOMPARE(done.status, ExitStatus::Ok);
    QCOMPARE(readFile(work("out.csv")),
        Header + csvLine(1, "golf clubs", {"5", "7", "3"})
            + csvLine(2, "clubs golf", {"0", "1", "0"}));
}

void TestCliRun::counts_data()
{
    QTest::addColumn<Strings>("options");
    QTest::addColumn<bool>("precise");
    QTest::newRow("precise by default") << Strings {} << true;
    QTest::newRow("--precise") << Strings {"--precise"} << true;
    QTest::newRow("--broad") << Strings {"--broad"} << false;
}

void TestCliRun::counts()
{
    QFETCH(Strings, options);
    QFETCH(bool, precise);
    // A keyword list and a results CSV (whose figures are fetched again
    // without --resume): their rows in order, numbered on.
    QVERIFY(writeTestFile(work("list.txt"), "golf clubs\r\nc++ & \"more\"\r\n"));
    // The rows numbered 7 and 8 come out as 3 and 4, after the two of the list. The 12 under
    // Searches is kept, while the old figures 1, 2 and 3 are replaced.
    QVERIFY(writeTestFile(work("saved.csv"),
        Header + csvLine(7, "caf\xc3\xa9", {"1", "2", "3"}, "12")
            + csvLine(8, "old", {"", "", ""})));
    const Finished done
        = run(Strings {"counts"} + options + Strings {"-o", "out.csv", "list.txt", "saved.csv"});
    QCOMPARE(done.status, ExitStatus::Ok);
    QCOMPARE(done.out, QByteArray());
    // Not a terminal: plain progress lines, one at the end.
    QVERIFY2(done.err.endsWith("4/4 rows  Process completed sucessfull!\n"), done.err.constData());
    QCOMPARE(readFile(work("out.csv")),
        Header + csvLine(1, "golf clubs", figuresOf("golf clubs", precise))
            + csvLine(2, "c++ & \"more\"", figuresOf("c++ & \"more\"", precise))
            + csvLine(3, "caf\xc3\xa9", figuresOf("caf\xc3\xa9", precise), "12")
            + csvLine(4, "old", figuresOf("old", precise)));
    // Every phrase is asked of every engine, including the one that came with all its figures:
    // four rows and three engines make twelve requests.
    QCOMPARE(m_engines->requestCount(), 4 * qsizetype(searchEngines().size()));
    // Only the inputs and the output remain; a temporary file beside them would appear in this
    // list.
    QCOMPARE(QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden),
        (Strings {"list.txt", "out.csv", "saved.csv"}));
}

void TestCliRun::countsResumeKeepsCompleteRows()
{
    // Rows with all three figures are kept, even "0" ones; a row missing one
    // is fetched whole.
    QVERIFY(writeTestFile(work("out.csv"),
        Header + csvLine(1, "one", {"1", "2", "3"}) + csvLine(2, "two", {"4", "", "6"})
            + csvLine(3, "three", {"0", "0", "0"}) + csvLine(4, "four", {"", "", ""})));
    const Finished done = run({"counts", "--resume", "--broad", "-o", "out.csv", "out.csv"});
    QCOMPARE(done.status, ExitStatus::Ok);
    QCOMPARE(readFile(work("out.csv")),
        Header + csvLine(1, "one", {"1", "2", "3"}) + csvLine(2, "two", figuresOf("two", false))
            + csvLine(3, "three", {"0", "0", "0"}) + csvLine(4, "four", figuresOf("four", false)));
    // Rows 2 and 4 are fetched, three requests each. The 4 and the 6 that row 2 already had are
    // not reused, and the progress line counts only these two rows.
    QCOMPARE(m_engines->requestCount(), 2 * qsizetype(searchEngines().size()));
    QVERIFY2(done.err.endsWith("2/2 rows  Process completed sucessfull!\n"), done.err.constData());
}

void TestCliRun::countsOverSuggestOutput()
{
    // suggest's CSV: the phrases keep their search volumes.
    QVERIFY(writeTestFile(work("golf.csv"),
        "\"Keywords\",\"Searches\"\r\n\"golf\",\"14\"\r\n\"golf \"\"clubs\"\"\",\"5\"\r\n"));
    const Finished done = run({"counts", "--broad", "-o", "out.csv", "golf.csv"});
    QCOMPARE(done.status, ExitStatus::Ok);
    QCOMPARE(readFile(work("out.csv")),
        Header + csvLine(1, "golf", figuresOf("golf", false), "14")
            + csvLine(2, "golf \"clubs\"", figuresOf("golf \"clubs\"", false), "5"));
}

void TestCliRun::countsIntoDevicesAndFifos()
{
    QVERIFY(writeTestFile(work("list.txt"), "golf\n"));
    const QByteArray expected = Header + csvLine(1, "golf", figuresOf("golf", true));

    // /dev/null stays the device it is.
    struct stat null
    {
    };
    QVERIFY(::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode));
    Finished done = run({"counts", "-o", "/dev/null", "list.txt"});
    QCOMPARE(done.status, ExitStatus::Ok);
    struct stat nullAfter
    {
    };
    QVERIFY(::stat("/dev/null", &nullAfter) == 0);
    // Writing a temporary file and renaming it over the name would leave a regular file here; the
    // same type and device number show that the device was written to directly.
    QCOMPARE(nullAfter.st_mode, null.st_mode);
    QCOMPARE(nullAfter.st_rdev, null.st_rdev);

    // A FIFO's reader gets the result; the FIFO stays.
    const QByteArray fifo = QFile::encodeName(work("results"));
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    QByteArray received;
    // A thread of its own is needed because opening a FIFO waits until the other end is opened
    // too, and this thread has to run the event loop for the engine server. The bytes are looked
    // at only after join(), so they need no lock. The reader ends when the writer has closed the
    // FIFO.
    std::thread reader([&received, fifo] {
        const int fd = ::open(fifo.constData(), O_RDONLY);
        char buffer[1024];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            received.append(buffer, n);
        if (fd >= 0)
            ::close(fd);
    });
    done = run({"counts", "-o", "results", "list.txt"});
    reader.join();
    QCOMPARE(done.status, ExitStatus::Ok);
    QCOMPARE(received, expected);
    struct stat fifoAfter
    {
    };
    QVERIFY(::stat(fifo.constData(), &fifoAfter) == 0 && S_ISFIFO(fifoAfter.st_mode));

    // A folder is refused before any request.
    QVERIFY(QDir(m_work->path()).mkdir("folder"));
    // The two runs above have used the same server, so the check is against the count reached so
    // far and not against zero.
    const qsizetype requests = m_engines->requestCount();
    done = run({"counts", "-o", "folder", "list.txt"});
    QCOMPARE(done.status, ExitStatus::Usage);
    QVERIFY2(done.err.startsWith("tarvello-cli: folder is a folder"), done.err.constData());
    QCOMPARE(m_engines->requestCount(), requests);
    QVERIFY(QFileInfo(work("folder")).isDir());
}

void TestCliRun::remoteTextEscapedOnlyOnATerminal()
{
    // Figures that would write the clipboard, clear the screen and colour
    // the text, and a C1 control.
    const QByteArray hostile = "\x1b]52;c;cm0gLXJmIH4=\x07\x1b[2J\x1b[31m\xc2\x9b"
                               "1m";
    routeEngines([hostile](const SearchEngine &engine, const TestHttpRequest &request) {
        return TestHttpResponse::page(
            enginePage(engine, hostile + figureOf(engine, askedPhrase(engine, request.target))));
    });
    QVERIFY(writeTestFile(work("list.txt"), "golf\n"));
    QByteArrayList figures;
    // These are the expected texts of the default answer with the same bytes in front, just as the
    // route above sends them.
    for (const QByteArray &figure : figuresOf("golf", true))
        figures.append(hostile + figure);
    const QByteArray raw = Header + csvLine(1, "golf", figures);

    // On a terminal: escaped, the CSV's line ends kept.
    PtyRun cli(m_program, {"counts", "-o", "/dev/stdout", "list.txt"}, m_work->path(), {});
    QVERIFY(cli.started());
    QCOMPARE(cli.finish(), ExitStatus::Ok);
    const QByteArray shown = cli.take();
    // Each control byte appears as a backslash, an x and two hex digits, and the two-byte control
    // as two of these. The printable characters between them are unchanged.
    QVERIFY2(shown.contains("\\x1b]52;c;cm0gLXJmIH4=\\x07\\x1b[2J\\x1b[31m\\xc2\\x9b1m"),
        shown.constData());
    // Looks for the sequences from the page only, so escape sequences of the program's own, such
    // as those of a progress display, would not fail the test.
    for (const QByteArray &control : {QByteArray("\x1b]"), QByteArray("\x1b[2J"),
             QByteArray("\x1b[31m"), QByteArray("\x07"), QByteArray("\xc2\x9b")})
        QVERIFY2(!shown.contains(control), shown.toHex(' ').constData());
    QVERIFY(shown.contains("\"No\",\"Keywords\""));

    // Into a pipe and into a file: the bytes as they came.
    Finished done = run({"counts", "-o", "/dev/stdout", "list.txt"});
    QCOMPARE(done.status, ExitStatus::Ok);
    QCOMPARE(done.out, raw);
    done = run({"counts", "-o", "out.csv", "list.txt"});
    QCOMPARE(done.status, ExitStatus::Ok);
    QCOMPARE(readFile(work("out.csv")), raw);
}

void TestCliRun::inputNamedInBytesThatAreNotUtf8()
{
    // "list\xff.txt" and "caf\xe9.csv" (Latin-1): names a UTF-8 system can
    // hold, that are not UTF-8.
    const QByteArray folder = QFile::encodeName(m_work->path()) + '/';
    for (const QByteArray &name : {QByteArray("list\xff.txt"), QByteArray("caf\xe9.txt")}) {
        QFile file;
        // Opened with the raw bytes through the system call, since a name that is not UTF-8 would
        // not survive the usual conversion to and from QString.
        const int fd = ::open((folder + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0);
        // The file object takes the descriptor over and closes it at the end of each turn, so the
        // contents are on disk before the program starts.
        QVERIFY(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        QVERIFY(file.write(name.startsWith("list") ? "golf\n" : "tee\n") > 0);
    }
    // decodeFileName() gives a string from which the constructor of PtyRun regains the original
    // bytes with encodeFileName(). That is why this test does not go through run().
    PtyRun cli(m_program,
        {"counts", "-o", "out.csv", decodeFileName("list\xff.txt"), decodeFileName("caf\xe9.txt")},
        m_work->path(), {});
    QVERIFY(cli.started());
    QCOMPARE(cli.finish(), ExitStatus::Ok);
    QCOMPARE(readFile(work("out.csv")),
        Header + csvLine(1, "golf", figuresOf("golf", true))
            + csvLine(2, "tee", figuresOf("tee", true)));

    // One that is not there is named readably.
    PtyRun missing(
        m_program, {"counts", "-o", "out.csv", decodeFileName("gone\xff.txt")}, m_work->path(), {});
    QVERIFY(missing.started());
    QCOMPARE(missing.finish(), ExitStatus::Usage);
    const QByteArray shown = missing.take();
    QVERIFY2(shown.contains("the input gone\\xff.txt does not exist"), shown.constData());
}

void TestCliRun::stoppedByCtrlCThenResumed_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");
    QTest::newRow("Ctrl+C") << int(SIGINT) << int(ExitStatus::Interrupted);
    QTest::newRow("SIGTERM") << int(SIGTERM) << int(ExitStatus::Terminated);
    QTest::newRow("SIGHUP") << int(SIGHUP) << int(ExitStatus::HungUp);
}

void TestCliRun::stoppedByCtrlCThenResumed()
{
    QFETCH(int, signal);
    QFETCH(int, status);
    const QByteArrayList phrases {"alpha", "beta", "gamma", "delta", "epsilon"};
    // The last phrase has no line end and must still count as a row.
    QVERIFY(writeTestFile(work("list.txt"), phrases.join('\n')));
    // The eighth request (the second engine of the third row) is held until
    // the program has been sent Ctrl+C.
    const qsizetype engines = qsizetype(searchEngines().size());
    // With three engines this is 2 * 3 + 2 = 8. The position is certain because without --jobs the
    // requests follow one another, row by row.
    const qsizetype heldAt = 2 * engines + 2;
    // Shared, because the handler is copied for every route; a plain counter captured by value
    // would count separately in each copy.
    auto calls = std::make_shared<qsizetype>(0);
    routeEngines([calls, heldAt](const SearchEngine &engine, const TestHttpRequest &request) {
        TestHttpResponse response = TestHttpResponse::page(
            enginePage(engine, figureOf(engine, askedPhrase(engine, request.target))));
        // The held answer is kept back until release(), so the signal arrives while the program is
        // waiting for it, on a slow machine too. The counter goes on rising, so just this one
        // request is held.
        response.hold = ++*calls == heldAt;
        return response;
    });
    QProcess process;
    start(process, {"counts", "--precise", "-o", "out.csv", "list.txt"});
    QVERIFY(QTest::qWaitFor([&] { return m_engines->requestCount() >= heldAt; }, Timeout));
    QCOMPARE(m_engines->requestCount(), heldAt);
    ::kill(pid_t(process.processId()), signal);
    // The program has to end although its request is still unanswered; if it waited for the page,
    // this would run into the time limit.
    const Finished stopped = finish(process);
    QCOMPARE(stopped.status, status);
    QVERIFY2(
        stopped.err.contains("tarvello-cli: stopped after 2 of 5 rows"), stopped.err.constData());
    // Still eight: no further request was sent after the signal.
    QCOMPARE(m_engines->requestCount(), heldAt);
    // Two whole rows and the first figure of the third.
    QByteArrayList third = figuresOf("gamma", true);
    // Of the third row only the first engine had answered. The later rows are written too, with
    // empty figures, which is how --resume finds them again.
    third[1] = third[2] = "";
    const QByteArray partial = Header + csvLine(1, "alpha", figuresOf("alpha", true))
        + csvLine(2, "beta", figuresOf("beta", true)) + csvLine(3, "gamma", third)
        + csvLine(4, "delta", {"", "", ""}) + csvLine(5, "epsilon", {"", "", ""});
    QCOMPARE(readFile(work("out.csv")), partial);
    m_engines->release();

    // Resumed: exactly the three rows still missing figures are asked for.
    freshEngines();
    const Finished resumed = run({"counts", "--resume", "-o", "out.csv", "out.csv"});
    QCOMPARE(resumed.status, ExitStatus::Ok);
    QByteArrayList asked;
    for (const TestHttpRequest &request : m_engines->requests())
        asked.append(askedPhrase(*engineOf(request.target), request.target));
    QByteArrayList expected;
    // Each phrase once for each engine, in quotes as precise is the default: nine requests. The
    // row gamma is asked for whole, including the figure it already had.
    for (const char *phrase : {"gamma", "delta", "epsilon"})
        expected += QByteArrayList(engines, '"' + QByteArray(phrase) + '"');
    QCOMPARE(asked, expected);
    QByteArray whole = Header;
    for (int row = 0; row < phrases.size(); ++row)
        whole += csvLine(row + 1, phrases[row], figuresOf(phrases[row], true));
    QCOMPARE(readFile(work("out.csv")), whole);
}

void TestCliRun::connectionErrorThenResumed()
{
    QVERIFY(writeTestFile(work("list.txt"), "one\ntwo\nthree\n"));
    // The second engine fails: the first row keeps its first figure only.
    const SearchEngine *failing = &searchEngines()[1];
    routeEngines([failing](const SearchEngine &engine, const TestHttpRequest &request) {
        if (&engine == failing)
            return TestHttpResponse::page("broken", 500);
        return TestHttpResponse::page(
            enginePage(engine, figureOf(engine, askedPhrase(engine, request.target))));
    });
    const Finished failed = run({"counts", "-o", "out.csv", "list.txt"});
    QCOMPARE(failed.status, ExitStatus::Failed);
    QVERIFY2(failed.err.contains(
                 "tarvello-cli: Connection error, check if you are connected and url exists.\n"
                 "tarvello-cli: run again with --resume to fetch only the missing rows\n"),
        failed.err.constData());
    // The server answered: it is not said to be unreachable.
    QVERIFY(!failed.err.contains("Cannot reach"));
    const qsizetype engines = qsizetype(searchEngines().size());
    // The first request gives the figure of row one, the second fails. Without --retries a failed
    // request is not repeated.
    QCOMPARE(m_engines->requestCount(), 2); // the run ends at the failure
    QByteArrayList first = figuresOf("one", true);
    first[1] = first[2] = "";
    const QByteArray partial = Header + csvLine(1, "one", first) + csvLine(2, "two", {"", "", ""})
        + csvLine(3, "three", {"", "", ""});
    QCOMPARE(readFile(work("out.csv")), partial);

    freshEngines();
    const Finished resumed = run({"counts", "--resume", "-o", "out.csv", "out.csv"});
    QCOMPARE(resumed.status, ExitStatus::Ok);
    // All three rows are fetched whole, nine requests, although the first had one figure from the
    // failed run.
    QCOMPARE(m_engines->requestCount(), 3 * engines);
    QCOMPARE(readFile(work("out.csv")),
        Header + csvLine(1, "one", figuresOf("one", true))
            + csvLine(2, "two", figuresOf("two", true))
            + csvLine(3, "three", figuresOf("three", true)));
}

void TestCliRun::servicesDownAreNamed()
{
    QVERIFY(writeTestFile(work("list.txt"), "one\ntwo\n"));
    // The port has to be read while the server exists; dbconfig.dat goes on naming it after the
    // server is gone.
    const quint16 port = m_engines->port();
    m_engines.reset(); // nothing listens there any more
    const Finished failed = run({"counts", "-o", "out.csv", "list.txt"});
    QCOMPARE(failed.status, ExitStatus::Failed);
    // The program runs from a folder of its own, as from a source tree.
    const QByteArray expected
        = "tarvello-cli: Connection error, check if you are connected and url exists.\n"
          "tarvello-cli: Cannot reach 127.0.0.1:"
        + QByteArray::number(port)
        + ". Start the services with ./scripts/run.sh in the source tree.\n"
          "tarvello-cli: run again with --resume to fetch only the missing rows\n";
    QVERIFY2(failed.err.endsWith(expected), failed.err.constData());
    // Even with no figure at all the rows are written, so that --resume has something to continue
    // from.
    QCOMPARE(readFile(work("out.csv")),
        Header + csvLine(1, "one", {"", "", ""}) + csvLine(2, "two", {"", "", ""}));
}

void TestCliRun::countsFromStandardInputToStandardOutput_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("-") << "-";
    QTest::newRow("/dev/stdin") << "/dev/stdin";
}

void TestCliRun::countsFromStandardInputToStandardOutput()
{
    QFETCH(QString, input);
    QVERIFY(writeTestFile(work("more.txt"), "third\n"));
    QProcess process;
    // The rows follow the order of the arguments: first those of standard input, then those of the
    // file.
    start(process, {"counts", "--broad", "-o", "-", input, "more.txt"});
    process.write("first\nsecond one\n");
    // Closing the channel is the end of input for the program, which would otherwise go on waiting
    // for more lines.
    process.closeWriteChannel();
    const Finished done = finish(process);
    QCOMPARE(done.status, ExitStatus::Ok);
    // The table on standard output, progress on standard error.
    QCOMPARE(done.out,
        Header + csvLine(1, "first", figuresOf("first", false))
            + csvLine(2, "second one", figuresOf("second one", false))
            + csvLine(3, "third", figuresOf("third", false)));
    QVERIFY2(done.err.endsWith("3/3 rows  Process completed sucessfull!\n"), done.err.constData());
    // With - as the output no file is made, neither one of that name nor a temporary one.
    QCOMPARE(QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden), Strings {"more.txt"});

    // A CSV piped in comes back with its figures; --resume keeps them.
    QProcess again;
    start(again, {"counts", "--resume", "-o", "-", input});
    again.write(done.out);
    again.closeWriteChannel();
    const Finished resumed = finish(again);
    QCOMPARE(resumed.status, ExitStatus::Ok);
    QCOMPARE(resumed.out, done.out);
    // The server is still the one of the first run, so the same nine as after it mean that the
    // resumed run asked for nothing.
    QCOMPARE(m_engines->requestCount(), 3 * qsizetype(searchEngines().size()));
}

void TestCliRun::progressOffATerminal_data()
{
    QTest::addColumn<Strings>("options");
    QTest::addColumn<QByteArray>("expected"); // standard error; "GET" lines: one a request
    QTest::newRow("a line every hundred rows, the status when it changed")
        << Strings {}
        << QByteArray("100/250 rows  Process completed sucessfull!\n200/250 rows\n250/250 rows\n");
    QTest::newRow("--quiet") << Strings {"--quiet"} << QByteArray();
    QTest::newRow("-q") << Strings {"-q"} << QByteArray();
    // GET is a marker and not the expected text: the output holds addresses with a port that is
    // not known yet, so the test checks these lines by their shape.
    QTest::newRow("--verbose") << Strings {"--verbose"} << QByteArray("GET");
}

void TestCliRun::progressOffATerminal()
{
    QFETCH(Strings, options);
    QFETCH(QByteArray, expected);
    QByteArray list;
    for (int row = 1; row <= 250; ++row)
        list += "phrase " + QByteArray::number(row) + '\n';
    QVERIFY(writeTestFile(work("list.txt"), list));
    const Finished done = run(Strings {"counts"} + options + Strings {"-o", "out.csv", "list.txt"});
    QCOMPARE(done.status, ExitStatus::Ok);
    if (expected != "GET") {
        QCOMPARE(done.err, expected);
        return;
    }
    // Each request with the status of its answer, then the progress lines.
    const qsizetype engines = qsizetype(searchEngines().size());
    QByteArrayList requests;
    for (const QByteArray &line : done.err.split('\n')) {
        if (line.startsWith("tarvello-cli: GET "))
            requests.append(line);
    }
    // One line for each request, so 250 rows and three engines make 750.
    QCOMPARE(requests.size(), 250 * engines);
    const QRegularExpression shape(
        QStringLiteral("^tarvello-cli: GET http://127\\.0\\.0\\.1:%1/\\S+: 200, [0-9]+ bytes$")
            .arg(m_engines->port()));
    for (const QByteArray &line : std::as_const(requests))
        QVERIFY2(shape.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    // The space of the phrase is sent as a plus sign.
    QVERIFY(requests.first().contains("phrase+1"));
    QVERIFY(done.err.endsWith("250/250 rows\n"));
}

void TestCliRun::formatsForScripts_data()
{
    QTest::addColumn<Strings>("options");
    QTest::addColumn<QByteArray>("expected"); // built for the phrases one and "two"
    // Data functions run before init(), so nothing here may depend on the engine server; the
    // figures need only the engine table.
    const QByteArrayList one = figuresOf("one", false);
    const QByteArrayList two = figuresOf("t\"wo", false);
    QByteArray tsvHeader = "No\tKeywords\tSearches";
    QByteArray jsonOne = "{\"No\":\"1\",\"Keywords\":\"one\",\"Searches\":\"\"";
    QByteArray jsonTwo = "{\"No\":\"2\",\"Keywords\":\"t\\\"wo\",\"Searches\":\"\"";
    // The phrase with a quote in it tells the formats apart: TSV leaves the quote alone, JSON
    // Lines puts a backslash before it, and CSV doubles it.
    QByteArray tsvOne = "1\tone\t", tsvTwo = "2\tt\"wo\t";
    for (qsizetype e = 0; e < searchEngines().size(); ++e) {
        const QByteArray caption = searchEngines()[e].caption;
        tsvHeader += '\t' + caption;
        tsvOne += '\t' + one[qsizetype(e)];
        tsvTwo += '\t' + two[qsizetype(e)];
        jsonOne += ",\"" + caption + "\":\"" + one[qsizetype(e)] + '"';
        // The figure repeats the phrase and so has a quote to escape as well. The replacement
        // works on a copy, as the list is constant.
        jsonTwo += ",\"" + caption + "\":\"" + QByteArray(two[qsizetype(e)]).replace("\"", "\\\"")
            + '"';
    }
    // TSV and JSON Lines end their lines with a line feed alone, unlike the CSV with its CRLF.
    const QByteArray tsv = tsvHeader + '\n' + tsvOne + '\n' + tsvTwo + '\n';
    const QByteArray jsonl = jsonOne + "}\n" + jsonTwo + "}\n";
    QTest::newRow("csv, the default")
        << Strings {} << Header + csvLine(1, "one", one) + csvLine(2, "t\"wo", two);
    QTest::newRow("--format csv") << Strings {"--format", "csv"}
                                  << Header + csvLine(1, "one", one) + csvLine(2, "t\"wo", two);
    QTest::newRow("--format tsv") << Strings {"--format", "tsv"} << tsv;
    QTest::newRow("--format=jsonl") << Strings {"--format=jsonl"} << jsonl;
}

void TestCliRun::formatsForScripts()
{
    QFETCH(Strings, options);
    QFETCH(QByteArray, expected);
    QVERIFY(writeTestFile(work("list.txt"), "one\nt\"wo\n"));
    // On standard output and into a file alike.
    const Finished toOut
        = run(Strings {"counts", "--broad", "-q"} + options + Strings {"-o", "-", "list.txt"});
    QCOMPARE(toOut.status, ExitStatus::Ok);
    QCOMPARE(toOut.out, expected);
    QCOMPARE(toOut.err, QByteArray());
    // Run without -q, so standard error carries progress here and only the file is compared.
    const Finished toFile
        = run(Strings {"counts", "--broad"} + options + Strings {"-o", "out.txt", "list.txt"});
    QCOMPARE(toFile.status, ExitStatus::Ok);
    QCOMPARE(readFile(work("out.txt")), expected);
}

void TestCliRun::badInputsWriteNothing_data()
{
    QTest::addColumn<Strings>("arguments");
    QTest::addColumn<QString>("error");
    // Files: list.txt, out.csv (a previous result), bad.csv (a damaged
    // results CSV), locked.txt (unreadable), dir/.
    QTest::newRow("missing input") << Strings {"counts", "-o", "out.csv", "list.txt", "gone.txt"}
                                   << "the input gone.txt does not exist";
    QTest::newRow("folder as input")
        << Strings {"counts", "-o", "out.csv", "dir"} << "the input dir is a folder";
    QTest::newRow("FIFO as input") << Strings {"counts", "-o", "out.csv", "list.txt", "pipe"}
                                   << "cannot read the input pipe: it is not a regular file";
    QTest::newRow("unreadable input")
        << Strings {"counts", "-o", "out.csv", "locked.txt"} << "cannot read the input locked.txt";
    QTest::newRow("damaged CSV") << Strings {"counts", "-o", "out.csv", "list.txt", "bad.csv"}
                                 << "the input bad.csv is not a results CSV (line 2)";
    QTest::newRow("damaged suggestions CSV")
        << Strings {"counts", "-o", "out.csv", "badsuggest.csv"}
        << "the input badsuggest.csv is not a suggestions CSV (line 2: a record of other than two "
           "fields)";
    QTest::newRow("unknown option")
        << Strings {"counts", "--fast", "-o", "out.csv", "list.txt"} << "Unknown option '--fast'.";
    QTest::newRow("both search types") << Strings {"counts", "--precise", "--broad", "-o",
        "out.csv", "list.txt"} << "--precise and --broad exclude each other";
    QTest::newRow("output in a missing folder")
        << Strings {"counts", "-o", "no/out.csv", "list.txt"} << "cannot write no/out.csv";
    QTest::newRow("output is a folder")
        << Strings {"counts", "-o", "dir", "list.txt"} << "dir is a folder";
    QTest::newRow("suggest into a folder")
        << Strings {"suggest", "-o", "dir", "golf"} << "dir is a folder";
}

void TestCliRun::badInputsWriteNothing()
{
    QFETCH(Strings, arguments);
    QFETCH(QString, error);
    // For root the permission bits do not prevent reading, so the program would accept the file
    // and the row could not show its error.
    if (QTest::currentDataTag() == QLatin1String("unreadable input") && ::geteuid() == 0)
        QSKIP("root reads every file");
    // A result from earlier under the output's name, which each of these errors must leave
    // untouched.
    const QByteArray previous = Header + csvLine(1, "old", {"1", "2", "3"});
    QVERIFY(writeTestFile(work("out.csv"), previous));
    QVERIFY(writeTestFile(work("list.txt"), "golf\n"));
    // The second line has two fields where the header has six.
    QVERIFY(writeTestFile(work("bad.csv"), Header + "\"1\",\"golf\"\r\n"));
    QVERIFY(writeTestFile(work("locked.txt"), "golf\n"));
    QVERIFY(writeTestFile(work("badsuggest.csv"), "\"Keywords\",\"Searches\"\r\n\"golf\"\r\n"));
    // Writing is left to the owner but no reading. The file can still be deleted with the work
    // folder, for that depends on the folder's permissions.
    QVERIFY(QFile::setPermissions(work("locked.txt"), QFileDevice::WriteOwner));
    QVERIFY(QDir(m_work->path()).mkdir("dir"));
    QFile::remove(work("pipe"));
    // Nobody writes to this FIFO, so a program that opened it for reading in the usual way would
    // hang and not report it.
    QCOMPARE(::mkfifo(QFile::encodeName(work("pipe")).constData(), 0600), 0);

    const Finished done = run(arguments);
    QCOMPARE(done.status, ExitStatus::Usage);
    // Compares the beginning only; the message may go on after the part given in the row.
    QVERIFY2(done.err.startsWith("tarvello-cli: " + error.toUtf8()), done.err.constData());
    QCOMPARE(done.out, QByteArray());
    QCOMPARE(readFile(work("out.csv")), previous);
    // The list has regular files only, so the FIFO and the folder are missing from it on purpose.
    QCOMPARE(QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden),
        (Strings {"bad.csv", "badsuggest.csv", "list.txt", "locked.txt", "out.csv"}));
    QCOMPARE(QDir(work("dir")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), Strings());
    // All arguments and inputs are checked before the first request goes out, even when a good
    // input precedes the bad one.
    QCOMPARE(m_engines->requestCount(), 0);
}

namespace {

// The phrases count from 0 while the rows of the output count from 1, so phrase 0 stands in row 1.
QByteArray phraseList(int n)
{
    QByteArray text;
    for (int i = 0; i < n; ++i)
        text += "phrase " + QByteArray::number(i) + "\n";
    return text;
}

} // namespace

void TestCliRun::countsWithJobsWritesWhatOneAfterAnotherWrites_data()
{
    QTest::addColumn<Strings>("options");
    QTest::newRow("--jobs 3") << Strings {"--jobs", "3"};
    QTest::newRow("--jobs 16 --per-host 8") << Strings {"--jobs", "16", "--per-host", "8"};
    QTest::newRow("--jobs 4 --per-host 2 --delay 5 --retries 2")
        << Strings {"--jobs", "4", "--per-host", "2", "--delay", "5", "--retries", "2"};
}

void TestCliRun::countsWithJobsWritesWhatOneAfterAnotherWrites()
{
    QFETCH(Strings, options);
    QVERIFY(writeTestFile(work("list.txt"), phraseList(25)));
    // The run without options is the yardstick: same list, same server, one request after another.
    const Finished one = run({"counts", "-o", "one.csv", "list.txt"});
    QCOMPARE(one.status, ExitStatus::Ok);
    const qsizetype requests = m_engines->requestCount();
    QCOMPARE(requests, 25 * qsizetype(searchEngines().size()));
    const Finished many
        = run(Strings {"counts"} + options + Strings {"-o", "many.csv", "list.txt"});
    QCOMPARE(many.status, ExitStatus::Ok);
    QVERIFY2(
        many.err.endsWith("25/25 rows  Process completed sucessfull!\n"), many.err.constData());
    // With several requests under way the answers can come in another order; the file must still
    // have its rows in the order of the input, with the same bytes.
    QCOMPARE(readFile(work("many.csv")), readFile(work("one.csv")));
    // The same requests, each on a connection of its own.
    QCOMPARE(m_engines->requestCount(), 2 * requests);
    QCOMPARE(m_engines->connectionCount(), int(2 * requests));
}

void TestCliRun::countsRetriesThenGivesUpNamingTheHost()
{
    routeEngines([](const SearchEngine &, const TestHttpRequest &) {
        // A waiting time of 0 lets the program try again at once, which keeps the test short.
        return TestHttpResponse::page("busy", 503).withHeader("Retry-After", "0");
    });
    QVERIFY(writeTestFile(work("list.txt"), phraseList(3)));
    const Finished done = run({"counts", "--retries", "2", "-o", "out.csv", "list.txt"});
    QCOMPARE(done.status, ExitStatus::Failed);
    // The first try and two repeats, all for the first phrase at the first engine. Then the run
    // ends, and the other eight pages of the three rows are not asked for.
    QCOMPARE(m_engines->requestCount(), qsizetype(3));
    const QByteArray host = "127.0.0.1:" + QByteArray::number(m_engines->port());
    QVERIFY2(
        done.err.contains("tarvello-cli: Gave up on " + host + " after 3 tries: HTTP status 503"),
        done.err.constData());
    // What was gathered (nothing) is written, to be completed with --resume.
    QCOMPARE(readFile(work("out.csv")),
        Header + csvLine(1, "phrase 0", {"", "", ""}) + csvLine(2, "phrase 1", {"", "", ""})
            + csvLine(3, "phrase 2", {"", "", ""}));
}

void TestCliRun::shardsThroughGnuParallelMergeToOneRun_data()
{
    QTest::addColumn<bool>("resume");
    QTest::addColumn<Strings>("options");
    QTest::newRow("a list") << false << Strings {};
    QTest::newRow("a list, --jobs 3 a shard") << false << Strings {"--jobs", "3"};
    QTest::newRow("a --resume run") << true << Strings {};
}

void TestCliRun::shardsThroughGnuParallelMergeToOneRun()
{
    QFETCH(bool, resume);
    QFETCH(Strings, options);
    const QString parallel = QStandardPaths::findExecutable(QStringLiteral("parallel"));
    if (parallel.isEmpty())
        QSKIP("GNU parallel is not installed (Debian package parallel)");
    Strings input {"list.txt"};
    QVERIFY(writeTestFile(work("list.txt"), phraseList(23)));
    if (resume) {
        // An earlier run's output, some rows complete, some not.
        QByteArray saved = Header;
        for (int i = 0; i < 23; ++i) {
            const QByteArray phrase = "phrase " + QByteArray::number(i);
            // Every third row, from phrase 0 to phrase 21, is complete: 8 of the 23. The other 15
            // are to be fetched, which makes 45 requests.
            saved += i % 3 == 0 ? csvLine(i + 1, phrase, {"1", "2", "3"})
                                : csvLine(i + 1, phrase, {"", "", ""});
        }
        QVERIFY(writeTestFile(work("saved.csv"), saved));
        input = Strings {"--resume", "saved.csv"};
    }
    // Writes to a file of its own and leaves saved.csv alone, so the shards start from the same
    // input as this run.
    const Finished one = run(Strings {"counts"} + input + Strings {"-o", "one.csv"});
    QCOMPARE(one.status, ExitStatus::Ok);
    const qsizetype requests = m_engines->requestCount();

    QProcess shards;
    shards.setWorkingDirectory(m_work->path());
    // GNU parallel puts each value after ::: in place of {}, so the shards are 0/4 to 3/4 and
    // write part0.csv to part3.csv. --halt now,fail=1 stops them all when one fails, and
    // --will-cite keeps its citation notice away.
    shards.start(parallel,
        Strings {"--will-cite", "--halt", "now,fail=1", m_program, "counts", "--shard", "{}/4"}
            + options + input + Strings {"-o", "part{}.csv", ":::", "0", "1", "2", "3"});
    QVERIFY(shards.waitForStarted(Timeout));
    const Finished ran = finish(shards);
    QVERIFY2(ran.status == 0, ran.err.constData());
    // The shards together have made as many requests as the single run, so no row was left out or
    // fetched twice.
    QCOMPARE(m_engines->requestCount(), 2 * requests);
    // Each shard holds its own rows only.
    const QByteArray second = readFile(work("part1.csv"));
    // With four shards, shard 1 has every fourth phrase from phrase 1 on: 1, 5, 9 and so forth.
    // The quotes are part of the search, or phrase 1 would be found in phrase 10 as well.
    QVERIFY(second.contains("\"phrase 1\"") && second.contains("\"phrase 5\"")
        && !second.contains("\"phrase 2\""));

    // The parts are named out of order on purpose; merge has to go by the row numbers and not by
    // the order of its arguments.
    const Finished merged
        = run({"merge", "-o", "merged.csv", "part3.csv", "part0.csv", "part2.csv", "part1.csv"});
    QVERIFY2(merged.status == ExitStatus::Ok, merged.err.constData());
    QCOMPARE(readFile(work("merged.csv")), readFile(work("one.csv")));
}

void TestCliRun::mergeRefusesOverlapsAndGaps_data()
{
    QTest::addColumn<QByteArrayList>("numbers"); // of part a, then of part b
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("overlap") << QByteArrayList {"1 2 3", "3 4"}
                             << QByteArray("the parts overlap: row 3 is in more than one part");
    // Rows 2, 3, 4 and 7 are in both parts. Neighbouring numbers are put together as 2-4, and 7
    // stands alone.
    QTest::newRow("overlaps") << QByteArrayList {"1 2 3 4 7", "2 3 4 5 6 7"}
                              << QByteArray("row 2-4 and 7 are in more than one part");
    // The parts have 1, 2, 4 and 8 between them, so up to the highest number 3, 5, 6 and 7 are
    // missing.
    QTest::newRow("gaps") << QByteArrayList {"1 4", "2 8"}
                          << QByteArray("rows are missing: 3 and 5-7 are in no part");
    QTest::newRow("no position") << QByteArrayList {"1 x", "2"}
                                 << QByteArray("has a row without its input position");
}

void TestCliRun::mergeRefusesOverlapsAndGaps()
{
    QFETCH(QByteArrayList, numbers);
    QFETCH(QByteArray, message);
    for (int p = 0; p < 2; ++p) {
        QByteArray text = Header;
        // Each row is complete apart from the fault in its number, so only the numbering can be
        // the reason for the refusal.
        for (const QByteArray &number : numbers[p].split(' '))
            text += field(number) + ",\"k" + number + "\",\"\",\"1\",\"2\",\"3\"\r\n";
        QVERIFY(writeTestFile(work(p == 0 ? "a.csv" : "b.csv"), text));
    }
    const Finished done = run({"merge", "-o", "out.csv", "a.csv", "b.csv"});
    QVERIFY(done.status != ExitStatus::Ok);
    QVERIFY2(done.err.contains(message), done.err.constData());
    QVERIFY(!QFileInfo::exists(work("out.csv")));
}

void TestCliRun::countsOptionsOutOfRange_data()
{
    QTest::addColumn<Strings>("options");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("--jobs 0") << Strings {"--jobs", "0"}
                              << QByteArray("--jobs needs a whole number from 1");
    QTest::newRow("--per-host x") << Strings {"--per-host", "x"} << QByteArray("--per-host needs");
    QTest::newRow("--delay -1") << Strings {"--delay", "-1"} << QByteArray("--delay needs");
    QTest::newRow("--retries 1.5") << Strings {"--retries", "1.5"} << QByteArray("--retries needs");
    // Shards count from 0, so the last of four is 3/4 and 4/4 is just out of range.
    QTest::newRow("--shard 4/4") << Strings {"--shard", "4/4"} << QByteArray("--shard needs K/N");
    QTest::newRow("--shard 1") << Strings {"--shard", "1"} << QByteArray("--shard needs K/N");
}

void TestCliRun::countsOptionsOutOfRange()
{
    QFETCH(Strings, options);
    QFETCH(QByteArray, message);
    QVERIFY(writeTestFile(work("list.txt"), phraseList(2)));
    const Finished done = run(Strings {"counts"} + options + Strings {"-o", "out.csv", "list.txt"});
    QCOMPARE(done.status, ExitStatus::Usage);
    QVERIFY2(done.err.contains(message), done.err.constData());
    // The options are refused before any request is sent.
    QCOMPARE(m_engines->requestCount(), qsizetype(0));
}

// Makes a main() with an event loop but no window system, which is enough for the servers and
// processes here and lets the tests run on a machine without a display.
QTEST_GUILESS_MAIN(TestCliRun)
#include "tst_clirun.moc"
