/*
 * Turns the arguments of the command-line program into ParsedArguments and works out which files a
 * run reads. parseArguments takes the command from the first argument, gives a QCommandLineParser
 * the options of that command, checks the values and fills a CliOptions. A mistake leaves early
 * through usageError, help and version through printAndExit, and neither sets options. The
 * functions after it take the finished CliOptions to choose the configuration and engine files and
 * to test the inputs. They rely on what parseArguments ensures, such as the slash at the end of
 * configFolder.
 */
#include "CliOptions.h"

#include "CommandLineErrors.h"
#include "EngineFile.h"
#include "ExitStatus.h"
#include "FileNames.h"
#include "LearnEngine.h"
#include "ProgramFolder.h"
#include "RegularFile.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString Program = QStringLiteral("tarvello-cli");

// These usage lines are written by hand and take the place of the one Qt makes, so an option added
// in parseArguments has to be added here as well, and in overview() where it is listed there.
const QString SuggestUsage = QStringLiteral(
    "Usage: tarvello-cli suggest [--config FOLDER] [-o FILE] [--format FORMAT] [--no-color] "
    "KEYWORD");
const QString CountsUsage
    = QStringLiteral("Usage: tarvello-cli counts [--precise|--broad] [--resume] [--config FOLDER] "
                     "[--engines FILE] [--jobs N] [--per-host K] [--delay MS] [--retries N] "
                     "[--shard K/N] -o FILE [--format FORMAT] INPUT...");
const QString CheckUsage = QStringLiteral(
    "Usage: tarvello-cli check-engines [--config FOLDER] [--engines FILE] [PHRASE]");
const QString MergeUsage
    = QStringLiteral("Usage: tarvello-cli merge [--engines FILE] -o FILE PART...");

const QString SuggestExamples
    = QStringLiteral("Examples:\n"
                     "  tarvello-cli suggest \"golf clubs\" > golf.csv\n"
                     "  tarvello-cli suggest --format jsonl golf | jq -r .Keywords\n");
const QString CheckExamples
    = QStringLiteral("Examples:\n"
                     "  tarvello-cli check-engines\n"
                     "  tarvello-cli check-engines --engines my-engines.ini \"golf clubs\"\n");
const QString CountsExamples
    = QStringLiteral("Examples:\n"
                     "  tarvello-cli counts --broad -o counts.csv golf.csv more-phrases.txt\n"
                     "  tarvello-cli counts --resume -o counts.csv counts.csv\n"
                     "  printf 'golf\\ngolf clubs\\n' | tarvello-cli counts -o - - > counts.csv\n"
                     "  tarvello-cli counts --quiet --format tsv -o - list.txt | cut -f 2,4\n");

// Both example texts start with an "Examples:" line. The second is cut after its first line break,
// so that its commands continue the list under the first heading.
QString overview()
{
    return QStringLiteral(
               "Usage: tarvello-cli suggest [options] KEYWORD\n"
               "       tarvello-cli counts [options] -o FILE INPUT...\n"
               "       tarvello-cli check-engines [--config FOLDER] [--engines FILE] [PHRASE]\n"
               "       tarvello-cli merge [--engines FILE] -o FILE PART...\n"
               "       tarvello-cli learn-engine --engine CAPTION --page FILE --figure TEXT... "
               "[--engines FILE] [--write]\n"
               "       tarvello-cli --help | --version\n"
               "\n"
               "Commands:\n"
               "  suggest        The keyword suggestions for KEYWORD with their search volumes, "
               "as\n"
               "                 CSV.\n"
               "  counts         The result counts of the search engines (Google, Yahoo and MSN,\n"
               "                 or those of engines.ini) for every phrase of the inputs (keyword\n"
               "                 lists or CSV files; - for standard input), as CSV.\n"
               "  check-engines  One page of every search engine: does each still give its "
               "count?\n"
               "  merge          Joins the outputs of counts --shard runs into one CSV in "
               "input\n"
               "                 order.\n"
               "  learn-engine   New markers for an engine's count from a saved page and the "
               "count\n"
               "                 it shows, as its section of engines.ini.\n"
               "\n"
               "Run \"tarvello-cli COMMAND --help\" for the options of a command.\n"
               "\n")
        + SuggestExamples + CountsExamples.mid(CountsExamples.indexOf(QLatin1Char('\n')) + 1);
}

