// The pieces of tarvello-cli that need no terminal: argument parsing,
// progress lines, atomic output, inputs, service hosts, security images and
// Ctrl+C as a stop request.

#include "CliInputs.h"
#include "CliOptions.h"
#include "Configuration.h"
#include "EngineFile.h"
#include "EnginePages.h"
#include "ExitStatus.h"
#include "FileNames.h"
#include "HostilePictures.h"
#include "KeywordFile.h"
#include "KeywordTableModel.h"
#include "OutputFile.h"
#include "OutputFormats.h"
#include "ProgressReport.h"
#include "RegularFile.h"
#include "SecurityImage.h"
#include "ServiceHosts.h"
#include "StopSignal.h"
#include "TerminalText.h"
#include "TestUtils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using Strings = QStringList;

// Each test slot with a _data partner runs once for each row that the partner adds: QFETCH copies
// a column of the current row, and QTEST compares a value with the column it names. The class has
// no members, so whatever a test needs, such as a temporary folder, a buffer or a clock, it makes
// for itself.
class TestCliParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesCommands_data();
    void parsesCommands();
    void rejectsBadCommandLines_data();
    void rejectsBadCommandLines();
    void printsHelpAndVersion_data();
    void printsHelpAndVersion();
    void checksFiles();
    void configurationNamedByItsBytes();

    void plainProgress_data();
    void plainProgress();
    void terminalProgressRedrawsInPlaceThrottled();
    void terminalLineFitsTheTerminal();
    void durations_data();
    void durations();

    void outputReplacesOnlyOnCommit();
    void outputThatCannotBeWritten_data();
    void outputThatCannotBeWritten();

    void outputThroughALinkReplacesItsTarget();
    void outputIntoDevicesAndFifos_data();
    void outputIntoDevicesAndFifos();
    void escapesControlsForTheTerminal_data();
    void escapesControlsForTheTerminal();
    void progressEscapesTheStatus();

    void fileNamesKeepTheirBytes_data();
    void fileNamesKeepTheirBytes();
    void fileNamesFromDroppedAddresses_data();
    void fileNamesFromDroppedAddresses();
    void fileNamesAsQtReadsThemFindTheFile();

    void inputKinds_data();
    void inputKinds();
    void suggestionCsv();
    void suggestionCsvReadBack_data();
    void suggestionCsvReadBack();

    void serviceHosts_data();
    void serviceHosts();
    void serviceHostForms_data();
    void serviceHostForms();

    void drawsImagesInColour();
    void drawsNothingWithoutColoursOrImage();
    void savesImagesItCannotDraw_data();
    void savesImagesItCannotDraw();
    void pictureHeaders_data();
    void pictureHeaders();

    void ctrlCBecomesAStopRequest_data();
    void ctrlCBecomesAStopRequest();

    void outputFormats_data();
    void outputFormats();
    void drawsWithoutColour();
    void messagesAboveTheBar();
};

void TestCliParts::parsesCommands_data()
{
    QTest::addColumn<Strings>("arguments");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("config");
    QTest::addColumn<bool>("broad");
    QTest::addColumn<bool>("resume");
    QTest::addColumn<Strings>("inputs");

    // The command travels through the table as an int, and parsesCommands() casts the parsed one
    // in the same way before it compares them.
    const int suggest = int(CliOptions::Command::Suggest);
    const int counts = int(CliOptions::Command::Counts);
    QTest::newRow("suggest to stdout")
        << Strings {"suggest", "golf clubs"} << suggest << QByteArray("golf clubs") << QString()
        << QString() << false << false << Strings {};
    // The folder is expected back with a slash at its end: "/etc/t" becomes "/etc/t/" and "cfg"
    // becomes "cfg/", while "/c/" gets no second one. Code that appends a file name to it relies
    // on that.
    QTest::newRow("suggest, all options")
        << Strings {"suggest", "--config", "/etc/t", "-o", "out.csv", "golf"} << suggest
        << QByteArray("golf") << "out.csv"
        << "/etc/t/" << false << false << Strings {};
    QTest::newRow("suggest, options after the keyword")
        << Strings {"suggest", "golf", "--output", "o.csv", "--config", "/c/"} << suggest
        << QByteArray("golf") << "o.csv"
        << "/c/" << false << false << Strings {};
    // The keyword is compared as bytes, so this row pins the encoding: the one letter after "caf"
    // has to arrive as the two bytes c3 a9.
    QTest::newRow("suggest, non-ASCII keyword as UTF-8")
        << Strings {"suggest", QString::fromUtf8("caf\xc3\xa9")} << suggest
        << QByteArray("caf\xc3\xa9") << QString() << QString() << false << false << Strings {};
    QTest::newRow("suggest, -o -")
        << Strings {"suggest", "-o", "-", "golf"} << suggest << QByteArray("golf") << "-"
        << QString() << false << false << Strings {};
    QTest::newRow("counts, precise by default")
        << Strings {"counts", "-o", "r.csv", "a.txt", "b.csv"} << counts << QByteArray() << "r.csv"
        << QString() << false << false << Strings {"a.txt", "b.csv"};
    QTest::newRow("counts --precise")
        << Strings {"counts", "--precise", "-o", "r.csv", "a.txt"} << counts << QByteArray()
        << "r.csv" << QString() << false << false << Strings {"a.txt"};
    // The same file may be output and input at once.
    QTest::newRow("counts --broad --resume")
        << Strings {"counts", "--broad", "--resume", "--config", "cfg", "-o", "r.csv", "r.csv"}
        << counts << QByteArray() << "r.csv"
        << "cfg/" << true << true << Strings {"r.csv"};
    QTest::newRow("counts, -oFILE")
        << Strings {"counts", "-or.csv", "a.txt"} << counts << QByteArray() << "r.csv" << QString()
        << false << false << Strings {"a.txt"};
    // "-" means standard output after -o and standard input among the inputs; the parser hands
    // both on as typed, and whoever opens them has to tell them apart.
    QTest::newRow("counts, standard input to standard output")
        << Strings {"counts", "-o", "-", "-", "b.txt"} << counts << QByteArray() << "-" << QString()
        << false << false << Strings {"-", "b.txt"};
    QTest::newRow("counts, /dev/stdin")
        << Strings {"counts", "-o", "r.csv", "/dev/stdin"} << counts << QByteArray() << "r.csv"
        << QString() << false << false << Strings {"/dev/stdin"};
}

void TestCliParts::parsesCommands()
{
    QFETCH(Strings, arguments);
    // parseArguments() takes the whole command line, program name first, so the rows leave the
    // name out and it is put in front here.
    arguments.prepend("tarvello-cli");
    const ParsedArguments parsed = parseArguments(arguments);
    // A failed QVERIFY2 returns from the test, so the options are dereferenced further down only
    // when they are there.
    QVERIFY2(parsed.options, qPrintable(parsed.error));
    QCOMPARE(parsed.exitStatus, 0);
    QVERIFY(parsed.error.isEmpty());
    const CliOptions &o = *parsed.options;
    QTEST(int(o.command), "command");
    QTEST(o.keyword, "keyword");
    QTEST(o.output, "output");
    QTEST(o.configFolder, "config");
    QTEST(o.broad, "broad");
    QTEST(o.resume, "resume");
    QTEST(o.inputs, "inputs");
}

