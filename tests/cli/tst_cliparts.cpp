// The pieces of tarvello-cli that need no terminal: argument parsing,
// progress lines, atomic output, inputs, service hosts, security images and
// Ctrl+C as a stop request.

#include "CliInputs.h"
#include "CliOptions.h"
#include "Configuration.h"
#include "ExitStatus.h"
#include "KeywordTableModel.h"
#include "OutputFile.h"
#include "OutputFormats.h"
#include "ProgressReport.h"
#include "SecurityImage.h"
#include "StopSignal.h"
#include "TestUtils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using Strings = QStringList;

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

    void plainProgress_data();
    void plainProgress();
    void terminalProgressRedrawsInPlaceThrottled();
    void terminalLineFitsTheTerminal();
    void durations_data();
    void durations();

    void outputReplacesOnlyOnCommit();
    void outputThatCannotBeWritten_data();
    void outputThatCannotBeWritten();

    void inputKinds_data();
    void inputKinds();
    void suggestionCsv();
    void suggestionCsvReadBack_data();
    void suggestionCsvReadBack();

    void serviceHosts_data();
    void serviceHosts();

    void drawsImagesInColour();
    void drawsNothingWithoutColoursOrImage();
    void savesImagesItCannotDraw_data();
    void savesImagesItCannotDraw();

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

    const int suggest = int(CliOptions::Command::Suggest);
    const int counts = int(CliOptions::Command::Counts);
    QTest::newRow("suggest to stdout")
        << Strings {"suggest", "golf clubs"} << suggest << QByteArray("golf clubs") << QString()
        << QString() << false << false << Strings {};
    QTest::newRow("suggest, all options")
        << Strings {"suggest", "--config", "/etc/t", "-o", "out.csv", "golf"} << suggest
        << QByteArray("golf") << "out.csv"
        << "/etc/t/" << false << false << Strings {};
    QTest::newRow("suggest, options after the keyword")
        << Strings {"suggest", "golf", "--output", "o.csv", "--config", "/c/"} << suggest
        << QByteArray("golf") << "o.csv"
        << "/c/" << false << false << Strings {};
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
    QTest::newRow("counts --broad --resume")
        << Strings {"counts", "--broad", "--resume", "--config", "cfg", "-o", "r.csv", "r.csv"}
        << counts << QByteArray() << "r.csv"
        << "cfg/" << true << true << Strings {"r.csv"};
    QTest::newRow("counts, -oFILE")
        << Strings {"counts", "-or.csv", "a.txt"} << counts << QByteArray() << "r.csv" << QString()
        << false << false << Strings {"a.txt"};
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
    arguments.prepend("tarvello-cli");
    const ParsedArguments parsed = parseArguments(arguments);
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
    QTest::addColumn<Strings>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("nothing") << Strings {} << "no command";
    QTest::newRow("unknown command") << Strings {"gather"} << "unknown command gather";
    // An unknown option is named as it was typed.
    QTest::newRow("unknown option first")
        << Strings {"--frobnicate"} << "tarvello-cli: Unknown option '--frobnicate'.\n";
    QTest::newRow("unknown option of suggest")
        << Strings {"suggest", "--broad", "golf"} << "tarvello-cli: Unknown option '--broad'.\n";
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
    QTest::newRow("standard input twice")
        << Strings {"counts", "-o", "r.csv", "-", "/dev/stdin"} << "standard input";
    QTest::newRow("unknown format") << Strings {"counts", "--format", "xml", "-o", "r.csv", "a"}
                                    << "--format takes csv, tsv or jsonl, not 'xml'";
    QTest::newRow("quiet and verbose")
        << Strings {"suggest", "-q", "--verbose", "golf"} << "--quiet and --verbose exclude";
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
    QVERIFY(parsed.output.isEmpty());
    QVERIFY2(parsed.error.startsWith("tarvello-cli: "), qPrintable(parsed.error));
    QVERIFY2(parsed.error.contains(message), qPrintable(parsed.error));
}

