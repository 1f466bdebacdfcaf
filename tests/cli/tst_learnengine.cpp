// tarvello-cli learn-engine and check-engines' advice, run as a program; an
// engines.ini it writes runs counts end to end against a test server of this
// process on 127.0.0.1 whose MSN serves a page layout of its own.
#include "EngineFile.h"
#include "EnginePages.h"
#include "ExitStatus.h"
#include "SearchEngines.h"
#include "TestHttpServer.h"
#include "TestUtils.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

const QString Program = QStringLiteral(TARVELLO_CLI_PROGRAM);
constexpr int Timeout = 30000; // generous: a loaded machine

struct Finished
{
    // -1 stays when the program did not start or was killed at the timeout; run() puts 1000 here
    // after a crash and the exit code otherwise.
    int status = -1;
    QByteArray out;
    QByteArray err;
};

QString learnData(const QString &name)
{
    return QStringLiteral(TARVELLO_TEST_DATA "/learn/") + name;
}

// The MSN layout the server turns to: the count after the list, in a pager.
QByteArray newLayoutPage(const QByteArray &phrase, const QByteArray &figure)
{
    QByteArray page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>"
        + phrase + " - Bing</title></head>\n<body><form action=\"/results.aspx\"><input name=\"q\" "
                   "value=\""
        + phrase + "\"></form>\n<ol id=\"b_results\">\n";
    // Titles end in 11 to 55 and the texts hold 1000 to 5000, so the page carries other numbers
    // around the phrase, and the learned markers have to pick the figure out from among them.
    for (int i = 1; i <= 5; ++i) {
        page += "<li class=\"b_algo\"><h2><a href=\"http://www.example.com/" + QByteArray::number(i)
            + "\">" + phrase + " " + QByteArray::number(i * 11) + "</a></h2><p>All about <strong>"
            + phrase + "</strong>, " + QByteArray::number(i * 1000) + " reviews.</p></li>\n";
    }
    return page + "</ol>\n<div class=\"sb_count\"><span class=\"sb_count\">" + figure
        + " results</span></div>\n</body></html>\n";
}

// The figure of a phrase on every engine: its initial and a number made of
// the phrase, so each engine and phrase has its own.
QByteArray figureOf(QByteArrayView engine, const QByteArray &phrase)
{
    // The remainder is 0 to 899999, so the number runs from 100000 to 999999 and has six digits
    // without separators, as in M412345. The server and the checks both compute it in this
    // process, so no table of expected figures is needed. The engine's name must not be empty.
    return engine.first(1).toByteArray() + QByteArray::number(qHash(phrase) % 900000 + 100000);
}

QByteArray askedPhrase(const QByteArray &target)
{
    // The phrase is taken to be whatever follows the first '='. With no '=' indexOf() gives -1 and
    // the whole target is kept.
    QByteArray value = target.mid(target.indexOf('=') + 1);
    // Plus signs become blanks before the percent decoding; the other way round a %2B in the
    // phrase would turn into a blank as well.
    value = QByteArray::fromPercentEncoding(value.replace('+', ' '));
    // Quotes around the phrase are dropped, so a quoted and an unquoted request for the same
    // phrase get the same figure. The size check keeps a lone quote, which both starts and ends
    // the value, from being cut to a negative length.
    if (value.startsWith('"') && value.endsWith('"') && value.size() >= 2)
        value = value.sliced(1, value.size() - 2);
    return value;
}

} // namespace

// The program copy and the server last for the whole run of the class; the work folder, the
// configuration folder and the layout flag are renewed by init() before each test function and
// each data row. Tests go through run(), and the program reaches the server by way of an
// engines.ini from enginesIni().
class TestLearnEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void outcomes_data();
    void outcomes();
    void sectionWithTheLearnedExtractionFirst();
    void writeKeepsTheBackup();
    void writtenFileRunsCountsEndToEnd();
    void checkEnginesNamesTheCommand();