void TestCliParts::rejectsBadCommandLines_data()
{
    // The message is a part that the error has to contain. Rows that give it from "tarvello-cli: "
    // to the line end pin the whole sentence, the others only the word that matters.
    QTest::addColumn<Strings>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("nothing") << Strings {} << "no command";
    QTest::newRow("unknown command") << Strings {"gather"} << "unknown command gather";
    // An unknown option is named as it was typed.
    QTest::newRow("unknown option first")
        << Strings {"--frobnicate"} << "tarvello-cli: Unknown option '--frobnicate'.\n";
    QTest::newRow("unknown option of suggest")
        << Strings {"suggest", "--broad", "golf"} << "tarvello-cli: Unknown option '--broad'.\n";
    // Only the name is reported: the "=1" typed with it is left out of the message.
    QTest::newRow("unknown option with a value")
        << Strings {"suggest", "--frob=1", "golf"} << "tarvello-cli: Unknown option '--frob'.\n";
    QTest::newRow("unknown option of counts")
        << Strings {"counts", "-x", "-o", "r", "a"} << "tarvello-cli: Unknown option '-x'.\n";
    QTest::newRow("suggest without keyword") << Strings {"suggest"} << "KEYWORD";
    QTest::newRow("suggest, blank keyword") << Strings {"suggest", "  "} << "empty";
    QTest::newRow("suggest, two keywords") << Strings {"suggest", "golf", "clubs"} << "one KEYWORD";
    QTest::newRow("suggest, -o without file") << Strings {"suggest", "golf", "-o"} << "-o";
    QTest::newRow("suggest, empty config")
        << Strings {"suggest", "--config", "", "golf"} << "--config";
    QTest::newRow("counts without output") << Strings {"counts", "a.txt"} << "-o FILE";
    // "-" and "/dev/stdin" are two spellings of one stream, which can be read only once, so
    // together they count as standard input given twice.
    QTest::newRow("standard input twice")
        << Strings {"counts", "-o", "r.csv", "-", "/dev/stdin"} << "standard input";
    QTest::newRow("unknown format") << Strings {"counts", "--format", "xml", "-o", "r.csv", "a"}
                                    << "--format takes csv, tsv or jsonl, not 'xml'";
    QTest::newRow("quiet and verbose")
        << Strings {"suggest", "-q", "--verbose", "golf"} << "--quiet and --verbose exclude";
    // Options belong to a command: suggest takes --no-color, counts reports it as unknown.
    QTest::newRow("no-color is for suggest")
        << Strings {"counts", "--no-color", "-o", "r.csv", "a"} << "Unknown option '--no-color'.";
    QTest::newRow("counts without input") << Strings {"counts", "-o", "r.csv"} << "INPUT";
    QTest::newRow("counts precise and broad")
        << Strings {"counts", "--precise", "--broad", "-o", "r.csv", "a"} << "exclude";
}

void TestCliParts::rejectsBadCommandLines()
{
    QFETCH(Strings, arguments);
    QFETCH(QString, message);
    arguments.prepend("tarvello-cli");
    const ParsedArguments parsed = parseArguments(arguments);
    QVERIFY(!parsed.options);
    QCOMPARE(parsed.exitStatus, ExitStatus::Usage);
    // A rejected command line fills error and leaves output empty; for help and version it is the
    // other way round.
    QVERIFY(parsed.output.isEmpty());
    QVERIFY2(parsed.error.startsWith("tarvello-cli: "), qPrintable(parsed.error));
    QVERIFY2(parsed.error.contains(message), qPrintable(parsed.error));
}

void TestCliParts::printsHelpAndVersion_data()
{
    QTest::addColumn<Strings>("arguments");
    QTest::addColumn<Strings>("expected");

    // These are pieces to be found anywhere in the output, not the output itself, so text around
    // them can change without touching the table. Three spellings of the request share them.
    const Strings overview {"tarvello-cli suggest [options] KEYWORD",
        "tarvello-cli counts [options] -o FILE INPUT...",
        "tarvello-cli check-engines [--config FOLDER] [--engines FILE] [PHRASE]", "Examples:\n",
        "tarvello-cli suggest \"golf clubs\" > golf.csv\n",
        "tarvello-cli counts --resume -o counts.csv counts.csv\n"};
    QTest::newRow("--help") << Strings {"--help"} << overview;
    QTest::newRow("-h") << Strings {"-h"} << overview;
    QTest::newRow("help") << Strings {"help"} << overview;
    QTest::newRow("suggest --help")
        << Strings {"suggest", "--help"}
        << Strings {"Usage: tarvello-cli suggest [--config FOLDER] [-o FILE] [--format FORMAT] "
                    "[--no-color] KEYWORD",
               "--config", "--output", "--format", "--quiet", "--verbose", "--no-color", "KEYWORD",
               "Examples:\n  tarvello-cli suggest \"golf clubs\" > golf.csv\n"};
    // Without -h this line would be refused, as it has neither an output nor an input. Help is
    // answered before such checks.
    QTest::newRow("counts -h, whatever else is there")
        << Strings {"counts", "-h", "--broad"}
        << Strings {"Usage: tarvello-cli counts [--precise|--broad]", "--precise", "--broad",
               "--resume", "--output", "--format", "--quiet", "--verbose", "--engines", "INPUT",
               "Examples:\n", "tarvello-cli counts -o - - > counts.csv\n"};
    QTest::newRow("check-engines --help")
        << Strings {"check-engines", "--help"}
        << Strings {"Usage: tarvello-cli check-engines [--config FOLDER] [--engines FILE] [PHRASE]",
               "--config", "--engines", "PHRASE"};
    QTest::newRow("--version") << Strings {"--version"}
                               << Strings {"tarvello-cli " TARVELLO_VERSION "\n"};
}

void TestCliParts::printsHelpAndVersion()
{
    QFETCH(Strings, arguments);
    QFETCH(Strings, expected);
    arguments.prepend("tarvello-cli");
    const ParsedArguments parsed = parseArguments(arguments);
    QVERIFY(!parsed.options);
    QCOMPARE(parsed.exitStatus, ExitStatus::Ok);
    QVERIFY(parsed.error.isEmpty());
    for (const QString &text : expected)
        QVERIFY2(parsed.output.contains(text), qPrintable(parsed.output));
    // Index 1 is the first real argument, as the program name has been put at 0. The version has
    // to match in full, while a help text only has to start with its usage line.
    if (arguments.at(1) == "--version")
        QCOMPARE(parsed.output, expected.first());
    else
        QVERIFY(parsed.output.startsWith("Usage: tarvello-cli"));
}

void TestCliParts::checksFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString list = dir.filePath("list.txt");
    QVERIFY(writeTestFile(list, "golf\n"));

    // One options object is changed step by step, and each step leaves one thing wrong at most. A
    // null string from checkFiles() means that nothing was found.
    CliOptions options;
    options.command = CliOptions::Command::Counts;
    options.inputs = {list};
    QVERIFY(checkFiles(options).isNull());

    // The good file stands first, so the check has to go on past it to find the missing one.
    options.inputs = {list, dir.filePath("missing.txt")};
    QVERIFY(checkFiles(options).contains("missing.txt does not exist"));
    options.inputs = {dir.path()};
    QVERIFY(checkFiles(options).contains("is a folder"));

    options.inputs = {list};
    // The input is valid again here, so the complaint can come only from the folder.
    options.configFolder = dir.filePath("nowhere/");
    QVERIFY(checkFiles(options).contains("configuration folder"));
    options.configFolder = dir.path() + '/';
    QVERIFY(checkFiles(options).isNull());
}

// A --config folder and an --engines file whose names are not UTF-8 are
// found and read by their bytes.
void TestCliParts::configurationNamedByItsBytes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray top = QFile::encodeName(dir.path());
    // The byte e9 is not followed by continuation bytes and so is not valid UTF-8. The paths are
    // kept as byte arrays because a plain conversion to QString would replace that byte, and the
    // name would no longer lead to the file.
    const QByteArray folder = top + "/conf\xe9";
    const QByteArray engines = top + "/eng\xe9.ini";
    // QTemporaryDir cannot remove a name that is not UTF-8.
    const auto removed = qScopeGuard([&] {
        ::unlink((folder + "/engines.ini").constData());
        ::unlink((folder + "/dbconfig.dat").constData());
        ::rmdir(folder.constData());
        ::unlink(engines.constData());
    });
    // The guard above is set before anything is made, so a check that fails halfway still cleans
    // up. Being declared after the temporary folder, it also runs before that folder is removed.
    QVERIFY(::mkdir(folder.constData(), 0700) == 0);
    // The two engine files differ only in the section name, Seek or Find, so the name of the first
    // engine tells which file was read.
    const QByteArray seek = "[Seek]\nHost=127.0.0.1:9\nPrecisePath=/s?q=\nBroadPath=/s?q=\n"
                            "Count1.Cut1.Start=<b>\nCount1.Cut1.End=</b>\n";
    QVERIFY(writeTestFileNamed(folder + "/engines.ini", seek));
    QVERIFY(writeTestFileNamed(folder + "/dbconfig.dat", "[Settings]\n"));
    QVERIFY(writeTestFileNamed(engines, QByteArray(seek).replace("Seek", "Find")));

    CliOptions options;
    options.command = CliOptions::Command::Counts;
    options.configFolder = decodeFileName(folder + '/');
    QCOMPARE(checkFiles(options), QString());
    // The path is encoded back to bytes for the comparison, which shows that the odd byte survived
    // the way through QString.
    QCOMPARE(encodeFileName(configurationFile(options, {})), folder + "/dbconfig.dat");
    const EngineFile beside = engineTableFor(options, {});
    QVERIFY2(beside.ok(), qPrintable(beside.error));
    QCOMPARE(encodeFileName(beside.path), folder + "/engines.ini");
    QCOMPARE(beside.table[0].name, QByteArray("Seek"));

    // The configuration folder stays set and still holds its engines.ini, so this also shows that
    // a file named in the options goes before the one in the folder.
    options.enginesFile = decodeFileName(engines);
    const EngineFile named = engineTableFor(options, {});
    QVERIFY2(named.ok(), qPrintable(named.error));
    QCOMPARE(named.table[0].name, QByteArray("Find"));
}

