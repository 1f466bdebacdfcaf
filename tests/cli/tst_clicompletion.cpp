// The bash completion of tarvello-cli, run as bash runs it: the script
// sourced, COMP_WORDS and COMP_CWORD set, its function called, COMPREPLY
// read. The options it offers are those each command's --help lists.
#include "TestUtils.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using Strings = QStringList;

namespace {

// The build passes in the paths of the script and of the program as string literals, so the tests
// run the ones it names and not whatever is installed.
const QString Script = QStringLiteral(TARVELLO_BASH_COMPLETION);
const QString Program = QStringLiteral(TARVELLO_CLI_PROGRAM);

// What the completion offers for `words`, the last one being completed,
// in the folder `where`; sorted.
Strings complete(const Strings &words, const QString &where)
{
    // Each word is put in single quotes so that bash takes it as it stands, and a quote inside
    // closes, escapes and reopens them: it's becomes 'it'\''s'. An empty word becomes '' and still
    // counts as an element, which completing after a blank needs.
    QString array;
    for (const QString &word : words)
        array += QLatin1Char('\'') + QString(word).replace('\'', "'\\''") + "' ";
    // With bash -c the first argument after the command becomes $0, which carries the script's
    // path without quoting it into the command. COMP_CWORD is an index from 0, so for
    // "tarvello-cli co" it is 1.
    const QString command = QStringLiteral(
        "source \"$0\" && COMP_WORDS=(%1) && COMP_CWORD=%2 && COMP_LINE=\"${COMP_WORDS[*]}\" && "
        "_tarvello_cli; printf '%s\\n' \"${COMPREPLY[@]}\"")
                                .arg(array)
                                .arg(words.size() - 1);
    QProcess bash;
    bash.setWorkingDirectory(where);
    bash.start(QStringLiteral("bash"), {"--norc", "--noprofile", "-c", command, Script});
    // A failed run comes back as a list of one odd entry, so the caller's comparison fails and
    // prints what bash wrote to standard error.
    if (!bash.waitForFinished(10000) || bash.exitCode() != 0)
        return {QStringLiteral("<bash failed: ") + QString::fromUtf8(bash.readAllStandardError())};
    // With nothing offered, printf still prints one empty line; skipping empty parts turns that
    // into an empty list.
    Strings offered
        = QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    offered.sort();
    return offered;
}

// The options "tarvello-cli COMMAND --help" lists, sorted.
Strings helpOptions(const QString &command)
{
    QProcess cli;
    cli.start(Program, {command, "--help"});
    cli.waitForFinished(10000);
    Strings options;
    // A line with a short and a long form fills groups 1 and 2, a line with only a long form fills
    // group 3. "  -o, --output" thus gives two options, and the groups left empty are passed over.
    const QRegularExpression line(QStringLiteral("^  (-[a-z]), (--[a-z-]+)|^  (--[a-z-]+)"));
    for (const QString &text : QString::fromUtf8(cli.readAllStandardOutput()).split('\n')) {
        const QRegularExpressionMatch m = line.match(text);
        for (int group = 1; group <= 3; ++group) {
            if (m.hasMatch() && !m.captured(group).isEmpty())
                options.append(m.captured(group));
        }
    }
    options.sort();
    return options;
}

} // namespace

// Each test asks bash through complete() in one shared folder, which initTestCase() fills before
// the first test runs. offers() compares with fixed lists, offersEveryOptionOfTheHelp() with what
// the program's own help prints.
class TestCliCompletion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void offers_data();
    void offers();
    void offersEveryOptionOfTheHelp_data();
    void offersEveryOptionOfTheHelp();

private:
    QTemporaryDir m_dir;
};

void TestCliCompletion::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(writeTestFile(m_dir.filePath("golf.csv"), "x"));
    QVERIFY(writeTestFile(m_dir.filePath("golf.txt"), "x"));
    // The folder shares its first letter with the two files, so completing "g" shows whether
    // folders alone are offered.
    QVERIFY(QDir(m_dir.path()).mkdir("gone"));
}

void TestCliCompletion::offers_data()
{
    QTest::addColumn<Strings>("words");
    QTest::addColumn<Strings>("offered");
    QTest::newRow("commands") << Strings {"tarvello-cli", ""}
                              << Strings {"--help", "--version", "check-engines", "counts",
                                     "learn-engine", "merge", "suggest"};
    QTest::newRow("a command begun") << Strings {"tarvello-cli", "co"} << Strings {"counts"};
    QTest::newRow("an option begun")
        << Strings {"tarvello-cli", "counts", "--re"} << Strings {"--resume", "--retries"};
    QTest::newRow("the options of the command only")
        << Strings {"tarvello-cli", "suggest", "--b"} << Strings {};
    QTest::newRow("formats") << Strings {"tarvello-cli", "counts", "--format", ""}
                             << Strings {"csv", "jsonl", "tsv"};
    // The "-" is taken as the value of -o, so "golf" is completed as an input.
    QTest::newRow("inputs are files") << Strings {"tarvello-cli", "counts", "-o", "-", "golf"}
                                      << Strings {"golf.csv", "golf.txt"};
    QTest::newRow("the output is a file")
        << Strings {"tarvello-cli", "counts", "-o", "golf.c"} << Strings {"golf.csv"};
    QTest::newRow("the configuration is a folder")
        << Strings {"tarvello-cli", "suggest", "--config", "g"} << Strings {"gone"};
    QTest::newRow("a keyword is not a file")
        << Strings {"tarvello-cli", "suggest", "golf"} << Strings {};
}

void TestCliCompletion::offers()
{
    QFETCH(Strings, words);
    QTEST(complete(words, m_dir.path()), "offered");
}

void TestCliCompletion::offersEveryOptionOfTheHelp_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("suggest") << "suggest";
    QTest::newRow("counts") << "counts";
    QTest::newRow("check-engines") << "check-engines";
    QTest::newRow("learn-engine") << "learn-engine";
}

void TestCliCompletion::offersEveryOptionOfTheHelp()
{
    QFETCH(QString, command);
    const Strings listed = helpOptions(command);
    // check-engines writes its report, learn-engine its section, to
    // standard output only.
    QCOMPARE(listed.contains("--output") && listed.contains("-o"),
        command == u"suggest" || command == u"counts");
    // A lone "-" fits every option, short or long. Both lists are sorted, so they are equal only
    // if neither side has an option that the other lacks.
    QCOMPARE(complete({"tarvello-cli", command, "-"}, m_dir.path()), listed);
}

QTEST_GUILESS_MAIN(TestCliCompletion)
#include "tst_clicompletion.moc"
