// tarvello-cli on a terminal and without one: prompts through a
// pseudo-terminal, the missing terminal, Ctrl+C, and the program's own exit
// statuses and texts.

#include "Commands.h"
#include "ExitStatus.h"
#include "HostilePictures.h"
#include "TerminalPrompt.h"
#include "TestUtils.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using Strings = QStringList;

namespace {

// Both ends of a pseudo-terminal, closed at the end.
struct Pty
{
    // -1 marks an end that is not open. If openpty fails, both stay -1 and the destructor closes
    // nothing.
    int master = -1;
    int slave = -1;
    Pty()
    {
        // Only the master is made non-blocking, so a read or write on the test's side returns at
        // once instead of hanging the test. The slave keeps its flags, as the prompt gets it.
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0)
            ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    // QVERIFY returns from this helper only: a short write marks the test as failed, but the
    // calling test goes on. Typing before anyone reads is fine, since the terminal keeps the bytes
    // for the slave.
    void type(QByteArrayView text) const
    {
        QVERIFY(::write(master, text.data(), size_t(text.size())) == text.size());
    }
    // What the terminal showed (prompts and echoed typing) once `needle`
    // has come `times` times; a pseudo-terminal passes its output on a
    // moment later. Then whatever else comes within a short while.
    QByteArray shown(QByteArrayView needle, qsizetype times = 1) const
    {
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        // -1 means the needle has not come often enough yet. After that it holds the moment to
        // stop: if the last needle is noticed at 40 ms, reading goes on until 140 ms. After 10 s
        // without it, whatever has come is returned, so callers must check the text themselves.
        qint64 quietUntil = -1;
        while (timer.elapsed() < 10000) {
            // The test for a negative value sets the deadline once. Without it, each pass would
            // move the deadline on by another 100 ms and the loop would run its full 10 s.
            if (quietUntil < 0 && out.count(needle) >= times)
                quietUntil = timer.elapsed() + 100;
            if (quietUntil >= 0 && timer.elapsed() >= quietUntil)
                break;
            pollfd p {master, POLLIN, 0};
            // The short wait lets the loop look at its deadlines about every 20 ms while the
            // terminal is silent. A timeout and a failed poll are treated alike: go round again.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[1024];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                out.append(buffer, n);
        }
        return out;
    }
};

// Reads `fd` until `needle` has come, or the time is up (then all so far).
QByteArray readUntil(int fd, QByteArrayView needle, QByteArray &seen, int timeoutMs = 10000)
{
    // `seen` is added to, not replaced, so several calls can share one buffer. If it already holds
    // the needle, nothing is read. A read may also run past the needle, and the surplus stays in
    // `seen` for the next call.
    QElapsedTimer timer;
    timer.start();
    while (!seen.contains(needle) && timer.elapsed() < timeoutMs) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero is the end of a pipe, and a master whose slave side has been closed gives an error
        // on Linux. Neither will bring more, so waiting out the time would be pointless.
        if (n <= 0)
            break;
        seen.append(buffer, n);
    }
    return seen;
}

// Both macros must expand to string literals, as QStringLiteral accepts nothing else. The probe
// takes a mode word such as "ask" or "stop" as its first argument, while the program gets real
// command lines.
const QString Probe = QStringLiteral(TARVELLO_CLI_PROBE);
const QString Program = QStringLiteral(TARVELLO_CLI_PROGRAM);

} // namespace

// Qt Test runs the private slots and pairs them by name: `x_data` fills a table and `x` then runs
// once for each row. Tests of prompts and answers mostly work in this process on a Pty. Those
// about signals, exit statuses, memory or the controlling terminal start a child process, since
// these belong to a whole process.
class TestCliTerminal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsALine_data();
    void readsALine();
    void endsAtEndOfInputOrCancel_data();
    void endsAtEndOfInputOrCancel();
    void asksYesOrNo_data();
    void asksYesOrNo();

    void securityQuestionsOnTheTerminal();
    void securityQuestionsWithoutTerminal();
    void securityImageFileGoesInEveryCase_data();
    void securityImageFileGoesInEveryCase();
    void securityImageFileGoesWhenTheProcessIsEnded_data();
    void securityImageFileGoesWhenTheProcessIsEnded();
    void securityImageBombsAreRefused_data();
    void securityImageBombsAreRefused();

    void asksOnTheControllingTerminalWithPipedInputAndOutput();
    void withoutATerminalExitsWithThree();
    void ctrlCStopsThenEnds();

    void programExitStatuses_data();
    void programExitStatuses();
    void failedRunLeavesExistingOutput();
};