private:
    Finished run(const QStringList &arguments);
    QString work(const QString &name) const { return m_work->filePath(name); }
    // engines.ini: the built-in table's file with every host at the server.
    QByteArray enginesIni() const;

    QTemporaryDir m_programDir;
    QString m_program;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<QTemporaryDir> m_config;
    TestHttpServer m_server;
    bool m_newLayout = false; // MSN answers with newLayoutPage()
};

void TestLearnEngine::initTestCase()
{
    QVERIFY(m_programDir.isValid() && m_server.isListening());
    // A copy, not a link: the program folder is the folder of the executable.
    m_program = m_programDir.filePath(QStringLiteral("tarvello-cli"));
    QVERIFY(QFile::copy(Program, m_program));
    // The test server tells the engines apart by path and query key.
    for (const QByteArray path : {"/search", "/results.aspx"}) {
        // The handler reads m_newLayout when a request comes in, so a test can switch the layout
        // between two runs without a new route.
        m_server.route(path, [this](const TestHttpRequest &request) {
            const QByteArray phrase = askedPhrase(request.target);
            for (const SearchEngine &engine : EngineTable::builtIn()) {
                // precise.path carries the query key too, so engines that share a route are still
                // told apart by this prefix.
                if (!request.target.startsWith(engine.precise.path))
                    continue;
                const QByteArray figure = figureOf(engine.caption, phrase);
                if (engine.caption == "Msn" && m_newLayout)
                    return TestHttpResponse::page(newLayoutPage(phrase, figure));
                return TestHttpResponse::page(enginePage(engine, figure));
            }
            return TestHttpResponse::page("no such engine", 404);
        });
    }
}

// Assigning the new folders deletes those of the test before, so an engines.ini written there
// cannot reach the next one; outcomes() relies on an empty configuration folder.
void TestLearnEngine::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid() && m_config->isValid());
    m_newLayout = false;
}

Finished TestLearnEngine::run(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The user's configuration folder is one of the test's own.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config->path());
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_work->path());
    process.start(m_program, arguments);
    Finished done;
    if (!process.waitForStarted(Timeout))
        return done;
    // An event loop of its own: the server of this process answers at once.
    QEventLoop loop;
    // A blocking wait would leave the server's requests unanswered while the program waits for
    // them, so the loop runs until the program finishes or the timer fires.
    QTimer::singleShot(Timeout, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // The program may have ended before finished() was connected; the loop would then see no
    // signal and sit out the whole timeout.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    // Still running means the timer ended the loop. The process is killed and waited for, so it
    // does not outlive this function, and the status stays -1.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return done;
    }
    // 1000 lies outside the 0 to 255 of a Unix exit code, so a crash matches no expected status.
    done.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 1000;
    done.out = process.readAllStandardOutput();
    done.err = process.readAllStandardError();
    return done;
}

QByteArray TestLearnEngine::enginesIni() const
{
    QByteArray text = engineFileText(EngineTable::builtIn());
    // With the multiline option ^ and $ match at each line, so each Host= line is replaced, not
    // just one at the start of the text. The port is the one the server got for this run; the rest
    // of the file stays as engineFileText() made it.
    static const QRegularExpression Host(QStringLiteral("^Host=.*$"),
        QRegularExpression::MultilineOption);
    QString edited = QString::fromUtf8(text);
    edited.replace(Host, QStringLiteral("Host=\"127.0.0.1:%1\"").arg(m_server.port()));
    return edited.toUtf8();
}

