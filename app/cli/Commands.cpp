/*
 * Carries out the suggest, counts, merge and check-engines commands and turns the way each one
 * ends into an exit status. The two gathering commands fill a KeywordTableModel through the fetch
 * flow of a CommandFlow, render it as text and give that to an OutputFile; merge builds its table
 * from finished CSV files, and check-engines prints a report to the CliTerminal's output. That
 * CliTerminal is shared by the helpers and carries the streams, the prompt and the stop signal.
 * Gathering opens the output before the first request, so a bad destination costs no fetching, and
 * commits it only after the rows have been rendered.
 */
#include "Commands.h"

#include "CliInputs.h"
#include "CsvReader.h"
#include "CsvWriter.h"
#include "EngineFile.h"
#include "ExitStatus.h"
#include "FetchFlow.h"
#include "FileNames.h"
#include "GatherDataRun.h"
#include "KeywordFile.h"
#include "KeywordTableModel.h"
#include "LearnEngine.h"
#include "OutputFile.h"
#include "OutputFormats.h"
#include "PageFetcher.h"
#include "ParallelCountsRun.h"
#include "PendingMessages.h"
#include "ProgressReport.h"
#include "SearchEngines.h"
#include "SecurityImage.h"
#include "StopSignal.h"
#include "SuggestionCommand.h"
#include "Suggestions.h"
#include "TerminalPrompt.h"
#include "TerminalText.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTemporaryFile>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

// Callers pass the bare text: the program prefix and the line end are added here. Without an error
// stream the message is dropped.
void tell(CliTerminal &terminal, const QString &text)
{
    if (!terminal.errors)
        return;
    const QByteArray bytes = text.toUtf8();
    // Only the text is escaped; the line end is added afterwards, so the escaping cannot touch it.
    terminal.errors->write(
        "tarvello-cli: " + (terminal.errorsOnTerminal ? escapeForTerminal(bytes) : bytes) + '\n');
}

namespace {

// A request and how it was answered, for --verbose.
QByteArray answeredLine(const QByteArray &address, const FetchResult &result)
{
    // A status of 200 with 5120 bytes received reads "GET <address>: 200, 5120 bytes". With no
    // status above 0, an aborted request reads "stopped" and anything else "no answer".
    QByteArray line = "GET " + address + ": ";
    if (result.status > 0)
        line += QByteArray::number(result.status) + ", " + QByteArray::number(result.bytesReceived)
            + " bytes";
    else if (result.outcome == FetchResult::Outcome::Aborted)
        line += "stopped";
    else
        line += "no answer";
    // The reason is added whether or not a status came, so a failed request can show both its
    // status and its error text.
    if (result.outcome == FetchResult::Outcome::Failed && !result.errorText.isEmpty())
        line += " (" + result.errorText.toUtf8() + ')';
    return line;
}

// The fetch flow of one command: Ctrl+C is its Stop, and its last status
// text (with what more there is to say about it) is kept for the message of
// a failed run.
struct CommandFlow
{
    // The connections below capture `this` and the terminal by reference, so the object must stay
    // where it was built and the terminal must outlive it. The flow is the context object of each
    // connection, which therefore ends with the flow.
    CommandFlow(const QString &programFolder, const NetworkSettings &network, CliTerminal &terminal)
        : flow(programFolder, network)
    {
        // Each new text replaces the one before; tellFailure() reads whatever came last.
        QObject::connect(
            &flow, &FetchFlow::statusText, &flow, [this](const QString &text) { status = text; });
        QObject::connect(
            &flow, &FetchFlow::statusDetail, &flow, [this](const QString &text) { detail = text; });
        if (terminal.verbose) {
            QObject::connect(&flow, &FetchFlow::answered, &flow,
                [&terminal](const QByteArray &address, const FetchResult &result) {
                    // The address and the error text may hold remote text.
                    const QByteArray answered = answeredLine(address, result);
                    const QByteArray line = "tarvello-cli: "
                        + (terminal.errorsOnTerminal ? escapeForTerminal(answered) : answered);
                    // The progress report also writes to standard error, so while there is one the
                    // line goes through it instead of straight to the stream.
                    if (terminal.progress)
                        terminal.progress->message(line);
                    else if (terminal.errors)
                        terminal.errors->write(line + '\n');
                });
        }
        if (terminal.stop) {
            QObject::connect(
                terminal.stop, &StopSignal::stopRequested, &flow, [this] { flow.requestStop(); });
            // A stop requested before the connection above was made is not delivered by it, so the
            // state is looked at as well.
            if (terminal.stop->requested())
                flow.requestStop();
        }
    }

