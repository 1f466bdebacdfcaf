/*
 * Fills the keyword table model through its append calls, changes it by checking, deleting,
 * sorting or editing, and reads the result back as bytes. Tests that need a model build their own,
 * so no rows pass from one test to the next. Row order is mostly compared through the number texts
 * joined by commas, while QSignalSpy counts how many signals a change sends to attached views. A
 * function ending in _data supplies the rows for the test of the same name, which Qt Test runs
 * once per row. RowTracker objects stand for positions that code outside the model keeps while
 * rows move or go.
 */
#include "CheckedKeywordModel.h"
#include "KeywordTableModel.h"

#include <QSignalSpy>
#include <QTest>

class TestKeywordTableModel : public QObject
{
    Q_OBJECT

private slots:
    void addedRowsAreNumberedFromTheRowCount();
    void textsAreKeptAsBytes();
    void setSubItemChangesOnlyThatText();
    void removeCheckedRemovesRunsAndKeepsOrder_data();
    void removeCheckedRemovesRunsAndKeepsOrder();
    void manyRunsAreRemovedInOnePass();
    void trackersFollowTheirRows();
    void numberingAfterDeletionRepeatsNumbers();
    void clearIsOneReset();
    void sortIsStableAndMovesWholeRows();
    void applyOrderMovesRowsTrackersAndIndexes();
    void applyOrderRefusesWhatIsNoPermutation_data();
    void applyOrderRefusesWhatIsNoPermutation();
    void appendLinesIsOneInsertion();
    void checkStateGoesThroughTheModel();
    void displayDecodesUtf8ElseLatin1();
};

// Joins the number texts in row order, so one comparison covers both the row count and the order.
// An empty model gives an empty text.
static QByteArray numbers(const KeywordTableModel &m)
{
    QByteArrayList out;
    for (int i = 0; i < m.count(); ++i)
        out << m.caption(i).toByteArray();
    return out.join(',');
}

void TestKeywordTableModel::addedRowsAreNumberedFromTheRowCount()
{
    CheckedKeywordModel m;
    m.addKeywordRow("golf", "");
    m.addKeywordRow("golf clubs", "1,234");
    m.appendPhrases({"a", "b"});
    // A new row's number is the row count before it plus one: the single rows get 1 and 2, and the
    // batch goes on with 3 and 4.
    QCOMPARE(m.count(), 4);
    QCOMPARE(numbers(m), QByteArray("1,2,3,4"));
    QCOMPARE(m.cell(1, KeywordTableModel::ColKeywords), QByteArrayView("golf clubs"));
    QCOMPARE(m.cell(1, KeywordTableModel::ColSearches), QByteArrayView("1,234"));
    for (int i = KeywordTableModel::ColGoogle; i <= KeywordTableModel::ColMsn; ++i)
        QVERIFY(m.cell(1, i).isEmpty());
    QVERIFY(!m.isChecked(0));
}

void TestKeywordTableModel::textsAreKeptAsBytes()
{
    CheckedKeywordModel m;
    // The length is given because the text holds a zero byte; without it the array would end after
    // the first byte.
    const QByteArray odd("\xff\x00 x\r\n \"q\"", 10);
    m.addKeywordRow(odd, "");
    QCOMPARE(m.cell(0, KeywordTableModel::ColKeywords).toByteArray(), odd);
    // This role must hand out the stored bytes undecoded: 0xff is not valid UTF-8, so a trip
    // through text could change it.
    QCOMPARE(m.data(m.index(0, KeywordTableModel::ColKeywords), KeywordTableModel::RawTextRole)
                 .toByteArray(),
        odd);
}

void TestKeywordTableModel::setSubItemChangesOnlyThatText()
{
    CheckedKeywordModel m;
    m.addKeywordRow("golf", "10");
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.setCell(0, KeywordTableModel::ColYahoo, "1,000,000");
    m.setCell(0, KeywordTableModel::ColGoogle, "");
    m.setCell(0, KeywordTableModel::ColKeywords, "golf balls");
    // subItems leaves out the number, so index 0 is Keywords, 1 is Searches and 3 is Yahoo.
    const KeywordRow r = m.row(0);
    QCOMPARE(r.number, QByteArray("1"));
    QCOMPARE(r.subItems[0], QByteArray("golf balls"));
    QCOMPARE(r.subItems[1], QByteArray("10"));
    QCOMPARE(r.subItems[2], QByteArray());
    QCOMPARE(r.subItems[3], QByteArray("1,000,000"));
    QCOMPARE(r.subItems[4], QByteArray());
    // Google was already empty, yet writing an empty text to it still signals: three writes give
    // three signals.
    QCOMPARE(changed.count(), 3);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), m.index(0, KeywordTableModel::ColYahoo));
}