void TestLearnEngine::outcomes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // in the one line on standard error

    const QString yahoo1 = learnData(QStringLiteral("yahoo-1.html"));
    const QString msn1 = learnData(QStringLiteral("msn-1.html"));
    const QString lookr1 = learnData(QStringLiteral("lookr-1.html"));
    QTest::newRow("learned") << QStringList {"--engine", "Yahoo", "--page", yahoo1, "--figure",
        "1,180,000"} << int(ExitStatus::Ok)
                             << QString();
    QTest::newRow("figure not on the page")
        << QStringList {"--engine", "Msn", "--page", msn1, "--figure", "1,180,000"}
        << int(ExitStatus::NoCount) << QStringLiteral("is not on the page %1").arg(msn1);
    // Both figures are on their pages; what fails is finding markers that fit the two layouts at
    // once. The message names the page where the search broke down, here the second.
    QTest::newRow("no markers for both pages")
        << QStringList {"--engine", "Msn", "--page", yahoo1, "--figure", "1,180,000", "--page",
               msn1, "--figure", "734,512"}
        << int(ExitStatus::NoCount)
        << QStringLiteral("no markers give the figure \"734,512\" on the page %1").arg(msn1);
    QTest::newRow("figure in several places")
        << QStringList {"--engine", "Google", "--page", lookr1, "--figure", "1,500"}
        << int(ExitStatus::Ok) << QStringLiteral("places of the page %1").arg(lookr1);
    QTest::newRow("unknown engine")
        << QStringList {"--engine", "Bing", "--page", msn1, "--figure", "734,512"}
        << int(ExitStatus::Usage) << QStringLiteral("no engine has the caption \"Bing\"");
    QTest::newRow("page without figure")
        << QStringList {"--engine", "Msn", "--page", msn1} << int(ExitStatus::Usage)
        << QStringLiteral("each --page needs its --figure");
    QTest::newRow("empty figure") << QStringList {"--engine", "Msn", "--page", msn1, "--figure", ""}
                                  << int(ExitStatus::Usage) << QStringLiteral("is empty");
    QTest::newRow("no engine") << QStringList {"--page", msn1, "--figure", "734,512"}
                               << int(ExitStatus::Usage) << QStringLiteral("needs one --engine");
    QTest::newRow("page is a folder")
        << QStringList {"--engine", "Msn", "--page", QStringLiteral(TARVELLO_TEST_DATA), "--figure",
               "1"}
        << int(ExitStatus::Usage) << QStringLiteral("cannot read the page");
    QTest::newRow("missing page")
        << QStringList {"--engine", "Msn", "--page", learnData("none.html"), "--figure", "1"}
        << int(ExitStatus::Usage) << QStringLiteral("cannot read the page");
}

void TestLearnEngine::outcomes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);

    const Finished done = run(QStringList {"learn-engine"} + arguments);
    QCOMPARE(done.status, status);
    if (status == ExitStatus::Ok)
        QVERIFY(done.out.startsWith('['));
    else
        QVERIFY(done.out.isEmpty());
    if (message.isEmpty()) {
        QVERIFY2(done.err.isEmpty(), done.err.constData());
    } else {
        // One line: what went wrong and where.
        QVERIFY2(done.err.contains(message.toUtf8()), done.err.constData());
        // Only NoCount failures are held to a single line; for usage errors and for the remark of
        // a successful run the number of lines is left open.
        if (status == ExitStatus::NoCount)
            QCOMPARE(done.err.count('\n'), 1);
    }
    // Nothing is written without --write.
    QVERIFY(QDir(m_config->path()).isEmpty());
}