void TestCliTerminal::readsALine_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("delayMs"); // typed before the read (0) or while it waits
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("typed ahead") << QByteArray("xk7p\n") << 0 << QByteArray("xk7p");
    QTest::newRow("typed while waiting") << QByteArray("xk7p\n") << 100 << QByteArray("xk7p");
    // A CR ends the line just as an LF does, and neither becomes part of the answer.
    QTest::newRow("Return sends CR") << QByteArray("ab cd\r") << 0 << QByteArray("ab cd");
    QTest::newRow("blanks kept") << QByteArray("  a b \n") << 0 << QByteArray("  a b ");
    // An empty line is still an answer: the result must hold an empty QByteArray, unlike the
    // missing value at the end of input.
    QTest::newRow("empty line") << QByteArray("\n") << 50 << QByteArray("");
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9\n") << 0 << QByteArray("caf\xc3\xa9");
    // The line is longer than one small read buffer, yet below the 4096 bytes that Linux keeps for
    // a line in a terminal's line mode.
    QTest::newRow("long line") << QByteArray(3000, 'w') + '\n' << 0 << QByteArray(3000, 'w');
    QTest::newRow("only the first of two lines")
        << QByteArray("one\ntwo\n") << 0 << QByteArray("one");
}

void TestCliTerminal::readsALine()
{
    QFETCH(QByteArray, typed);
    QFETCH(int, delayMs);
    Pty pty;
    QVERIFY(pty.master >= 0);
    // The prompt is declared after the Pty, so it is destroyed first, while its descriptor is
    // still open.
    TerminalPrompt prompt(pty.slave);
    // With no delay the line is already waiting when the read starts. Otherwise the timer fires
    // inside the event loop that waitFor runs, so the prompt has to be woken by the typing.
    if (delayMs == 0)
        pty.type(typed);
    else
        QTimer::singleShot(delayMs, this, [&] { pty.type(typed); });
    const std::optional<QByteArray> line = QCoro::waitFor(prompt.readLine("Answer: "));
    // This must come before the dereference below, which is undefined for an empty optional.
    QVERIFY(line);
    QTEST(*line, "line");
    const QByteArray shown = pty.shown("Answer: ");
    QCOMPARE(shown.count("Answer: "), 1);
}

void TestCliTerminal::endsAtEndOfInputOrCancel_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("Ctrl+D") << QByteArray("\x04") << false;
    // In a terminal's line mode the first Ctrl+D hands over "ab" without a line end, and only the
    // second, with nothing before it, reads as the end of input. The "ab" must then be dropped,
    // not returned.
    QTest::newRow("Ctrl+D after some typing is not a line") << QByteArray("ab\x04\x04") << false;
    QTest::newRow("cancelled while waiting") << QByteArray() << true;
    QTest::newRow("cancelled with half a line typed") << QByteArray("ab") << true;
}

void TestCliTerminal::endsAtEndOfInputOrCancel()
{
    QFETCH(QByteArray, typed);
    QFETCH(bool, cancel);
    Pty pty;
    TerminalPrompt prompt(pty.slave);
    pty.type(typed);
    // The delay lets readLine start waiting first, so this covers a cancel that interrupts a read.
    if (cancel)
        QTimer::singleShot(100, &prompt, &TerminalPrompt::cancel);
    QVERIFY(!QCoro::waitFor(prompt.readLine("Answer: ")));
    if (cancel) {
        // Cancelled stays cancelled, whatever is typed.
        pty.type("late\n");
        // A whole line is ready to be read here, so only the earlier cancel can explain a missing
        // result.
        QVERIFY(!QCoro::waitFor(prompt.readLine("Answer: ")));
    }
}