void TestKeywordTableModel::removeCheckedRemovesRunsAndKeepsOrder_data()
{
    QTest::addColumn<QByteArray>("checks"); // one character per row: x checked
    QTest::addColumn<QByteArray>("remaining");
    // Counts rowsRemoved signals, one for each run of neighbouring checked rows: x..x has two
    // runs, .xx. has one.
    QTest::addColumn<int>("removals");
    QTest::newRow("none") << QByteArray("....") << QByteArray("1,2,3,4") << 0;
    QTest::newRow("all") << QByteArray("xxxx") << QByteArray("") << 1;
    QTest::newRow("neighbours") << QByteArray(".xx.") << QByteArray("1,4") << 1;
    QTest::newRow("ends") << QByteArray("x..x") << QByteArray("2,3") << 2;
    QTest::newRow("alternate") << QByteArray("x.x.x.") << QByteArray("2,4,6") << 3;
    QTest::newRow("empty") << QByteArray("") << QByteArray("") << 0;
}

void TestKeywordTableModel::removeCheckedRemovesRunsAndKeepsOrder()
{
    QFETCH(QByteArray, checks);
    QFETCH(QByteArray, remaining);
    QFETCH(int, removals);
    CheckedKeywordModel m;
    // The phrase repeats the row's number, so the last loop can tell whether both texts of a row
    // moved together.
    for (int i = 0; i < checks.size(); ++i)
        m.addKeywordRow(QByteArray::number(i + 1), "");
    for (int i = 0; i < checks.size(); ++i)
        m.setChecked(i, checks[i] == 'x');
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    // The return value counts rows, not runs: .xx. returns 2 but sends one signal.
    QCOMPARE(m.removeChecked(), int(checks.count('x')));
    QCOMPARE(numbers(m), remaining);
    QCOMPARE(removed.count(), removals);
    for (int i = 0; i < m.count(); ++i) {
        // Check marks have to move with their rows; a mark left behind at its old index would show
        // up here.
        QVERIFY(!m.isChecked(i));
        QCOMPARE(m.cell(i, KeywordTableModel::ColKeywords), m.caption(i));
    }
}

void TestKeywordTableModel::manyRunsAreRemovedInOnePass()
{
    CheckedKeywordModel m;
    QList<QByteArray> phrases;
    for (int i = 0; i < 1000; ++i)
        phrases << QByteArray::number(i + 1);
    m.appendPhrases(phrases);
    // Checking each second row gives 500 runs of a single row. The numbers 1, 3 and so on go, so
    // the survivor at index i carries 2 * i + 2.
    for (int i = 0; i < 1000; i += 2)
        m.setChecked(i, true);
    RowTracker kept(&m, 301); // "302", unchecked
    RowTracker deleted(&m, 500); // "501", checked
    QCOMPARE(m.removeChecked(), 500);
    QCOMPARE(m.count(), 500);
    for (int i = 0; i < 500; ++i)
        QCOMPARE(m.caption(i).toByteArray(), QByteArray::number(2 * i + 2));
    QCOMPARE(m.caption(kept.row()), QByteArrayView("302"));
    QVERIFY(!kept.removed());
    QVERIFY(deleted.removed());
    // A tracker on a deleted row passes to the next surviving row. Of the 500 rows before index
    // 500 half remain, so it lands on index 250, number 502.
    QCOMPARE(m.caption(deleted.row()), QByteArrayView("502"));
}

void TestKeywordTableModel::trackersFollowTheirRows()
{
    CheckedKeywordModel m;
    m.appendPhrases({"1", "2", "3", "4", "5", "6"});
    // Index 6 equals the row count, so the last tracker stands one past the final row, which is a
    // valid position.
    RowTracker before(&m, 1), gone(&m, 3), after(&m, 5), end(&m, 6);
    m.setChecked(2, true);
    m.setChecked(3, true);
    m.removeChecked();
    QCOMPARE(before.row(), 1);
    QVERIFY(!before.removed());
    QCOMPARE(gone.row(), 2); // the row that took its place: "5"
    QVERIFY(gone.removed());
    // Both deleted rows lay before index 5, so this tracker drops by two.
    QCOMPARE(after.row(), 3);
    QCOMPARE(m.caption(after.row()), QByteArrayView("6"));
    QCOMPARE(end.row(), m.count());
    m.addKeywordRow("7", ""); // appended rows do not move anything
    QCOMPARE(end.row(), 4);
    // The comparator receives row indexes and reads the texts through the model, so rows must stay
    // in place until comparing ends. The order becomes 7, 6, 5, 2, 1.
    m.sortRows(
        [&](int l, int r) { return m.caption(l).toByteArray() > m.caption(r).toByteArray(); });
    QCOMPARE(m.caption(after.row()), QByteArrayView("6"));
    m.clear();
    // Clearing counts as removal for a tracker, and its position falls to 0, the row count of the
    // empty model.
    QVERIFY(after.removed());
    QCOMPARE(after.row(), 0);
}