// Learns Msn from two pages and then tries the result on a third, msn-3.html, that was not part of
// the learning, so markers that merely fit the given pages would fail here.
void TestLearnEngine::sectionWithTheLearnedExtractionFirst()
{
    const QString page = learnData(QStringLiteral("msn-1.html"));
    const Finished done = run({"learn-engine", "--engine", "Msn", "--page", page, "--figure",
        "734,512", "--page", learnData(QStringLiteral("msn-2.html")), "--figure", "2,971,004"});
    QCOMPARE(done.status, int(ExitStatus::Ok));
    // The section reads as an engine of its own: the learned extraction
    // first, the built-in one after it, everything else as built in.
    const EngineFile file = parseEngineFile(done.out, QStringLiteral("output"));
    QVERIFY2(file.ok(), qPrintable(file.error));
    QCOMPARE(file.table.size(), 1);
    SearchEngine msn = file.table[0];
    const SearchEngine &builtIn = EngineTable::builtIn()[2];
    QCOMPARE(msn.extractions.size(), 2);
    QCOMPARE(msn.extractions[1], builtIn.extractions[0]);
    for (const char *name : {"msn-1.html", "msn-2.html", "msn-3.html"}) {
        const QByteArray text = readTestFile(learnData(QString::fromLatin1(name)));
        SearchEngine learned = msn;
        // With the learned extraction alone the count must be found, so the built-in one cannot
        // cover for it. With both in place extraction 0 must be the one that matched, which shows
        // the order is obeyed.
        learned.extractions = {msn.extractions[0]};
        QVERIFY(matchResultCount(learned, text).found());
        QCOMPARE(matchResultCount(msn, text).extraction, 0);
    }
    // Putting the built-in extractions back makes the last comparison cover the remaining fields:
    // learning may change the extractions and nothing else.
    msn.extractions = builtIn.extractions;
    QCOMPARE(msn, builtIn);
}

void TestLearnEngine::writeKeepsTheBackup()
{
    const QString ini = work(QStringLiteral("engines.ini"));
    const QByteArray before = enginesIni();
    QVERIFY(writeTestFile(ini, before));
    const Finished done = run({"learn-engine", "--engine", "Yahoo", "--engines", ini, "--page",
        learnData(QStringLiteral("stats-1.html")), "--figure", "2,340,000,000", "--write"});
    QCOMPARE(done.status, int(ExitStatus::Ok));
    QCOMPARE(readTestFile(ini + QStringLiteral(".bak")), before);
    const QByteArray after = readTestFile(ini);
    QVERIFY(after.contains(done.out));
    // Every engine but Yahoo as it was, and Yahoo with one extraction more.
    const EngineFile was = parseEngineFile(before, ini);
    const EngineFile now = parseEngineFile(after, ini);
    QVERIFY2(now.ok(), qPrintable(now.error));
    QCOMPARE(now.table.size(), was.table.size());
    for (int e = 0; e < was.table.size(); ++e) {
        if (was.table[e].caption != "Yahoo") {
            QCOMPARE(now.table[e], was.table[e]);
        } else {
            // The learned extraction goes in front and the old one moves from index 0 to 1.
            QCOMPARE(now.table[e].extractions.size(), 2);
            QCOMPARE(now.table[e].extractions[1], was.table[e].extractions[0]);
        }
    }
    // No definitions file at all: the user's own is made.
    const Finished fresh = run({"learn-engine", "--engine", "Yahoo", "--page",
        learnData(QStringLiteral("stats-1.html")), "--figure", "2,340,000,000", "--write"});
    QCOMPARE(fresh.status, int(ExitStatus::Ok));
    const QString made = m_config->filePath(QStringLiteral("tarvello/engines.ini"));
    QVERIFY(readTestFile(made).contains(fresh.out));
    // There was no file before, so there is nothing to back up.
    QVERIFY(!QFile::exists(made + QStringLiteral(".bak")));
}