void TestCliParts::plainProgress_data()
{
    // The rows follow one rule: a line is written at each multiple of 100 rows and one at the end,
    // unless the last row has just been written.
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("changeAt"); // the row from which the status reads otherwise; 0: never
    QTest::addColumn<QByteArray>("expected");

    // The status text only on the first line and where it has changed.
    QTest::newRow("every hundred and the end")
        << 250 << 250 << 0 << QByteArray("100/250 rows  Yahoo: golf\n200/250 rows\n250/250 rows\n");
    QTest::newRow("the end on a hundred is not repeated")
        << 200 << 200 << 0 << QByteArray("100/200 rows  Yahoo: golf\n200/200 rows\n");
    // The status changes at row 150, between two lines, so it first appears with row 200. Row 300
    // and the end carry the same status and show the figures alone.
    QTest::newRow("a changed status is shown once")
        << 350 << 350 << 150
        << QByteArray("100/350 rows  Yahoo: golf\n200/350 rows  Connection error\n"
                      "300/350 rows\n350/350 rows\n");
    // No multiple of 100 is reached, so finish() writes the only line, and being the first it
    // carries the status.
    QTest::newRow("stopped early") << 1000 << 42 << 0 << QByteArray("42/1000 rows  Yahoo: golf\n");
    QTest::newRow("nothing to do") << 0 << 0 << 0 << QByteArray("0/0 rows\n");
}

void TestCliParts::plainProgress()
{
    QFETCH(int, total);
    QFETCH(int, done);
    QFETCH(int, changeAt);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // The clock stands still: lines for a file depend on the row count and not on the time that
    // has passed.
    ProgressReport progress(&out, ProgressReport::Style::Plain, 80, [] { return qint64(0); });
    progress.start(total);
    for (int row = 1; row <= done; ++row)
        progress.update(row, changeAt > 0 && row >= changeAt ? "Connection error" : "Yahoo: golf");
    progress.finish();
    // A second finish() must add nothing, or the last line would appear twice when two paths both
    // end the report.
    progress.finish();
    QTEST(out.data(), "expected");
}

void TestCliParts::terminalProgressRedrawsInPlaceThrottled()
{
    qint64 now = 0;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // The clock is a variable of the test, read through the reference at each call, so time passes
    // only where now is set.
    ProgressReport progress(&out, ProgressReport::Style::Terminal, 200, [&now] { return now; });
    progress.start(1000);

    // 500 rows in 10 seconds make 50.0 rows/s, and the 500 left need 10 seconds more. The bar has
    // 20 cells, half of them filled. The escape at the end of the line erases what a longer line
    // drawn before may have left.
    now = 10000;
    progress.update(500, "Yahoo: golf clubs");
    const QByteArray first = "\r[##########----------] 500/1000 50.0 rows/s 0:10 left"
                             "  Yahoo: golf clubs\x1b[K";
    QCOMPARE(out.data(), first);

    // 50 ms after the last drawing the buffer has to be unchanged, although both the row and the
    // status are new.
    now = 10050; // too soon to draw again
    progress.update(501, "MSN: golf clubs");
    QCOMPARE(out.data(), first);

    // 100 ms after the last drawing the line is drawn again. 502 rows in 10.1 seconds make 49.7
    // rows/s; the 498 left need 10.02 seconds, which is rounded up to 11.
    now = 10100;
    progress.update(502, "Google: golf");
    QVERIFY(out.data().endsWith("\r[##########----------] 502/1000 49.7 rows/s 0:11 left"
                                "  Google: golf\x1b[K"));

    now = 20000;
    // Clearing the data leaves the write position where it was, so it is set back too; otherwise
    // the next write would start behind a gap.
    out.buffer().clear();
    out.seek(0);
    progress.update(1000, "Process completed sucessfull!");
    progress.finish();
    // The last row is drawn by update() and once more by finish(), which ends with the line feed
    // that leaves the bar standing on its own line.
    QCOMPARE(out.data(),
        "\r[####################] 1000/1000 50.0 rows/s 0:00 left  Process completed sucessfull!"
        "\x1b[K"
        "\r[####################] 1000/1000 50.0 rows/s 0:00 left  Process completed sucessfull!"
        "\x1b[K\n");
}

void TestCliParts::terminalLineFitsTheTerminal()
{
    // The run of two-byte letters makes the cut fall inside a character at some of the widths
    // tried.
    const QByteArray status = "Google: caf\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 golf";
    for (int columns = 40; columns <= 90; ++columns) {
        const QByteArray line = ProgressReport::terminalLine(3, 10, 1.5, status, columns);
        // The length is counted in bytes, which is never less than the columns that this text
        // takes. One column stays free, as a line that fills the last one could wrap and could
        // then not be redrawn in place.
        QVERIFY(line.size() <= columns - 1);
        // A character cut in half would be decoded as U+FFFD and encoded again as other bytes, so
        // the round trip returns the same line only if the cut fell between characters.
        QVERIFY2(QString::fromUtf8(line).toUtf8() == line, line.constData());
    }
    // At a rate of 0 no time left can be worked out, so it is shown as unknown. The line comes
    // without the carriage return and the erase sequence that drawing adds.
    QCOMPARE(ProgressReport::terminalLine(0, 10, 0, "", 200),
        "[--------------------] 0/10 0.0 rows/s --:-- left");
}

void TestCliParts::durations_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("unknown") << qint64(-1) << QByteArray("--:--");
    QTest::newRow("none") << qint64(0) << QByteArray("0:00");
    QTest::newRow("seconds") << qint64(59) << QByteArray("0:59");
    QTest::newRow("minutes") << qint64(61) << QByteArray("1:01");
    QTest::newRow("an hour") << qint64(3600) << QByteArray("1:00:00");
    // 37925 seconds are 10 hours (36000), 32 minutes (1920) and 5 seconds. Minutes and seconds are
    // padded to two digits, the leading part is not, and hours appear only from 3600 on.
    QTest::newRow("hours") << qint64(37925) << QByteArray("10:32:05");
}

void TestCliParts::durations()
{
    QFETCH(qint64, seconds);
    QTEST(ProgressReport::duration(seconds), "text");
}

void TestCliParts::outputReplacesOnlyOnCommit()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("result.csv");
    QVERIFY(writeTestFile(path, "old result\r\n"));
    // The file is opened anew at each call, so this shows what another program would read at that
    // moment. The text returned on failure equals none of the expected contents.
    const auto contents = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    };

    {
        // The block ends the object's life without a commit: its destructor has to leave the old
        // file alone and take away whatever it had written so far.
        OutputFile output(path);
        QVERIFY(output.open().isNull());
        output.write("half a ");
        QCOMPARE(contents(), "old result\r\n");
        // A run that fails never commits.
    }
    QCOMPARE(contents(), "old result\r\n");
    // Hidden files are listed as well, so a temporary file left behind under a name with a leading
    // dot would be found.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), Strings {"result.csv"});

    OutputFile output(path);
    QVERIFY(output.open().isNull());
    output.write("new ");
    output.write("result\r\n");
    // The writes have been made, yet a reader still sees the old result: the file changes in one
    // step, at commit().
    QCOMPARE(contents(), "old result\r\n");
    QVERIFY(output.commit().isNull());
    QCOMPARE(contents(), "new result\r\n");
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), Strings {"result.csv"});
}

void TestCliParts::outputThatCannotBeWritten_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    // Both rows have to fail in open(), before a run has spent any time on results that it could
    // not store.
    QTest::newRow("missing folder") << "no/such/folder/r.csv"
                                    << "cannot write";
    QTest::newRow("a folder") << "sub"
                              << "is a folder";
}

void TestCliParts::outputThatCannotBeWritten()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    OutputFile output(dir.filePath(name));
    const QString error = output.open();
    QVERIFY2(error.contains(message), qPrintable(error));
    // commit() has to report an error as well when open() failed, so that a caller who looks only
    // at the end does not take the run for a success.
    QVERIFY(!output.commit().isNull());
    QVERIFY(QFileInfo(dir.filePath("sub")).isDir());
}

