// The keyword table view on its own: the row menu, the clipboard keys,
// dropped files, the sort arrow, the No column's width, right-aligned figures,
// tooltips for cut-off texts and the mark of the row being worked on.

#include "KeywordTableModel.h"
#include "KeywordTableView.h"
#include "MessageBox.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QToolTip>
#include <QUrl>

// Drives the table view with synthetic clicks, keys, drags and help events and checks what comes
// back through the model's cells, the header, the signals or the painted pixels. The test
// framework runs init before each case and data row and cleanup after it, so a case starts with an
// empty model and a shown window. Cases put their rows in through appendRows or fill and then act
// on the view. The sort state and the message box's queues live outside the window, so init and
// cleanup settle them separately.
class TestKeywordTableView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void headerClickSortsAndShowsArrow();
    void numberColumnWidensWithDigits_data();
    void numberColumnWidensWithDigits();
    void figuresAreRightAligned();
    void cutTextShowsWholeInTooltip_data();
    void cutTextShowsWholeInTooltip();
    void copyAndPasteKeys();
    void rowMenuDeletesAfterQuestion_data();
    void rowMenuDeletesAfterQuestion();
    void rowMenuOpensEngineAddress();
    void dropOfLocalFilesIsTaken_data();
    void dropOfLocalFilesIsTaken();
    void activeRowIsMarkedAndKeptInView();

private:
    void fill(int rows);
    // Whether the text of `index` fits in what its cell shows of it.
    bool textFits(const QModelIndex &index) const;

    // Owns the model, the box and the view, which are created as its children. The three raw
    // pointers below go stale when it is reset and are set again by the next init.
    std::unique_ptr<QWidget> m_window;
    KeywordTableModel *m_items = nullptr;
    KeywordTableView *m_view = nullptr;
    MessageBox *m_box = nullptr;
};

void TestKeywordTableView::init()
{
    m_window = std::make_unique<QWidget>();
    m_items = new KeywordTableModel(m_window.get());
    m_box = new MessageBox(m_window.get());
    m_view = new KeywordTableView(m_window.get());
    // The model and the box have to be in place before a case acts on the view: sorting, pasting
    // and the delete question go through them.
    m_view->setKeywordModel(m_items, m_box);
    m_view->resize(640, 300);
    m_window->resize(640, 300);
    m_window->show();
    // Cell positions, mouse clicks and the grabbed image depend on a laid out window, so a case
    // starts once the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // SortColumn and SortAscending are not members of the view, so a sort made by an earlier case
    // would still be set here.
    m_view->resetSortState();
    // Taking the texts empties the record, so a case that compares shown texts sees just its own.
    MessageBox::takeShownTexts();
}

void TestKeywordTableView::cleanup()
{
    // The row menu can still be open when a case ends or fails half way; it is closed while the
    // view that shows it still exists.
    if (m_view && m_view->rowMenu())
        m_view->rowMenu()->close();
    m_window.reset();
    // An answer left in the queue means a question the case counted on was not asked. Left
    // unnoticed, it would answer a box of a later case.
    QCOMPARE(MessageBox::pendingAnswers(), 0);
}

void TestKeywordTableView::fill(int rows)
{
    // Numbers start at 1 and phrases at 0: fill(2) appends "1" with "phrase 0" and "2" with
    // "phrase 1". A second call passes numbers from 1 again.
    QList<KeywordRow> batch;
    for (int i = 0; i < rows; ++i)
        batch.append({false, QByteArray::number(i + 1),
            {"phrase " + QByteArray::number(i), "", "", "", ""}});
    m_items->appendRows(batch);
}

bool TestKeywordTableView::textFits(const QModelIndex &index) const
{
    // The option is built by hand, so that the style can be asked for the text's rectangle in this
    // cell without painting it.
    QStyleOptionViewItem option;
    option.initFrom(m_view->viewport());
    option.rect = m_view->visualRect(index);
    option.font = m_view->font();
    option.features = QStyleOptionViewItem::HasDisplay;
    // A check box takes its width from the text, so a cell that has one must say so or the
    // rectangle comes out too wide.
    if (index.data(Qt::CheckStateRole).isValid())
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
    option.text = index.data().toString();
    const QRect textRect
        = m_view->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, m_view);
    // The style keeps a margin on each side of the text.
    const int margin
        = m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1;
    // With a margin of 3, a text 50 pixels wide needs a rectangle of at least 56.
    return m_view->fontMetrics().horizontalAdvance(option.text) + 2 * margin <= textRect.width();
}