void TestCliParts::printsHelpAndVersion_data()
{
    QTest::addColumn<Strings>("arguments");
    QTest::addColumn<Strings>("expected");

    const Strings overview {"tarvello-cli suggest [options] KEYWORD",
        "tarvello-cli counts [options] -o FILE INPUT...", "Examples:\n",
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
    QTest::newRow("counts -h, whatever else is there")
        << Strings {"counts", "-h", "--broad"}
        << Strings {"Usage: tarvello-cli counts [--precise|--broad]", "--precise", "--broad",
               "--resume", "--output", "--format", "--quiet", "--verbose", "INPUT", "Examples:\n",
               "tarvello-cli counts -o - - > counts.csv\n"};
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

    CliOptions options;
    options.command = CliOptions::Command::Counts;
    options.inputs = {list};
    QVERIFY(checkFiles(options).isNull());

    options.inputs = {list, dir.filePath("missing.txt")};
    QVERIFY(checkFiles(options).contains("missing.txt does not exist"));
    options.inputs = {dir.path()};
    QVERIFY(checkFiles(options).contains("is a folder"));

    options.inputs = {list};
    options.configFolder = dir.filePath("nowhere/");
    QVERIFY(checkFiles(options).contains("configuration folder"));
    options.configFolder = dir.path() + '/';
    QVERIFY(checkFiles(options).isNull());
}

void TestCliParts::plainProgress_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("changeAt"); // the row from which the status reads otherwise; 0: never
    QTest::addColumn<QByteArray>("expected");

    // The status text only on the first line and where it has changed.
    QTest::newRow("every hundred and the end")
        << 250 << 250 << 0 << QByteArray("100/250 rows  Yahoo: golf\n200/250 rows\n250/250 rows\n");
    QTest::newRow("the end on a hundred is not repeated")
        << 200 << 200 << 0 << QByteArray("100/200 rows  Yahoo: golf\n200/200 rows\n");
    QTest::newRow("a changed status is shown once")
        << 350 << 350 << 150
        << QByteArray("100/350 rows  Yahoo: golf\n200/350 rows  Connection error\n"
                      "300/350 rows\n350/350 rows\n");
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
    ProgressReport progress(&out, ProgressReport::Style::Plain, 80, [] { return qint64(0); });
    progress.start(total);
    for (int row = 1; row <= done; ++row)
        progress.update(row, changeAt > 0 && row >= changeAt ? "Connection error" : "Yahoo: golf");
    progress.finish();
    progress.finish();
    QTEST(out.data(), "expected");
}

void TestCliParts::terminalProgressRedrawsInPlaceThrottled()
{
    qint64 now = 0;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ProgressReport progress(&out, ProgressReport::Style::Terminal, 200, [&now] { return now; });
    progress.start(1000);

    now = 10000;
    progress.update(500, "Yahoo: golf clubs");
    const QByteArray first = "\r[##########----------] 500/1000 50.0 rows/s 0:10 left"
                             "  Yahoo: golf clubs\x1b[K";
    QCOMPARE(out.data(), first);

    now = 10050; // too soon to draw again
    progress.update(501, "MSN: golf clubs");
    QCOMPARE(out.data(), first);

    now = 10100;
    progress.update(502, "Google: golf");
    QVERIFY(out.data().endsWith("\r[##########----------] 502/1000 49.7 rows/s 0:11 left"
                                "  Google: golf\x1b[K"));

    now = 20000;
    out.buffer().clear();
    out.seek(0);
    progress.update(1000, "Process completed sucessfull!");
    progress.finish();
    QCOMPARE(out.data(),
        "\r[####################] 1000/1000 50.0 rows/s 0:00 left  Process completed sucessfull!"
        "\x1b[K"
        "\r[####################] 1000/1000 50.0 rows/s 0:00 left  Process completed sucessfull!"
        "\x1b[K\n");
}

