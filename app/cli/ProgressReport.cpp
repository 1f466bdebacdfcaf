#include "ProgressReport.h"

#include "TerminalText.h"

#include <QElapsedTimer>
#include <QIODevice>

#include <algorithm>
#include <cmath>

namespace {

qint64 steadyMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

} // namespace

ProgressReport::ProgressReport(QIODevice *out, Style style, int columns, Clock clock)
    : m_out(out)
    , m_style(style)
    , m_columns(columns)
    , m_clock(clock ? std::move(clock) : Clock(steadyMs))
{ }

void ProgressReport::start(qsizetype total)
{
    m_total = total;
    m_done = 0;
    m_lastPlain = 0;
    m_status.clear();
    m_lastPlainStatus.clear();
    m_startMs = m_clock();
    m_drawn = false;
    m_finished = false;
}

void ProgressReport::update(qsizetype done, QByteArrayView status)
{
    m_done = done;
    m_status = status.toByteArray();
    if (m_style == Style::Plain) {
        if (m_done / PlainEvery > m_lastPlain / PlainEvery)
            draw();
        return;
    }
    const qint64 now = m_clock();
    if (m_drawn && now - m_lastDrawMs < RedrawMs)
        return;
    m_lastDrawMs = now;
    draw();
}

void ProgressReport::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_style == Style::Plain) {
        if (!m_drawn || m_lastPlain != m_done)
            draw();
        return;
    }
    draw();
    m_out->write("\n");
}

void ProgressReport::message(QByteArrayView line)
{
    if (m_style == Style::Plain || !m_drawn || m_finished) {
        m_out->write(line.toByteArray() + '\n');
        return;
    }
    // Above the bar: the bar's line is cleared, the text written, the bar
    // drawn again below it.
    m_out->write("\r\x1b[K" + line.toByteArray() + '\n');
    draw();
}

double ProgressReport::rowsPerSecond() const
{
    const qint64 elapsed = m_clock() - m_startMs;
    if (elapsed <= 0)
        return 0;
    return double(m_done) * 1000.0 / double(elapsed);
}

void ProgressReport::draw()
{
    m_drawn = true;
    if (m_style == Style::Plain) {
        m_lastPlain = m_done;
        // A log, not a display: the status only when it has changed.
        QByteArray line = QByteArray::number(m_done) + '/' + QByteArray::number(m_total) + " rows";
        if (!m_status.isEmpty() && m_status != m_lastPlainStatus)
            line += "  " + m_status;
        m_lastPlainStatus = m_status;
        m_out->write(line + '\n');
        return;
    }
    // Carriage return, the line, then erase what a longer line left behind.
    m_out->write(
        "\r" + terminalLine(m_done, m_total, rowsPerSecond(), m_status, m_columns) + "\x1b[K");
}

QByteArray ProgressReport::duration(qint64 seconds)
{
    if (seconds < 0)
        return "--:--";
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    const QByteArray mm = QByteArray::number(m).rightJustified(h > 0 ? 2 : 1, '0');
    const QByteArray ss = QByteArray::number(s).rightJustified(2, '0');
    return h > 0 ? QByteArray::number(h) + ':' + mm + ':' + ss : mm + ':' + ss;
}

QByteArray ProgressReport::terminalLine(
    qsizetype done, qsizetype total, double rowsPerSecond, QByteArrayView status, int columns)
{
    const qsizetype filled
        = total > 0 ? std::min<qsizetype>(BarWidth, done * BarWidth / total) : BarWidth;
    QByteArray line = '[' + QByteArray(filled, '#') + QByteArray(BarWidth - filled, '-') + "] ";
    line += QByteArray::number(done) + '/' + QByteArray::number(total) + ' ';
    line += QByteArray::number(rowsPerSecond, 'f', 1) + " rows/s ";
    const qint64 left = rowsPerSecond > 0 ? qint64(std::ceil(double(total - done) / rowsPerSecond))
                                          : (done >= total ? 0 : -1);
    line += duration(left) + " left";
    // The status may hold remote text: no control of it reaches the terminal.
    if (!status.isEmpty())
        line += "  " + escapeForTerminal(status);
    // Never wider than the terminal, or the redraw would wrap to new lines.
    // Cut on a character boundary of UTF-8 text.
    if (columns > 1 && line.size() > columns - 1) {
        qsizetype cut = columns - 1;
        while (cut > 0 && (uchar(line.at(cut)) & 0xC0) == 0x80)
            --cut;
        line.truncate(cut);
    }
    return line;
}