void TestKeywordTableView::headerClickSortsAndShowsArrow()
{
    m_items->appendRows({{false, "1", {"b", "", "", "", ""}}, {false, "2", {"a", "", "", "", ""}},
        {false, "3", {"c", "", "", "", ""}}});
    QHeaderView *header = m_view->horizontalHeader();
    QVERIFY(!header->isSortIndicatorShown());
    // Ten pixels into the section keeps the press off its edge, where a header would take it as
    // the start of a resize.
    const auto clickHeader = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
        // The window wires the click to the sort.
        m_view->sortByHeaderClick(column);
    };
    QSignalSpy clicks(m_view, &KeywordTableView::headerClicked);
    clickHeader(KeywordTableModel::ColKeywords);
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(clicks.at(0).at(0).toInt(), int(KeywordTableModel::ColKeywords));
    // The rows go in as b, a, c. The first click sorts upwards and puts a on top; the second click
    // on the same column turns the order round and puts c there.
    QCOMPARE(m_items->cell(0, KeywordTableModel::ColKeywords), QByteArrayView("a"));
    QVERIFY(header->isSortIndicatorShown());
    QCOMPARE(header->sortIndicatorSection(), int(KeywordTableModel::ColKeywords));
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);

    clickHeader(KeywordTableModel::ColKeywords);
    QCOMPARE(m_items->cell(0, KeywordTableModel::ColKeywords), QByteArrayView("c"));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // The shared sort variables must agree with the arrow, as the view keeps the order in both
    // places.
    QCOMPARE(SortColumn, int(KeywordTableModel::ColKeywords));
    QVERIFY(!SortAscending);

    // Another column keeps the direction, and the arrow moves there.
    clickHeader(KeywordTableModel::ColNo);
    QCOMPARE(header->sortIndicatorSection(), int(KeywordTableModel::ColNo));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);

    m_view->resetSortState();
    QVERIFY(!header->isSortIndicatorShown());
    QCOMPARE(SortColumn, -1);
}

void TestKeywordTableView::numberColumnWidensWithDigits_data()
{
    QTest::addColumn<int>("rows");
    // The row counts end in numbers of 1, 3, 4 and 6 digits; 999 and 1000 lie on either side of a
    // step in width.
    QTest::newRow("9") << 9;
    QTest::newRow("999") << 999;
    QTest::newRow("1000") << 1000;
    QTest::newRow("100000") << 100000;
}

void TestKeywordTableView::numberColumnWidensWithDigits()
{
    QFETCH(int, rows);
    // Taken before any rows exist, so the later check shows that appending rows does not narrow
    // the column.
    const int before = m_view->columnWidth(KeywordTableModel::ColNo);
    fill(rows);
    const QModelIndex last = m_items->index(rows - 1, KeywordTableModel::ColNo);
    m_view->scrollTo(last);
    QVERIFY2(textFits(last),
        qPrintable(QStringLiteral("row %1 is cut in a column of %2")
                       .arg(rows)
                       .arg(m_view->columnWidth(KeywordTableModel::ColNo))));
    QVERIFY(m_view->columnWidth(KeywordTableModel::ColNo) >= before);
    // A column the user made wider stays so.
    m_view->setColumnWidth(KeywordTableModel::ColNo, 300);
    // One more append runs the width logic again, now against a column far wider than its digits
    // need.
    fill(1);
    QCOMPARE(m_view->columnWidth(KeywordTableModel::ColNo), 300);
}

void TestKeywordTableView::figuresAreRightAligned()
{
    m_items->appendRows({{false, "1", {"golf", "1,234", "5", "", "7"}}});
    for (int c = 0; c < m_items->columnCount(); ++c) {
        const auto alignment
            = Qt::Alignment(m_items->index(0, c).data(Qt::TextAlignmentRole).toInt());
        const bool figure = m_items->columns()[c].kind == ColumnKind::Figure;
        // Comparing for equality checks both directions: a Figure column must be right aligned and
        // a column of another kind must not be.
        QCOMPARE(bool(alignment & Qt::AlignRight), figure);
    }
}

void TestKeywordTableView::cutTextShowsWholeInTooltip_data()
{
    QTest::addColumn<QByteArray>("phrase");
    QTest::addColumn<bool>("tip");
    QTest::newRow("short") << QByteArray("golf") << false;
    QTest::newRow("long") << QByteArray(
        "a phrase far too long to be shown whole in its column of the table")
                          << true;
}

