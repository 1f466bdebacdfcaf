// Every text the windows show fits in its control at the windows' own sizes,
// with the program's fonts: button captions, check boxes, labels, column
// headers, status cells, the boxes' texts, and the No column's numbers at any
// row count. CTest runs this once at scale 1 and once at scale 2
// (QT_SCALE_FACTOR=2).

#include "EnginePages.h"
#include "FAddKeywords.h"
#include "FCaptcha.h"
#include "FMain.h"
#include "FMainKeyword.h"
#include "FSelectSearch.h"
#include "KeywordTableModel.h"
#include "MainWindowDriver.h"
#include "MessageBar.h"
#include "MessageBox.h"
#include "ModalHelper.h"
#include "TestHttpServer.h"
#include "TestUtils.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

class TestTextFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void mainWindowAtStart();
    void mainWindowDuringARun();
    void dialogs_data();
    void dialogs();
    void messageBoxes_data();
    void messageBoxes();
    void numberColumnAtRowCounts_data();
    void numberColumnAtRowCounts();

private:
    void openWindow();

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<TfrmMain> m_window;
};

namespace {

QString nameOf(const QWidget *w, const QString &text)
{
    return w->objectName() + QStringLiteral(" \"") + text + u'"';
}

// The room a control gives its text against what the text needs: its
// advance across, and the height of its glyphs (a line's leading may reach
// into the frame, its letters may not); a problem line when it does not fit.
void checkRoom(
    QStringList &problems, const QWidget *w, const QString &text, const QRect &room, QSize needed)
{
    QString shown = text;
    shown.remove(QLatin1Char('&'));
    needed.setHeight(std::min(needed.height(), w->fontMetrics().tightBoundingRect(shown).height()));
    if (needed.width() > room.width() || needed.height() > room.height())
        problems << nameOf(w, text)
                + QStringLiteral(" needs %1x%2, has %3x%4")
                      .arg(needed.width())
                      .arg(needed.height())
                      .arg(room.width())
                      .arg(room.height());
}

void checkButton(QStringList &problems, QAbstractButton *b)
{
    QStyleOptionButton option;
    option.initFrom(b);
    option.text = b->text();
    const bool box = qobject_cast<QCheckBox *>(b) != nullptr;
    if (auto *push = qobject_cast<QPushButton *>(b)) {
        if (push->isDefault())
            option.features |= QStyleOptionButton::DefaultButton;
        if (push->autoDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
    }
    if (!b->icon().isNull()) {
        option.icon = b->icon();
        option.iconSize = b->iconSize();
    }
    const QRect room = b->style()->subElementRect(
        box ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &option, b);
    QSize needed = b->fontMetrics().size(Qt::TextShowMnemonic, b->text());
    if (!option.icon.isNull())
        needed.rwidth() += option.iconSize.width() + 4;
    checkRoom(problems, b, b->text(), room, needed);
}

void checkLabel(QStringList &problems, QLabel *label)
{
    const QRect room = label->contentsRect().adjusted(
        label->margin(), label->margin(), -label->margin(), -label->margin());
    if (label->wordWrap()) {
        // A text that wraps fits when its lines fit in the height.
        const int height = label->heightForWidth(label->width());
        if (height > label->height())
            problems << nameOf(label, label->text())
                    + QStringLiteral(" needs %1 high, has %2").arg(height).arg(label->height());
        return;
    }
    // A status cell cuts a text longer than itself and shows the text whole
    // in its tooltip (an address being fetched, for one).
    QWidget *above = label->parentWidget();
    while (above && !qobject_cast<QStatusBar *>(above))
        above = above->parentWidget();
    if (above && !label->text().isEmpty() && label->toolTip() == label->text())
        return;
    const int flags = label->buddy() ? Qt::TextShowMnemonic : 0;
    QSize needed = label->fontMetrics().size(flags, label->text());
    if (label->indent() > 0)
        needed.rwidth() += label->indent();
    checkRoom(problems, label, label->text(), room, needed);
}

void checkHeader(QStringList &problems, QHeaderView *header)
{
    for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i))
            continue;
        const QString caption = header->model()->headerData(i, header->orientation()).toString();
        const int needed = header->sectionSizeHint(i);
        if (needed > header->sectionSize(i))
            problems << nameOf(header, caption)
                    + QStringLiteral(" needs %1, has %2").arg(needed).arg(header->sectionSize(i));
    }
}

void checkGauge(QStringList &problems, QProgressBar *gauge)
{
    const QString text = gauge->text();
    const QSize needed(gauge->fontMetrics().horizontalAdvance(text), gauge->fontMetrics().height());
    // The frame takes a pixel on each side.
    checkRoom(problems, gauge, text, gauge->rect().adjusted(1, 1, -1, -1), needed);
}