void TestCliParts::terminalLineFitsTheTerminal()
{
    const QByteArray status = "Google: caf\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 golf";
    for (int columns = 40; columns <= 90; ++columns) {
        const QByteArray line = ProgressReport::terminalLine(3, 10, 1.5, status, columns);
        QVERIFY(line.size() <= columns - 1);
        QVERIFY2(QString::fromUtf8(line).toUtf8() == line, line.constData());
    }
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
    const auto contents = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    };

    {
        OutputFile output(path);
        QVERIFY(output.open().isNull());
        output.write("half a ");
        QCOMPARE(contents(), "old result\r\n");
        // A run that fails never commits.
    }
    QCOMPARE(contents(), "old result\r\n");
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), Strings {"result.csv"});

    OutputFile output(path);
    QVERIFY(output.open().isNull());
    output.write("new ");
    output.write("result\r\n");
    QCOMPARE(contents(), "old result\r\n");
    QVERIFY(output.commit().isNull());
    QCOMPARE(contents(), "new result\r\n");
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), Strings {"result.csv"});
}

void TestCliParts::outputThatCannotBeWritten_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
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
    QVERIFY(!output.commit().isNull());
    QVERIFY(QFileInfo(dir.filePath("sub")).isDir());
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
    QTest::newRow("header with more on its line") << header + ",\"x\"\r\n" << false;
    QTest::newRow("other captions") << QByteArray("\"Keywords\",\"Searches\"\r\n") << false;
}

void TestCliParts::inputKinds()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, csv);
    QCOMPARE(inputKind(text) == InputKind::Csv, csv);
}

void TestCliParts::suggestionCsv()
{
    KeywordTableModel items;
    QCOMPARE(keywordsCsv(items), "\"Keywords\",\"Searches\"\r\n");
    items.addKeywordRow("golf clubs", "1,234");
    items.addKeywordRow("12\" \"irons\"", "");
    items.addKeywordRow("caf\xc3\xa9, \xe9t\xe9", "7");
    QCOMPARE(keywordsCsv(items),
        "\"Keywords\",\"Searches\"\r\n"
        "\"golf clubs\",\"1,234\"\r\n"
        "\"12\"\" \"\"irons\"\"\",\"\"\r\n"
        "\"caf\xc3\xa9, \xe9t\xe9\",\"7\"\r\n");
}

void TestCliParts::suggestionCsvReadBack_data()
{
    QTest::addColumn<QByteArray>("text");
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
    QTest::newRow("line end inside quotes") << header + "\r\n\"a\nb\",\"1\"\r\n"
                                            << QByteArrayList {"a\nb", "1"} << QString();
    QTest::newRow("one field") << header + "\r\n\"golf\"\r\n"
                               << QByteArrayList {} << "line 2: a record of other than two fields";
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
    QCOMPARE(parseKeywordsCsv(text, rows, why), error.isNull());
    QCOMPARE(why, error);
    QByteArrayList read;
    for (const Suggestion &row : std::as_const(rows))
        read << row.phrase << row.searches;
    QCOMPARE(read, fields);

    // What keywordsCsv() writes reads back the same.
    if (error.isNull()) {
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
    QTest::newRow("no file") << QByteArray() << defaults;
    QTest::newRow("no section") << QByteArray("[Settings]\r\nAppName=X\r\n") << defaults;
    QTest::newRow("every key") << QByteArray(
        "[Services]\nSuggestionHost=a:1\nGoogleHost=b:2\nYahooHost=c\n"
        "MsnHost=d:4\nAffiliateHost=e:5\n")
                               << Strings {"a:1", "b:2", "c", "d:4", "e:5"};
    QTest::newRow("some keys, any case, empty keeps the default")
        << QByteArray("[services]\r\ngooglehost = \"127.0.0.1:9000\"\r\nMsnHost=\r\n")
        << Strings {"127.0.0.1:8071", "127.0.0.1:9000", "127.0.0.1:8073", "127.0.0.1:8074",
               "127.0.0.1:8075"};
}

void TestCliParts::serviceHosts()
{
    QFETCH(QByteArray, config);
    QFETCH(Strings, hosts);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!config.isNull())
        QVERIFY(writeTestFile(dir.filePath("dbconfig.dat"), config));
    const ServiceHosts read = readConfiguration(dir.path() + '/').network.hosts;
    QCOMPARE((Strings {QString::fromUtf8(read.suggestion), QString::fromUtf8(read.google),
                 QString::fromUtf8(read.yahoo), QString::fromUtf8(read.msn),
                 QString::fromUtf8(read.affiliate)}),
        hosts);
}