// Leaves options unset and puts the text in error, with the program's name in front and a pointer
// to --help after it. The text should therefore come without a line break of its own.
ParsedArguments usageError(const QString &text)
{
    ParsedArguments result;
    result.exitStatus = ExitStatus::Usage;
    result.error = Program + QStringLiteral(": ") + text + QStringLiteral("\n")
        + QStringLiteral("Run \"tarvello-cli --help\" for usage.\n");
    return result;
}

// The exit status keeps the value ParsedArguments starts with, and options stays unset, so the
// result holds nothing but the text.
ParsedArguments printAndExit(const QString &text)
{
    ParsedArguments result;
    result.output = text;
    return result;
}

QString version()
{
    return Program + QStringLiteral(" ") + QStringLiteral(TARVELLO_VERSION) + QStringLiteral("\n");
}

} // namespace

// The order of the checks decides which message a command line with several mistakes gets: first
// the command, then unknown or incomplete options, then the values shared by several commands, and
// last the rules of the one command. Only the return at the very end carries options.
ParsedArguments parseArguments(const QStringList &arguments)
{
    const QString command = arguments.size() > 1 ? arguments.at(1) : QString();
    // An empty first argument ends here too, not just a missing one. Past this point arguments has
    // at least two entries, which the removeAt(1) below needs.
    if (command.isEmpty())
        return usageError(QStringLiteral("no command given"));
    if (command == QLatin1String("--help") || command == QLatin1String("-h")
        || command == QLatin1String("help"))
        return printAndExit(overview());
    if (command == QLatin1String("--version") || command == QLatin1String("-v"))
        return printAndExit(version());

    CliOptions options;
    // learn-engine leaves from inside this chain with the full argument list, because
    // parseLearnEngine does its own parsing. The test for a leading dash comes after the commands,
    // and section cuts the value off, so --jobs=4 in the place of the command is reported as
    // '--jobs'.
    if (command == QLatin1String("suggest"))
        options.command = CliOptions::Command::Suggest;
    else if (command == QLatin1String("counts"))
        options.command = CliOptions::Command::Counts;
    else if (command == QLatin1String("learn-engine"))
        return parseLearnEngine(arguments);
    else if (command == QLatin1String("check-engines"))
        options.command = CliOptions::Command::CheckEngines;
    else if (command == QLatin1String("merge"))
        options.command = CliOptions::Command::Merge;
    else if (command.startsWith(QLatin1Char('-')))
        return usageError(QStringLiteral("Unknown option '%1'.").arg(command.section('=', 0, 0)));
    else
        return usageError(QStringLiteral("unknown command %1").arg(command));
    // There is no flag for counts: it is what remains when all three are false, and the last
    // branch of each chain below belongs to it. A new command needs its own flag, or it would be
    // treated as counts.
    const bool suggest = options.command == CliOptions::Command::Suggest;
    const bool check = options.command == CliOptions::Command::CheckEngines;
    const bool merge = options.command == CliOptions::Command::Merge;

    QCommandLineParser parser;
    // Options may stand after the positional arguments, so in "suggest golf -o golf.csv" the -o is
    // still an option. A phrase that starts with a dash has to follow "--".
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption help(
        {QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit."));
    const QCommandLineOption config(QStringLiteral("config"),
        QStringLiteral("Read dbconfig.dat from FOLDER first (then from the program's folder, "
                       "~/.config/tarvello and /etc/tarvello)."),
        QStringLiteral("FOLDER"));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
        suggest ? QStringLiteral("Write the rows to FILE instead of standard output (- for "
                                 "standard output).")
                : QStringLiteral("Write the rows to FILE (required; - for standard output)."),
        QStringLiteral("FILE"));
    const QCommandLineOption format(QStringLiteral("format"),
        QStringLiteral("Write the rows as csv (the default), tsv or jsonl (one JSON object a "
                       "row, keyed by the column captions)."),
        QStringLiteral("FORMAT"));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")},
        QStringLiteral("Show no progress; only errors."));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
        QStringLiteral("Show each request and the status of its answer on standard error."));
    const QCommandLineOption noColour(QStringLiteral("no-color"),
        QStringLiteral("Draw the security image without colour (as NO_COLOR does)."));
    const QCommandLineOption precise(QStringLiteral("precise"),
        QStringLiteral("Search each phrase as an exact phrase (the default)."));
    const QCommandLineOption broad(
        QStringLiteral("broad"), QStringLiteral("Search the words of each phrase in any order."));
    const QCommandLineOption resume(QStringLiteral("resume"),
        QStringLiteral("Keep the rows of CSV inputs that have every engine's figure; fetch the "
                       "rest."));
    const QCommandLineOption engines(QStringLiteral("engines"),
        QStringLiteral("Read the search engines from FILE (see engines.ini) instead of the "
                       "engines.ini the program finds, or its built-in engines."),
        QStringLiteral("FILE"));
    const QCommandLineOption jobs(QStringLiteral("jobs"),
        QStringLiteral("Up to N requests at once (default 1: one after another)."),
        QStringLiteral("N"));
    const QCommandLineOption perHost(QStringLiteral("per-host"),
        QStringLiteral("Up to K requests at once to one engine's host (default 1)."),
        QStringLiteral("K"));
    const QCommandLineOption delay(QStringLiteral("delay"),
        QStringLiteral("At least MS milliseconds between two requests to one host."),
        QStringLiteral("MS"));
    const QCommandLineOption retries(QStringLiteral("retries"),
        QStringLiteral("Try a request up to N more times after a connection error, 429 or 5xx, "
                       "waiting longer each time or as Retry-After asks (default 0)."),
        QStringLiteral("N"));
    const QCommandLineOption shard(QStringLiteral("shard"),
        QStringLiteral("Take only the rows whose input position (from 0) is K modulo N; join the "
                       "outputs with merge."),
        QStringLiteral("K/N"));
    // An option that is not added here is unknown to parse, so using it with the wrong command is
    // a usage error without a check of its own: --jobs with suggest fails this way. The --help
    // text lists the same set.
    parser.addOption(help);
    if (!merge)
        parser.addOption(config);
    // merge takes --format as well, although its own checks further down accept only csv.
    if (!check) {
        parser.addOption(output);
        parser.addOption(format);
        parser.addOption(quiet);
        parser.addOption(verbose);
    }
    if (!suggest)
        parser.addOption(engines);
    if (check) {
        parser.setApplicationDescription(QStringLiteral(
            "Fetches one page of every search engine for PHRASE (golf when not given) and tells, "
            "for each, its address, the status, which count extraction matched and the figure, "
            "or that the page had no count and where it was saved. Exit status 0 when every "
            "engine gave a figure, 4 otherwise."));
        parser.addPositionalArgument(QStringLiteral("PHRASE"),
            QStringLiteral("The phrase searched for."), QStringLiteral("[PHRASE]"));
    } else if (merge) {
        parser.setApplicationDescription(QStringLiteral(
            "Joins the outputs of counts --shard runs into one CSV, rows in input order. Refuses "
            "parts that share a row or leave one out."));
        parser.addPositionalArgument(QStringLiteral("PART"),
            QStringLiteral("The output of one counts --shard run."), QStringLiteral("PART..."));
    } else if (suggest) {
        parser.setApplicationDescription(
            QStringLiteral("The keyword suggestions for KEYWORD with their search volumes, as CSV "
                           "(Keywords, Searches)."));
        parser.addOption(noColour);
        parser.addPositionalArgument(QStringLiteral("KEYWORD"), QStringLiteral("The main keyword."),
            QStringLiteral("KEYWORD"));
    } else {
        parser.setApplicationDescription(
            QStringLiteral("The result counts of the search engines (Google, Yahoo and MSN, or "
                           "those of engines.ini) for every phrase of the inputs, as CSV. Exit "
                           "status 4 when an engine's pages gave no result count."));
        parser.addOption(precise);
        parser.addOption(broad);
        parser.addOption(resume);
        parser.addOption(jobs);
        parser.addOption(perHost);
        parser.addOption(delay);
        parser.addOption(retries);
        parser.addOption(shard);
        parser.addPositionalArgument(QStringLiteral("INPUT"),
            QStringLiteral("A keyword list (one phrase a line) or a CSV file; - for standard "
                           "input."),
            QStringLiteral("INPUT..."));
    }

    QStringList rest = arguments;
    // The parser expects the program name first and the arguments right after it. If the command
    // stayed in the list, it would become the first positional argument, and "counts list.txt"
    // would seem to have two inputs.
    rest.removeAt(1);
    if (!parser.parse(rest))
        return usageError(commandLineError(parser, rest));
    // Help is answered ahead of the checks on values, so "counts --help" works without -o or an
    // INPUT. An unknown option beside it has already failed in parse.
    if (parser.isSet(help)) {
        // Qt's first line names the program by its file; the command belongs in it too.
        QString text = parser.helpText();
        // Removes the first line up to its line break, which stays to end the usage line that is
        // put in front.
        text.remove(0, text.indexOf(QLatin1Char('\n')));
        text.prepend(check ? CheckUsage
                : merge    ? MergeUsage
                : suggest  ? SuggestUsage
                           : CountsUsage);
        if (!merge)
            text += QLatin1Char('\n')
                + (check          ? CheckExamples
                        : suggest ? SuggestExamples
                                  : CountsExamples);
        return printAndExit(text);
    }

    if (parser.isSet(config)) {
        options.configFolder = parser.value(config);
        // The empty text has to be refused before the slash is added, or it would turn into "/",
        // the root folder. With the slash in place, later code can simply append a name: conf
        // becomes conf/, then conf/dbconfig.dat.
        if (options.configFolder.isEmpty())
            return usageError(QStringLiteral("--config needs a folder"));
        if (!options.configFolder.endsWith(QLatin1Char('/')))
            options.configFolder += QLatin1Char('/');
    }
    if (!suggest && parser.isSet(engines)) {
        options.enginesFile = parser.value(engines);
        // engineFilePath takes an empty enginesFile to mean that the option was not given, so an
        // empty value let through here would silently select another engine table.
        if (options.enginesFile.isEmpty())
            return usageError(QStringLiteral("--engines needs a file"));
    }
    options.output = check ? QString() : parser.value(output);
    // An empty output alone could mean that -o is missing, which suggest allows, or that it was
    // given an empty name. isSet tells the two apart.
    if (!check && parser.isSet(output) && options.output.isEmpty())
        return usageError(QStringLiteral("-o needs a file name"));
    if (!check && parser.isSet(format)) {
        // The names are compared exactly as written, so CSV in capitals is refused. Without the
        // option, format keeps the value CliOptions starts with.
        const QString name = parser.value(format);
        if (name == QLatin1String("csv"))
            options.format = CliOptions::Format::Csv;
        else if (name == QLatin1String("tsv"))
            options.format = CliOptions::Format::Tsv;
        else if (name == QLatin1String("jsonl"))
            options.format = CliOptions::Format::Jsonl;
        else
            return usageError(
                QStringLiteral("--format takes csv, tsv or jsonl, not '%1'").arg(name));
    }
    if (!check && parser.isSet(quiet) && parser.isSet(verbose))
        return usageError(QStringLiteral("--quiet and --verbose exclude each other"));
    options.quiet = !check && parser.isSet(quiet);
    options.verbose = !check && parser.isSet(verbose);
    // NO_COLOR set to anything but the empty text asks for no colour.
    options.noColour
        = (suggest && parser.isSet(noColour)) || !qEnvironmentVariableIsEmpty("NO_COLOR");

    const QStringList positional = parser.positionalArguments();
    if (check) {
        if (positional.size() > 1)
            return usageError(QStringLiteral("check-engines takes one PHRASE; quote a phrase of "
                                             "several words"));
        if (!positional.isEmpty())
            options.phrase = positional.first().toUtf8();
        // Without an argument this tests the phrase CliOptions starts with; otherwise it catches
        // one made of blanks only. The trimming serves the test alone, and the phrase is kept as
        // typed.
        if (options.phrase.trimmed().isEmpty())
            return usageError(QStringLiteral("the PHRASE is empty"));
    } else if (merge) {
        // The help text gives "-" as standard output, but merge insists on a named file and
        // refuses both "-" and a missing -o.
        if (options.output.isEmpty() || options.output == QLatin1String("-"))
            return usageError(QStringLiteral("merge needs an output file (-o FILE)"));
        if (positional.isEmpty())
            return usageError(QStringLiteral("merge needs at least one PART"));
        if (options.format != CliOptions::Format::Csv)
            return usageError(QStringLiteral("merge writes CSV only"));
        options.inputs = positional;
    } else if (suggest) {
        if (positional.isEmpty())
            return usageError(QStringLiteral("suggest needs a KEYWORD"));
        if (positional.size() > 1)
            return usageError(QStringLiteral("suggest takes one KEYWORD; quote a phrase of "
                                             "several words"));
        // The bytes as typed, UTF-8 or not.
        options.keyword = encodeFileName(positional.first());
        if (options.keyword.trimmed().isEmpty())
            return usageError(QStringLiteral("the KEYWORD is empty"));
    } else {
        // precise is read only for this conflict. It is the default, so giving it changes nothing,
        // and broad alone records the choice.
        if (parser.isSet(precise) && parser.isSet(broad))
            return usageError(QStringLiteral("--precise and --broad exclude each other"));
        options.broad = parser.isSet(broad);
        options.resume = parser.isSet(resume);
        if (options.output.isEmpty())
            return usageError(QStringLiteral("counts needs an output file (-o FILE, - for "
                                             "standard output)"));
        if (positional.isEmpty())
            return usageError(QStringLiteral("counts needs at least one INPUT"));
        // Standard input is used up by the first reading, so a second mention would find nothing
        // left. Both spellings count: "- /dev/stdin" gives 2 and is refused.
        if (std::count_if(positional.begin(), positional.end(), isStandardInput) > 1)
            return usageError(QStringLiteral("standard input (- or /dev/stdin) can be read once"));
        options.inputs = positional;
        // Whole numbers in a range; the option's name for the message.
        const auto number = [&parser](const QCommandLineOption &option, int lowest, int highest,
                                int &into) -> QString {
            // A null string means no error. An option that was not given returns it at once and
            // leaves the default in into untouched.
            if (!parser.isSet(option))
                return {};
            bool ok = false;
            const int value = parser.value(option).toInt(&ok);
            // toInt also clears ok for an empty value, for trailing text such as 4x and for a
            // number too large for int. With --jobs 0 the message reads "--jobs needs a whole
            // number from 1 to 256", and into is not changed.
            if (!ok || value < lowest || value > highest)
                return QStringLiteral("--%1 needs a whole number from %2 to %3")
                    .arg(option.names().constFirst())
                    .arg(lowest)
                    .arg(highest);
            into = value;
            return {};
        };
        // The list is built in full before the loop starts, so all four options are read, and the
        // first error in this order is reported: with both --jobs 0 and --retries x wrong, the
        // message is about --jobs. The longest delay, 3,600,000 milliseconds, is one hour.
        for (const QString &error :
            {number(jobs, 1, 256, options.jobs), number(perHost, 1, 256, options.perHost),
                number(delay, 0, 3'600'000, options.delayMs),
                number(retries, 0, 100, options.retries)}) {
            if (!error.isNull())
                return usageError(error);
        }
        if (parser.isSet(shard)) {
            const QStringList parts = parser.value(shard).split(QLatin1Char('/'));
            bool kOk = false;
            bool nOk = false;
            // Anything but exactly two parts gives -1 and 0 with both flags still false, so "3"
            // and "1/2/3" fail the next test. "0/4" gives k = 0 and n = 4 and passes; "4/4" fails
            // because positions modulo 4 run from 0 to 3. Testing n < 1 keeps a later division by
            // zero out.
            const int k = parts.size() == 2 ? parts[0].toInt(&kOk) : -1;
            const int n = parts.size() == 2 ? parts[1].toInt(&nOk) : 0;
            if (!kOk || !nOk || n < 1 || k < 0 || k >= n)
                return usageError(QStringLiteral(
                    "--shard needs K/N with whole numbers, 0 <= K < N (such as 0/4)"));
            // The parts of a sharded run are meant for merge, so another format is refused now and
            // not after the counts have been fetched.
            if (options.format != CliOptions::Format::Csv)
                return usageError(QStringLiteral(
                    "--shard writes CSV, which merge reads; convert the merged file"));
            options.shard = k;
            options.shards = n;
        }
    }

    ParsedArguments result;
    result.options = options;
    return result;
}

