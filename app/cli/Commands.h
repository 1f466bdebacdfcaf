#pragma once

#include "CliOptions.h"
#include "ServiceHosts.h"

#include <QByteArray>
#include <QCoroTask>

#include <optional>

class QIODevice;
class ProgressReport;
class StopSignal;
class TerminalPrompt;

// The terminal pieces a command works with.
struct CliTerminal
{
    TerminalPrompt *prompt = nullptr; // null: the process has no terminal
    ProgressReport *progress = nullptr; // on standard error
    StopSignal *stop = nullptr; // Ctrl+C
    QIODevice *errors = nullptr; // standard error
    bool questionWithoutTerminal = false; // a question found no terminal
};

// The two questions of the suggestion command's security image, asked on
// the terminal. Nothing (and questionWithoutTerminal set) where there is no
// terminal; nothing too when the user ends the prompt (Ctrl+D, Ctrl+C).
QCoro::Task<std::optional<QByteArray>> askSecurityAnswer(
    CliTerminal &terminal, QByteArray imageBytes);
QCoro::Task<bool> askTryAgain(CliTerminal &terminal);

// The commands: each returns the program's exit status.
QCoro::Task<int> runSuggest(
    const CliOptions &options, const ServiceHosts &hosts, CliTerminal &terminal);
QCoro::Task<int> runCounts(
    const CliOptions &options, const ServiceHosts &hosts, CliTerminal &terminal);