// Every visible text control of `window` whose text does not fit.
QStringList fitProblems(QWidget *window)
{
    QStringList problems;
    int checked = 0;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(window) || !w->isVisible())
            continue;
        // A control its window cuts off shows its text cut off too.
        if (const QRect at(w->mapTo(window, QPoint(0, 0)), w->size());
            !window->rect().contains(at) && !qobject_cast<QScrollBar *>(w))
            problems << w->objectName() + QStringLiteral(" reaches outside its window");
        if (auto *b = qobject_cast<QAbstractButton *>(w); b && !b->text().isEmpty()) {
            checkButton(problems, b);
            ++checked;
        } else if (auto *label = qobject_cast<QLabel *>(w); label && !label->text().isEmpty()) {
            checkLabel(problems, label);
            ++checked;
        } else if (auto *header = qobject_cast<QHeaderView *>(w)) {
            checkHeader(problems, header);
            ++checked;
        } else if (auto *gauge = qobject_cast<QProgressBar *>(w); gauge && gauge->isTextVisible()) {
            checkGauge(problems, gauge);
            ++checked;
        }
    }
    if (checked == 0)
        problems << QStringLiteral("no text controls found");
    return problems;
}

// Whether the No cell of `row` shows its whole number.
bool numberFits(QTableView *view, int row)
{
    const QModelIndex index = view->model()->index(row, KeywordTableModel::ColNo);
    view->scrollTo(index);
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.rect = view->visualRect(index);
    option.font = view->font();
    option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasCheckIndicator;
    option.text = index.data().toString();
    const QRect textRect
        = view->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, view);
    // The style keeps a margin on each side of the text.
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    return view->fontMetrics().horizontalAdvance(option.text) + 2 * margin <= textRect.width();
}

#define VERIFY_FITS(window)                                                                        \
    do {                                                                                           \
        const QStringList problems = fitProblems(window);                                          \
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1String("; "))));              \
    } while (false)

} // namespace

void TestTextFit::initTestCase()
{
    // The run at scale 2 really is at scale 2.
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    QWidget probe;
    probe.show();
    QVERIFY(QTest::qWaitForWindowExposed(&probe));
    QCOMPARE(probe.devicePixelRatioF(), scale.isEmpty() ? 1.0 : scale.toDouble());
}

void TestTextFit::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    MessageBox::takeShownTexts();
}

void TestTextFit::cleanup()
{
    m_window.reset();
    m_folder.reset();
    QCOMPARE(MessageBox::pendingAnswers(), 0);
}

void TestTextFit::openWindow()
{
    m_window = std::make_unique<TfrmMain>(m_folder->path() + QLatin1Char('/'), QString());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestTextFit::mainWindowAtStart()
{
    openWindow();
    VERIFY_FITS(m_window.get());
}

void TestTextFit::mainWindowDuringARun()
{
    // A real Gather Data run: its "Stop" caption, the fetcher's status
    // texts and the gauge while a page is awaited; at its end the status
    // text it leaves and the line above the table telling of Google's pages
    // without a count.
    TestHttpServer server;
    QVERIFY(server.isListening());
    const QByteArray last = "phrase 40";
    const auto page = [&last](const TestHttpRequest &request) {
        const SearchEngine *engine = engineOf(request.target);
        if (!engine)
            return TestHttpResponse::page("no such engine", 404);
        TestHttpResponse response = TestHttpResponse::page(engine == &searchEngines()[0]
                ? QByteArray("<p>no count here</p>")
                : enginePage(*engine, "1,234,567,890"));
        // The last row's last page waits: the run is under way meanwhile.
        response.hold = engine == &searchEngines().last()
            && request.target.contains(QByteArray(last).replace(' ', '+'));
        return response;
    };
    server.route("/search", page);
    server.route("/results.aspx", page);
    openWindow();
    setEngineHosts(m_window->network().hosts, "127.0.0.1:" + QByteArray::number(server.port()));
    for (int row = 1; row <= 40; ++row)
        m_window->AddKeywordRow("phrase " + QByteArray::number(row), "");
    QVERIFY(MainWindowDriver::startGatherData(*m_window, MainWindowDriver::precise(true)));
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(server.requests().begin(), server.requests().end(),
                                 [&](const TestHttpRequest &r) { return page(r).hold; }),
        20000);
    QVERIFY(m_window->isCommandRunning());
    QCOMPARE(MainWindowDriver::button(*m_window, "btnGatherData")->text().remove(u'&'),
        QStringLiteral("Stop"));
    QLabel *status = m_window->MainStatusPanel;
    QVERIFY(status->text().startsWith(QStringLiteral("Getting URL: http://127.0.0.1:")));
    // Longer than its cell: cut there, whole in the cell's tooltip.
    if (status->fontMetrics().horizontalAdvance(status->text())
        > status->contentsRect().width() - 2 * status->margin())
        QTRY_COMPARE(status->toolTip(), status->text());
    VERIFY_FITS(m_window.get());

    server.release();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isCommandRunning(), 20000);
    QCOMPARE(MainWindowDriver::button(*m_window, "btnGatherData")->text().remove(u'&'),
        QStringLiteral("Gather Data"));
    QCOMPARE(m_window->MainStatusPanel->text(), QStringLiteral("Process completed sucessfull!"));
    QCOMPARE(m_window->noCountMessage()->text(),
        QStringLiteral("Google gave no result count on 40 of 40 pages. Its page layout may have "
                       "changed; see engines.ini."));
    QVERIFY(m_window->noCountMessage()->isVisible());
    // Not a run's text, but shown above the table beside it.
    m_window->journalMessage()->showMessage(
        QStringLiteral("The recovery journal cannot be written: No space left on device. Save "
                       "the table to keep it."));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    VERIFY_FITS(m_window.get());
}

