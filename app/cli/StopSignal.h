#pragma once

#include <QObject>

class QSocketNotifier;

// Ctrl+C (SIGINT), SIGTERM and SIGHUP as a stop request. While an instance
// lives, the first of them does not end the process: it is handed to the
// event loop, where stopRequested() is emitted (the handler only writes one
// byte to a pipe). A second one ends the process as usual, for a run that
// does not stop. One instance at a time.
class StopSignal : public QObject
{
    Q_OBJECT

public:
    explicit StopSignal(QObject *parent = nullptr);
    ~StopSignal() override;

    bool requested() const { return m_requested; }
    // The signal that asked for the stop; 0 before one came.
    int signalNumber() const { return m_signal; }

Q_SIGNALS:
    void stopRequested();

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
    bool m_requested = false;
    int m_signal = 0;
};
