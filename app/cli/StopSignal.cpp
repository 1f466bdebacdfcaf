/*
 * Turns the first stop signal into a Qt signal through a pipe: the handler writes the signal's
 * number, the notifier wakes on the read end, and readPipe() records the number and emits
 * stopRequested(). The pipe and the previous actions are globals because a handler is given no
 * object. The constructor opens the pipe before it installs the handlers, and the destructor
 * restores the previous actions before it closes the pipe.
 */
#include "StopSignal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int SignalCount = int(sizeof Signals / sizeof Signals[0]);

int g_pipe[2] = {-1, -1};
struct sigaction g_previous[SignalCount];

void onStopSignal(int signal)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    // The next of these signals ends the process.
    struct sigaction fallback
    {
    };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int each : Signals)
        ::sigaction(each, &fallback, nullptr);
    errno = savedErrno;
}

} // namespace

StopSignal::StopSignal(QObject *parent)
    : QObject(parent)
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("tarvello-cli: no pipe for Ctrl+C");
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignal::readPipe);

    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // One at a time: the handler of the first sets the default for the rest.
    for (const int each : Signals)
        sigaddset(&action.sa_mask, each);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < SignalCount; ++i)
        ::sigaction(Signals[i], &action, &g_previous[i]);
}

StopSignal::~StopSignal()
{
    for (int i = 0; i < SignalCount; ++i)
        ::sigaction(Signals[i], &g_previous[i], nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void StopSignal::readPipe()
{
    char buffer[16];
    ssize_t n = 0;
    int first = 0;
    // Reads until the pipe is empty, since a byte left there would activate the notifier again;
    // O_NONBLOCK makes the last read fail instead of waiting.
    while ((n = ::read(g_pipe[0], buffer, sizeof buffer)) > 0) {
        if (first == 0)
            first = buffer[0];
    }
    if (m_requested)
        return;
    m_requested = true;
    m_signal = first != 0 ? first : SIGINT;
    Q_EMIT stopRequested();
}