    FetchFlow flow;
    QString status;
    QString detail;
};

// Tells a stop by signal from one the flow made itself: both leave the flow's StopRequested set,
// which is why the commands ask this first. Without a StopSignal the answer is false.
bool stopped(const CliTerminal &terminal)
{
    return terminal.stop && terminal.stop->requested();
}

// The exit status of a run stopped by a signal: 130, 143 or 129.
int stoppedStatus(const CliTerminal &terminal)
{
    // 0 stands for no known signal number and falls back to the plain Interrupted status.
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
    // Returns false with the reason in `error`. On a read error `text` may already hold part of
    // the input, so it must be used only when the result is true.
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) {
        error = in.errorString();
        return false;
    }
    text = in.readAll();
    // readAll() has no failure value of its own: it returns what it got, so a broken read shows
    // only in the error state.
    if (in.error() != QFileDevice::NoError) {
        error = in.errorString();
        return false;
    }
    return true;
}

// Every engine's column of `row` holds a figure.
bool hasAllFigures(const KeywordTableModel &items, int row)
{
    // Looks only for non-empty text, not at what it says. With an engine table of no engines every
    // row counts as complete.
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
    // Stops at the first input that cannot be used. Rows of earlier inputs are in `items` by then,
    // so a caller that gets a reason must not go on with the model.
    for (const QString &input : inputs) {
        KeywordFile file;
        if (isStandardInput(input)) {
            // A list or a CSV piped in, read as a file of that content.
            QString error;
            if (!readStandardInput(file.text, error))
                return QStringLiteral("cannot read standard input: %1").arg(error);
            // Marks the piped text as read, so that the checks and the format detection below
            // treat it just like a file.
            file.status = KeywordFile::Read;
        } else {
            file = ReadKeywordFile(input);
        }
        if (file.status != KeywordFile::Read) {
            return QStringLiteral("cannot read the input %1: %2")
                .arg(displayFileName(input),
                    file.error.isEmpty() ? QStringLiteral("no such file") : file.error);
        }
        // The content decides how an input is read: suggestions CSV is tried first, then results
        // CSV, and whatever is neither is taken as a plain list of keywords. One run may mix the
        // three kinds.
        if (isKeywordsCsv(file.text)) {
            // suggest's output: phrases with their search volumes.
            QList<Suggestion> rows;
            QString error;
            if (!parseKeywordsCsv(file.text, rows, error))
                return QStringLiteral("the input %1 is not a suggestions CSV (%2)")
                    .arg(displayFileName(input), error);
            for (const Suggestion &row : std::as_const(rows))
                items.addKeywordRow(row.phrase, row.searches);
        } else if (KindOfOpenedFile(input, file.text, items.engines())
            == OpenedFileKind::ResultsCsv) {
            const CsvTable table = ParseResultsCsv(file.text, items.engines());
            if (!table.ok()) {
                return QStringLiteral("the input %1 is not a results CSV (line %2): %3")
                    .arg(displayFileName(input))
                    .arg(table.line)
                    .arg(table.error);
            }
            AppendResultRows(items, table.rows);
        } else {
            items.appendLines(file.text);
        }
    }
    // The null string means success; callers test with isNull().
    return {};
}