void TestTextFit::dialogs_data()
{
    QTest::addColumn<QString>("dialog");
    for (const char *d : {"MainKeyword", "AddKeywords", "SelectSearch", "Captcha"})
        QTest::newRow(d) << QString::fromLatin1(d);
}

void TestTextFit::dialogs()
{
    QFETCH(QString, dialog);
    openWindow();
    const std::unique_ptr<QDialog> window = MainWindowDriver::dialog(dialog, m_window.get());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    VERIFY_FITS(window.get());
}

void TestTextFit::messageBoxes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("notice") << "notice"
                            << "You need add keywords to gather data from search engines.";
    QTest::newRow("question") << "question"
                              << "Are you sure do you want to delete the selected keywords?";
    QTest::newRow("save question") << "save"
                                   << "Save the 1000000 rows before closing?";
}

void TestTextFit::messageBoxes()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    openWindow();
    QStringList problems {QStringLiteral("no box appeared")};
    whenModalAppears([&](QWidget *box) {
        problems = fitProblems(box);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    if (kind == u"notice")
        m_window->msgMain->notice(text);
    else if (kind == u"question")
        m_window->msgMain->question(text);
    else
        m_window->msgMain->saveQuestion(text);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1String("; "))));
}

void TestTextFit::numberColumnAtRowCounts_data()
{
    QTest::addColumn<int>("rows");
    QTest::newRow("1000") << 1000;
    QTest::newRow("10000") << 10000;
    QTest::newRow("1000000") << 1000000;
}

void TestTextFit::numberColumnAtRowCounts()
{
    QFETCH(int, rows);
    openWindow();
    auto *view = m_window->findChild<QTableView *>(QStringLiteral("lvwItems"));
    QByteArray lines;
    lines.reserve(qsizetype(rows) * 2);
    for (int i = 0; i < rows; ++i)
        lines += "k\n";
    // Loaded as a keyword list: the count reads "Total: N".
    const QString list = m_folder->filePath(QStringLiteral("list.txt"));
    QVERIFY(writeTestFile(list, lines));
    m_window->LoadKeywordFile(list);
    QCOMPARE(m_window->items()->count(), rows);
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("Total: %1").arg(rows));
    QVERIFY2(numberFits(view, rows - 1),
        qPrintable(QStringLiteral("row %1 is cut in a No column of %2")
                       .arg(rows)
                       .arg(view->columnWidth(KeywordTableModel::ColNo))));
    // Once the window has laid itself out again.
    QCoreApplication::processEvents();
    VERIFY_FITS(m_window.get());
    // The count as a typed phrase or a deletion writes it.
    m_window->ShowItemCount();
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("%1 items listed").arg(rows));
    QCoreApplication::processEvents();
    VERIFY_FITS(m_window.get());

    // Sorted by the No column, its header shows the arrow beside "No".
    QHeaderView *header = view->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
        QPoint(
            header->sectionViewportPosition(KeywordTableModel::ColNo) + 5, header->height() / 2));
    QTRY_VERIFY(header->isSortIndicatorShown());
    QCOMPARE(header->sortIndicatorSection(), int(KeywordTableModel::ColNo));
    VERIFY_FITS(m_window.get());
    QVERIFY(numberFits(view, 0));
}

QTEST_MAIN(TestTextFit)
#include "tst_textfit.moc"
