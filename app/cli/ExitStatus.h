#pragma once

// The exit statuses of tarvello-cli.
namespace ExitStatus {
constexpr int Ok = 0;
constexpr int Failed = 1; // the run failed (a connection error, say)
constexpr int Usage = 2; // bad arguments, an unreadable input, an unwritable output
constexpr int NoTerminal = 3; // a question had no terminal to be asked on
constexpr int NoCount = 4; // a page answered but gave no result count (its layout may have changed)
constexpr int Interrupted = 130; // stopped by Ctrl+C (SIGINT)
constexpr int Terminated = 143; // stopped by SIGTERM
constexpr int HungUp = 129; // stopped by SIGHUP (the terminal went away)
// The status of a run stopped by `signal`, as a shell reports it: 128 + signal.
constexpr int stoppedBy(int signal)
{
    return 128 + signal;
}
} // namespace ExitStatus