// Keeps the rows whose input position is `shard` modulo `shards`, with their
// number texts: the number tells a merge where each row belongs.
void keepShard(KeywordTableModel &items, int shard, int shards)
{
    // With 8 rows, shard 1 of 3 keeps the rows at 1, 4 and 7. The rows are copied out before the
    // model is cleared, since they come from that model. `shards` must be above 0 because it
    // divides here and is the step of the loop.
    QList<KeywordRow> kept;
    kept.reserve(items.count() / shards + 1);
    for (int row = shard; row < items.count(); row += shards)
        kept.append(items.row(row));
    items.clear();
    items.appendRows(kept);
}

// "3, 5-9 and 12" (at most ten runs, then "and more").
QString numberRuns(const std::vector<qint64> &numbers)
{
    // Expects ascending numbers without repeats. From 3, 5, 6, 7, 8, 9, 12 the inner loop extends
    // the run that starts at 5 up to 9, giving the runs "3", "5-9" and "12".
    QStringList runs;
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        runs.append(j == i ? QString::number(numbers[i])
                           : QStringLiteral("%1-%2").arg(numbers[i]).arg(numbers[j]));
        i = j + 1;
        // "more" is added as an eleventh entry, and only if numbers are left over; the joining
        // below then turns it into the closing "and more".
        if (runs.size() == 10 && i < numbers.size()) {
            runs.append(QStringLiteral("more"));
            break;
        }
    }
    // No numbers give an empty text and a single run stands alone; from two runs on, the last is
    // taken off to be joined with "and".
    if (runs.size() < 2)
        return runs.join(QString());
    const QString last = runs.takeLast();
    return runs.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// The rows in the format asked for: `csv` (the command's own CSV), or the
// given columns as TSV or JSON Lines.
QByteArray formatted(CliOptions::Format format, const KeywordTableModel &items,
    const QByteArray &csv, const QList<int> &columns)
{
    // The caller has built `csv` already, so for CSV the model and `columns` play no part. The CSV
    // may follow a layout of its own, as suggest's does.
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

// Returns the text of commit(): null means the output was written, anything else is the message to
// show.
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
    // Tells the problem itself, so a caller that gets false has only to return its exit status.
    EngineFile file = engineTableFor(options, programFolder);
    if (!file.ok()) {
        tell(terminal, file.error);
        // A file named by the user must not be silently replaced by other engines, so its refusal
        // ends the command. For an engines.ini that was merely found, `file.table` holds the
        // built-in table and the run goes on.
        if (!options.enginesFile.isEmpty())
            return false;
        tell(terminal, QStringLiteral("the built-in search engines are used"));
    }
    table = std::move(file.table);
    return true;
}

} // namespace

// The parameters are taken by value because the coroutine suspends: its frame then owns them,
// whatever becomes of the caller's objects.
QCoro::Task<QByteArray> downloadSecurityImage(NetworkSettings settings, QByteArray page)
{
    const QByteArray address = readSecurityImagePage(page).ImageUrl;
    // The address is taken as found on the page: a relative or non-web
    // address has nothing to show.
    const QUrl url = QUrl::fromEncoded(address);
    const QString scheme = url.scheme().toLower();
    // An address such as "/captcha.png" has neither scheme nor host and ends here with an empty
    // result, before any client is made.
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        co_return QByteArray();
    PageFetcher client(settings);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QObject::connect(&client, &PageFetcher::work, &client, [&client](qint64 count) {
        // Cuts the download short once the reported count passes the limit, instead of buffering
        // an image that would be thrown away.
        if (count > MaxSecurityImageBytes)
            client.abort();
    });
    const FetchResult result = co_await client.get(address, &sink);
    // An abort resumes this from inside client.abort(): let that call return
    // before the client goes.
    co_await processPendingMessages();
    // The size is checked again on what arrived, so an oversized image is refused however the
    // download ended.
    if (!result.completed() || sink.size() > MaxSecurityImageBytes)
        co_return QByteArray();
    co_return sink.data();
}

