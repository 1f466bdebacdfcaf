// The status line on its own: its four cells, the gauge through a download
// and the paint throttle that holds the window's repaints to one a frame.

#include "StatusBar.h"

#include <QHelpEvent>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QTest>

#include <limits>
#include <memory>

namespace {

// Counts the paints the window is asked for.
class CountingWindow : public QMainWindow
{
public:
    // Starts at 0 with each test's new window; a test that measures a burst sets it back to 0 just
    // before, so that showing the window and earlier changes don't count.
    int updateRequests = 0;

protected:
    // Qt sends UpdateRequest to the top-level window when dirty widgets are to be painted, so a
    // repaint of the gauge is counted here too. The event must still go on to QMainWindow, or
    // nothing would be painted.
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            ++updateRequests;
        return QMainWindow::event(event);
    }
};

} // namespace

// Each test runs on its own shown window and bar, built by init() and destroyed by cleanup(), so
// no text, tooltip or gauge state passes from one test to the next.
class TestStatusBar : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cellsAreNamedByTheirText();
    void cutTextHasTooltip();
    void countFitsAtEveryNumberOfDigits();
    void gaugeFollowsADownload_data();
    void gaugeFollowsADownload();
    void unknownSizeIsBusyThenFull();
    void throttleHoldsRepaintsToOneAFrame();
    void throttledTextGetsItsTooltip_data();
    void throttledTextGetsItsTooltip();

private:
    std::unique_ptr<CountingWindow> m_window;
    // Owned by the window, not by this class: it dangles from cleanup() until the next init().
    StatusBar *m_bar = nullptr;
};

