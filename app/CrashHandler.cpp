/*
 * Writes a backtrace to standard error on five fatal signals, then lets the program die of that
 * same signal; outside Unix installCrashHandler does nothing.
 */
#include "CrashHandler.h"

#if defined(__unix__)
#include <csignal>
#include <execinfo.h>
#include <initializer_list>
#include <unistd.h>

namespace {

void onFatalSignal(int sig)
{
    static const char header[] = "tarvello: fatal signal, backtrace:\n";
    [[maybe_unused]] auto n = write(STDERR_FILENO, header, sizeof header - 1);
    void *frames[64];
    const int depth = backtrace(frames, 64);
    backtrace_symbols_fd(frames, depth, STDERR_FILENO);
    // With this handler still in place, the raise below would run it again.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

void installCrashHandler()
{
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        std::signal(sig, onFatalSignal);
}
#else
void installCrashHandler() { }
#endif
