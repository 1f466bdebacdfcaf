/*
 * Learns a count extraction for one engine from saved result pages and edits it into that engine's
 * section of the definitions text. parseLearnEngine checks the arguments and leaves pages and
 * figures as two lists of equal length, paired by index, which runLearnEngine relies on. The run
 * loads the definitions, reads the pages, learns the cuts and edits the text in memory; it then
 * prints the section and, only with --write, replaces the file. Path, text and table travel
 * together in one Definitions value, so an engine's index in the table fits the text being edited.
 * Helpers report failure as a reason and success as a null string.
 */
#include "LearnEngine.h"

#include "CommandLineErrors.h"
#include "Commands.h"
#include "EngineFile.h"
#include "EngineFileEdit.h"
#include "EngineLearner.h"
#include "ExitStatus.h"
#include "FileNames.h"
#include "OutputFile.h"
#include "ProgramFolder.h"
#include "RegularFile.h"
#include "SearchEngines.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <vector>

namespace {

const QString Usage
    = QStringLiteral("Usage: tarvello-cli learn-engine --engine CAPTION --page FILE --figure TEXT "
                     "[--page FILE --figure TEXT]... [--config FOLDER] [--engines FILE] [--write]");

const QString Examples = QStringLiteral(
    "Example, when an engine changed its page:\n"
    "  tarvello-cli check-engines\n"
    "  tarvello-cli learn-engine --engine Msn --page /tmp/tarvello-check-Ab12Cd.html \\\n"
    "      --figure \"734,512\" --write\n"
    "  tarvello-cli counts -o counts.csv golf.csv\n");

// Leaves the options at their defaults and sets only the status and the error. `text` is inserted
// by the single arg() call, so a percent sign in a user's argument stays as typed.
ParsedArguments usageError(const QString &text)
{
    ParsedArguments result;
    result.exitStatus = ExitStatus::Usage;
    result.error = QStringLiteral("tarvello-cli: %1\nRun \"tarvello-cli learn-engine --help\" for "
                                  "usage.\n")
                       .arg(text);
    return result;
}

// Bytes that are not valid UTF-8 come out as replacement characters, so this is for text a person
// reads; the caption lookup and the learner get the bytes themselves.
QString shown(QByteArrayView bytes)
{
    return QString::fromUtf8(bytes);
}

// A word for a POSIX shell: in single quotes unless it needs none.
QString shellWord(const QString &word)
{
    static const QString Plain = QStringLiteral(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=:,+@%");
    // The empty word is tested first because all_of is true for it: unquoted, it would vanish from
    // the command line instead of being an empty argument.
    if (!word.isEmpty()
        && std::all_of(word.begin(), word.end(), [](QChar c) { return Plain.contains(c); }))
        return word;
    QString quoted = word;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Reads a saved page: a regular file of at most MaxSavedPageSize bytes.
QString readPage(const QString &path, QByteArray &text)
{
    QFile file;
    if (const QString why = OpenRegularFile(file, path); !why.isNull())
        return QStringLiteral("cannot read the page %1: %2").arg(path, why);
    // Refuses a large file before any of it is read into memory.
    if (file.size() > MaxSavedPageSize)
        return QStringLiteral("the page %1 is larger than %2 MiB")
            .arg(path)
            .arg(MaxSavedPageSize / (1024 * 1024));
    // Asks for one byte more than the limit, so that a file that grew after its size was checked
    // is still noticed below instead of being silently cut.
    text = file.read(MaxSavedPageSize + 1);
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("cannot read the page %1: %2").arg(path, file.errorString());
    if (text.size() > MaxSavedPageSize)
        return QStringLiteral("the page %1 is larger than %2 MiB")
            .arg(path)
            .arg(MaxSavedPageSize / (1024 * 1024));
    return {};
}

// The definitions file learn-engine changes, its text, and the table in it.
struct Definitions
{
    QString path; // where --write puts the file
    // True only when `text` was read from `path`. writeDefinitions then keeps a backup; otherwise
    // it makes sure the folder is there.
    bool exists = false;
    QByteArray text; // as it stands, or the built-in table written out
    // Holds the same engines as `text`; an index into it is later used to edit that text.
    EngineTable table;
};

// Chooses between three sources: a named file still to be made, the built-in table when no file is
// found, or an existing file. After a failure `out` may be partly filled and must not be used.
QString definitions(const CliOptions &options, const QString &programFolder, Definitions &out)
{
    // A --engines file that is not there yet starts as the built-in table.
    if (!options.enginesFile.isEmpty() && !fileNameTaken(options.enginesFile)) {
        out.path = options.enginesFile;
        out.table = EngineTable::builtIn();
        // The text is generated from the table, so the later edit works on it just as on a file
        // that was read.
        out.text = engineFileText(out.table);
        return {};
    }
    const QString path = engineFilePath(options, programFolder);
    if (path.isNull()) {
        // No definitions file: --write makes the user's own.
        out.path = userConfigurationFolder() + QStringLiteral("engines.ini");
        out.table = EngineTable::builtIn();
        out.text = engineFileText(out.table);
        return {};
    }
    // The table is parsed from the very text that is changed.
    if (const QString why = readEngineFileText(path, out.text); !why.isNull())
        return why;
    const EngineFile file = parseEngineFile(out.text, path);
    if (!file.ok())
        return file.error;
    out.path = path;
    out.exists = true;
    out.table = file.table;
    return {};
}

// Writes `text` in place of the file at `path`, the previous file kept as
// `path`.bak; each file is replaced whole or not at all.
QString writeDefinitions(const Definitions &file, const QByteArray &text, QString &backup)
{
    // The backup is committed before the new file is even opened, so a failure here leaves the
    // definitions as they were. It holds the text read at the start of the run, not a fresh read,
    // and replaces an earlier .bak. For a new file `backup` stays empty, which the caller's
    // closing message depends on.
    if (file.exists) {
        backup = file.path + QStringLiteral(".bak");
        OutputFile previous(backup);
        if (QString why = previous.open(); !why.isNull())
            return why;
        previous.write(file.text);
        if (QString why = previous.commit(); !why.isNull())
            return why;
    } else if (const QString folder = QFileInfo(file.path).absolutePath();
               !isFolderName(folder) && !QDir().mkpath(folder)) {
        // mkpath also makes missing parent folders, so this is reached only when the folder is
        // absent and cannot be made.
        return QStringLiteral("cannot make the folder of %1").arg(file.path);
    }
    OutputFile output(file.path);
    if (QString why = output.open(); !why.isNull())
        return why;
    // Only collects the text; the file at the path changes in commit(), whose reason becomes this
    // function's result.
    output.write(text);
    return output.commit();
}

QString captions(const EngineTable &table)
{
    QStringList names;
    for (const SearchEngine &engine : table)
        names.append(shown(engine.caption));
    return names.join(QStringLiteral(", "));
}

} // namespace

// Stops at the first problem found. The result carries either an error with its status, the help
// text as output, or the filled options.
ParsedArguments parseLearnEngine(const QStringList &arguments)
{
    QCommandLineParser parser;
    // Options after a stray word are still read as options, so the word itself is what gets
    // reported.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Learns new markers for an engine's result count from saved result pages (as "
        "check-engines saves them, or a browser's \"save page\") and the count each shows, and "
        "prints the engine's section of engines.ini with them as its first count extraction, "
        "its earlier ones kept after it. The n-th --figure is the count on the n-th page, as "
        "the page shows it. Exit status 0 with a proposal, 4 when no markers give the figure "
        "on every page, 2 for bad input."));
    const QCommandLineOption help(
        {QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit."));
    const QCommandLineOption engine(QStringLiteral("engine"),
        QStringLiteral("The engine, by its caption (its column's header)."),
        QStringLiteral("CAPTION"));
    const QCommandLineOption page(QStringLiteral("page"),
        QStringLiteral("A saved result page of the engine; give two of other phrases to tell "
                       "a figure that is also elsewhere on a page from the count."),
        QStringLiteral("FILE"));
    const QCommandLineOption figure(QStringLiteral("figure"),
        QStringLiteral("The count as the --page before it shows it (\"1,234,000\")."),
        QStringLiteral("TEXT"));
    const QCommandLineOption config(QStringLiteral("config"),
        QStringLiteral("Look for engines.ini in FOLDER first."), QStringLiteral("FOLDER"));
    const QCommandLineOption engines(QStringLiteral("engines"),
        QStringLiteral("The definitions file to learn for (made from the built-in engines when "
                       "it does not exist yet)."),
        QStringLiteral("FILE"));
    const QCommandLineOption write(QStringLiteral("write"),
        QStringLiteral("Put the section into the definitions file (the previous file is kept "
                       "as FILE.bak); without one, into ~/.config/tarvello/engines.ini."));
    for (const QCommandLineOption &option : {help, engine, page, figure, config, engines, write})
        parser.addOption(option);

    QStringList rest = arguments;
    // The parser skips the first entry as the program name but would take the command's name for a
    // positional argument, which is refused below. `arguments` must therefore have at least two
    // entries.
    rest.removeAt(1);
    if (!parser.parse(rest))
        return usageError(commandLineError(parser, rest));
    // Comes before the checks for required options, so that --help works on its own.
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // Drops the parser's own usage line up to, but not including, its line end; `Usage` takes
        // its place and the line end then follows it.
        text.remove(0, text.indexOf(QLatin1Char('\n')));
        ParsedArguments result;
        result.output = Usage + text + QLatin1Char('\n') + Examples;
        return result;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("learn-engine takes no %1; a page is given with --page")
                              .arg(parser.positionalArguments().first()));

    CliOptions options;
    options.command = CliOptions::Command::LearnEngine;
    const QStringList captionValues = parser.values(engine);
    // values() has one entry for each time the option was given, so a repeated --engine is refused
    // as well as a missing one.
    if (captionValues.size() != 1 || captionValues.first().isEmpty())
        return usageError(QStringLiteral("learn-engine needs one --engine CAPTION"));
    options.engineCaption = captionValues.first().toUtf8();
    options.pages = parser.values(page);
    const QStringList figures = parser.values(figure);
    if (options.pages.isEmpty())
        return usageError(QStringLiteral("learn-engine needs a --page FILE and its --figure TEXT"));
    // Pairing goes by order alone: the parser keeps a list for each option, not how they were
    // mixed. "--page a --page b --figure 1 --figure 2" gives a with 1 and b with 2, while two
    // pages and one figure are refused here.
    if (figures.size() != options.pages.size())
        return usageError(QStringLiteral("%1 pages and %2 figures: each --page needs its --figure")
                              .arg(options.pages.size())
                              .arg(figures.size()));
    for (qsizetype i = 0; i < figures.size(); ++i) {
        if (options.pages[i].isEmpty())
            return usageError(QStringLiteral("--page needs a file"));
        if (figures[i].isEmpty())
            return usageError(
                QStringLiteral("the --figure of the page %1 is empty").arg(options.pages[i]));
        options.figures.append(figures[i].toUtf8());
    }
    if (parser.isSet(config)) {
        options.configFolder = parser.value(config);
        if (options.configFolder.isEmpty())
            return usageError(QStringLiteral("--config needs a folder"));
        // Keeps the folder ready for a file name to be appended: "conf" becomes "conf/", and
        // "conf/" stays.
        if (!options.configFolder.endsWith(QLatin1Char('/')))
            options.configFolder += QLatin1Char('/');
    }
    if (parser.isSet(engines)) {
        options.enginesFile = parser.value(engines);
        // An empty name has to be refused because elsewhere an empty enginesFile means that the
        // option was not given.
        if (options.enginesFile.isEmpty())
            return usageError(QStringLiteral("--engines needs a file"));
    }
    options.write = parser.isSet(write);
    ParsedArguments result;
    result.options = options;
    return result;
}

// Nothing goes to the output or to disk until the definitions, the pages, the learning and the
// edit have all succeeded.
int runLearnEngine(const CliOptions &options, const QString &programFolder, CliTerminal &terminal)
{
    Definitions file;
    if (const QString why = definitions(options, programFolder, file); !why.isNull()) {
        tell(terminal, why);
        return ExitStatus::Usage;
    }
    // This index is used again for the edit, so the table must not change in between.
    const int engine = file.table.indexOfCaption(options.engineCaption);
    if (engine < 0) {
        tell(terminal,
            QStringLiteral("no engine has the caption \"%1\"; the engines are %2")
                .arg(shown(options.engineCaption), captions(file.table)));
        return ExitStatus::Usage;
    }

    std::vector<LearnPage> pages;
    for (qsizetype i = 0; i < options.pages.size(); ++i) {
        LearnPage page;
        if (const QString why = readPage(options.pages[i], page.text); !why.isNull()) {
            tell(terminal, why);
            return ExitStatus::Usage;
        }
        // Pages are added in the order of the options, which lets the page numbers in the
        // learner's result index options.pages and options.figures.
        page.figure = options.figures[i];
        pages.push_back(std::move(page));
    }

    const LearnResult learned = learnCountExtraction(pages);
    const auto pageName = [&](int i) { return QDir::toNativeSeparators(options.pages[i]); };
    const auto figureOf = [&](int i) { return shown(options.figures[i]); };
    // Only Found goes on. A figure that is missing or that no markers can reach gives NoCount,
    // while a page lacking its figure counts as bad input.
    switch (learned.outcome) {
    case LearnResult::Outcome::Found:
        break;
    case LearnResult::Outcome::NotOnPage:
        tell(terminal,
            QStringLiteral("the figure \"%1\" is not on the page %2")
                .arg(figureOf(learned.page), pageName(learned.page)));
        return ExitStatus::NoCount;
    case LearnResult::Outcome::NoMarkers:
        tell(terminal,
            QStringLiteral("no markers give the figure \"%1\" on the page %2")
                .arg(figureOf(learned.page), pageName(learned.page)));
        return ExitStatus::NoCount;
    case LearnResult::Outcome::BadInput:
        tell(terminal, QStringLiteral("a page without its figure"));
        return ExitStatus::Usage;
    }

    // Works on the text in memory and returns both the whole new file and the engine's section;
    // the path serves no write here.
    const EngineFileEdit edit = putExtractionFirst(
        file.text, engine, CountExtraction {learned.cuts}, QDir::toNativeSeparators(file.path));
    if (!edit.ok()) {
        tell(terminal, edit.error);
        return ExitStatus::Usage;
    }
    // Only a warning: the proposal is still printed, and written if asked for. The message reads
    // the first place, so an ambiguous result must list at least one.
    if (learned.ambiguous()) {
        const int source = learned.sourcePage;
        tell(terminal,
            QStringLiteral("the figure \"%1\" stands in %2 places of the page %3 that these "
                           "markers could take; they take the one at byte %4. Give a page of "
                           "another phrase too (--page FILE --figure TEXT) to tell them apart.")
                .arg(figureOf(source),
                    learned.placesCut ? QStringLiteral("more than %1").arg(MaxPlaces)
                                      : QString::number(learned.places.size()),
                    pageName(source))
                .arg(learned.places.first()));
    }
    if (terminal.output)
        terminal.output->write(edit.sectionText);
    // Without --write the printed section is the whole result.
    if (!options.write)
        return ExitStatus::Ok;
    QString backup;
    // The old text goes to the backup and the edited text to the file. If this fails the section
    // has already been printed, yet the status is Usage.
    if (const QString why = writeDefinitions(file, edit.fileText, backup); !why.isNull()) {
        tell(terminal, why);
        return ExitStatus::Usage;
    }
    tell(terminal,
        backup.isEmpty()
            ? QStringLiteral("wrote %1").arg(QDir::toNativeSeparators(file.path))
            : QStringLiteral("wrote %1; the previous file is %2")
                  .arg(QDir::toNativeSeparators(file.path), QDir::toNativeSeparators(backup)));
    return ExitStatus::Ok;
}

// The figure is a quoted placeholder for the user to fill in, and --write is left out, so the
// command as given only proposes. For a caption "My Engine" and the page /tmp/a.html it has
// --engine 'My Engine' --page /tmp/a.html.
QString learnEngineCommand(
    const SearchEngine &engine, const QString &savedPage, const CliOptions &options)
{
    QStringList words = {QStringLiteral("tarvello-cli"), QStringLiteral("learn-engine"),
        QStringLiteral("--engine"), shellWord(shown(engine.caption)), QStringLiteral("--page"),
        shellWord(QDir::toNativeSeparators(savedPage)), QStringLiteral("--figure"),
        QStringLiteral("'THE COUNT ON THE PAGE'")};
    // Repeated so that the new command looks for its definitions with the same settings as this
    // run.
    if (!options.configFolder.isEmpty())
        words << QStringLiteral("--config") << shellWord(options.configFolder);
    if (!options.enginesFile.isEmpty())
        words << QStringLiteral("--engines") << shellWord(options.enginesFile);
    return words.join(QLatin1Char(' '));
}