QCoro::Task<std::optional<QByteArray>> askSecurityAnswer(
    CliTerminal &terminal, QByteArray imageBytes)
{
    // The flag lets runSuggest() tell a missing terminal from a user who ended the prompt, as both
    // give no answer here.
    if (!terminal.prompt) {
        terminal.questionWithoutTerminal = true;
        co_return std::nullopt;
    }
    // A file that shows the image lives while the question is asked.
    SecurityImageFile file;
    // An empty `imageBytes` is passed on as well: the question is asked even when the image could
    // not be downloaded.
    terminal.prompt->write(presentSecurityImage(
        imageBytes, detectTerminalPicture(terminal.prompt->fd(), terminal.noColour), file));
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
    // A prompt that was ended without an answer counts as no.
    co_return again.value_or(false);
}

// `options` and `terminal` are references used after suspensions, so the caller must keep both
// alive until the task has finished.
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
    // The outer lambda is not a coroutine. It calls an inner one without captures and hands it
    // everything as parameters, because captures live in the lambda object, which may be gone when
    // a suspended coroutine resumes, while parameters are kept in the coroutine's own frame.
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
            // Overwritten at each question, so after the gathering it tells how the last one
            // ended.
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

    // The order of these checks matters. A missing terminal also sets `declined`, and Ctrl+C also
    // stops the flow and may end the prompt, so the more specific cause is tested first. None of
    // these exits reaches writeOutput().
    if (terminal.questionWithoutTerminal) {
        if (terminal.errors)
            terminal.errors->write(noTerminalMessage());
        co_return ExitStatus::NoTerminal;
    }
    if (stopped(terminal)) {
        tell(terminal, QStringLiteral("stopped; nothing written"));
        co_return stoppedStatus(terminal);
    }
    // With the signal ruled out, the stop came from the run itself, and the flow's last status
    // text says why.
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

// Rows pass through in a fixed order: read, cut down to the shard, gathered, written, and only
// then is the exit status chosen.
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
    // Done before the rows are counted, so the progress total and the messages speak of this
    // shard's rows alone.
    if (options.shards > 1)
        keepShard(items, options.shard, options.shards);

    // Opened after the inputs are read: the output may be one of them
    // (--resume on its own output), and it is replaced only at the end.
    OutputFile output(options.output);
    if (const QString error = output.open(); !error.isNull()) {
        tell(terminal, error);
        co_return ExitStatus::Usage;
    }

    // With --resume, rows that have every figure are kept as they are.
    std::function<bool(int)> visitsRow;
    // Without --resume the function stays empty, which stands for visiting every row. It looks at
    // the model when called, so its answer for a row changes once that row's figures are filled
    // in.
    if (options.resume)
        visitsRow = [&items](int row) { return !hasAllFigures(items, row); };
    // Counted before the run for that reason: with 10 rows of which 4 are complete, --resume gives
    // a total of 6, while without it the total is 10.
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
    // Captures by reference `done`, `progress` and `command`, which live in this coroutine's frame
    // until the gathering below has been awaited.
    hooks.rowDone = [&] {
        ++done;
        if (progress)
            progress->update(done, command.status.toUtf8());
    };
    const SearchMatch match = options.broad ? SearchMatch::Broad : SearchMatch::Precise;
    // With nothing to visit no request is made, but the rows are still written out, so --resume on
    // a complete table yields that table again.
    if (total > 0 && options.parallel()) {
        ParallelCountsOptions parallel;
        parallel.jobs = options.jobs;
        parallel.perHost = options.perHost;
        parallel.delayMs = options.delayMs;
        parallel.retries = options.retries;
        co_await gatherSearchCountsParallel(command.flow, items, match, parallel, std::move(hooks));
    } else if (total > 0) {
        co_await gatherSearchCounts(command.flow, items, match, std::move(hooks));
    }
    // Ctrl+C resumes the run from inside the flow's requestStop(): let that
    // call return before the flow goes.
    co_await processPendingMessages();
    if (progress)
        progress->finish();

    // What was gathered is written in every case: a run stopped by Ctrl+C or
    // by a connection error is completed later with --resume.
    const QByteArray rows = formatted(options.format, items, CsvText(items), allColumns(items));
    // A failed write is reported ahead of a stop or a connection error, because the advice to use
    // --resume relies on the rows having been written.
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
    // Reached only by a run that came to its end. The rows are already written, so NoCount reports
    // engines without a figure and not a lost output.
    const QStringList noCount = tally.messages(items.engines());
    if (!noCount.isEmpty()) {
        if (terminal.errors)
            terminal.errors->write(noCount.join(QLatin1Char('\n')).toUtf8() + '\n');
        co_return ExitStatus::NoCount;
    }
    co_return ExitStatus::Ok;
}

