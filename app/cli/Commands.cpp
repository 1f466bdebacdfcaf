#include "Commands.h"

#include "CliInputs.h"
#include "CsvReader.h"
#include "CsvWriter.h"
#include "EngineFile.h"
#include "ExitStatus.h"
#include "FetchFlow.h"
#include "GatherDataRun.h"
#include "KeywordFile.h"
#include "KeywordTableModel.h"
#include "OutputFile.h"
#include "OutputFormats.h"
#include "PageFetcher.h"
#include "PendingMessages.h"
#include "ProgressReport.h"
#include "SearchEngines.h"
#include "SecurityImage.h"
#include "StopSignal.h"
#include "SuggestionCommand.h"
#include "Suggestions.h"
#include "TerminalPrompt.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTemporaryFile>
#include <QUrl>

#include <cstdio>

namespace {

void tell(CliTerminal &terminal, const QString &text)
{
    if (terminal.errors)
        terminal.errors->write("tarvello-cli: " + text.toUtf8() + '\n');
}

// A request and how it was answered, for --verbose.
QByteArray answeredLine(const QByteArray &address, const FetchResult &result)
{
    QByteArray line = "GET " + address + ": ";
    if (result.status > 0)
        line += QByteArray::number(result.status) + ", " + QByteArray::number(result.bytesReceived)
            + " bytes";
    else if (result.outcome == FetchResult::Outcome::Aborted)
        line += "stopped";
    else
        line += "no answer";
    if (result.outcome == FetchResult::Outcome::Failed && !result.errorText.isEmpty())
        line += " (" + result.errorText.toUtf8() + ')';
    return line;
}

// The fetch flow of one command: Ctrl+C is its Stop, and its last status
// text (with what more there is to say about it) is kept for the message of
// a failed run.
struct CommandFlow
{
    CommandFlow(const QString &programFolder, const NetworkSettings &network, CliTerminal &terminal)
        : flow(programFolder, network)
    {
        QObject::connect(
            &flow, &FetchFlow::statusText, &flow, [this](const QString &text) { status = text; });
        QObject::connect(
            &flow, &FetchFlow::statusDetail, &flow, [this](const QString &text) { detail = text; });
        if (terminal.verbose) {
            QObject::connect(&flow, &FetchFlow::answered, &flow,
                [&terminal](const QByteArray &address, const FetchResult &result) {
                    const QByteArray line = "tarvello-cli: " + answeredLine(address, result);
                    if (terminal.progress)
                        terminal.progress->message(line);
                    else if (terminal.errors)
                        terminal.errors->write(line + '\n');
                });
        }
        if (terminal.stop) {
            QObject::connect(
                terminal.stop, &StopSignal::stopRequested, &flow, [this] { flow.requestStop(); });
            if (terminal.stop->requested())
                flow.requestStop();
        }
    }

    FetchFlow flow;
    QString status;
    QString detail;
};

bool stopped(const CliTerminal &terminal)
{
    return terminal.stop && terminal.stop->requested();
}

// The exit status of a run stopped by a signal: 130, 143 or 129.
int stoppedStatus(const CliTerminal &terminal)
{
    const int signal = terminal.stop ? terminal.stop->signalNumber() : 0;
    return signal > 0 ? ExitStatus::stoppedBy(signal) : ExitStatus::Interrupted;
}

// The failure of a run: its status text, and the host that could not be
// reached with how to start the services.
void tellFailure(CliTerminal &terminal, const CommandFlow &command)
{
    tell(terminal, command.status);
    if (!command.detail.isEmpty())
        tell(terminal, command.detail);
}

// What standard input holds, read to its end.
bool readStandardInput(QByteArray &text, QString &error)
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) {
        error = in.errorString();
        return false;
    }
    text = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        error = in.errorString();
        return false;
    }
    return true;
}

// Every engine's column of `row` holds a figure.
bool hasAllFigures(const KeywordTableModel &items, int row)
{
    for (int e = 0; e < items.engines().size(); ++e) {
        if (items.cell(row, engineColumn(e)).isEmpty())
            return false;
    }
    return true;
}