void TestCliTerminal::asksYesOrNo_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("answer"); // 1 yes, 0 no, -1 nothing
    QTest::addColumn<int>("asked");

    QTest::newRow("y") << QByteArray("y\n") << 1 << 1;
    QTest::newRow("YES") << QByteArray("YES\n") << 1 << 1;
    QTest::newRow("n") << QByteArray("n\n") << 0 << 1;
    QTest::newRow(" No ") << QByteArray(" No \n") << 0 << 1;
    // Two unclear replies and one clear one make three questions, with a hint after each unclear
    // reply.
    QTest::newRow("asked again until clear") << QByteArray("maybe\nok\nyes\n") << 1 << 3;
    // The whole word has to match: "yess" only begins with "yes", so it brings a second question,
    // which "n" answers.
    QTest::newRow("yess is not yes") << QByteArray("yess\nn\n") << 0 << 2;
    // Enter takes the default the prompt shows.
    QTest::newRow("Enter is yes") << QByteArray("\n") << 1 << 1;
    QTest::newRow("blanks and Enter are yes") << QByteArray("  \r") << 1 << 1;
    // "sure" is unclear, so the question comes a second time, and Ctrl+D then ends it without an
    // answer.
    QTest::newRow("end of input") << QByteArray("sure\n\x04") << -1 << 2;
}

void TestCliTerminal::asksYesOrNo()
{
    QFETCH(QByteArray, typed);
    QFETCH(int, answer);
    QFETCH(int, asked);
    Pty pty;
    TerminalPrompt prompt(pty.slave);
    pty.type(typed);
    const std::optional<bool> got
        = QCoro::waitFor(prompt.askYesNo("Wrong password. Do you want try again?"));
    // The optional's three states are folded into one number to match the table: 1 for yes, 0 for
    // no, -1 for no value.
    QCOMPARE(got ? int(*got) : -1, answer);
    const QByteArray question = "Wrong password. Do you want try again? [Y/n] ";
    // After the expected number of questions, shown() listens for another 100 ms, so that one
    // question too many is caught by the count below.
    const QByteArray shown = pty.shown(question, asked);
    QCOMPARE(shown.count(question), asked);
    QCOMPARE(shown.count("Please answer y or n."), asked - 1);
}

void TestCliTerminal::securityQuestionsOnTheTerminal()
{
    Pty pty;
    TerminalPrompt prompt(pty.slave);
    CliTerminal terminal;
    // The terminal holds only a pointer to the prompt, so the prompt is declared first and
    // outlives it.
    terminal.prompt = &prompt;
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));

    // A terminal that draws no pictures gets the image in a file, there
    // while the question waits, private, and gone once it is answered.
    const QByteArray term = qgetenv("TERM");
    qputenv("TERM", "dumb");
    const QByteArray image = HostilePictures::png(8, 8, 8);
    // A QCoro task starts at once and runs until it first has to wait. The file is therefore
    // written before this call returns, and the environment can be put back while the question is
    // still open. Keeping the task unawaited lets the test look at the file in the meantime.
    QCoro::Task<std::optional<QByteArray>> asked = askSecurityAnswer(terminal, image);
    qputenv("TERM", term);
    qputenv("XDG_RUNTIME_DIR", runtimeBefore);
    const QByteArray shown = pty.shown("Type the characters of the security image: ");
    const QByteArray lead = "The security image is in ";
    // The terminal shows a line end as CR LF.
    const qsizetype start = shown.indexOf(lead);
    QVERIFY2(start >= 0, shown.constData());
    const qsizetype end = shown.indexOf("\r\n", start);
    // The path is what lies between the lead and the line end. The lead has 25 characters, so with
    // start 0 and end 60 the path is the 35 characters from position 25.
    const QString path
        = QFile::decodeName(shown.mid(start + lead.size(), end - start - lead.size()));
    QVERIFY2(path.startsWith(runtime.path() + "/tarvello-security-image-") && path.endsWith(".png"),
        qPrintable(path));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), image);
    // Taking away the owner's read and write bits must leave nothing. Mode 0600 passes, while 0644
    // leaves the read bits of group and others and fails. Qt reports the owner's rights under both
    // User and Owner, so both are masked.
    QCOMPARE(saved.permissions()
            & ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
        QFile::Permissions());
    pty.type("xk7p\n");
    // A task can be moved but not copied.
    const std::optional<QByteArray> answer = QCoro::waitFor(std::move(asked));
    QCOMPARE(answer, std::optional<QByteArray>("xk7p"));
    QVERIFY2(!QFile::exists(path), qPrintable(path));

    // End of input counts as "no" here, since askTryAgain gives a plain bool with no third state.
    for (const auto &[typed, again] :
        {std::pair {"y\n", true}, std::pair {"no\n", false}, std::pair {"\x04", false}}) {
        pty.type(typed);
        QCOMPARE(QCoro::waitFor(askTryAgain(terminal)), again);
        // This also empties the master after each round, so the next round waits for its own
        // question and not for text left from this one.
        QVERIFY(pty.shown("Wrong password. Do you want try again? [Y/n] ").size() > 0);
    }
    QVERIFY(!terminal.questionWithoutTerminal);
}