void TestCliParts::outputThroughALinkReplacesItsTarget()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("real"));
    const QString target = dir.filePath("real/result.csv");
    QVERIFY(writeTestFile(target, "old\r\n"));
    const QString link = dir.filePath("result.csv");
    QVERIFY(QFile::link(target, link));
    OutputFile output(link);
    QVERIFY(output.open().isNull());
    // A link to a regular file is handled like the file, with a replacement on commit, and not
    // like a device that is written into.
    QVERIFY(!output.isStream());
    output.write("new\r\n");
    QVERIFY(output.commit().isNull());
    // The link stays a link; its target is the new result, put in place by
    // a rename in the target's folder.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), "new\r\n");
    // The replacement was prepared in the target's folder, so that is where a leftover would be;
    // only the result may be there.
    QCOMPARE(
        QDir(dir.filePath("real")).entryList(QDir::Files | QDir::Hidden), Strings {"result.csv"});
}

void TestCliParts::outputIntoDevicesAndFifos_data()
{
    // The kind picks the branch that sets up the node. A kind other than null, mknod and fifo ends
    // in the socket branch.
    QTest::addColumn<QString>("kind");
    QTest::newRow("/dev/null") << "null";
    QTest::newRow("a character device of a temporary folder") << "mknod";
    QTest::newRow("a FIFO with a reader") << "fifo";
    QTest::newRow("a socket with a listener") << "socket";
}

void TestCliParts::outputIntoDevicesAndFifos()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray result = "\"Keywords\",\"Searches\"\r\n\"golf\",\"14\"\r\n";
    QString path = dir.filePath("out");
    const QByteArray name = QFile::encodeName(path);
    // The reader thread appends to this while the output is written. The test looks at it only
    // after join(), so no lock is needed.
    QByteArray received;
    std::thread reader;
    int listener = -1;
    if (kind == "null") {
        path = QStringLiteral("/dev/null");
    } else if (kind == "mknod") {
        // /dev/null's own numbers, made where the test may write.
        if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("mknod is not allowed here");
        // On a file system mounted with nodev the node can be made but not opened. Trying it here
        // turns that into a skipped row instead of a failure.
        if (const int fd = ::open(name.constData(), O_WRONLY); fd < 0)
            QSKIP("devices cannot be opened in the temporary folder (nodev)");
        else
            ::close(fd);
    } else if (kind == "fifo") {
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
        // Opening a FIFO waits until the other end is opened too, so the reader needs a thread of
        // its own. It reads until read() returns 0, which happens when the last writer has closed
        // its end.
        reader = std::thread([&received, name] {
            const int fd = ::open(name.constData(), O_RDONLY);
            char buffer[256];
            for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                received.append(buffer, n);
            if (fd >= 0)
                ::close(fd);
        });
    } else {
        // A socket in the file system is reached by connecting to it, not by open(), so this row
        // makes OutputFile take another way in than the FIFO does.
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The path has to fit the fixed array of the address. The strict comparison leaves room
        // for the terminating zero, which is there because the structure starts out zeroed.
        QVERIFY(size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        QVERIFY(::listen(listener, 1) == 0);
        reader = std::thread([&received, listener] {
            const int fd = ::accept(listener, nullptr, nullptr);
            char buffer[256];
            for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                received.append(buffer, n);
            if (fd >= 0)
                ::close(fd);
        });
    }
    // The state of the node before the output touches it, to be compared with the state
    // afterwards.
    struct stat before
    {
    };
    QVERIFY(::stat(QFile::encodeName(path).constData(), &before) == 0);

    {
        // The output lives in a block of its own so that it is gone before the join below: the
        // reader ends only when the writing end is closed.
        OutputFile output(path);
        const QString error = output.open();
        QVERIFY2(error.isNull(), qPrintable(error));
        QVERIFY(output.isStream());
        output.write(result);
        QVERIFY(output.commit().isNull());
    }
    if (reader.joinable())
        reader.join();
    if (listener >= 0)
        ::close(listener);

    // Written into, never replaced: the same node of the same type.
    struct stat after
    {
    };
    QVERIFY(::stat(QFile::encodeName(path).constData(), &after) == 0);
    // A file renamed over the path would have another inode number and the type of a regular file;
    // the device numbers also tell whether a device node is still the same device.
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_rdev, before.st_rdev);
    // What goes into the null device cannot be read back, so the bytes are compared only for the
    // two kinds that have a reader.
    if (kind == "fifo" || kind == "socket")
        QCOMPARE(received, result);
    // QDir::System is needed to list devices, FIFOs and sockets. For /dev/null the temporary
    // folder stays empty, so there is nothing to look for.
    if (kind != "null")
        QCOMPARE(
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
            Strings {"out"});
}

void TestCliParts::escapesControlsForTheTerminal_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("lineEnds");
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("plain") << QByteArray("golf clubs 12,300") << false
                           << QByteArray("golf clubs 12,300");
    QTest::newRow("UTF-8 stays readable")
        << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8f\x8c") << false
        << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8f\x8c");
    // Only the ESC and the closing BEL are replaced. What stood between them remains readable but
    // no longer starts or ends a sequence.
    QTest::newRow("clipboard write (OSC 52)")
        << QByteArray("golf\x1b]52;c;cm0gLXJmIH4=\x07") << false
        << QByteArray("golf\\x1b]52;c;cm0gLXJmIH4=\\x07");
    QTest::newRow("clear screen and colours")
        << QByteArray("\x1b[2J\x1b[31mred") << false << QByteArray("\\x1b[2J\\x1b[31mred");
    QTest::newRow("tab stays") << QByteArray("a\tb") << false << QByteArray("a\tb");
    QTest::newRow("line ends of a text escaped")
        << QByteArray("a\r\nb\nc\rd") << false << QByteArray("a\\x0d\\x0ab\\x0ac\\x0dd");
    // With line ends allowed, CR LF and LF pass. A lone CR does not, as it would move the cursor
    // back and let later text overwrite what stands on the line.
    QTest::newRow("line ends of a CSV kept, a lone CR escaped")
        << QByteArray("a\r\nb\nc\rd") << true << QByteArray("a\r\nb\nc\\x0dd");
    // The length is given because the text starts with a zero byte, at which the constructor would
    // otherwise stop.
    QTest::newRow("NUL, BEL, backspace, DEL")
        << QByteArray("\x00\x07\x08\x7f", 4) << false << QByteArray("\\x00\\x07\\x08\\x7f");
    // The literal is split because a hex escape in C++ takes every hex digit that follows, and the
    // 2 would become part of it. Terminals may read U+009B as the start of a control sequence,
    // like ESC and a bracket.
    QTest::newRow("C1 control CSI in UTF-8") << QByteArray("x\xc2\x9b"
                                                           "2Jy")
                                             << false << QByteArray("x\\xc2\\x9b2Jy");
    // Both characters start with the byte c2, so the second byte decides: 85 is a control
    // character, a0 a no-break space that may stay.
    QTest::newRow("C1 next to a letter of Latin-1 Supplement")
        << QByteArray("\xc2\x85\xc2\xa0") << false << QByteArray("\\xc2\\x85\xc2\xa0");
    QTest::newRow("a raw C1 byte (not UTF-8)") << QByteArray("x\x9b"
                                                             "2J")
                                               << false << QByteArray("x\\x9b2J");
    // Decoded carelessly, c0 9b gives 1b, the ESC. UTF-8 forbids this longer form, so both bytes
    // are escaped one by one.
    QTest::newRow("overlong ESC") << QByteArray("\xc0\x9b") << false << QByteArray("\\xc0\\x9b");
    QTest::newRow("cut-short sequence")
        << QByteArray("\xe2\x82") << false << QByteArray("\\xe2\\x82");
    // The three bytes would encode U+D800, half of a surrogate pair, which is not a character in
    // UTF-8.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false
                               << QByteArray("\\xed\\xa0\\x80");
    // A backslash is not escaped itself, so a text that reads \x1b looks the same as an escaped
    // ESC. The result is for display and cannot be turned back.
    QTest::newRow("backslash stays") << QByteArray("a\\x1b") << false << QByteArray("a\\x1b");
}

void TestCliParts::escapesControlsForTheTerminal()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, lineEnds);
    QTEST(escapeForTerminal(text, lineEnds), "shown");
}