static QByteArray fixture(const char *name)
{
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
    picture.columns = 41;
    picture.rows = 40;
    const QByteArray drawing = drawImage(png, picture);
    QVERIFY(drawing.contains("2;255;0;0m"));
    QVERIFY(drawing.contains("2;0;0;255m"));
    QVERIFY(drawing.indexOf("2;255;0;0m") < drawing.indexOf("2;0;0;255m"));
    QVERIFY(drawing.endsWith("\x1b[0m\n"));
    // 40 cells wide at most, and a picture twice as wide as high is about
    // half as many cells high as wide, the cells being twice as high.
    const QByteArrayList lines = drawing.trimmed().split('\n');
    QVERIFY2(lines.size() >= 5 && lines.size() <= 20, QByteArray::number(lines.size()));

    picture.colours = TerminalPicture::Colours256;
    const QByteArray indexed = drawImage(fixture("red-blue.jpg"), picture);
    QVERIFY(!indexed.isEmpty());
    QVERIFY(indexed.contains("\x1b[38;5;") || indexed.contains("\x1b[48;5;"));
    QVERIFY(!indexed.contains(";2;"));
}

void TestCliParts::drawsNothingWithoutColoursOrImage()
{
    TerminalPicture picture;
    QVERIFY(drawImage(fixture("red-blue.png"), picture).isEmpty());
    picture.colours = TerminalPicture::TrueColour;
    QVERIFY(drawImage("<html>not a picture</html>", picture).isEmpty());
    QVERIFY(drawImage(fixture("red-blue.png").left(60), picture).isEmpty());
    QVERIFY(drawImage(QByteArray(), picture).isEmpty());
}

void TestCliParts::savesImagesItCannotDraw_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("PNG") << fixture("red-blue.png") << ".png";
    QTest::newRow("JPEG") << fixture("red-blue.jpg") << ".jpg";
    QTest::newRow("not an image") << QByteArray("no picture here") << ".img";
}

void TestCliParts::savesImagesItCannotDraw()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, suffix);
    const QByteArray shown = presentSecurityImage(bytes, TerminalPicture {});
    const QByteArray lead = "The security image is in ";
    QVERIFY2(shown.startsWith(lead) && shown.endsWith('\n'), shown.constData());
    const QString path = QFile::decodeName(shown.mid(lead.size()).chopped(1));
    QVERIFY2(path.startsWith(QDir::tempPath()) && path.endsWith(suffix), qPrintable(path));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), bytes);
    QVERIFY(saved.remove());
}

void TestCliParts::ctrlCBecomesAStopRequest_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status"); // the exit status of a run it stops
    QTest::newRow("Ctrl+C") << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 129;
}

void TestCliParts::ctrlCBecomesAStopRequest()
{
    QFETCH(int, signal);
    QFETCH(int, status);
    struct sigaction before
    {
    };
    ::sigaction(signal, nullptr, &before);
    {
        StopSignal stop;
        QSignalSpy requested(&stop, &StopSignal::stopRequested);
        QVERIFY(!stop.requested());
        QCOMPARE(stop.signalNumber(), 0);
        ::raise(signal);
        // The handler only writes to its pipe; the request comes on the event loop.
        QCOMPARE(requested.count(), 0);
        QVERIFY(requested.wait(5000));
        QVERIFY(stop.requested());
        QCOMPARE(stop.signalNumber(), signal);
        QCOMPARE(ExitStatus::stoppedBy(stop.signalNumber()), status);
        QTest::qWait(50);
        QCOMPARE(requested.count(), 1);
    }
    struct sigaction after
    {
    };
    ::sigaction(signal, nullptr, &after);
    QCOMPARE(
        reinterpret_cast<void *>(after.sa_handler), reinterpret_cast<void *>(before.sa_handler));
}