// Asks the engines one after another for the same phrase, each with a client of its own. An engine
// that fails only clears `all` and the loop moves on, so one run reports on the whole table.
QCoro::Task<int> runCheckEngines(const CliOptions &options, QString programFolder,
    NetworkSettings network, CliTerminal &terminal)
{
    EngineTable engines;
    if (!engineTable(options, programFolder, terminal, engines))
        co_return ExitStatus::Usage;
    QIODevice *out = terminal.output;
    // Does nothing without an output device; the exit status still tells the result.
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
        // The client is the context object, so the connection goes with it at the end of this turn
        // and a later signal reaches only the current client.
        if (terminal.stop)
            QObject::connect(
                terminal.stop, &StopSignal::stopRequested, &client, [&client] { client.abort(); });
        const FetchResult result = co_await client.get(address, &sink);
        co_await processPendingMessages();
        const QString name = QString::fromUtf8(engine.name);
        print(QStringLiteral("%1: %2").arg(name, QString::fromUtf8(address)));
        // Tested before the result, so a request aborted by the signal is not reported as a
        // failure of the engine.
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
            // The index starts at 0 and is shown from 1: index 0 of three extractions prints "1 of
            // 3".
            print(QStringLiteral("  count extraction %1 of %2: %3")
                      .arg(match.extraction + 1)
                      .arg(engine.extractions.size())
                      .arg(QString::fromUtf8(match.figure)));
            continue;
        }
        all = false;
        // The page is kept for a look at what the engine sends now.
        QTemporaryFile saved(QDir::tempPath() + QStringLiteral("/tarvello-check-XXXXXX.html"));
        // Without this the file would be deleted with `saved` at the end of the turn, before the
        // user could open it.
        saved.setAutoRemove(false);
        QString where = QStringLiteral("not saved");
        // Writes may sit in a buffer, so the page counts as kept only after the flush succeeds
        // too. The learning command below is offered only then, as it names this file.
        const bool kept
            = saved.open() && saved.write(sink.data()) == sink.data().size() && saved.flush();
        if (kept)
            where = QStringLiteral("saved as %1").arg(QDir::toNativeSeparators(saved.fileName()));
        print(QStringLiteral("  no count on the page (%1)").arg(where));
        if (kept)
            print(
                QStringLiteral("  to learn its new markers, read the count on that page and run:\n"
                               "  %1")
                    .arg(learnEngineCommand(engine, saved.fileName(), options)));
    }
    co_return all ? ExitStatus::Ok : ExitStatus::NoCount;
}