void TestCliTerminal::securityImageFileGoesInEveryCase_data()
{
    QTest::addColumn<QByteArray>("typed"); // at the prompt, then the end
    QTest::addColumn<bool>("cancel"); // Ctrl+C: the prompt is cancelled
    QTest::newRow("answered") << QByteArray("abcde\n") << false;
    QTest::newRow("declined (Ctrl+D)") << QByteArray("\x04") << false;
    QTest::newRow("Ctrl+C") << QByteArray() << true;
}

void TestCliTerminal::securityImageFileGoesInEveryCase()
{
    QFETCH(QByteArray, typed);
    QFETCH(bool, cancel);
    Pty pty;
    TerminalPrompt prompt(pty.slave);
    CliTerminal terminal;
    terminal.prompt = &prompt;
    const QByteArray term = qgetenv("TERM");
    qputenv("TERM", "dumb");
    QCoro::Task<std::optional<QByteArray>> asked
        = askSecurityAnswer(terminal, HostilePictures::gif());
    qputenv("TERM", term);
    const QByteArray shown = pty.shown("Type the characters of the security image: ");
    // The file's suffix follows the picture's format: .gif here, .png for the PNG above. The path
    // must hold no blanks for `\S+` to match it.
    const QRegularExpressionMatch where
        = QRegularExpression(QStringLiteral("The security image is in (\\S+\\.gif)\r\n"))
              .match(QString::fromUtf8(shown));
    QVERIFY2(where.hasMatch(), shown.constData());
    // Without this check, the last one would also pass if the file had never been written.
    QVERIFY(QFile::exists(where.captured(1)));
    if (cancel)
        QTimer::singleShot(50, &prompt, &TerminalPrompt::cancel);
    else
        pty.type(typed);
    const std::optional<QByteArray> answer = QCoro::waitFor(std::move(asked));
    // Only the first row gives an answer. In the Ctrl+C row `typed` is empty and so differs from
    // Ctrl+D, which is why `cancel` is tested as well.
    QCOMPARE(bool(answer), !cancel && typed != "\x04");
    QVERIFY(!QFile::exists(where.captured(1)));
}

void TestCliTerminal::securityImageFileGoesWhenTheProcessIsEnded_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestCliTerminal::securityImageFileGoesWhenTheProcessIsEnded()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeTestFile(dir.filePath("image.gif"), HostilePictures::gif()));
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The picture is written into the test's own folder, so the listing at the end shows whatever
    // the probe leaves behind.
    environment.insert("XDG_RUNTIME_DIR", dir.path());
    environment.insert("TERM", "dumb");
    probe.setProcessEnvironment(environment);
    probe.start(Probe, {"hold-image", dir.filePath("image.gif")});
    QByteArray printed;
    // The output may come in pieces, so they are joined until the whole word is there. The signal
    // is sent only after "ready", when the file exists.
    while (!printed.contains("ready\n") && probe.waitForReadyRead(10000))
        printed += probe.readAllStandardOutput();
    const QRegularExpressionMatch where
        = QRegularExpression(QStringLiteral("The security image is in (\\S+)\n"))
              .match(QString::fromUtf8(printed));
    QVERIFY2(where.hasMatch(), printed.constData());
    QVERIFY(QFile::exists(where.captured(1)));
    ::kill(pid_t(probe.processId()), signal);
    QVERIFY(probe.waitForFinished(10000));
    // QProcess reports CrashExit only for a process killed by a signal. Removing the file and then
    // leaving with an ordinary exit status would fail here.
    QCOMPARE(probe.exitStatus(), QProcess::CrashExit); // ended by the signal, as before
    QVERIFY(!QFile::exists(where.captured(1)));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), Strings {"image.gif"});
}