// Counts fail on the new layout, Msn is learned from one saved page, and the same counts command
// then succeeds on the same file. The steps build on each other: the layout flag stays set from
// the first run to the last.
void TestLearnEngine::writtenFileRunsCountsEndToEnd()
{
    const QString ini = work(QStringLiteral("engines.ini"));
    const QByteArray before = enginesIni();
    QVERIFY(writeTestFile(ini, before));
    const QByteArrayList phrases = {"golf clubs", "proof of concept", "salt & pepper"};
    QVERIFY(writeTestFile(work(QStringLiteral("phrases.txt")), phrases.join('\n') + '\n'));
    const QStringList counts = {"counts", "--broad", "--engines", ini, "-o",
        work(QStringLiteral("counts.csv")), work(QStringLiteral("phrases.txt"))};

    // MSN turns to its new layout: its old markers find no count.
    m_newLayout = true;
    // Without this failure the success at the end would prove nothing about the learned markers.
    const Finished stale = run(counts);
    QCOMPARE(stale.status, int(ExitStatus::NoCount));

    // A page of the new layout saved, and the count read off it.
    const QString saved = work(QStringLiteral("msn-new.html"));
    // "tee times" is none of the phrases counted, so markers that contain the phrase itself would
    // fail in the last run.
    const QByteArray figure = figureOf("Msn", "tee times");
    QVERIFY(writeTestFile(saved, newLayoutPage("tee times", figure)));
    const Finished learned = run({"learn-engine", "--engine", "Msn", "--engines", ini, "--page",
        saved, "--figure", QString::fromUtf8(figure), "--write"});
    QCOMPARE(learned.status, int(ExitStatus::Ok));

    // The built-in engines' sections are untouched, byte for byte.
    const QByteArray after = readTestFile(ini);
    const qsizetype msnBefore = before.indexOf("[MSN]");
    QVERIFY(msnBefore > 0);
    QCOMPARE(after.left(after.indexOf("[MSN]")), before.left(msnBefore));

    const Finished fresh = run(counts);
    QCOMPARE(fresh.status, int(ExitStatus::Ok));
    const QByteArray csv = readTestFile(work(QStringLiteral("counts.csv")));
    for (const QByteArray &phrase : phrases) {
        // A row is the phrase, an empty second column, then the three figures in the order Google,
        // Yahoo, Msn, with all fields quoted.
        QByteArray line = '"' + phrase + "\",\"\"";
        for (const char *engine : {"Google", "Yahoo", "Msn"})
            line += ",\"" + figureOf(engine, phrase) + '"';
        QVERIFY2(csv.contains(line), csv.constData());
    }
}

void TestLearnEngine::checkEnginesNamesTheCommand()
{
    const QString ini = work(QStringLiteral("engines.ini"));
    QVERIFY(writeTestFile(ini, enginesIni()));
    m_newLayout = true;
    const Finished check = run({"check-engines", "--engines", ini, "tee times"});
    QCOMPARE(check.status, int(ExitStatus::NoCount));
    // The command to run on the saved page, with the figure to fill in.
    static const QRegularExpression Command(
        QStringLiteral("tarvello-cli learn-engine --engine Msn --page (\\S+) --figure "
                       "'THE COUNT ON THE PAGE' --engines (\\S+)"));
    const QRegularExpressionMatch match = Command.match(QString::fromUtf8(check.out));
    QVERIFY2(match.hasMatch(), check.out.constData());
    const QString saved = match.captured(1);
    QCOMPARE(match.captured(2), ini);
    // One piece of advice in the whole output: engines that still give a count get none.
    QCOMPARE(check.out.count("learn-engine"), 1);
    QVERIFY(readTestFile(saved).contains(figureOf("Msn", "tee times")));

    const Finished learned = run({"learn-engine", "--engine", "Msn", "--page", saved, "--figure",
        QString::fromUtf8(figureOf("Msn", "tee times")), "--engines", ini, "--write"});
    // Removed before the status is compared, because a failing QCOMPARE returns from the test at
    // once and would leave the page behind.
    QFile::remove(saved);
    QCOMPARE(learned.status, int(ExitStatus::Ok));
    // Another phrase than the learned one shows that the markers do not hang on "tee times".
    const Finished again = run({"check-engines", "--engines", ini, "golf"});
    QCOMPARE(again.status, int(ExitStatus::Ok));
    QVERIFY(!again.out.contains("learn-engine"));
}

QTEST_GUILESS_MAIN(TestLearnEngine)
#include "tst_learnengine.moc"
