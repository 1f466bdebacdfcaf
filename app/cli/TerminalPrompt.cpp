/*
 * Asks questions through coroutines: askYesNo() repeats readLine() until it understands the
 * answer, and readLine() takes lines from m_pending, reads more from the descriptor when no line
 * is complete, and suspends on wake() when nothing has arrived. Both the notifier and cancel()
 * emit wake(), so the loop checks m_cancelled again each time it resumes.
 */
#include "TerminalPrompt.h"

#include <QCoroSignal>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

std::unique_ptr<TerminalPrompt> TerminalPrompt::openControllingTerminal()
{
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::make_unique<TerminalPrompt>(fd, true);
}

TerminalPrompt::TerminalPrompt(int fd, bool ownsFd)
    : m_fd(fd)
    , m_ownsFd(ownsFd)
{
    // Without O_NONBLOCK the read() in readLine() would wait for input instead of giving EAGAIN,
    // and the coroutine would never suspend.
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
}

TerminalPrompt::~TerminalPrompt()
{
    if (m_ownsFd)
        ::close(m_fd);
}

void TerminalPrompt::write(QByteArrayView text)
{
    const char *data = text.data();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        // The descriptor is non-blocking for output too: a full buffer gives EAGAIN, and the rest
        // is tried again after a millisecond.
        if (n < 0 && errno == EAGAIN) {
            ::usleep(1000);
            continue;
        }
        if (n <= 0)
            return;
        data += n;
        left -= n;
    }
}

void TerminalPrompt::cancel()
{
    m_cancelled = true;
    Q_EMIT wake();
}

QCoro::Task<std::optional<QByteArray>> TerminalPrompt::readLine(QByteArray prompt)
{
    write(prompt);
    QSocketNotifier notifier(m_fd, QSocketNotifier::Read);
    connect(&notifier, &QSocketNotifier::activated, this, &TerminalPrompt::wake);
    for (;;) {
        if (m_cancelled)
            co_return std::nullopt;
        // Buffered lines go first: if one read brings "y\nno\n", this call returns "y" and "no\n"
        // stays for the next.
        if (const qsizetype end = m_pending.indexOf('\n'); end >= 0) {
            QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            co_return line;
        }
        char buffer[512];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            m_pending.append(buffer, n);
            continue;
        }
        if (n == 0)
            co_return std::nullopt;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            co_return std::nullopt;
        co_await qCoro(this, &TerminalPrompt::wake);
    }
}

QCoro::Task<std::optional<bool>> TerminalPrompt::askYesNo(QByteArray question, bool byDefault)
{
    const QByteArray prompt = question + (byDefault ? " [Y/n] " : " [y/N] ");
    for (;;) {
        const std::optional<QByteArray> answer = co_await readLine(prompt);
        // A cancelled or ended read stays distinct from an empty line, so it is never taken for
        // the default.
        if (!answer)
            co_return std::nullopt;
        const QByteArray word = answer->trimmed().toLower();
        if (word.isEmpty())
            co_return byDefault;
        if (word == "y" || word == "yes")
            co_return true;
        if (word == "n" || word == "no")
            co_return false;
        write("Please answer y or n.\n");
    }
}

QByteArray noTerminalMessage()
{
    return "tarvello-cli: the service asks a question and there is no terminal to ask it on\n";
}