void TestCliParts::progressEscapesTheStatus()
{
    QByteArray shown;
    QBuffer out(&shown);
    out.open(QIODevice::WriteOnly);
    qint64 now = 0;
    ProgressReport terminal(&out, ProgressReport::Style::Terminal, 200, [&now] { return now; });
    terminal.start(4);
    // Moves the clock a full second on, well past the time during which a new drawing would be
    // held back.
    now += 1000;
    terminal.update(1, "Google: \x1b]52;c;eA==\x07 \x1b[2J");
    QVERIFY2(shown.contains("Google: \\x1b]52;c;eA==\\x07 \\x1b[2J"), shown.constData());
    // The drawn line has escape sequences of its own, so the check looks for the two that came
    // with the status and not for any ESC.
    QVERIFY(!shown.contains("\x1b]"));
    QVERIFY(!shown.contains("\x1b[2J"));

    // Into a file, the status as it came.
    QByteArray plainText;
    QBuffer plainOut(&plainText);
    plainOut.open(QIODevice::WriteOnly);
    ProgressReport plain(&plainOut, ProgressReport::Style::Plain);
    plain.start(1);
    plain.update(1, "Google: \x1b[2J");
    plain.finish();
    QVERIFY2(plainText.contains("Google: \x1b[2J"), plainText.constData());
}

void TestCliParts::fileNamesKeepTheirBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ASCII") << QByteArray("list.txt") << "list.txt";
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9/\xe2\x82\xac.txt")
                           << QString::fromUtf8("caf\xc3\xa9/\xe2\x82\xac.txt");
    QTest::newRow("Latin-1") << QByteArray("caf\xe9.txt") << "caf\\xe9.txt";
    QTest::newRow("a lone continuation byte") << QByteArray("a\x80z") << "a\\x80z";
    // A sequence that ends too early is shown byte by byte, not as one mark for the whole.
    QTest::newRow("cut-short sequence at the end") << QByteArray("a\xe2\x82") << "a\\xe2\\x82";
    // c0 af is a forbidden longer form of the slash. It must neither be shown as a slash nor act
    // as one in a path.
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xafz") << "a\\xc0\\xafz";
    QTest::newRow("an emoji") << QByteArray("\xf0\x9f\x8f\x8c.txt")
                              << QString::fromUtf8("\xf0\x9f\x8f\x8c.txt");
}

void TestCliParts::fileNamesKeepTheirBytes()
{
    QFETCH(QByteArray, bytes);
    const QString name = decodeFileName(bytes);
    // The bytes have to come back unchanged whether or not they are valid UTF-8; everything that
    // opens a file by such a name depends on this.
    QCOMPARE(encodeFileName(name), bytes);
    QTEST(displayFileName(name), "shown");

    // And the file of that name opens.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // One row has a folder in its name. Only the part behind the last slash is created, as that
    // folder does not exist here.
    const QByteArray leaf = bytes.contains('/') ? bytes.mid(bytes.lastIndexOf('/') + 1) : bytes;
    const QByteArray path = QFile::encodeName(dir.path()) + '/' + leaf;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0600);
    QVERIFY(fd >= 0);
    // QTemporaryDir cannot remove a name that is not UTF-8.
    const auto removed = qScopeGuard([&path] { ::unlink(path.constData()); });
    QVERIFY(::write(fd, "golf\n", 5) == 5);
    ::close(fd);
    const QString named = decodeFileName(path);
    // The same decoded name has to work for each way in: the check for a regular file, the opening
    // and the reading of a keyword list.
    QVERIFY(isRegularFileName(named));
    QFile file;
    const QString error = OpenRegularFile(file, named);
    QVERIFY2(error.isNull(), qPrintable(error));
    QCOMPARE(file.readAll(), "golf\n");
    const KeywordFile list = ReadKeywordFile(named);
    QCOMPARE(list.status, KeywordFile::Read);
    QCOMPARE(list.text, "golf\n");
}

void TestCliParts::fileNamesFromDroppedAddresses_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("name"); // empty: no local file
    QTest::addColumn<QString>("shown"); // by the window's rule
    // The name keeps the bytes of the address. For display, bytes that are valid UTF-8 are read as
    // such and others as Latin-1, so this row and the next show the same text for different names.
    QTest::newRow("Latin-1") << QByteArray("file:///tmp/caf%E9.txt")
                             << QByteArray("/tmp/caf\xe9.txt")
                             << QStringLiteral("/tmp/caf\u00e9.txt");
    QTest::newRow("UTF-8") << QByteArray("file:///tmp/caf%C3%A9.txt")
                           << QByteArray("/tmp/caf\xc3\xa9.txt")
                           << QStringLiteral("/tmp/caf\u00e9.txt");
    // The first two bytes would be a letter in UTF-8, but the ff makes the whole name invalid. All
    // three are then read as Latin-1, one character each.
    QTest::newRow("UTF-8 and a stray byte")
        << QByteArray("file:///tmp/%C3%A9%FF") << QByteArray("/tmp/\xc3\xa9\xff")
        << QStringLiteral("/tmp/\u00c3\u00a9\u00ff");
    // Percent codes are decoded exactly once: %25 becomes a percent sign that does not start
    // another code.
    QTest::newRow("blank and percent")
        << QByteArray("file:///a%20b/100%25.txt") << QByteArray("/a b/100%.txt")
        << QStringLiteral("/a b/100%.txt");
    QTest::newRow("not a file") << QByteArray("http://127.0.0.1/caf%E9.txt") << QByteArray()
                                << QString();
}

void TestCliParts::fileNamesFromDroppedAddresses()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    const QString named = localFileName(QUrl::fromEncoded(address));
    QCOMPARE(encodeFileName(named), name);
    QCOMPARE(fileNameText(named), shown);
}

void TestCliParts::fileNamesAsQtReadsThemFindTheFile()
{
    // A folder and a file whose names are not UTF-8, and two names that Qt
    // reads alike ("x\xe8" and "x\xe9" both as "x" U+FFFD).
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray top = QFile::encodeName(dir.path());
    // Paths in the order in which they were made. The clean-up goes through them backwards, so the
    // file inside the folder is removed before the folder, which has to be empty by then.
    QByteArrayList made;
    const auto cleanUp = qScopeGuard([&made] {
        for (auto it = made.crbegin(); it != made.crend(); ++it)
            ::remove(it->constData());
    });
    const auto makeFile = [&made](const QByteArray &path) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0600);
        if (fd >= 0) {
            ::close(fd);
            made.append(path);
        }
        return fd >= 0;
    };
    QVERIFY(::mkdir((top + "/d\xe9").constData(), 0700) == 0);
    made.append(top + "/d\xe9");
    QVERIFY(makeFile(top + "/d\xe9/f\xff.txt"));
    QVERIFY(makeFile(top + "/x\xe8"));
    QVERIFY(makeFile(top + "/x\xe9"));
    QVERIFY(makeFile(top + "/plain.txt"));

    const QString exact = decodeFileName(top + "/d\xe9/f\xff.txt");
    // QString::fromUtf8() puts U+FFFD in place of the odd bytes, as happens to a name that Qt has
    // read. fileNameOnDisk() has to find the entries that read the same, for the folder as well as
    // for the file in it.
    QCOMPARE(fileNameOnDisk(QString::fromUtf8(top + "/d\xe9/f\xff.txt")), exact);
    QVERIFY(isRegularFileName(fileNameOnDisk(QString::fromUtf8(top + "/d\xe9/f\xff.txt"))));
    // A new file in that folder (a name typed into a save dialog): the
    // folder is found, the new name stays as given.
    QCOMPARE(encodeFileName(fileNameOnDisk(QString::fromUtf8(top + "/d\xe9/new.csv"))),
        top + "/d\xe9/new.csv");
    // Two entries read alike: no guess.
    const QString alike = QString::fromUtf8(top + "/x\xe9");
    // The name fits both x files, so it comes back as it was given; picking one of them could open
    // or overwrite the wrong file.
    QCOMPARE(fileNameOnDisk(alike), alike);
    // Names that are there as they are stay.
    QCOMPARE(fileNameOnDisk(exact), exact);
    const QString plain = QString::fromUtf8(top + "/plain.txt");
    QCOMPARE(fileNameOnDisk(plain), plain);
}

void TestCliParts::inputKinds_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("csv");
    const QByteArray header = R"("No","Keywords","Searches","Google","Yahoo","Msn")";
    QTest::newRow("saved CSV") << header + "\r\n\"1\",\"golf\",\"\",\"\",\"\",\"\"\r\n" << true;
    QTest::newRow("header only") << header + "\r\n" << true;
    QTest::newRow("header, LF") << header + "\n\"1\",\"golf\"" << true;
    QTest::newRow("header without line end") << header << true;
    QTest::newRow("keyword list") << QByteArray("golf\r\ngolf clubs\r\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
    // The header has to be the whole first line: the right start with one more field behind it
    // makes the text a keyword list.
    QTest::newRow("header with more on its line") << header + ",\"x\"\r\n" << false;
    QTest::newRow("other captions") << QByteArray("\"Keywords\",\"Searches\"\r\n") << false;
}