void TestStatusBar::init()
{
    m_window = std::make_unique<CountingWindow>();
    m_bar = new StatusBar(m_window.get());
    m_window->setStatusBar(m_bar);
    m_window->resize(640, 200);
    // Cells have real widths, and the window gets paints, only once it is shown and laid out.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestStatusBar::cleanup()
{
    m_window.reset();
}

void TestStatusBar::cellsAreNamedByTheirText()
{
    QCOMPARE(m_bar->messageCell()->objectName(), QStringLiteral("MainStatusPanel"));
    QCOMPARE(m_bar->mainKeywordCell()->text(), QStringLiteral("Main Keyword: "));
    QCOMPARE(m_bar->countCell()->text(), QStringLiteral("0 item listed"));
    QCOMPARE(m_bar->gauge()->objectName(), QStringLiteral("MainGauge"));
    m_bar->setMessage(QStringLiteral("Getting URL: http://127.0.0.1/"));
    m_bar->setMainKeyword(QStringLiteral("Main Keyword: golf"));
    m_bar->setCount(QStringLiteral("Total: 3"));
    QCOMPARE(m_bar->messageCell()->text(), QStringLiteral("Getting URL: http://127.0.0.1/"));
    QCOMPARE(m_bar->mainKeywordCell()->text(), QStringLiteral("Main Keyword: golf"));
    QCOMPARE(m_bar->countCell()->text(), QStringLiteral("Total: 3"));
    for (QLabel *cell : {m_bar->messageCell(), m_bar->mainKeywordCell(), m_bar->countCell()}) {
        // With no accessible name set, Qt gives a screen reader the label's text as its name, so
        // the name follows every change of text.
        QVERIFY(cell->accessibleName().isEmpty());
        QVERIFY(!cell->accessibleDescription().isEmpty());
    }
}

void TestStatusBar::cutTextHasTooltip()
{
    m_bar->setMainKeyword(QStringLiteral("Main Keyword: golf"));
    QCOMPARE(m_bar->mainKeywordCell()->toolTip(), QString());
    const QString longer
        = QStringLiteral("Main Keyword: a main keyword much too long for its cell");
    m_bar->setMainKeyword(longer);
    // Proves that the text really is wider than the cell; otherwise the tooltip check below would
    // say nothing about cut text.
    QVERIFY(m_bar->mainKeywordCell()->fontMetrics().horizontalAdvance(longer)
        > m_bar->mainKeywordCell()->width());
    QCOMPARE(m_bar->mainKeywordCell()->toolTip(), longer);
    const QString address = QStringLiteral("Getting URL: http://127.0.0.1:8072/search?q=")
        + QString(300, QLatin1Char('a'));
    m_bar->setMessage(address);
    QCOMPARE(m_bar->messageCell()->toolTip(), address);
    // The window grows until the text fits: the tooltip goes.
    m_window->resize(m_bar->messageCell()->fontMetrics().horizontalAdvance(address) + 600, 200);
    // The resize reaches the cell through the layout, so the tooltip may go only after some
    // events.
    QTRY_COMPARE(m_bar->messageCell()->toolTip(), QString());
    m_bar->setMainKeyword(QStringLiteral("Main Keyword: golf"));
    QCOMPARE(m_bar->mainKeywordCell()->toolTip(), QString());
    // A detail is the message's tooltip whatever the message, until it goes.
    const QString detail = QStringLiteral("Nothing listens at 127.0.0.1:8072");
    m_bar->setMessageDetail(detail);
    m_bar->setMessage(QStringLiteral("Connection error"));
    QCOMPARE(m_bar->messageCell()->toolTip(), detail);
    m_bar->setMessageDetail(QString());
    QCOMPARE(m_bar->messageCell()->toolTip(), QString());
}

// The count is set after every row added and is measured only when its
// shape changes; every count must still fit, also after a font change.
void TestStatusBar::countFitsAtEveryNumberOfDigits()
{
    QLabel *cell = m_bar->countCell();
    // A count fits when the cell holds it whole, no tooltip marks it as cut, and its advance plus
    // the margin on both sides is within the contents width.
    const auto fits = [cell](qint64 rows) {
        const QString text = QString::number(rows) + QStringLiteral(" items listed");
        return cell->text() == text && cell->toolTip().isEmpty()
            && cell->fontMetrics().horizontalAdvance(text) + 2 * cell->margin()
            <= cell->contentsRect().width();
    };
    const auto setRows = [this](qint64 rows) {
        m_bar->setCount(QString::number(rows) + QStringLiteral(" items listed"));
    };
    // Neighbours of equal length differ in their digits: 111 may be narrower than 999 in a
    // proportional font, so a width taken from one must still hold the other.
    for (qint64 rows : {1, 8, 99, 100, 111, 999, 1000, 1111, 8888, 10000, 99999, 123456, 1000000,
             1111111, 8888888}) {
        setRows(rows);
        QTRY_VERIFY2(fits(rows), qPrintable(QString::number(rows)));
    }
    QFont larger = cell->font();
    larger.setPointSize(larger.pointSize() * 2);
    cell->setFont(larger);
    // Seven digits like the 8888888 before it, so only the font has changed: a width kept from the
    // old font would be too small.
    setRows(8888889);
    QTRY_VERIFY2(fits(8888889), "after a larger font");
}

void TestStatusBar::gaugeFollowsADownload_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("small") << qint64(1000);
    // 2147483647 * 8 = 17179869176 bytes. QProgressBar counts in int, so such a size reaches the
    // gauge only if it is scaled down. Twice the size, used below, still fits in qint64.
    QTest::newRow("beyond int") << qint64(std::numeric_limits<int>::max()) * 8;
}

void TestStatusBar::gaugeFollowsADownload()
{
    QFETCH(qint64, size);
    QProgressBar *gauge = m_bar->gauge();
    m_bar->resetGauge();
    QCOMPARE(gauge->value(), 0);
    m_bar->beginWork(size);
    QVERIFY(gauge->maximum() > 0);
    m_bar->work(size / 2);
    // Both sizes are even, so size / 2 is exactly half and the gauge can be compared without a
    // tolerance.
    QCOMPARE(gauge->value(), gauge->maximum() / 2);
    // More than announced never runs past the end.
    m_bar->work(size * 2);
    QCOMPARE(gauge->value(), gauge->maximum());
    m_bar->endWork();
    QCOMPARE(gauge->value(), gauge->maximum());
}

void TestStatusBar::unknownSizeIsBusyThenFull()
{
    QProgressBar *gauge = m_bar->gauge();
    m_bar->beginWork(-1);
    // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator instead of a
    // share done.
    QCOMPARE(gauge->maximum(), 0);
    m_bar->work(500);
    m_bar->endWork();
    // Needed before the next check: a gauge still busy at 0 of 0 could pass that one without being
    // full.
    QVERIFY(gauge->maximum() > 0);
    QCOMPARE(gauge->value(), gauge->maximum());
    // The next download starts from an empty gauge with a range again.
    m_bar->beginWork(-1);
    m_bar->resetGauge();
    QCOMPARE(gauge->maximum(), 100);
    QCOMPARE(gauge->value(), 0);
}

