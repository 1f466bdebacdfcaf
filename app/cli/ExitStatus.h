#pragma once

// The exit statuses of tarvello-cli.
namespace ExitStatus {
constexpr int Ok = 0;
constexpr int Failed = 1; // the run failed (a connection error, say)
constexpr int Usage = 2; // bad arguments, an unreadable input, an unwritable output
constexpr int NoTerminal = 3; // a question had no terminal to be asked on
constexpr int NoCount = 4; // a page answered but gave no result count (its layout may have changed)
constexpr int Interrupted = 130; // stopped by Ctrl+C
} // namespace ExitStatus