void TestCliTerminal::securityImageBombsAreRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("shown"); // the start of what is shown

    // Decoded at 4 bytes a pixel, this would take 30000 x 30000 x 4 bytes, about 3.6 GB, so it has
    // to be refused by its stated size.
    QTest::newRow("PNG of 30000x30000") << HostilePictures::png(30000,
        30000) << QByteArray("The security image is 30000x30000 pixels, larger than 4096x4096");
    // Only the width is over the limit, by one, and the picture has just 8194 pixels: the limit
    // holds for each side, not for the area.
    QTest::newRow("PNG of 4097x2")
        << HostilePictures::png(4097, 2, 2) << QByteArray("The security image is 4097x2 pixels");
    QTest::newRow("SVG of 30000x30000")
        << HostilePictures::svg()
        << QByteArray("The security image is not a PNG, JPEG or GIF picture");
    QTest::newRow("TIFF") << HostilePictures::tiff()
                          << QByteArray("The security image is not a PNG, JPEG or GIF picture");
    // Bytes 6 to 9 of a GIF hold its width and height, two bytes each with the low byte first, so
    // four 0xff bytes claim 65535 x 65535.
    QTest::newRow("GIF claiming 65535x65535") << HostilePictures::gif().replace(
        6, 4, "\xff\xff\xff\xff") << QByteArray("The security image is 65535x65535 pixels");
    // Within the limit: drawn.
    QTest::newRow("PNG of 300x2") << HostilePictures::png(300, 2, 2) << QByteArray("\x1b[");
    QTest::newRow("GIF of 1x1") << HostilePictures::gif() << QByteArray("\x1b[");
}

void TestCliTerminal::securityImageBombsAreRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, shown);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeTestFile(dir.filePath("image"), bytes));
    QProcess probe;
    probe.start(Probe, {"image", dir.filePath("image")});
    QVERIFY(probe.waitForFinished(20000));
    const QByteArray printed = probe.readAllStandardOutput();
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    // A refused picture is not a failed run: the probe prints the reason and still exits with Ok,
    // so all rows share this check.
    QVERIFY2(probe.exitCode() == ExitStatus::Ok, probe.readAllStandardError().constData());
    QVERIFY2(printed.startsWith(shown), printed.constData());
    // Within 50 MB of address space (in the probe), and not much resident.
    const QRegularExpressionMatch grew = QRegularExpression(QStringLiteral("grew=(-?[0-9]+)\n$"))
                                             .match(QString::fromUtf8(printed));
    QVERIFY2(grew.hasMatch(), printed.constData());
    // The figure is in KiB, so the bound is 51200 KiB, or 50 MiB. It may be negative, as memory
    // use can also shrink, hence the optional minus sign in the pattern.
    QVERIFY2(grew.captured(1).toLongLong() < 50 * 1024, printed.constData());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), Strings {"image"});
}

void TestCliTerminal::securityQuestionsWithoutTerminal()
{
    // No prompt is set here. Both questions then end without an answer and raise the flag that
    // tells this apart from a user who declined.
    CliTerminal terminal;
    QVERIFY(!QCoro::waitFor(askSecurityAnswer(terminal, "image")));
    QVERIFY(terminal.questionWithoutTerminal);
    // A fresh object is needed, because the flag of the first one is already set.
    CliTerminal again;
    QVERIFY(!QCoro::waitFor(askTryAgain(again)));
    QVERIFY(again.questionWithoutTerminal);
}