void TestKeywordTableModel::numberingAfterDeletionRepeatsNumbers()
{
    CheckedKeywordModel m;
    m.appendPhrases({"a", "b", "c"});
    m.setChecked(0, true);
    m.removeChecked();
    // Numbers come from the row count, not from the highest number in use. Two rows are left here,
    // so the new one becomes 3 beside the existing 3.
    m.addKeywordRow("d", "");
    QCOMPARE(numbers(m), QByteArray("2,3,3"));
}

void TestKeywordTableModel::clearIsOneReset()
{
    CheckedKeywordModel m;
    m.appendPhrases({"a", "b", "c"});
    QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    m.clear();
    QCOMPARE(m.count(), 0);
    QCOMPARE(reset.count(), 1);
    // Views are told by a reset alone; removal signals on top would announce the same rows twice.
    QCOMPARE(removed.count(), 0);
    m.addKeywordRow("x", "");
    QCOMPARE(numbers(m), QByteArray("1"));
}

void TestKeywordTableModel::sortIsStableAndMovesWholeRows()
{
    CheckedKeywordModel m;
    // Only the second row is checked and has all its texts filled, so a sort that moved just part
    // of a row would be noticed.
    m.appendRows({{false, "1", {"b", "2", "", "", ""}}, {true, "2", {"a", "1", "g", "y", "m"}},
        {false, "3", {"b", "1", "", "", ""}}, {false, "4", {"a", "2", "", "", ""}}});
    QPersistentModelIndex tracked(m.index(1, KeywordTableModel::ColKeywords));
    // By Keywords only: equal phrases keep their order.
    m.sortRows([&](int l, int r) {
        return m.cell(l, KeywordTableModel::ColKeywords)
            < m.cell(r, KeywordTableModel::ColKeywords);
    });
    // Rows 1 and 3 share the phrase b and stay in that order, although their Searches texts, 2 and
    // 1, would turn them round.
    QCOMPARE(numbers(m), QByteArray("2,4,1,3"));
    const KeywordRow first = m.row(0);
    QVERIFY(first.checked);
    QCOMPARE(first.subItems[4], QByteArray("m"));
    QCOMPARE(tracked.row(), 0);
}

void TestKeywordTableModel::applyOrderMovesRowsTrackersAndIndexes()
{
    CheckedKeywordModel m;
    m.appendRows({{false, "1", {"a", "s1", "g1", "y1", "m1"}}, {true, "2", {"b", "", "", "", ""}},
        {false, "3", {"c", "", "", "", ""}}, {false, "4", {"d", "", "", "", "m4"}}});
    RowTracker second(&m, 1);
    RowTracker end(&m, 4);
    QPersistentModelIndex first(m.index(0, KeywordTableModel::ColMsn));
    QSignalSpy aboutToChange(&m, &QAbstractItemModel::layoutAboutToBeChanged);
    QSignalSpy changed(&m, &QAbstractItemModel::layoutChanged);
    // Each entry names the old row that goes to that place, so old row 3 comes first. Read the
    // other way round, this order would give 2,4,3,1, which the next check would reject.
    QVERIFY(m.applyOrder({3, 0, 2, 1}));
    QCOMPARE(numbers(m), QByteArray("4,1,3,2"));
    QCOMPARE(aboutToChange.count(), 1);
    QCOMPARE(changed.count(), 1);
    const KeywordRow moved = m.row(1);
    QVERIFY(!moved.checked);
    QCOMPARE(moved.subItems, (QByteArrayList {"a", "s1", "g1", "y1", "m1"}));
    QVERIFY(m.isChecked(3));
    QCOMPARE(m.cell(0, KeywordTableModel::ColMsn), QByteArrayView("m4"));
    // Old row 1 is the last entry of the order, hence position 3. The end tracker keeps 4, because
    // a reorder leaves the row count alone.
    QCOMPARE(second.row(), 3);
    QCOMPARE(end.row(), 4);
    QCOMPARE(first.row(), 1);
    QCOMPARE(first.column(), int(KeywordTableModel::ColMsn));
}