// Only these two exact spellings count, so a file that is really named "-" can be given as ./-.
// parseArguments and checkFiles share this test, which keeps them in agreement on what is a file.
bool isStandardInput(const QString &input)
{
    return input == QLatin1String("-") || input == QLatin1String("/dev/stdin");
}

QString configurationFile(const CliOptions &options, const QString &programFolder)
{
    // A --config folder without a regular dbconfig.dat is no error: the search goes on as if the
    // option had not been given.
    if (!options.configFolder.isEmpty()) {
        const QString named = options.configFolder + QStringLiteral("dbconfig.dat");
        if (isRegularFileName(named))
            return named;
    }
    return findConfigurationFile(programFolder);
}

QString engineFilePath(const CliOptions &options, const QString &programFolder)
{
    // The order is the file named by --engines, then engines.ini in the --config folder, then the
    // program's own search. A named file is returned without a look at whether it exists, so a
    // mistyped name does not quietly lead to a different table.
    if (!options.enginesFile.isEmpty())
        return options.enginesFile;
    if (!options.configFolder.isEmpty()) {
        const QString beside = options.configFolder + QStringLiteral("engines.ini");
        if (fileNameExists(beside))
            return beside;
    }
    return findEngineFile(programFolder);
}

EngineFile engineTableFor(const CliOptions &options, const QString &programFolder)
{
    const QString path = engineFilePath(options, programFolder);
    // A null path means that no engine file was found, and the result is then an EngineFile as
    // constructed, with nothing read.
    if (path.isNull())
        return {};
    return readEngineFile(path);
}