void TestCliTerminal::asksOnTheControllingTerminalWithPipedInputAndOutput()
{
    int out[2];
    QVERIFY(::pipe(out) == 0);
    int master = -1;
    // The name is encoded before the fork, so that the child only has to make system calls before
    // it becomes the probe.
    const QByteArray probe = QFile::encodeName(Probe);
    // forkpty puts the child into a new session with the slave as its controlling terminal and as
    // its descriptors 0, 1 and 2. The child then replaces 0 and 1, so the probe can reach the user
    // only through the terminal itself.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    QVERIFY(pid >= 0);
    if (pid == 0) {
        // Standard input from nowhere and output into a pipe: the questions
        // still reach the terminal.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(probe.constData(), probe.constData(), "ask", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);

    // One buffer gathers all that the terminal shows, so the last check can prove that the result
    // never appeared there.
    QByteArray shown;
    readUntil(master, "Answer: ", shown);
    QVERIFY2(shown.contains("Answer: "), shown.constData());
    QVERIFY(::write(master, "xk7p\n", 5) == 5);
    readUntil(master, "[Y/n] ", shown);
    QVERIFY2(shown.contains("Wrong password. Do you want try again? [Y/n] "), shown.constData());
    QVERIFY(::write(master, "y\n", 2) == 2);

    QByteArray printed;
    // The parent has closed its own writing end, so a probe that dies early gives end of file here
    // instead of a full wait for the timeout.
    readUntil(out[0], "\n", printed);
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    ::close(out[0]);
    ::close(master);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), ExitStatus::Ok);
    QCOMPARE(printed, "answer=xk7p again=yes\n");
    QVERIFY(!shown.contains("answer="));
}

void TestCliTerminal::withoutATerminalExitsWithThree()
{
    QProcess probe;
    // A session of its own has no controlling terminal.
    probe.setChildProcessModifier([] { ::setsid(); });
    // setsid runs in the child between fork and exec. It works there because a newly forked child
    // does not lead a process group.
    probe.start(Probe, {"ask"});
    QVERIFY(probe.waitForFinished(10000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), ExitStatus::NoTerminal);
    QCOMPARE(probe.readAllStandardOutput(), QByteArray());
    QCOMPARE(probe.readAllStandardError(), noTerminalMessage());
}

void TestCliTerminal::ctrlCStopsThenEnds()
{
    QProcess stop;
    stop.start(Probe, {"stop"});
    QVERIFY(stop.waitForReadyRead(10000));
    // The probe prints this once it is prepared for the signal. An earlier SIGINT could meet the
    // default action and kill it.
    QCOMPARE(stop.readAllStandardOutput(), "ready\n");
    ::kill(pid_t(stop.processId()), SIGINT);
    QVERIFY(stop.waitForFinished(10000));
    // The first Ctrl+C must lead to an orderly exit with its own status, not to a death by signal.
    QCOMPARE(stop.exitStatus(), QProcess::NormalExit);
    QCOMPARE(stop.exitCode(), ExitStatus::Interrupted);

    // A run that does not stop on the first Ctrl+C ends on the second.
    QProcess linger;
    linger.start(Probe, {"linger"});
    QVERIFY(linger.waitForReadyRead(10000));
    QCOMPARE(linger.readAllStandardOutput(), "ready\n");
    ::kill(pid_t(linger.processId()), SIGINT);
    QByteArray printed;
    // The second signal has to wait for this reply: ordinary signals do not queue, so two sent
    // close together could arrive as one.
    while (!printed.contains("stopping") && linger.waitForReadyRead(10000))
        printed += linger.readAllStandardOutput();
    QCOMPARE(printed, "stopping\n");
    QCOMPARE(linger.state(), QProcess::Running);
    ::kill(pid_t(linger.processId()), SIGINT);
    QVERIFY(linger.waitForFinished(10000));
    // The second Ctrl+C ends the process by the signal itself, so there is no exit status to
    // compare.
    QCOMPARE(linger.exitStatus(), QProcess::CrashExit);
}

