#pragma once

#include "CliOptions.h"
#include "NetworkSettings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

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
    QIODevice *output = nullptr; // standard output (check-engines' report)
    bool errorsOnTerminal = false; // standard error is a terminal: remote text goes escaped
    bool questionWithoutTerminal = false; // a question found no terminal
    bool noColour = false; // the security image is drawn without colour
    bool verbose = false; // each request and its answer on standard error
};

// A message on standard error, "tarvello-cli: " first. Its text may hold
// remote text (a status text, an address, what a saved page held): a
// terminal gets it escaped.
void tell(CliTerminal &terminal, const QString &text);

// The two questions of the suggestion command's security image, asked on
// the terminal. Nothing (and questionWithoutTerminal set) where there is no
// terminal; nothing too when the user ends the prompt (Ctrl+D, Ctrl+C).
QCoro::Task<std::optional<QByteArray>> askSecurityAnswer(
    CliTerminal &terminal, QByteArray imageBytes);
QCoro::Task<bool> askTryAgain(CliTerminal &terminal);

// The largest security image downloaded; a bigger one is not shown.
inline constexpr qint64 MaxSecurityImageBytes = 8 * 1024 * 1024;

// The security image a suggestion page asks about, downloaded by a client of
// its own (the command's status, work file and cookies take no part), as
// the window's security image dialog does. Empty when the page names no web
// address, the download fails or the image is bigger than
// MaxSecurityImageBytes.
QCoro::Task<QByteArray> downloadSecurityImage(NetworkSettings settings, QByteArray page);

// The commands, run with the work file in `programFolder` and the network
// settings read from dbconfig.dat: each returns the program's exit status.
QCoro::Task<int> runSuggest(const CliOptions &options, QString programFolder,
    NetworkSettings network, CliTerminal &terminal);
// Joins the outputs of counts --shard runs (options.inputs) into
// options.output, rows ordered by their number texts, which are their input
// positions plus one; refuses parts that share a row or leave one out.
int runMerge(const CliOptions &options, const QString &programFolder, CliTerminal &terminal);
QCoro::Task<int> runCounts(const CliOptions &options, QString programFolder,
    NetworkSettings network, CliTerminal &terminal);
QCoro::Task<int> runCheckEngines(const CliOptions &options, QString programFolder,
    NetworkSettings network, CliTerminal &terminal);