void TestStatusBar::throttleHoldsRepaintsToOneAFrame()
{
    // Unthrottled, every repaint of the gauge is a paint of the window.
    QProgressBar *gauge = m_bar->gauge();
    m_bar->beginWork(1000);
    m_window->updateRequests = 0;
    for (int i = 1; i <= 50; ++i) {
        m_bar->work(i * 10);
        // repaint() paints at once, without waiting for the event loop, so each of the 50 rounds
        // is counted inside the loop.
        gauge->repaint();
    }
    const int unthrottled = m_window->updateRequests;
    QVERIFY(unthrottled >= 50);

    {
        // Throttling lasts as long as this object, so the braces decide where it ends.
        const StatusBar::Throttle throttle(m_bar);
        QVERIFY(m_bar->isThrottling());
        m_window->updateRequests = 0;
        for (int i = 1; i <= 50; ++i) {
            // Goes on from the 500 where the first loop stopped, from 510 up to 1000, so each
            // round really moves the gauge.
            m_bar->work(500 + i * 10);
            m_bar->setMessage(QString::number(i));
            gauge->repaint();
        }
        // Held back but the first; the last state is painted with the next
        // frame.
        QVERIFY2(
            m_window->updateRequests <= 3, qPrintable(QString::number(m_window->updateRequests)));
        // Waiting runs the event loop, which lets the held back paint through: the first one and
        // at least one later make 2.
        QTRY_VERIFY(m_window->updateRequests >= 2);
    }
    QVERIFY(!m_bar->isThrottling());
    // Of the 50 messages set under the throttle, the last is the one that stays.
    QCOMPARE(m_bar->messageCell()->text(), QStringLiteral("50"));
}

void TestStatusBar::throttledTextGetsItsTooltip_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("the next frame") << "frame";
    QTest::newRow("the throttle's end") << "end";
    QTest::newRow("a tooltip asked for") << "asked";
}

void TestStatusBar::throttledTextGetsItsTooltip()
{
    QFETCH(QString, when);
    QLabel *cell = m_bar->messageCell();
    const QString longer = QStringLiteral("Getting URL: http://127.0.0.1:8072/search?q=")
        + QString(300, QLatin1Char('b')) + QStringLiteral("...");
    // Held by pointer so that the "end" row can end it early. In the other rows it lives until the
    // test returns, still before cleanup() deletes the bar.
    auto throttle = std::make_unique<StatusBar::Throttle>(m_bar);
    // Only the last of many texts is measured, by the time it can be seen.
    for (int i = 0; i < 20; ++i)
        m_bar->setMessage(QString::number(i));
    m_bar->setMessage(longer);
    if (when == u"frame") {
        QTRY_COMPARE(cell->toolTip(), longer);
        // This text fits, so the next frame must also take away a tooltip that no longer applies.
        m_bar->setMessage(QStringLiteral("Process completed sucessfull!"));
        QTRY_COMPARE(cell->toolTip(), QString());
    } else if (when == u"end") {
        throttle.reset();
        // Compared without waiting: ending the throttle has to bring the tooltip up to date
        // itself.
        QCOMPARE(cell->toolTip(), longer);
    } else {
        // The event Qt sends when the mouse rests on a widget, here sent directly, so the tooltip
        // must be right by the time it is handled.
        QHelpEvent asked(QEvent::ToolTip, QPoint(2, 2), cell->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(cell, &asked);
        QCOMPARE(cell->toolTip(), longer);
    }
    // A detail is the tooltip at once, throttled or not.
    const QString detail = QStringLiteral("Cannot reach 127.0.0.1:8072.");
    m_bar->setMessageDetail(detail);
    QCOMPARE(cell->toolTip(), detail);
    m_bar->setMessageDetail(QString());
    // Without the detail the tooltip follows the message again: the "frame" row left a short one,
    // the other two still have the long one.
    QCOMPARE(cell->toolTip(), when == u"frame" ? QString() : longer);
}

QTEST_MAIN(TestStatusBar)
#include "tst_statusbar.moc"
