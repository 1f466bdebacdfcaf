// The window's command line: its options, its files, and a start without any
// display, both as parsed and as the program answers them.
#include "WindowCommandLine.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using Strings = QStringList;

namespace {

const QString Program = QStringLiteral(TARVELLO_PROGRAM);

// The initial values stand for a run that did not finish: `run` hands them back unchanged on a
// timeout, so a case that checks `crashed` or `status` fails instead of passing on empty output.
struct Finished
{
    int status = -1;
    bool crashed = true;
    QByteArray out;
    QByteArray err;
};

// The program with `arguments`, the display variables of `environment` in
// place of the test's own.
Finished run(const Strings &arguments, const Strings &environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child starts from the test's own environment, so a display or platform set there would
    // reach it and the cases without a display would test nothing.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    // Splits at the first '=' only: "DISPLAY=:31999" sets DISPLAY to ":31999", while "DISPLAY="
    // leaves the variable set but empty, which is a different case from an absent one.
    for (const QString &variable : environment)
        env.insert(variable.section('=', 0, 0), variable.section('=', 1));
    // A runtime folder of its own: Qt's note about a missing one is not
    // what the cases look at.
    QTemporaryDir runtime;
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(Program, arguments);
    Finished done;
    // False after 30 seconds, and also when the program could not be started. The second wait lets
    // the killed process end before `process` is destroyed.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return done;
    }
    // The exit code means something only after a normal exit, so callers check `crashed` before
    // `status`.
    done.crashed = process.exitStatus() != QProcess::NormalExit;
    done.status = process.exitCode();
    done.out = process.readAllStandardOutput();
    done.err = process.readAllStandardError();
    return done;
}

} // namespace

class TestWindowCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parses_data();
    void parses();
    void helpAndVersionWithoutDisplay_data();
    void helpAndVersionWithoutDisplay();
    void withoutDisplayOneLineAndStatusOne_data();
    void withoutDisplayOneLineAndStatusOne();
    void unknownOptionNamedAsTyped();
};

void TestWindowCommandLine::parses_data()
{
    QTest::addColumn<Strings>("arguments");
    QTest::addColumn<Strings>("files");
    QTest::newRow("nothing") << Strings {} << Strings {};
    QTest::newRow("files in order")
        << Strings {"b.csv", "a list.txt"} << Strings {"b.csv", "a list.txt"};
    // The "--" itself is dropped and ends the options: what follows it is a file even when it
    // reads like an option, and joins the files before it in order.
    QTest::newRow("a file named like an option after --")
        << Strings {"one.txt", "--", "--help", "-v"} << Strings {"one.txt", "--help", "-v"};
}

void TestWindowCommandLine::parses()
{
    QFETCH(Strings, arguments);
    // The parser takes a full argument list, with the program's name first.
    arguments.prepend("tarvello");
    const WindowArguments parsed = parseWindowArguments(arguments);
    // Must hold before the next line dereferences `files`.
    QVERIFY(parsed.files);
    QTEST(*parsed.files, "files");
    QVERIFY(!asksForHelpOrVersion(arguments));
}

void TestWindowCommandLine::helpAndVersionWithoutDisplay_data()
{
    QTest::addColumn<Strings>("arguments");
    QTest::addColumn<Strings>("expected");
    // The output must start with the first text; the others may stand anywhere in it.
    const Strings help {"Usage: tarvello [FILE...]\n", "--help", "--version", "FILE"};
    QTest::newRow("--help") << Strings {"--help"} << help;
    QTest::newRow("-h after a file") << Strings {"list.txt", "-h"} << help;
    QTest::newRow("--version") << Strings {"--version"}
                               << Strings {"tarvello " TARVELLO_VERSION "\n"};
    QTest::newRow("-v") << Strings {"-v"} << Strings {"tarvello " TARVELLO_VERSION "\n"};
}

void TestWindowCommandLine::helpAndVersionWithoutDisplay()
{
    QFETCH(Strings, arguments);
    QFETCH(Strings, expected);
    const Finished done = run(arguments, {});
    QVERIFY(!done.crashed);
    QCOMPARE(done.status, 0);
    QCOMPARE(done.err, QByteArray());
    QVERIFY2(done.out.startsWith(expected.first().toUtf8()), done.out.constData());
    for (const QString &text : expected)
        QVERIFY2(done.out.contains(text.toUtf8()), done.out.constData());
    // The parser says the same in the program's own process.
    Strings all = arguments;
    all.prepend("tarvello");
    QVERIFY(asksForHelpOrVersion(all));
    // Compared byte for byte with what the child printed, so the two cannot drift apart in wording
    // or line ends.
    QCOMPARE(parseWindowArguments(all).output.toUtf8(), done.out);
}

void TestWindowCommandLine::withoutDisplayOneLineAndStatusOne_data()
{
    QTest::addColumn<Strings>("environment");
    QTest::addColumn<bool>("only"); // the line is all that is printed
    QTest::newRow("no display variable") << Strings {} << true;
    QTest::newRow("empty display variables") << Strings {"DISPLAY=", "WAYLAND_DISPLAY="} << true;
    // A display named but not there: Qt says why, then the program's line.
    QTest::newRow("a display that is not there") << Strings {"DISPLAY=:31999"} << false;
}

void TestWindowCommandLine::withoutDisplayOneLineAndStatusOne()
{
    QFETCH(Strings, environment);
    QFETCH(bool, only);
    const Finished done = run({"list.txt"}, environment);
    QVERIFY2(!done.crashed, done.err.constData());
    QCOMPARE(done.status, 1);
    QCOMPARE(done.out, QByteArray());
    // With `only` the error output must equal the message exactly; otherwise Qt's own lines may
    // come before it, but nothing may follow it.
    if (only)
        QCOMPARE(done.err, QByteArray(NoDisplayMessage));
    else
        QVERIFY2(done.err.endsWith(NoDisplayMessage), done.err.constData());
    QVERIFY(!done.err.contains("backtrace"));
}

void TestWindowCommandLine::unknownOptionNamedAsTyped()
{
    // The offscreen platform needs no display, so the missing-display exit, status 1, cannot hide
    // the status 2 expected here.
    const Finished done = run({"--frob", "list.txt"}, {"QT_QPA_PLATFORM=offscreen"});
    QVERIFY(!done.crashed);
    QCOMPARE(done.status, 2);
    QCOMPARE(done.err,
        QByteArray("tarvello: Unknown option '--frob'.\nRun \"tarvello --help\" for usage.\n"));
}

// No GUI application is created, so the test itself also runs where there is no display.
QTEST_GUILESS_MAIN(TestWindowCommandLine)
#include "tst_windowcommandline.moc"