void TestCliTerminal::programExitStatuses_data()
{
    QTest::addColumn<Strings>("arguments");
    QTest::addColumn<int>("status");
    // Both texts are only the start of what is expected, but an empty one means that the stream
    // must stay empty.
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // Files: list.txt exists, dir/ is a folder; nothing else does.
    QTest::newRow("--version") << Strings {"--version"} << 0
                               << "tarvello-cli " TARVELLO_VERSION "\n"
                               << "";
    QTest::newRow("--help") << Strings {"--help"} << 0 << "Usage: tarvello-cli suggest"
                            << "";
    QTest::newRow("counts --help")
        << Strings {"counts", "--help"} << 0 << "Usage: tarvello-cli counts"
        << "";
    QTest::newRow("unknown option") << Strings {"suggest", "--fast", "golf"} << 2 << ""
                                    << "tarvello-cli: Unknown option '--fast'.";
    QTest::newRow("no command") << Strings {} << 2 << ""
                                << "tarvello-cli: no command given";
    // list.txt exists and comes first, so this shows that the later inputs are checked too and
    // that the message names the right one.
    QTest::newRow("missing input")
        << Strings {"counts", "-o", "out.csv", "list.txt", "gone.txt"} << 2 << ""
        << "tarvello-cli: the input gone.txt does not exist";
    QTest::newRow("folder as input") << Strings {"counts", "-o", "out.csv", "dir"} << 2 << ""
                                     << "tarvello-cli: the input dir is a folder";
    QTest::newRow("missing config folder")
        << Strings {"suggest", "--config", "nowhere", "golf"} << 2 << ""
        << "tarvello-cli: the configuration folder nowhere/ does not exist";
    QTest::newRow("output in a missing folder")
        << Strings {"counts", "-o", "no/out.csv", "list.txt"} << 2 << ""
        << "tarvello-cli: cannot write no/out.csv";
    QTest::newRow("output is a folder") << Strings {"suggest", "-o", "dir", "golf"} << 2 << ""
                                        << "tarvello-cli: dir is a folder";
}

void TestCliTerminal::programExitStatuses()
{
    QFETCH(Strings, arguments);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeTestFile(dir.filePath("list.txt"), "golf\n"));
    QVERIFY(QDir(dir.path()).mkdir("dir"));

    QProcess program;
    // The rows use relative names, which must resolve inside the temporary folder, and the
    // messages repeat them as given.
    program.setWorkingDirectory(dir.path());
    program.start(Program, arguments);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QTEST(program.exitCode(), "status");
    const QString printed = QString::fromUtf8(program.readAllStandardOutput());
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.startsWith(out), qPrintable(printed));
    QVERIFY2(err.isEmpty() ? errors.isEmpty() : errors.startsWith(err), qPrintable(errors));
    // No row may leave an output file behind, not even those that name out.csv. The folder "dir"
    // is not listed, as only files are.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), Strings {"list.txt"});
}

void TestCliTerminal::failedRunLeavesExistingOutput()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeTestFile(dir.filePath("list.txt"), "golf\n"));
    const QByteArray previous = "\"No\",\"Keywords\"\r\n\"1\",\"old\"\r\n";
    QVERIFY(writeTestFile(dir.filePath("out.csv"), previous));
    // A results CSV whose second record has one field too few.
    QVERIFY(writeTestFile(dir.filePath("bad.csv"),
        "\"No\",\"Keywords\",\"Searches\",\"Google\",\"Yahoo\",\"Msn\"\r\n\"1\",\"golf\"\r\n"));

    // The runs fail at different points: a missing input, an unknown option, and an input that
    // exists but has bad contents. The last can only be noticed once the file is read, after the
    // arguments have been accepted.
    for (const Strings &arguments : {Strings {"counts", "-o", "out.csv", "list.txt", "gone.txt"},
             Strings {"counts", "--bogus", "-o", "out.csv", "list.txt"},
             Strings {"counts", "-o", "out.csv", "list.txt", "bad.csv"}}) {
        QProcess program;
        program.setWorkingDirectory(dir.path());
        program.start(Program, arguments);
        QVERIFY(program.waitForFinished(10000));
        QVERIFY2(program.exitCode() != 0, qPrintable(arguments.join(' ')));
        QFile file(dir.filePath("out.csv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), previous);
        // Hidden files are listed as well, so a temporary file with a leading dot would be
        // noticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            (Strings {"bad.csv", "list.txt", "out.csv"}));
    }
}

// The guiless main makes a QCoreApplication, which gives the coroutines, timers and processes
// their event loop without needing a display. The moc file is included because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliTerminal)
#include "tst_cliterminal.moc"
