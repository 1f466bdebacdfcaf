#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

class QIODevice;

// Progress of a run on standard error. On a terminal: one line redrawn in
// place, at most every RedrawMs, with a bar, the rows done of the total, the
// rows per second, the time left and the current status text. Elsewhere
// (a file, a pipe): a plain line "N/M rows" every PlainEvery rows and one at
// the end, followed by the status text when it has changed since the last
// line.
class ProgressReport
{
public:
    enum class Style { Terminal, Plain };
    static constexpr qint64 RedrawMs = 100;
    static constexpr qsizetype PlainEvery = 100;
    static constexpr int BarWidth = 20;

    // Milliseconds of a steady clock; injectable for tests.
    using Clock = std::function<qint64()>;

    ProgressReport(QIODevice *out, Style style, int columns = 80, Clock clock = {});

    void start(qsizetype total);
    void update(qsizetype done, QByteArrayView status);
    // The last figures shown once more (unthrottled), ending the line.
    void finish();
    // A line of its own (a request and its answer, say), written above the
    // bar on a terminal.
    void message(QByteArrayView line);

    // The terminal line for the given figures (no "\r", no line end).
    static QByteArray terminalLine(
        qsizetype done, qsizetype total, double rowsPerSecond, QByteArrayView status, int columns);
    // "m:ss" or "h:mm:ss"; "--:--" when unknown (negative).
    static QByteArray duration(qint64 seconds);

private:
    void draw();
    double rowsPerSecond() const;

    QIODevice *m_out;
    Style m_style;
    int m_columns;
    Clock m_clock;
    qsizetype m_total = 0;
    qsizetype m_done = 0;
    qsizetype m_lastPlain = 0;
    QByteArray m_status;
    QByteArray m_lastPlainStatus; // the status of the last plain line
    qint64 m_startMs = 0;
    qint64 m_lastDrawMs = 0;
    bool m_drawn = false;
    bool m_finished = false;
};
