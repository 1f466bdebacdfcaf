#include "StatusBar.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

// Holds one status cell and keeps it at its own size. A label of fixed size
// asks for no new layout when its text changes, so a new status text only
// repaints its cell instead of laying out (and repainting) the status bar
// and the window.
class StatusBar::CellHolder : public QWidget
{
public:
    explicit CellHolder(StatusBar *bar)
        : QWidget(bar)
        , m_bar(bar)
    { }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        for (QObject *child : children()) {
            if (auto *cell = qobject_cast<QLabel *>(child)) {
                cell->setFixedSize(event->size());
                m_bar->fitToolTip(cell);
            }
        }
    }

private:
    StatusBar *m_bar;
};

StatusBar::StatusBar(QWidget *parent)
    : QStatusBar(parent)
{
    setFixedHeight(17);
    auto cell = [this](const char *name, const QString &text, int width, int stretch) {
        auto *holder = new CellHolder(this);
        holder->setObjectName(QLatin1String(name) + QLatin1String("Holder"));
        auto *label = new QLabel(text, holder);
        label->setObjectName(QLatin1String(name));
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setTextFormat(Qt::PlainText);
        // A tooltip asked for is fitted to the text first.
        label->installEventFilter(this);
        if (width > 0)
            holder->setFixedWidth(width);
        else
            holder->setMinimumWidth(1);
        addWidget(holder, stretch);
        return label;
    };
    // A cell is named by the text it shows; its role is its description.
    m_message = cell("MainStatusPanel", QString(), 0, 1);
    m_message->setAccessibleDescription(QStringLiteral("Status"));
    m_mainKeyword = cell("bsSkinStatusPanel1", QStringLiteral("Main Keyword: "), 160, 0);
    m_mainKeyword->setAccessibleDescription(QStringLiteral("Main keyword"));
    m_count = cell("SecondStatusPanel", QStringLiteral("0 item listed"), 82, 0);
    m_count->setAccessibleDescription(QStringLiteral("Row count"));
    m_gauge = new QProgressBar(this);
    m_gauge->setObjectName(QStringLiteral("MainGauge"));
    m_gauge->setAccessibleName(QStringLiteral("Download progress"));
    m_gauge->setRange(0, 100);
    m_gauge->setValue(0);
    m_gauge->setFormat(QStringLiteral("%p%"));
    m_gauge->setTextVisible(true);
    m_gauge->setAlignment(Qt::AlignCenter);
    m_gauge->setFixedWidth(130);
    addWidget(m_gauge);

    m_frameTimer = new QTimer(this);
    m_frameTimer->setSingleShot(true);
    m_frameTimer->setTimerType(Qt::PreciseTimer);
    connect(m_frameTimer, &QTimer::timeout, this, &StatusBar::paintFrame);
}

void StatusBar::setCellText(QLabel *cell, const QString &text)
{
    if (text == cell->text())
        return;
    cell->setText(text);
    // Measuring a text costs more than setting it; while throttled, a text
    // is measured only if it is still there when a frame is painted.
    if (m_throttles > 0) {
        if (!m_unfitted.contains(cell))
            m_unfitted.append(cell);
    } else {
        m_unfitted.removeOne(cell);
        fitToolTip(cell);
    }
}

// A text its cell cuts off shows whole in the cell's tooltip; the message's
// detail shows there whatever the text.
void StatusBar::fitToolTip(QLabel *cell)
{
    QString tip = cell == m_message ? m_messageDetail : QString();
    if (tip.isEmpty()) {
        const int room = cell->contentsRect().width() - 2 * cell->margin();
        const QString text = cell->text();
        if (cell->fontMetrics().horizontalAdvance(text) > room)
            tip = text;
    }
    if (tip != cell->toolTip())
        cell->setToolTip(tip);
}

void StatusBar::fitChangedToolTips()
{
    for (QLabel *cell : std::exchange(m_unfitted, {}))
        fitToolTip(cell);
}

void StatusBar::setMessage(const QString &text)
{
    setCellText(m_message, text);
}

void StatusBar::setMessageDetail(const QString &detail)
{
    if (detail == m_messageDetail)
        return;
    m_messageDetail = detail;
    m_unfitted.removeOne(m_message);
    fitToolTip(m_message);
}

void StatusBar::setMainKeyword(const QString &text)
{
    setCellText(m_mainKeyword, text);
}