// Collects the rows of all parts, sorts them by number and checks that the numbers run from 1
// without repeats or gaps before the output is opened.
int runMerge(const CliOptions &options, const QString &programFolder, CliTerminal &terminal)
{
    EngineTable engines;
    if (!engineTable(options, programFolder, terminal, engines))
        return ExitStatus::Usage;
    // A row beside its number as an integer, so that sorting puts 10 after 9, which the number
    // texts would not.
    struct Numbered
    {
        qint64 number;
        KeywordRow row;
        int part;
    };
    std::vector<Numbered> rows;
    for (int part = 0; part < options.inputs.size(); ++part) {
        const QString &input = options.inputs[part];
        const CsvTable table = ReadResultsCsvFile(input, engines);
        if (!table.ok()) {
            tell(terminal,
                QStringLiteral("the part %1 is not a results CSV (line %2): %3")
                    .arg(input)
                    .arg(table.line)
                    .arg(table.error));
            return ExitStatus::Usage;
        }
        for (qsizetype i = 0; i < table.rows.size(); ++i) {
            const KeywordRow &row = table.rows[i];
            bool ok = false;
            const qint64 number = row.number.toLongLong(&ok);
            // toLongLong() reads "+5" and "05" as 5, so both are refused by their first character.
            // Only the plain form that counts from 1 is accepted.
            if (!ok || number < 1 || row.number.startsWith('+') || row.number.startsWith('0')) {
                tell(terminal,
                    QStringLiteral("the part %1 has a row without its input position (line %2, "
                                   "No \"%3\"); merge takes the outputs of counts --shard")
                        .arg(input)
                        .arg(i + 2)
                        .arg(KeywordTableModel::displayText(row.number)));
                return ExitStatus::Usage;
            }
            rows.push_back({number, row, part});
        }
    }
    std::stable_sort(rows.begin(), rows.end(),
        [](const Numbered &a, const Numbered &b) { return a.number < b.number; });
    std::vector<qint64> twice;
    std::vector<qint64> missing;
    // `expected` is the lowest number not yet accounted for. Sorted numbers 1, 2, 2, 5 put 2 in
    // `twice`; at 5 it stands at 3, so 3 and 4 go to `missing`, and it moves on to 6.
    qint64 expected = 1;
    for (size_t i = 0; i < rows.size(); ++i) {
        const qint64 number = rows[i].number;
        if (i > 0 && number == rows[i - 1].number) {
            // A number that occurs three times is listed once, which keeps the list free of
            // repeats for numberRuns().
            if (twice.empty() || twice.back() != number)
                twice.push_back(number);
            continue;
        }
        // The cap bounds time and memory when a number is huge: a lone row numbered 1000000000
        // lists 1000 missing numbers, not nearly a billion.
        for (; expected < number && missing.size() < 1000; ++expected)
            missing.push_back(expected);
        // Set from the row itself, since the capped loop may have stopped short of it.
        expected = number + 1;
    }
    if (!twice.empty()) {
        tell(terminal,
            QStringLiteral("the parts overlap: row %1 %2 in more than one part; nothing written")
                .arg(numberRuns(twice),
                    twice.size() == 1 ? QStringLiteral("is") : QStringLiteral("are")));
        return ExitStatus::Failed;
    }
    if (!missing.empty()) {
        tell(terminal,
            QStringLiteral("rows are missing: %1 %2 in no part; nothing written")
                .arg(numberRuns(missing),
                    missing.size() == 1 ? QStringLiteral("is") : QStringLiteral("are")));
        return ExitStatus::Failed;
    }

    // Opened only after the parts have been read and checked, so a refused merge leaves the output
    // alone.
    OutputFile output(options.output);
    if (const QString error = output.open(); !error.isNull()) {
        tell(terminal, error);
        return ExitStatus::Usage;
    }
    KeywordTableModel items(engines);
    QList<KeywordRow> ordered;
    ordered.reserve(qsizetype(rows.size()));
    // Moves each row out, so the entries of `rows` must not be read after this loop.
    for (Numbered &r : rows)
        ordered.append(std::move(r.row));
    items.appendRows(ordered);
    if (const QString error = writeOutput(output, CsvText(items)); !error.isNull()) {
        tell(terminal, error);
        return ExitStatus::Failed;
    }
    return ExitStatus::Ok;
}