// The rows of the inputs, in the order given: keyword lists one row a line,
// results CSV files with their texts. The reason an input cannot be used,
// or a null string.
QString readInputs(const QStringList &inputs, KeywordTableModel &items)
{
    for (const QString &input : inputs) {
        KeywordFile file;
        if (isStandardInput(input)) {
            // A list or a CSV piped in, read as a file of that content.
            QString error;
            if (!readStandardInput(file.text, error))
                return QStringLiteral("cannot read standard input: %1").arg(error);
            file.status = KeywordFile::Read;
        } else {
            file = ReadKeywordFile(input);
        }
        if (file.status != KeywordFile::Read) {
            return QStringLiteral("cannot read the input %1: %2")
                .arg(input, file.error.isEmpty() ? QStringLiteral("no such file") : file.error);
        }
        if (isKeywordsCsv(file.text)) {
            // suggest's output: phrases with their search volumes.
            QList<Suggestion> rows;
            QString error;
            if (!parseKeywordsCsv(file.text, rows, error))
                return QStringLiteral("the input %1 is not a suggestions CSV (%2)")
                    .arg(input, error);
            for (const Suggestion &row : std::as_const(rows))
                items.addKeywordRow(row.phrase, row.searches);
        } else if (KindOfOpenedFile(input, file.text, items.engines())
            == OpenedFileKind::ResultsCsv) {
            const CsvTable table = ParseResultsCsv(file.text, items.engines());
            if (!table.ok()) {
                return QStringLiteral("the input %1 is not a results CSV (line %2): %3")
                    .arg(input)
                    .arg(table.line)
                    .arg(table.error);
            }
            AppendResultRows(items, table.rows);
        } else {
            items.appendLines(file.text);
        }
    }
    return {};
}

// The rows in the format asked for: `csv` (the command's own CSV), or the
// given columns as TSV or JSON Lines.
QByteArray formatted(CliOptions::Format format, const KeywordTableModel &items,
    const QByteArray &csv, const QList<int> &columns)
{
    switch (format) {
    case CliOptions::Format::Tsv:
        return tsvText(items, columns);
    case CliOptions::Format::Jsonl:
        return jsonLinesText(items, columns);
    case CliOptions::Format::Csv:
        break;
    }
    return csv;
}

QString writeOutput(OutputFile &output, const QByteArray &text)
{
    output.write(text);
    return output.commit();
}

// The engine table of a command; false when the --engines file is refused
// (a refused engines.ini found by the program is a notice: the built-in
// engines are used).
bool engineTable(const CliOptions &options, const QString &programFolder, CliTerminal &terminal,
    EngineTable &table)
{
    EngineFile file = engineTableFor(options, programFolder);
    if (!file.ok()) {
        tell(terminal, file.error);
        if (!options.enginesFile.isEmpty())
            return false;
        tell(terminal, QStringLiteral("the built-in search engines are used"));
    }
    table = std::move(file.table);
    return true;
}

} // namespace

