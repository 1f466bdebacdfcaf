#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGHUP and SIGINT (a session's logout, a closed terminal, Ctrl+C)
// reach the event loop as a signal of this object instead of ending the
// process where it stands: the handler only writes the signal's number into
// a socket pair, which the event loop reads. One object per process.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    // Gives the signals back to their default action.
    ~TerminationSignals() override;

    // False when the socket pair or a handler could not be set up: the
    // signals then end the program as they always did.
    bool installed() const { return m_installed; }

signals:
    void received(int signalNumber);

private:
    void readSignal();

    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
};