void TestCliParts::inputKinds()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, csv);
    // The rows only say whether a text is a CSV, so an empty text and a list of keywords are not
    // told apart here.
    QCOMPARE(inputKind(text) == InputKind::Csv, csv);
}

void TestCliParts::suggestionCsv()
{
    KeywordTableModel items;
    // A table without rows still gives the header, so the file can be recognised and read back.
    QCOMPARE(keywordsCsv(items), "\"Keywords\",\"Searches\"\r\n");
    items.addKeywordRow("golf clubs", "1,234");
    items.addKeywordRow("12\" \"irons\"", "");
    items.addKeywordRow("caf\xc3\xa9, \xe9t\xe9", "7");
    // Each field is quoted, which keeps the comma of 1,234 inside its field, and a quote within a
    // field is doubled. The last row mixes UTF-8 with Latin-1 bytes, and both are written as they
    // are.
    QCOMPARE(keywordsCsv(items),
        "\"Keywords\",\"Searches\"\r\n"
        "\"golf clubs\",\"1,234\"\r\n"
        "\"12\"\" \"\"irons\"\"\",\"\"\r\n"
        "\"caf\xc3\xa9, \xe9t\xe9\",\"7\"\r\n");
}

void TestCliParts::suggestionCsvReadBack_data()
{
    QTest::addColumn<QByteArray>("text");
    // The records are laid out flat, two entries each, so two suggestions make a list of four.
    QTest::addColumn<QByteArrayList>("fields"); // phrase, searches, ...; empty with an error
    QTest::addColumn<QString>("error");
    const QByteArray header = "\"Keywords\",\"Searches\"";
    QTest::newRow("as written") << header
            + "\r\n\"golf clubs\",\"1,234\"\r\n\"12\"\" \"\"irons\"\"\",\"\"\r\n"
                                << QByteArrayList {"golf clubs", "1,234", "12\" \"irons\"", ""}
                                << QString();
    QTest::newRow("header only") << header + "\r\n" << QByteArrayList {} << QString();
    QTest::newRow("LF, bare fields, no last line end")
        << header + "\ngolf,5\n\"caf\xc3\xa9\",7"
        << QByteArrayList {"golf", "5", "caf\xc3\xa9", "7"} << QString();
    // A line end between quotes belongs to the phrase and does not end the record.
    QTest::newRow("line end inside quotes") << header + "\r\n\"a\nb\",\"1\"\r\n"
                                            << QByteArrayList {"a\nb", "1"} << QString();
    QTest::newRow("one field") << header + "\r\n\"golf\"\r\n"
                               << QByteArrayList {} << "line 2: a record of other than two fields";
    // The first record is good and the second is not, yet no rows are expected: an error leaves
    // nothing half read.
    QTest::newRow("three fields") << header + "\r\n\"a\",\"1\"\r\n\"b\",\"2\",\"3\"\r\n"
                                  << QByteArrayList {}
                                  << "line 3: a record of other than two fields";
    QTest::newRow("unterminated quote")
        << header + "\r\n\"golf,1\r\n"
        << QByteArrayList {} << "line 3: a record of other than two fields";
    QTest::newRow("stray quote") << header + "\r\ngo\"lf,1\r\n"
                                 << QByteArrayList {}
                                 << "line 2: a record of other than two fields";
    QTest::newRow("other header") << QByteArray("\"Keyword\",\"Searches\"\r\n") << QByteArrayList {}
                                  << "line 1: not the header of a suggestions CSV";
}

void TestCliParts::suggestionCsvReadBack()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, fields);
    QFETCH(QString, error);
    QList<Suggestion> rows;
    QString why;
    // Rows without an error hold a null string, so the same column tells both whether parsing
    // succeeds and which message it leaves.
    QCOMPARE(parseKeywordsCsv(text, rows, why), error.isNull());
    QCOMPARE(why, error);
    QByteArrayList read;
    for (const Suggestion &row : std::as_const(rows))
        read << row.phrase << row.searches;
    QCOMPARE(read, fields);

    // What keywordsCsv() writes reads back the same.
    if (error.isNull()) {
        // The rows read are written out and parsed again. The text may differ from the one in the
        // row, as bare fields come out quoted, so the fields are compared and not the text.
        KeywordTableModel items;
        for (const Suggestion &row : std::as_const(rows))
            items.addKeywordRow(row.phrase, row.searches);
        QList<Suggestion> again;
        QVERIFY(parseKeywordsCsv(keywordsCsv(items), again, why));
        QCOMPARE(again.size(), rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QCOMPARE(again[i].phrase, rows[i].phrase);
            QCOMPARE(again[i].searches, rows[i].searches);
        }
    }
}

void TestCliParts::serviceHosts_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<Strings>("hosts"); // suggestion, google, yahoo, msn, affiliate

    const Strings defaults {
        "127.0.0.1:8071", "127.0.0.1:8072", "127.0.0.1:8073", "127.0.0.1:8074", "127.0.0.1:8075"};
    // A null configuration means that no file is written at all, as opposed to a file without the
    // section.
    QTest::newRow("no file") << QByteArray() << defaults;
    QTest::newRow("no section") << QByteArray("[Settings]\r\nAppName=X\r\n") << defaults;
    QTest::newRow("every key") << QByteArray(
        "[Services]\nSuggestionHost=a:1\nGoogleHost=b:2\nYahooHost=c\n"
        "MsnHost=d:4\nAffiliateHost=e:5\n")
                               << Strings {"a:1", "b:2", "c", "d:4", "e:5"};
    // Four values are refused, for a path, a fragment, a user name and a port out of range, and
    // each falls back to its own default. The fifth is good and is taken, so one bad key does not
    // spoil the others.
    QTest::newRow("hosts that are not hosts keep the defaults")
        << QByteArray("[Services]\nSuggestionHost=a:1/x\nGoogleHost=b#f\nYahooHost=u:p@c\n"
                      "MsnHost=d:99999\nAffiliateHost=[::1]:5\n")
        << Strings {
               "127.0.0.1:8071", "127.0.0.1:8072", "127.0.0.1:8073", "127.0.0.1:8074", "[::1]:5"};
    // Section and key names match in any case, blanks and quotes around the value are dropped, and
    // an empty value means the default without being reported as a problem.
    QTest::newRow("some keys, any case, empty keeps the default")
        << QByteArray("[services]\r\ngooglehost = \"127.0.0.1:9000\"\r\nMsnHost=\r\n")
        << Strings {"127.0.0.1:8071", "127.0.0.1:9000", "127.0.0.1:8073", "127.0.0.1:8074",
               "127.0.0.1:8075"};
}

void TestCliParts::serviceHostForms_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("taken");
    // Each text also serves as the name of its row. 65535 is the highest port taken, and a port
    // may be left out.
    for (const char *good :
        {"localhost", "127.0.0.1", "127.0.0.1:8072", "a.b-c.example:1", "x:65535", "[::1]",
            "[::1]:8071", "[2001:db8::7]:443", "[::ffff:127.0.0.1]:80", "EXAMPLE.org"})
        QTest::newRow(good) << QByteArray(good) << true;
    // Ports 0 and 99999 are out of range, and a colon needs digits alone behind it. Brackets are
    // for IPv6 addresses only, without a zone, and nothing may follow them but a port.
    for (const char *bad : {"host#frag", "user:secret@host", "user@host", "host/path", "host?q=1",
             "ho st", " host", "host:99999", "host:0", "host:", "host:8o", "host:+80", "host:80:81",
             ":80", "", "-host", "host-", "a..b", "host.", "[::1", "[::1]80", "[::1]:",
             "[fe80::1%eth0]:80", "[127.0.0.1]:80", "[zz::1]", "h\xc3\xa9te", "host\t", "host\r\n"})
        QTest::newRow(bad) << QByteArray(bad) << false;
}

void TestCliParts::serviceHostForms()
{
    QFETCH(QByteArray, text);
    QTEST(isServiceHost(text), "taken");
}