void TestKeywordTableView::cutTextShowsWholeInTooltip()
{
    QFETCH(QByteArray, phrase);
    QFETCH(bool, tip);
    m_items->appendRows({{false, "1", {phrase, "", "", "", ""}}});
    const QModelIndex cell = m_items->index(0, KeywordTableModel::ColKeywords);
    // Guards the data row itself. If the column became wide enough for the long phrase, the case
    // would fail here and not go on to expect a tooltip for a text that fits.
    QCOMPARE(textFits(cell), !tip);
    const QPoint at = m_view->visualRect(cell).center();
    QHelpEvent help(QEvent::ToolTip, at, m_view->viewport()->mapToGlobal(at));
    // Item views answer tooltip requests on their viewport, so the event goes there, with the
    // position in viewport coordinates.
    QApplication::sendEvent(m_view->viewport(), &help);
    if (tip) {
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QString::fromUtf8(phrase));
    } else {
        // A tooltip of an earlier row may still be fading, since hideText works with a delay. What
        // counts as a failure is a tooltip showing this phrase.
        QVERIFY(!QToolTip::isVisible() || QToolTip::text() != QString::fromUtf8(phrase));
    }
    QToolTip::hideText();
}

void TestKeywordTableView::copyAndPasteKeys()
{
    m_items->appendRows(
        {{false, "1", {"golf", "12", "", "", ""}}, {false, "2", {"tennis", "", "", "", ""}}});
    m_view->setFocus();
    // Row 1 is "tennis". The copy must hold that row and leave out "golf", which shows that the
    // key copies the current row and not the whole table.
    m_view->setCurrentIndex(m_items->index(1, 1));
    QApplication::setActiveWindow(m_window.get());
    QTest::keySequence(m_view, QKeySequence::Copy);
    // The clipboard owns this object and may drop it when its content changes, so the checks on it
    // come before the setText below.
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    QVERIFY(copied);
    QVERIFY(copied->text().contains(QLatin1String("tennis")));
    QVERIFY(!copied->text().contains(QLatin1String("golf")));
    QVERIFY(copied->hasFormat(QStringLiteral("text/csv")));

    QSignalSpy pasted(m_view, &KeywordTableView::rowsPasted);
    QGuiApplication::clipboard()->setText(QStringLiteral("one\ntwo\n"));
    QTest::keySequence(m_view, QKeySequence::Paste);
    QCOMPARE(pasted.size(), 1);
    // Two rows were there and the text adds two; its closing line break makes no fifth, empty row.
    // The last one, "two", gets number 4, following on from the table.
    QCOMPARE(m_items->count(), 4);
    QCOMPARE(m_items->cell(3, KeywordTableModel::ColKeywords), QByteArrayView("two"));
    QCOMPARE(m_items->cell(3, KeywordTableModel::ColNo), QByteArrayView("4"));
    // Nothing to paste, nothing told.
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(m_view, QKeySequence::Paste);
    QCOMPARE(pasted.size(), 1);
}

void TestKeywordTableView::rowMenuDeletesAfterQuestion_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArrayList>("left");
    // The question is about row "b" in the middle, so Ok leaves a and c, while Cancel leaves the
    // three as they were.
    QTest::newRow("ok") << int(MessageBox::Ok) << QByteArrayList {"a", "c"};
    QTest::newRow("cancel") << int(MessageBox::Cancel) << QByteArrayList {"a", "b", "c"};
}

void TestKeywordTableView::rowMenuDeletesAfterQuestion()
{
    QFETCH(int, answer);
    QFETCH(QByteArrayList, left);
    m_items->appendRows({{false, "1", {"a", "", "", "", ""}}, {false, "2", {"b", "", "", "", ""}},
        {false, "3", {"c", "", "", "", ""}}});
    QSignalSpy deleted(m_view, &KeywordTableView::rowDeleted);
    const QRect cell = m_view->visualRect(m_items->index(1, 1));
    QContextMenuEvent click(
        QContextMenuEvent::Mouse, cell.center(), m_view->viewport()->mapToGlobal(cell.center()));
    // The menu must be shown without blocking: one run with exec() would hold sendEvent until
    // somebody closed it, and the lines below would not be reached.
    QApplication::sendEvent(m_view->viewport(), &click);
    QMenu *menu = m_view->rowMenu();
    QVERIFY(menu);
    // Queued before the action is triggered, because the question is asked and answered inside
    // trigger().
    MessageBox::answerNext(answer);
    menu->findChild<QAction *>(QStringLiteral("mnuDelete"))->trigger();
    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {QStringLiteral("Are you sure do you want to delete the selected keywords?")});
    QByteArrayList phrases;
    for (int r = 0; r < m_items->count(); ++r)
        phrases << m_items->cell(r, KeywordTableModel::ColKeywords).toByteArray();
    QCOMPARE(phrases, left);
    QCOMPARE(deleted.size(), answer == MessageBox::Ok ? 1 : 0);
}