QCoro::Task<QByteArray> downloadSecurityImage(NetworkSettings settings, QByteArray page)
{
    const QByteArray address = readSecurityImagePage(page).ImageUrl;
    // The address is taken as found on the page: a relative or non-web
    // address has nothing to show.
    const QUrl url = QUrl::fromEncoded(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        co_return QByteArray();
    PageFetcher client(settings);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QObject::connect(&client, &PageFetcher::work, &client, [&client](qint64 count) {
        if (count > MaxSecurityImageBytes)
            client.abort();
    });
    const FetchResult result = co_await client.get(address, &sink);
    // An abort resumes this from inside client.abort(): let that call return
    // before the client goes.
    co_await processPendingMessages();
    if (!result.completed() || sink.size() > MaxSecurityImageBytes)
        co_return QByteArray();
    co_return sink.data();
}

QCoro::Task<std::optional<QByteArray>> askSecurityAnswer(
    CliTerminal &terminal, QByteArray imageBytes)
{
    if (!terminal.prompt) {
        terminal.questionWithoutTerminal = true;
        co_return std::nullopt;
    }
    terminal.prompt->write(presentSecurityImage(
        imageBytes, detectTerminalPicture(terminal.prompt->fd(), terminal.noColour)));
    co_return co_await terminal.prompt->readLine("Type the characters of the security image: ");
}

QCoro::Task<bool> askTryAgain(CliTerminal &terminal)
{
    if (!terminal.prompt) {
        terminal.questionWithoutTerminal = true;
        co_return false;
    }
    const std::optional<bool> again
        = co_await terminal.prompt->askYesNo("Wrong password. Do you want try again?");
    co_return again.value_or(false);
}

QCoro::Task<int> runSuggest(const CliOptions &options, QString programFolder,
    NetworkSettings network, CliTerminal &terminal)
{
    OutputFile output(options.output);
    if (const QString error = output.open(); !error.isNull()) {
        tell(terminal, error);
        co_return ExitStatus::Usage;
    }

    CommandFlow command(programFolder, network, terminal);
    KeywordTableModel items;
    bool declined = false; // the security image went unanswered
    SuggestionQuestions questions;
    questions.securityImageAnswer = [&terminal, &declined, network](
                                        QByteArray page) -> QCoro::Task<std::optional<QByteArray>> {
        return [](CliTerminal &terminal, bool &declined, NetworkSettings network,
                   QByteArray page) -> QCoro::Task<std::optional<QByteArray>> {
            // Without a terminal there is nobody to show the image to. (No
            // co_await inside a conditional expression: GCC 12 mishandles the
            // temporaries of one.)
            QByteArray image;
            if (terminal.prompt)
                image = co_await downloadSecurityImage(std::move(network), std::move(page));
            std::optional<QByteArray> answer = co_await askSecurityAnswer(terminal, image);
            declined = !answer;
            co_return answer;
        }(terminal, declined, network, std::move(page));
    };
    questions.confirm = [&terminal, &declined](QString) -> QCoro::Task<bool> {
        return [](CliTerminal &terminal, bool &declined) -> QCoro::Task<bool> {
            const bool again = co_await askTryAgain(terminal);
            declined = !again;
            co_return again;
        }(terminal, declined);
    };
    co_await gatherKeywords(command.flow, items, options.keyword, std::move(questions), {});
    // Ctrl+C resumes the command from inside the flow's requestStop(): let
    // that call return before the flow goes.
    co_await processPendingMessages();

    if (terminal.questionWithoutTerminal) {
        if (terminal.errors)
            terminal.errors->write(noTerminalMessage());
        co_return ExitStatus::NoTerminal;
    }
    if (stopped(terminal)) {
        tell(terminal, QStringLiteral("stopped; nothing written"));
        co_return stoppedStatus(terminal);
    }
    if (command.flow.StopRequested) {
        tellFailure(terminal, command);
        co_return ExitStatus::Failed;
    }
    if (declined) {
        tell(terminal, QStringLiteral("the security image was not answered; nothing written"));
        co_return ExitStatus::Failed;
    }
    const QByteArray rows = formatted(options.format, items, keywordsCsv(items),
        {KeywordTableModel::ColKeywords, KeywordTableModel::ColSearches});
    if (const QString error = writeOutput(output, rows); !error.isNull()) {
        tell(terminal, error);
        co_return ExitStatus::Failed;
    }
    co_return ExitStatus::Ok;
}

QCoro::Task<int> runCounts(const CliOptions &options, QString programFolder,
    NetworkSettings network, CliTerminal &terminal)
{
    EngineTable engines;
    if (!engineTable(options, programFolder, terminal, engines))
        co_return ExitStatus::Usage;
    KeywordTableModel items(engines);
    if (const QString error = readInputs(options.inputs, items); !error.isNull()) {
        tell(terminal, error);
        co_return ExitStatus::Usage;
    }

    // Opened after the inputs are read: the output may be one of them
    // (--resume on its own output), and it is replaced only at the end.
    OutputFile output(options.output);
    if (const QString error = output.open(); !error.isNull()) {
        tell(terminal, error);
        co_return ExitStatus::Usage;
    }

    // With --resume, rows that have every figure are kept as they are.
    std::function<bool(int)> visitsRow;
    if (options.resume)
        visitsRow = [&items](int row) { return !hasAllFigures(items, row); };
    qsizetype total = 0;
    for (int row = 0; row < items.count(); ++row)
        total += !visitsRow || visitsRow(row);

    CommandFlow command(programFolder, network, terminal);
    qsizetype done = 0;
    ProgressReport *progress = terminal.progress;
    if (progress) {
        progress->start(total);
        QObject::connect(&command.flow, &FetchFlow::statusText, &command.flow,
            [progress, &done](const QString &text) { progress->update(done, text.toUtf8()); });
    }
    GatherDataTally tally;
    GatherDataHooks hooks;
    hooks.tally = &tally;
    hooks.visitsRow = visitsRow;
    hooks.rowDone = [&] {
        ++done;
        if (progress)
            progress->update(done, command.status.toUtf8());
    };
    if (total > 0)
        co_await gatherSearchCounts(command.flow, items,
            options.broad ? SearchMatch::Broad : SearchMatch::Precise, std::move(hooks));
    // Ctrl+C resumes the run from inside the flow's requestStop(): let that
    // call return before the flow goes.
    co_await processPendingMessages();
    if (progress)
        progress->finish();

    // What was gathered is written in every case: a run stopped by Ctrl+C or
    // by a connection error is completed later with --resume.
    const QByteArray rows = formatted(options.format, items, CsvText(items), allColumns(items));
    if (const QString error = writeOutput(output, rows); !error.isNull()) {
        tell(terminal, error);
        co_return ExitStatus::Failed;
    }
    if (stopped(terminal)) {
        tell(terminal,
            QStringLiteral("stopped after %1 of %2 rows; run again with --resume to complete %3")
                .arg(done)
                .arg(total)
                .arg(output.isStandardOutput() ? QStringLiteral("the output") : options.output));
        co_return stoppedStatus(terminal);
    }
    if (command.flow.StopRequested) {
        tellFailure(terminal, command);
        tell(terminal, QStringLiteral("run again with --resume to fetch only the missing rows"));
        co_return ExitStatus::Failed;
    }
    const QStringList noCount = tally.messages(items.engines());
    if (!noCount.isEmpty()) {
        if (terminal.errors)
            terminal.errors->write(noCount.join(QLatin1Char('\n')).toUtf8() + '\n');
        co_return ExitStatus::NoCount;
    }
    co_return ExitStatus::Ok;
}

QCoro::Task<int> runCheckEngines(const CliOptions &options, QString programFolder,
    NetworkSettings network, CliTerminal &terminal)
{
    EngineTable engines;
    if (!engineTable(options, programFolder, terminal, engines))
        co_return ExitStatus::Usage;
    QIODevice *out = terminal.output;
    const auto print = [out](const QString &line) {
        if (out)
            out->write(line.toUtf8() + '\n');
    };
    print(QStringLiteral("Engines: %1")
              .arg(engines.source().isEmpty() ? QStringLiteral("built in")
                                              : QDir::toNativeSeparators(engines.source())));
    bool all = true;
    for (const SearchEngine &engine : engines) {
        const QByteArray address
            = searchAddress(engine, network.hosts, options.phrase, SearchMatch::Precise);
        PageFetcher client(network);
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        if (terminal.stop)
            QObject::connect(
                terminal.stop, &StopSignal::stopRequested, &client, [&client] { client.abort(); });
        const FetchResult result = co_await client.get(address, &sink);
        co_await processPendingMessages();
        const QString name = QString::fromUtf8(engine.name);
        print(QStringLiteral("%1: %2").arg(name, QString::fromUtf8(address)));
        if (stopped(terminal))
            co_return ExitStatus::Interrupted;
        if (!result.completed()) {
            all = false;
            print(QStringLiteral("  status %1: %2")
                      .arg(result.status)
                      .arg(result.errorText.isEmpty() ? QStringLiteral("no page")
                                                      : result.errorText));
            continue;
        }
        print(QStringLiteral("  status %1").arg(result.status));
        const CountMatch match = matchResultCount(engine, sink.data());
        if (match.found()) {
            print(QStringLiteral("  count extraction %1 of %2: %3")
                      .arg(match.extraction + 1)
                      .arg(engine.extractions.size())
                      .arg(QString::fromUtf8(match.figure)));
            continue;
        }
        all = false;
        // The page is kept for a look at what the engine sends now.
        QTemporaryFile saved(QDir::tempPath() + QStringLiteral("/tarvello-check-XXXXXX.html"));
        saved.setAutoRemove(false);
        QString where = QStringLiteral("not saved");
        if (saved.open() && saved.write(sink.data()) == sink.data().size() && saved.flush())
            where = QStringLiteral("saved as %1").arg(QDir::toNativeSeparators(saved.fileName()));
        print(QStringLiteral("  no count on the page (%1)").arg(where));
    }
    co_return all ? ExitStatus::Ok : ExitStatus::NoCount;
}