void TestCliParts::serviceHosts()
{
    QFETCH(QByteArray, config);
    QFETCH(Strings, hosts);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // isNull() and not isEmpty(), as only the row that stands for a missing file holds a null
    // array.
    if (!config.isNull())
        QVERIFY(writeTestFile(dir.filePath("dbconfig.dat"), config));
    const Configuration configuration = readConfiguration(dir.path() + '/');
    const ServiceHosts read = configuration.network.hosts;
    // Each key not used is told once, by name.
    if (QTest::currentDataTag() == QByteArray("hosts that are not hosts keep the defaults")) {
        // One problem for each refused key. The loop below then looks for each of the four names,
        // so no key can be reported twice in place of another.
        QCOMPARE(configuration.problems.size(), 4);
        // A user and password before the host are never repeated.
        QVERIFY(!configuration.problems.join('\n').contains(QLatin1String("u:p")));
        for (const char *key : {"SuggestionHost", "GoogleHost", "YahooHost", "MsnHost"}) {
            QVERIFY2(std::any_of(configuration.problems.cbegin(), configuration.problems.cend(),
                         [key](const QString &problem) { return problem.contains(key); }),
                key);
        }
    } else {
        QVERIFY2(configuration.problems.isEmpty(), qPrintable(configuration.problems.join('\n')));
    }
    // The extra parentheses keep the commas inside the braces from being taken as separate
    // arguments of the macro. The engines come in the order Google, Yahoo, MSN, the order of the
    // column.
    QCOMPARE((Strings {QString::fromUtf8(read.suggestion),
                 QString::fromUtf8(engineHost(searchEngines()[0], read)),
                 QString::fromUtf8(engineHost(searchEngines()[1], read)),
                 QString::fromUtf8(engineHost(searchEngines()[2], read)),
                 QString::fromUtf8(read.affiliate)}),
        hosts);
}

static QByteArray fixture(const char *name)
{
    // A file that cannot be opened gives an empty array and no error, so a test that depends on
    // its content has to notice that itself.
    QFile file(QStringLiteral(TARVELLO_TEST_DATA "/cli/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestCliParts::drawsImagesInColour()
{
    // The picture's left half is red, its right half blue.
    const QByteArray png = fixture("red-blue.png");
    QVERIFY(!png.isEmpty());
    TerminalPicture picture;
    picture.colours = TerminalPicture::TrueColour;
    // One column more than the 40 cells that the drawing may use, which leaves the last column of
    // the terminal free.
    picture.columns = 41;
    picture.rows = 40;
    const QByteArray drawing = drawImage(png, picture);
    // The sequence is searched without its first number, 38 or 48, because a cell may carry the
    // colour as foreground or as background.
    QVERIFY(drawing.contains("2;255;0;0m"));
    QVERIFY(drawing.contains("2;0;0;255m"));
    QVERIFY(drawing.indexOf("2;255;0;0m") < drawing.indexOf("2;0;0;255m"));
    // The colours are reset at the end; without that, the text printed next would take on the last
    // ones.
    QVERIFY(drawing.endsWith("\x1b[0m\n"));
    // 40 cells wide at most, and a picture twice as wide as high is about
    // half as many cells high as wide, the cells being twice as high.
    const QByteArrayList lines = drawing.trimmed().split('\n');
    QVERIFY2(lines.size() >= 5 && lines.size() <= 20, QByteArray::number(lines.size()));

    picture.colours = TerminalPicture::Colours256;
    const QByteArray indexed = drawImage(fixture("red-blue.jpg"), picture);
    QVERIFY(!indexed.isEmpty());
    QVERIFY(indexed.contains("\x1b[38;5;") || indexed.contains("\x1b[48;5;"));
    // A colour given by its red, green and blue parts would contain ";2;", which a terminal with
    // 256 colours may not understand.
    QVERIFY(!indexed.contains(";2;"));
}

void TestCliParts::drawsNothingWithoutColoursOrImage()
{
    // A picture setting as constructed has no colours, and with it not even a good image is drawn.
    TerminalPicture picture;
    QVERIFY(drawImage(fixture("red-blue.png"), picture).isEmpty());
    picture.colours = TerminalPicture::TrueColour;
    QVERIFY(drawImage("<html>not a picture</html>", picture).isEmpty());
    // 60 bytes hold the signature (8) and the header chunk (25) in full, so the size can be read
    // but the picture data is cut. A part of a picture is not drawn.
    QVERIFY(drawImage(fixture("red-blue.png").left(60), picture).isEmpty());
    QVERIFY(drawImage(QByteArray(), picture).isEmpty());
}

void TestCliParts::savesImagesItCannotDraw_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("suffix"); // empty: not saved
    QTest::addColumn<QByteArray>("shown"); // the start of the text shown
    const QByteArray saved = "The security image is in ";
    QTest::newRow("PNG") << fixture("red-blue.png") << ".png" << saved;
    QTest::newRow("JPEG") << fixture("red-blue.jpg") << ".jpg" << saved;
    QTest::newRow("GIF") << HostilePictures::gif() << ".gif" << saved;
    QTest::newRow("not an image") << QByteArray("no picture here") << QString()
                                  << QByteArray("The security image is not a PNG, JPEG or GIF "
                                                "picture; it is not shown.\n");
    QTest::newRow("SVG") << HostilePictures::svg(20) << QString()
                         << QByteArray("The security image is not a PNG, JPEG or GIF picture");
    // Only the width is past the limit, and one side is enough. The size comes from the header, so
    // the picture need not be decoded to be refused.
    QTest::newRow("too large") << HostilePictures::png(5000, 20) << QString()
                               << QByteArray("The security image is 5000x20 pixels, larger than "
                                             "4096x4096; it is not shown.\n");
}

void TestCliParts::savesImagesItCannotDraw()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, suffix);
    QFETCH(QByteArray, shown);
    // Declared outside the block because the path is needed once more after the file object is
    // gone.
    QString path;
    {
        SecurityImageFile file;
        const QByteArray text = presentSecurityImage(bytes, TerminalPicture {}, file);
        QVERIFY2(text.startsWith(shown) && text.endsWith('\n'), text.constData());
        // Where nothing is saved the file object has no path, and the checks of the saved file do
        // not apply.
        if (suffix.isEmpty()) {
            QVERIFY(file.path().isEmpty());
            return;
        }
        // The text is the fixed beginning, the path and a line feed. Cutting off the first and the
        // last leaves the path, which has to be the one that the object reports.
        path = QFile::decodeName(text.mid(shown.size()).chopped(1));
        QCOMPARE(path, file.path());
        QVERIFY2(path.startsWith(SecurityImageFile::folder()) && path.endsWith(suffix),
            qPrintable(path));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), bytes);
        // Masks the permission bits that must not be set and expects none of them: group and
        // others may neither read nor write the image, and the owner cannot run it.
        QCOMPARE(saved.permissions()
                & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther
                    | QFile::ExeUser),
            QFile::Permissions());
    }
    // The file lives as long as its object, so the destructor at the end of the block has removed
    // it.
    QVERIFY(!QFile::exists(path));
}

void TestCliParts::pictureHeaders_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    using Type = PictureHeader::Type;
    QTest::newRow("PNG") << fixture("red-blue.png") << int(Type::Png) << 16 << 8;
    QTest::newRow("JPEG") << fixture("red-blue.jpg") << int(Type::Jpeg) << 16 << 8;
    QTest::newRow("GIF") << HostilePictures::gif() << int(Type::Gif) << 1 << 1;
    QTest::newRow("PNG 30000x30000")
        << HostilePictures::png(30000, 30000) << int(Type::Png) << 30000 << 30000;
    // In a PNG the width takes bytes 16 to 19 and the height bytes 20 to 23. Cut at 20, the width
    // is complete and the height missing; both are then given as -1, while the type is still
    // known.
    QTest::newRow("PNG cut in its header")
        << HostilePictures::png(3, 3).left(20) << int(Type::Png) << -1 << -1;
    // Only the start and end markers of a JPEG. The size stands in a frame segment between them,
    // and there is none.
    QTest::newRow("JPEG without a frame")
        << QByteArray("\xff\xd8\xff\xd9", 4) << int(Type::Jpeg) << -1 << -1;
    QTest::newRow("SVG") << HostilePictures::svg() << int(Type::None) << -1 << -1;
    QTest::newRow("TIFF") << HostilePictures::tiff() << int(Type::None) << -1 << -1;
    // The letters alone do not make a PNG: its signature has a byte of 0x89 in front of them.
    QTest::newRow("PNG's name, other bytes")
        << QByteArray("PNG image") << int(Type::None) << -1 << -1;
}

void TestCliParts::pictureHeaders()
{
    QFETCH(QByteArray, bytes);
    const PictureHeader header = readPictureHeader(bytes);
    QTEST(int(header.type), "type");
    QTEST(header.width, "width");
    QTEST(header.height, "height");
}

void TestCliParts::ctrlCBecomesAStopRequest_data()
{
    QTest::addColumn<int>("signal");
    // The status is 128 plus the signal number, as shells report it: 2 gives 130, 15 gives 143 and
    // 1 gives 129.
    QTest::addColumn<int>("status"); // the exit status of a run it stops
    QTest::newRow("Ctrl+C") << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 129;
}

