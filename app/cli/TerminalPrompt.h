#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

// Questions asked on a terminal. The program reads its answers from the
// controlling terminal rather than from standard input, so that standard
// input and output stay free for pipes. Reads wait on the event loop, never
// blocking it.
class TerminalPrompt : public QObject
{
    Q_OBJECT

public:
    // The controlling terminal (/dev/tty); null when the process has none.
    static std::unique_ptr<TerminalPrompt> openControllingTerminal();

    // Asks on an open terminal `fd`, closed at the end when `ownsFd`.
    explicit TerminalPrompt(int fd, bool ownsFd = false);
    ~TerminalPrompt() override;

    int fd() const { return m_fd; }

    // Writes `text` to the terminal.
    void write(QByteArrayView text);

    // Shows `prompt` and reads one line, returned without its line end.
    // Nothing when the terminal ends (Ctrl+D) or the prompt is cancelled.
    QCoro::Task<std::optional<QByteArray>> readLine(QByteArray prompt);

    // Asks `question` followed by " [Y/n] " (or " [y/N] " when the default
    // is no) until the answer is yes or no (any letter case, "y" and "n"
    // too); an empty answer (Enter) is the default. Nothing as for readLine.
    QCoro::Task<std::optional<bool>> askYesNo(QByteArray question, bool byDefault = true);

    // Ends the read under way, and every later one, with nothing.
    void cancel();
    bool cancelled() const { return m_cancelled; }

Q_SIGNALS:
    void wake();

private:
    int m_fd;
    bool m_ownsFd;
    bool m_cancelled = false;
    QByteArray m_pending; // read past the end of the last line
};

// The message shown when a question has no terminal to be asked on.
QByteArray noTerminalMessage();