void TestCliParts::outputFormats_data()
{
    QTest::addColumn<QList<QByteArrayList>>("rows"); // phrase, searches, three figures
    QTest::addColumn<QByteArray>("tsv");
    QTest::addColumn<QByteArray>("jsonl");

    // The captions come from the column table.
    QByteArray header;
    for (int column = 0; column < KeywordTableModel::ColumnCount; ++column)
        header += (column > 0 ? "\t" : "") + KeywordTableModel::columnCaption(column);
    header += '\n';
    const auto object = [](const QByteArrayList &values) {
        QByteArray line = "{";
        for (int column = 0; column < KeywordTableModel::ColumnCount; ++column) {
            line += (column > 0 ? ",\"" : "\"") + KeywordTableModel::columnCaption(column)
                + "\":" + values[column];
        }
        return line + "}\n";
    };

    QTest::newRow("none") << QList<QByteArrayList> {} << header << QByteArray();
    QTest::newRow("figures as written")
        << QList<QByteArrayList> {{"golf clubs", "14", "1,200", "0", ""}}
        << header + "1\tgolf clubs\t14\t1,200\t0\t\n"
        << object({"\"1\"", "\"golf clubs\"", "\"14\"", "\"1,200\"", "\"0\"", "\"\""});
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
        for (int engine = 0; engine < 3; ++engine)
            items.setCell(
                items.count() - 1, KeywordTableModel::ColGoogle + engine, row[2 + engine]);
    }
    QTEST(tsvText(items, allColumns()), "tsv");
    const QByteArray jsonl = jsonLinesText(items, allColumns());
    QTEST(jsonl, "jsonl");
    // Every line is one JSON object that a JSON reader takes.
    for (const QByteArray &line : jsonl.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QVERIFY(document.isObject());
        QCOMPARE(document.object().size(), qsizetype(KeywordTableModel::ColumnCount));
    }
    // A choice of columns keeps their order.
    const QList<int> two {KeywordTableModel::ColKeywords, KeywordTableModel::ColSearches};
    QVERIFY(tsvText(items, two)
                .startsWith(KeywordTableModel::columnCaption(two[0]) + '\t'
                    + KeywordTableModel::columnCaption(two[1]) + '\n'));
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
    const TerminalPicture plain = detectTerminalPicture(-1, true);
    qputenv("TERM", term);
    QCOMPARE(dumb.colours, TerminalPicture::None);
    QCOMPARE(plain.colours, TerminalPicture::Monochrome);
}

void TestCliParts::messagesAboveTheBar()
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ProgressReport progress(
        &out, ProgressReport::Style::Terminal, 200, [] { return qint64(1000); });
    progress.start(10);
    progress.update(1, "Yahoo: golf");
    out.buffer().clear();
    out.seek(0);
    progress.message("GET http://127.0.0.1:8073/search?p=golf: 200, 512 bytes");
    QVERIFY(out.data().startsWith(
        "\r\x1b[KGET http://127.0.0.1:8073/search?p=golf: 200, 512 bytes\n\r[##"));
    QVERIFY(out.data().endsWith("Yahoo: golf\x1b[K"));

    QBuffer plainOut;
    plainOut.open(QIODevice::WriteOnly);
    ProgressReport plain(&plainOut, ProgressReport::Style::Plain);
    plain.start(10);
    plain.message("a line");
    QCOMPARE(plainOut.data(), QByteArray("a line\n"));
}

QTEST_GUILESS_MAIN(TestCliParts)
#include "tst_cliparts.moc"