void TestCliParts::ctrlCBecomesAStopRequest()
{
    QFETCH(int, signal);
    QFETCH(int, status);
    // Keeps the handling of the signal from before, so that the end of the test can tell whether
    // it was put back.
    struct sigaction before
    {
    };
    ::sigaction(signal, nullptr, &before);
    {
        // The signal is raised only while this object lives; with the default handling it would
        // end the test program.
        StopSignal stop;
        QSignalSpy requested(&stop, &StopSignal::stopRequested);
        QVERIFY(!stop.requested());
        QCOMPARE(stop.signalNumber(), 0);
        ::raise(signal);
        // The handler only writes to its pipe; the request comes on the event loop.
        QCOMPARE(requested.count(), 0);
        // Runs the event loop for up to 5 seconds, which is what lets the request be delivered.
        QVERIFY(requested.wait(5000));
        QVERIFY(stop.requested());
        QCOMPARE(stop.signalNumber(), signal);
        QCOMPARE(ExitStatus::stoppedBy(stop.signalNumber()), status);
        // Gives the loop some more time, so that a second request for the same signal would still
        // be counted.
        QTest::qWait(50);
        QCOMPARE(requested.count(), 1);
    }
    struct sigaction after
    {
    };
    ::sigaction(signal, nullptr, &after);
    // With the object gone, the handler from before has to be back. The function pointers are cast
    // so that QCOMPARE compares them as plain addresses.
    QCOMPARE(
        reinterpret_cast<void *>(after.sa_handler), reinterpret_cast<void *>(before.sa_handler));
}

void TestCliParts::outputFormats_data()
{
    // A row has five values although the table has six columns: the number at the front is not
    // given but counted from 1.
    QTest::addColumn<QList<QByteArrayList>>("rows"); // phrase, searches, three figures
    QTest::addColumn<QByteArray>("tsv");
    QTest::addColumn<QByteArray>("jsonl");

    // The captions come from the column table.
    const KeywordTableModel table;
    QByteArray header;
    for (int column = 0; column < table.columnCount(); ++column)
        header += (column > 0 ? "\t" : "") + table.columnCaption(column);
    header += '\n';
    // Builds the expected line from values that are already JSON, quotes included. It needs one
    // value for each column, in the order of the table.
    const auto object = [&table](const QByteArrayList &values) {
        QByteArray line = "{";
        for (int column = 0; column < table.columnCount(); ++column) {
            line += (column > 0 ? ",\"" : "\"") + table.columnCaption(column)
                + "\":" + values[column];
        }
        return line + "}\n";
    };

    QTest::newRow("none") << QList<QByteArrayList> {} << header << QByteArray();
    // Figures stay text in both formats: "1,200" keeps its comma, and a missing figure is an empty
    // string, not 0 or null. In the TSV it leaves a tab at the end of the line.
    QTest::newRow("figures as written")
        << QList<QByteArrayList> {{"golf clubs", "14", "1,200", "0", ""}}
        << header + "1\tgolf clubs\t14\t1,200\t0\t\n"
        << object({"\"1\"", "\"golf clubs\"", "\"14\"", "\"1,200\"", "\"0\"", "\"\""});
    // In the TSV a tab, CR, LF or backslash within a field becomes a backslash form, so that each
    // record stays on one line with its fixed number of tabs. Quotes stay bare there, while JSON
    // escapes them as well.
    QTest::newRow("tabs, line ends, quotes and backslashes")
        << QList<QByteArrayList> {{"a\tb\r\nc \"d\" \\e", "", "", "", ""}}
        << header + "1\ta\\tb\\r\\nc \"d\" \\\\e\t\t\t\t\n"
        << object({"\"1\"", "\"a\\tb\\r\\nc \\\"d\\\" \\\\e\"", "\"\"", "\"\"", "\"\"", "\"\""});
    QTest::newRow("UTF-8 kept, Latin-1 read as the window shows it, control bytes escaped")
        << QList<QByteArrayList> {{"caf\xc3\xa9", "", "", "", ""}, {"caf\xe9\x01", "", "", "", ""}}
        << header + "1\tcaf\xc3\xa9\t\t\t\t\n2\tcaf\xe9\x01\t\t\t\t\n"
        << object({"\"1\"", "\"caf\xc3\xa9\"", "\"\"", "\"\"", "\"\"", "\"\""})
            + object({"\"2\"", "\"caf\xc3\xa9\\u0001\"", "\"\"", "\"\"", "\"\"", "\"\""});
}

void TestCliParts::outputFormats()
{
    QFETCH(QList<QByteArrayList>, rows);
    KeywordTableModel items;
    for (const QByteArrayList &row : rows) {
        items.addKeywordRow(row[0], row[1]);
        // Relies on the columns of the three engines standing side by side from ColGoogle on;
        // their figures begin at index 2 of the row, behind phrase and searches.
        for (int engine = 0; engine < 3; ++engine)
            items.setCell(
                items.count() - 1, KeywordTableModel::ColGoogle + engine, row[2 + engine]);
    }
    QTEST(tsvText(items, allColumns(items)), "tsv");
    const QByteArray jsonl = jsonLinesText(items, allColumns(items));
    QTEST(jsonl, "jsonl");
    // Every line is one JSON object that a JSON reader takes.
    for (const QByteArray &line : jsonl.split('\n')) {
        // The text ends with a line feed, so splitting it gives one empty piece at the end, which
        // is no record.
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QVERIFY(document.isObject());
        // An object keeps one value for each name, so this count would also fall short if two
        // columns had the same caption.
        QCOMPARE(document.object().size(), qsizetype(items.columnCount()));
    }
    // A choice of columns keeps their order.
    const QList<int> two {KeywordTableModel::ColKeywords, KeywordTableModel::ColSearches};
    QVERIFY(
        tsvText(items, two)
            .startsWith(items.columnCaption(two[0]) + '\t' + items.columnCaption(two[1]) + '\n'));
}

void TestCliParts::drawsWithoutColour()
{
    // NO_COLOR, --no-color: the picture in symbols only, no escape sequence.
    TerminalPicture picture;
    picture.colours = TerminalPicture::Monochrome;
    picture.columns = 41;
    picture.rows = 40;
    const QByteArray drawing = drawImage(fixture("red-blue.png"), picture);
    QVERIFY(!drawing.isEmpty());
    QVERIFY2(!drawing.contains('\x1b'), drawing.constData());
    QVERIFY(drawing.endsWith('\n'));
    QVERIFY(drawing.trimmed().split('\n').size() >= 5);

    // A dumb terminal still draws nothing: the picture is saved instead.
    const QByteArray term = qgetenv("TERM");
    qputenv("TERM", "dumb");
    const TerminalPicture dumb = detectTerminalPicture(-1, true);
    qputenv("TERM", "xterm-256color");
    // The arguments are the same as in the call before, so TERM alone makes the difference between
    // no drawing and one without colour.
    const TerminalPicture plain = detectTerminalPicture(-1, true);
    qputenv("TERM", term);
    QCOMPARE(dumb.colours, TerminalPicture::None);
    QCOMPARE(plain.colours, TerminalPicture::Monochrome);
}

void TestCliParts::messagesAboveTheBar()
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // The clock stands still, so the bar that message() draws again below cannot depend on time
    // having passed since the last drawing.
    ProgressReport progress(
        &out, ProgressReport::Style::Terminal, 200, [] { return qint64(1000); });
    progress.start(10);
    progress.update(1, "Yahoo: golf");
    out.buffer().clear();
    out.seek(0);
    progress.message("GET http://127.0.0.1:8073/search?p=golf: 200, 512 bytes");
    // The bar's line is erased first, the message takes its place and ends it, and the bar is
    // drawn anew underneath. One row of ten fills 2 of the 20 cells.
    QVERIFY(out.data().startsWith(
        "\r\x1b[KGET http://127.0.0.1:8073/search?p=golf: 200, 512 bytes\n\r[##"));
    QVERIFY(out.data().endsWith("Yahoo: golf\x1b[K"));

    QBuffer plainOut;
    plainOut.open(QIODevice::WriteOnly);
    ProgressReport plain(&plainOut, ProgressReport::Style::Plain);
    plain.start(10);
    // There is no bar to clear in the plain style, so the message is written with a line feed and
    // nothing else.
    plain.message("a line");
    QCOMPARE(plainOut.data(), QByteArray("a line\n"));
}

QTEST_GUILESS_MAIN(TestCliParts)
#include "tst_cliparts.moc"
