#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QStatusBar>

class QLabel;
class QProgressBar;
class QTimer;

// The main window's status line: the message cell, the main keyword cell,
// the row count cell and the download gauge. While the network is in use
// (a Throttle lives) its window repaints at most once per frame of its
// screen, and a cell's new text is measured for its tooltip only when that
// frame is painted (or the tooltip is asked for, or the throttle ends): a
// run makes hundreds of requests a second, each changing the status text
// and the gauge twice, far more often than a screen shows.
class StatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit StatusBar(QWidget *parent = nullptr);

    QLabel *messageCell() const { return m_message; }
    QLabel *mainKeywordCell() const { return m_mainKeyword; }
    QLabel *countCell() const { return m_count; }
    QProgressBar *gauge() const { return m_gauge; }

    void setMessage(const QString &text);
    // What more there is to say about the message (empty: nothing), shown
    // as its tooltip; without one, a message the cell cuts off shows whole
    // there.
    void setMessageDetail(const QString &detail);
    void setMainKeyword(const QString &text);
    void setCount(const QString &text);

    // The gauge through one download: reset before the request, begun when
    // the size is known (-1: unknown, a busy gauge), moved as bytes come, and
    // full at the end.
    void resetGauge();
    void beginWork(qint64 size);
    void work(qint64 count);
    void endWork();

    // While one lives, the window paints at most once per frame.
    class Throttle
    {
    public:
        explicit Throttle(StatusBar *bar);
        ~Throttle();
        Throttle(const Throttle &) = delete;
        Throttle &operator=(const Throttle &) = delete;

    private:
        QPointer<StatusBar> m_bar;
    };
    bool isThrottling() const { return m_throttles > 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class CellHolder;

    void paintFrame();
    void setCellText(QLabel *cell, const QString &text);
    // Sets the cell's tooltip: its detail, else its text when cut off.
    void fitToolTip(QLabel *cell);
    // Fits the tooltips of the cells whose text changed while throttled.
    void fitChangedToolTips();

    QLabel *m_message = nullptr;
    QLabel *m_mainKeyword = nullptr;
    QLabel *m_count = nullptr;
    QProgressBar *m_gauge = nullptr;
    QString m_messageDetail;
    QString m_countShape; // the count text last measured, its digits as '0'
    QFont m_countFont;
    QList<QLabel *> m_unfitted; // new texts not yet measured for their tooltip
    qint64 m_gaugeScale = 1; // bytes per gauge step, for sizes beyond int
    int m_throttles = 0;
    bool m_painting = false;
    QPointer<QWidget> m_window;
    QElapsedTimer m_lastFrame;
    QTimer *m_frameTimer = nullptr;
};