// Returns a null string when nothing is wrong, else the message for the first problem.
// parseArguments fills inputs only for counts and merge, so for the other commands just the folder
// is tested. The file given with --engines is not looked at here.
QString checkFiles(const CliOptions &options)
{
    if (!options.configFolder.isEmpty() && !isFolderName(options.configFolder))
        return QStringLiteral("the configuration folder %1 does not exist")
            .arg(QDir::toNativeSeparators(options.configFolder));
    for (const QString &input : options.inputs) {
        // Standard input has no file to test, and "-" would otherwise be looked up as a name.
        if (isStandardInput(input))
            continue;
        // Named as the file system has it (a name that is not UTF-8 too).
        const QString shown = displayFileName(input);
        // A missing name and a folder are sorted out before the attempt to open, so that both get
        // a message of their own and the last one is left for files that exist but cannot be read.
        if (!fileNameExists(input))
            return QStringLiteral("the input %1 does not exist").arg(shown);
        if (isFolderName(input))
            return QStringLiteral("the input %1 is a folder").arg(shown);
        // The file is opened only as a test and is closed when this QFile goes out of scope at the
        // end of the round, so a long list of inputs does not hold many files open.
        QFile file;
        if (const QString why = OpenRegularFile(file, input); !why.isNull())
            return QStringLiteral("cannot read the input %1: %2").arg(shown, why);
    }
    return {};
}
