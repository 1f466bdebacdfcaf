#include "Commands.h"

#include "CliInputs.h"
#include "CsvWriter.h"
#include "ExitStatus.h"
#include "KeywordFile.h"
#include "KeywordTableModel.h"
#include "OutputFile.h"
#include "SecurityImage.h"
#include "StopSignal.h"
#include "TerminalPrompt.h"

#include <QIODevice>

namespace {

void tell(CliTerminal &terminal, const QString &text)
{
    if (terminal.errors)
        terminal.errors->write("tarvello-cli: " + text.toUtf8() + '\n');
}

} // namespace

QCoro::Task<std::optional<QByteArray>> askSecurityAnswer(
    CliTerminal &terminal, QByteArray imageBytes)
{
    if (!terminal.prompt) {
        terminal.questionWithoutTerminal = true;
        co_return std::nullopt;
    }
    terminal.prompt->write(
        presentSecurityImage(imageBytes, detectTerminalPicture(terminal.prompt->fd())));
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

QCoro::Task<int> runSuggest(
    const CliOptions &options, const ServiceHosts &hosts, CliTerminal &terminal)
{
    Q_UNUSED(hosts);
    OutputFile output(options.output);
    if (const QString error = output.open(); !error.isNull()) {
        tell(terminal, error);
        co_return ExitStatus::Usage;
    }

    KeywordTableModel items;
    // TODO(wiring): run the core suggestion command here for options.keyword
    // with `hosts`, its two questions answered by askSecurityAnswer() and
    // askTryAgain() above, its stop request connected to
    // terminal.stop->stopRequested, and its rows in `items`. Then, in order:
    //   terminal.questionWithoutTerminal: write noTerminalMessage() to
    //     terminal.errors, co_return ExitStatus::NoTerminal (nothing written);
    //   terminal.stop->requested(): co_return ExitStatus::Interrupted;
    //   a failure: tell() its status text, co_return ExitStatus::Failed;
    //   else fall through to the writing below.
    tell(terminal, QStringLiteral("the suggest command is not available in this build yet"));
    co_return ExitStatus::Failed;

    output.write(keywordsCsv(items));
    if (const QString error = output.commit(); !error.isNull()) {
        tell(terminal, error);
        co_return ExitStatus::Failed;
    }
    co_return ExitStatus::Ok;
}

QCoro::Task<int> runCounts(
    const CliOptions &options, const ServiceHosts &hosts, CliTerminal &terminal)
{
    Q_UNUSED(hosts);
    KeywordTableModel items;
    for (const QString &input : options.inputs) {
        const KeywordFile file = ReadKeywordFile(input);
        if (file.status != KeywordFile::Read) {
            tell(terminal,
                QStringLiteral("cannot read the input %1: %2")
                    .arg(
                        input, file.error.isEmpty() ? QStringLiteral("no such file") : file.error));
            co_return ExitStatus::Usage;
        }
        if (inputKind(file.text) == InputKind::Csv) {
            // TODO(wiring): read the CSV's rows (the core CSV reader) and
            // append them to `items` with their figures; with
            // options.resume, rows with all three figures are marked to be
            // kept and not fetched again.
            tell(terminal,
                QStringLiteral("CSV inputs are not available in this build yet: %1").arg(input));
            co_return ExitStatus::Failed;
        }
        items.appendLines(file.text);
    }

    // Opened after the inputs are read: the output may be one of them
    // (--resume on its own output), and it is replaced only at the end.
    OutputFile output(options.output);
    if (const QString error = output.open(); !error.isNull()) {
        tell(terminal, error);
        co_return ExitStatus::Usage;
    }

    // TODO(wiring): run the core Gather Data run over `items` with `hosts`,
    // precise unless options.broad, skipping the kept rows; its progress
    // (rows done, status text) to terminal.progress->update(), its stop
    // request connected to terminal.stop. Then write what was gathered in
    // every case and return Interrupted after Ctrl+C, Failed (with the
    // status text told) after a connection error, Ok otherwise.
    tell(terminal, QStringLiteral("the counts command is not available in this build yet"));
    co_return ExitStatus::Failed;

    output.write(CsvText(items));
    if (const QString error = output.commit(); !error.isNull()) {
        tell(terminal, error);
        co_return ExitStatus::Failed;
    }
    co_return ExitStatus::Ok;
}
