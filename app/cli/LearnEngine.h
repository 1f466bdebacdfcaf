#pragma once

#include "CliOptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

struct CliTerminal;
struct SearchEngine;

// The largest saved result page learn-engine reads.
inline constexpr qint64 MaxSavedPageSize = 64 * 1024 * 1024;

// The command line of learn-engine (`arguments`: the program name first, the
// command after it).
ParsedArguments parseLearnEngine(const QStringList &arguments);

// learn-engine: markers for the engine's count learned from the saved pages
// and the figure shown on each; the engine's section of engines.ini with
// them as its first count extraction on standard output, and with --write in
// the definitions file. Returns the exit status: 0 with a proposal, 4 when
// no markers give the figure on every page, 2 for bad input.
int runLearnEngine(const CliOptions &options, const QString &programFolder, CliTerminal &terminal);

// The learn-engine command that learns `engine`'s markers from the page
// saved at `savedPage`, with the options' engines and configuration.
QString learnEngineCommand(
    const SearchEngine &engine, const QString &savedPage, const CliOptions &options);