void StatusBar::setCount(const QString &text)
{
    if (text == m_count->text())
        return;
    // The count changes with every row added, and measuring a text costs
    // far more than setting it. A count of the shape last measured (the same
    // words around a figure of as many digits, in the same font) fits as
    // that one did: only its text and, when cut, its tooltip change.
    QString shape = text;
    for (QChar &c : shape)
        if (c.isDigit())
            c = u'0';
    if (shape == m_countShape && m_count->font() == m_countFont) {
        m_count->setText(text);
        if (!m_count->toolTip().isEmpty())
            m_count->setToolTip(text);
        return;
    }
    m_countShape = shape;
    m_countFont = m_count->font();
    // The cell widens when the row count gains digits past it, each digit
    // taken as wide as the font's widest so that every count of this shape
    // fits; it never narrows below its design width.
    const QFontMetrics metrics = m_count->fontMetrics();
    QChar widest = u'0';
    for (char16_t d = u'1'; d <= u'9'; ++d)
        if (metrics.horizontalAdvance(QChar(d)) > metrics.horizontalAdvance(widest))
            widest = QChar(d);
    shape.replace(u'0', widest);
    const int needed = std::max(metrics.size(0, text).width(), metrics.size(0, shape).width())
        + (m_count->width() - m_count->contentsRect().width()) + 2 * m_count->margin();
    if (QWidget *holder = m_count->parentWidget(); holder && needed > holder->width())
        holder->setFixedWidth(needed);
    setCellText(m_count, text);
}

void StatusBar::resetGauge()
{
    if (m_gauge->maximum() == 0)
        m_gauge->setRange(0, 100);
    m_gauge->setValue(0);
}

void StatusBar::beginWork(qint64 size)
{
    m_gaugeScale = 1;
    if (size < 0) {
        // No size announced: a busy gauge until the end.
        m_gauge->setRange(0, 0);
        return;
    }
    while (size / m_gaugeScale > std::numeric_limits<int>::max())
        m_gaugeScale *= 1024;
    m_gauge->setRange(0, int(size / m_gaugeScale));
    m_gauge->setValue(0);
}

void StatusBar::work(qint64 count)
{
    // A stop request has already ended the transfer in the fetch flow.
    if (m_gauge->maximum() > 0)
        m_gauge->setValue(int(std::min<qint64>(count / m_gaugeScale, m_gauge->maximum())));
}

void StatusBar::endWork()
{
    if (m_gauge->maximum() == 0)
        m_gauge->setRange(0, 1);
    m_gauge->setValue(m_gauge->maximum());
}

StatusBar::Throttle::Throttle(StatusBar *bar)
    : m_bar(bar)
{
    if (!bar)
        return;
    if (bar->m_throttles++ == 0) {
        bar->m_window = bar->window();
        bar->m_window->installEventFilter(bar);
    }
}

StatusBar::Throttle::~Throttle()
{
    if (!m_bar || --m_bar->m_throttles > 0)
        return;
    if (m_bar->m_window)
        m_bar->m_window->removeEventFilter(m_bar);
    m_bar->fitChangedToolTips();
}

bool StatusBar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ToolTip && !m_unfitted.isEmpty()) {
        fitChangedToolTips();
        return QStatusBar::eventFilter(watched, event);
    }
    // Qt asks the window to paint what is dirty with an UpdateRequest, posted
    // after an update() and sent at once by a repaint() (the gauge repaints
    // itself on every value). Within a frame of the last paint the request
    // is held back; the dirty parts stay marked and are painted when the
    // frame is due.
    if (watched == m_window && event->type() == QEvent::UpdateRequest && m_throttles > 0
        && !m_painting) {
        const QScreen *display = m_window->screen();
        const qreal rate = display && display->refreshRate() >= 1 ? display->refreshRate() : 60;
        const qint64 frame = qint64(1000 / rate);
        if (m_lastFrame.isValid() && m_lastFrame.elapsed() < frame) {
            if (!m_frameTimer->isActive())
                m_frameTimer->start(int(std::max<qint64>(frame - m_lastFrame.elapsed(), 1)));
            return true;
        }
        m_lastFrame.start();
    }
    // The texts this frame shows get their tooltips.
    if (watched == m_window && event->type() == QEvent::UpdateRequest)
        fitChangedToolTips();
    return QStatusBar::eventFilter(watched, event);
}

void StatusBar::paintFrame()
{
    if (!m_window)
        return;
    m_lastFrame.start();
    m_painting = true;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(m_window, &request);
    m_painting = false;
}