void TestKeywordTableView::rowMenuOpensEngineAddress()
{
    m_items->appendRows(
        {{false, "1", {"a", "", "", "", ""}}, {false, "2", {"golf balls", "", "", "", ""}}});
    QList<QPair<int, QByteArray>> asked;
    // Records what the view asks for and returns no address. It refers to the local list, so it
    // must not be called once the case has returned.
    m_view->engineAddress = [&](int engine, QByteArrayView phrase) {
        asked.append({engine, phrase.toByteArray()});
        return QByteArray();
    };
    m_view->showRowMenu(1, m_view->mapToGlobal(QPoint(10, 10)));
    QMenu *menu = m_view->rowMenu();
    QVERIFY(menu);
    // Opening the menu for a row also makes that row the current one.
    QCOMPARE(m_view->currentIndex().row(), 1);
    const QList<QAction *> opens
        = menu->findChildren<QAction *>(QRegularExpression(QStringLiteral("^mnuOpen")));
    QCOMPARE(opens.size(), m_items->engines().size());
    // The phrase arrives as it stands in the cell, with its space unescaped, so making it fit for
    // an address is up to the callback.
    opens.last()->trigger();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].second, QByteArray("golf balls"));
}

void TestKeywordTableView::dropOfLocalFilesIsTaken_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<bool>("taken");
    QTest::newRow("files") << QList<QUrl> {QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt")),
        QUrl::fromLocalFile(QStringLiteral("/tmp/b.csv"))}
                           << true;
    QTest::newRow("web") << QList<QUrl> {QUrl(QStringLiteral("http://127.0.0.1/a.txt"))} << false;
    // One address that is not a local file is enough to have the whole drop refused.
    QTest::newRow("mixed") << QList<QUrl> {QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt")),
        QUrl(QStringLiteral("http://127.0.0.1/a.txt"))}
                           << false;
}

void TestKeywordTableView::dropOfLocalFilesIsTaken()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(bool, taken);
    QSignalSpy dropped(m_view, &KeywordTableView::filesDropped);
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = m_view->viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_view->viewport(), &enter);
    QCOMPARE(enter.isAccepted(), taken);
    // In a real drag, a widget that refuses the enter event gets no drop. sendEvent would deliver
    // one regardless, so the case stops here.
    if (!taken)
        return;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_view->viewport(), &drop);
    QCOMPARE(dropped.size(), 1);
    // The signal carries plain paths, not URLs, in the order they were dropped.
    QCOMPARE(dropped.at(0).at(0).toStringList(),
        (QStringList {QStringLiteral("/tmp/a.txt"), QStringLiteral("/tmp/b.csv")}));
}

void TestKeywordTableView::activeRowIsMarkedAndKeptInView()
{
    fill(500);
    QCOMPARE(m_view->activeRow(), -1);
    m_view->setActiveRow(400);
    QCOMPARE(m_view->activeRow(), 400);
    const QRect row = m_view->visualRect(m_items->index(400, KeywordTableModel::ColKeywords));
    // Row 400 starts far below a view 300 pixels high, so it can be inside the viewport only if
    // setActiveRow scrolled to it.
    QVERIFY(m_view->viewport()->rect().contains(row));
    // The mark shows: past its text, the row's background differs from its
    // neighbour's.
    const QImage shot = m_view->viewport()->grab().toImage();
    const QRect next = m_view->visualRect(m_items->index(399, KeywordTableModel::ColKeywords));
    // Both rows must be wholly in view, or the second pixel would be read from outside the grabbed
    // image.
    QVERIFY(m_view->viewport()->rect().contains(next));
    QVERIFY(shot.pixel(row.right() - 3, row.center().y())
        != shot.pixel(next.right() - 3, next.center().y()));
    m_view->setActiveRow(-1);
    QCOMPARE(m_view->activeRow(), -1);
    // A reset ends the mark.
    m_view->setActiveRow(3);
    m_items->clear();
    QCOMPARE(m_view->activeRow(), -1);
}

// The class has Q_OBJECT but lives in a .cpp file, so its moc output has to be included at the end
// for the test to link.
QTEST_MAIN(TestKeywordTableView)
#include "tst_keywordtableview.moc"
