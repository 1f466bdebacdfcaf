#pragma once

#include <QObject>

class QSocketNotifier;

// Ctrl+C as a stop request. While an instance lives, the first SIGINT does
// not end the process: it is handed to the event loop, where stopRequested()
// is emitted (the handler only writes one byte to a pipe). A second SIGINT
// ends the process as usual, for a run that does not stop. One instance at a
// time.
class StopSignal : public QObject
{
    Q_OBJECT

public:
    explicit StopSignal(QObject *parent = nullptr);
    ~StopSignal() override;

    bool requested() const { return m_requested; }

Q_SIGNALS:
    void stopRequested();

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
    bool m_requested = false;
};