void TestKeywordTableModel::applyOrderRefusesWhatIsNoPermutation_data()
{
    QTest::addColumn<std::vector<int>>("order");
    QTest::newRow("too short") << std::vector<int> {1, 0};
    QTest::newRow("too long") << std::vector<int> {0, 1, 2, 3};
    // The length and range are right here, but row 2 is missing, so length and range checks alone
    // are not enough.
    QTest::newRow("a row twice") << std::vector<int> {0, 1, 1};
    QTest::newRow("past the end") << std::vector<int> {0, 1, 3};
    QTest::newRow("negative") << std::vector<int> {-1, 0, 1};
}

void TestKeywordTableModel::applyOrderRefusesWhatIsNoPermutation()
{
    QFETCH(std::vector<int>, order);
    CheckedKeywordModel m;
    m.appendPhrases({"a", "b", "c"});
    QSignalSpy changed(&m, &QAbstractItemModel::layoutChanged);
    QVERIFY(!m.applyOrder(order));
    // A refused order must leave the rows untouched, so the whole order has to be checked before
    // any row moves.
    QCOMPARE(numbers(m), QByteArray("1,2,3"));
    QCOMPARE(changed.count(), 0);
}

void TestKeywordTableModel::appendLinesIsOneInsertion()
{
    CheckedKeywordModel m;
    m.addKeywordRow("first", "9");
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    // A carriage return with line feed is one break, and either alone is also a break. This gives
    // golf, an empty line, clubs with its spaces, putter and an empty line; the last break starts
    // no further row.
    QCOMPARE(m.appendLines(QByteArrayView("golf\r\n\r\n clubs \rputter\n\n")), 5);
    QCOMPARE(inserted.count(), 1);
    // The signal carries parent, first and last, so these are the first and last new rows.
    QCOMPARE(inserted[0][1].toInt(), 1);
    QCOMPARE(inserted[0][2].toInt(), 5);
    QCOMPARE(numbers(m), QByteArray("1,2,3,4,5,6"));
    const QByteArrayList phrases = {"first", "golf", "", " clubs ", "putter", ""};
    for (int i = 0; i < m.count(); ++i)
        QCOMPARE(m.cell(i, KeywordTableModel::ColKeywords), QByteArrayView(phrases[i]));
    QCOMPARE(m.cell(0, KeywordTableModel::ColSearches), QByteArrayView("9"));
    QVERIFY(m.cell(4, KeywordTableModel::ColSearches).isEmpty());
    QVERIFY(!m.isChecked(5));

    // Nothing to add: no rows, no signal.
    QCOMPARE(m.appendLines(QByteArrayView("\0golf", 5)), 0);
    QCOMPARE(m.appendLines({}), 0);
    // A zero byte ends the text, so the one before golf left nothing to add, and an empty view
    // adds nothing either.
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(m.count(), 6);
}

void TestKeywordTableModel::checkStateGoesThroughTheModel()
{
    CheckedKeywordModel m;
    m.appendPhrases({"a", "b"});
    const QModelIndex no = m.index(1, KeywordTableModel::ColNo);
    // The check box and in-place editing belong to the number column; the phrase column refuses
    // editing.
    QVERIFY(m.flags(no) & Qt::ItemIsUserCheckable);
    QVERIFY(m.flags(no) & Qt::ItemIsEditable);
    QVERIFY(!(m.flags(m.index(1, KeywordTableModel::ColKeywords)) & Qt::ItemIsEditable));
    QVERIFY(m.setData(no, Qt::Checked, Qt::CheckStateRole));
    QVERIFY(m.isChecked(1));
    m.setAllChecked(true);
    QVERIFY(m.isChecked(0));
    m.setAllChecked(false);
    QCOMPARE(m.data(no, Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    // The number text is editable in place and taken as typed.
    QVERIFY(m.setData(no, QStringLiteral("x é")));
    // The edited text is stored as UTF-8, so é takes the two bytes c3 a9. It need not be a number.
    QCOMPARE(m.caption(1), QByteArrayView("x \xc3\xa9"));
}

void TestKeywordTableModel::displayDecodesUtf8ElseLatin1()
{
    QCOMPARE(KeywordTableModel::displayText("caf\xc3\xa9"), QStringLiteral("café"));
    // A lone e9 is no complete UTF-8 sequence, so the text is read as Latin-1 instead, where that
    // byte is é.
    QCOMPARE(KeywordTableModel::displayText("caf\xe9"), QStringLiteral("café"));
    QCOMPARE(KeywordTableModel::displayText(""), QString());
}

// Runs under QCoreApplication, so nothing in these tests may need a widget or a screen.
QTEST_GUILESS_MAIN(TestKeywordTableModel)
#include "tst_keywordtablemodel.moc"
