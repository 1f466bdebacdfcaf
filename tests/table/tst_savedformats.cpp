// Files written by earlier versions of the program: a results CSV and a
// recovery journal of the table with the Google, Yahoo and Msn columns. They
// load with the same rows, whatever the engine table is now.
#include "CsvReader.h"
#include "EnginePages.h"
#include "KeywordTableModel.h"
#include "RecoveryJournal.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

struct SavedRow
{
    bool checked;
    QByteArrayList cells; // No, Keywords, Searches, Google, Yahoo, Msn
};

const QByteArrayList SavedCaptions = {"No", "Keywords", "Searches", "Google", "Yahoo", "Msn"};

// What Save Results wrote for the table.
const QList<SavedRow> CsvRows = {
    {false, {"1", "golf clubs", "12,100", "1,230,000", "456", "7,890"}},
    {false, {"2", "golf, \"pro\" shop", "", "", "", ""}},
    {false, {"17", "caf\xc3\xa9 cr\xe8me", "5", "1", "", "0"}},
    {false, {"4", "tee\ttime", "", "99", "", ""}},
};

// The journal of the same table after a figure was set, a row checked, a row
// removed and a row added with a figure.
const QList<SavedRow> SavedJournalRows = {
    {true, {"1", "golf clubs", "12,100", "1,230,000", "456", "7,890"}},
    {false, {"2", "golf, \"pro\" shop", "", "", "2,000", ""}},
    {true, {"17", "caf\xc3\xa9 cr\xe8me", "5", "1", "", "0"}},
    {false, {"4", "putter", "880", "", "", "31"}},
};

QString fixture(const char *name)
{
    return QStringLiteral(TARVELLO_TEST_DATA "/formats/") + QLatin1String(name);
}

// The saved rows as a table of `items`' columns holds them: each text under
// its caption, the columns the file lacks empty.
void compareRows(
    const QList<KeywordRow> &rows, const QList<SavedRow> &expected, const KeywordTableModel &items)
{
    QCOMPARE(rows.size(), expected.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        QCOMPARE(rows[r].checked, expected[r].checked);
        for (int c = 0; c < items.columnCount(); ++c) {
            const qsizetype saved = SavedCaptions.indexOf(items.columnCaption(c));
            const QByteArray want = saved < 0 ? QByteArray() : expected[r].cells[saved];
            QCOMPARE(rows[r].cell(c), want);
        }
    }
}

} // namespace

class TestSavedFormats : public QObject
{
    Q_OBJECT

private slots:
    void resultsCsvOfSixColumnsLoads();
    void journalOfSixColumnsRestores();
    void sixColumnsLoadIntoOtherEngines_data();
    void sixColumnsLoadIntoOtherEngines();
    void journalOfOtherEnginesRestoresByCaption();
};

void TestSavedFormats::resultsCsvOfSixColumnsLoads()
{
    KeywordTableModel items;
    const CsvTable table = ReadResultsCsvFile(fixture("results-six-columns.csv"));
    QVERIFY2(table.ok(), qPrintable(table.error));
    compareRows(table.rows, CsvRows, items);
}

void TestSavedFormats::journalOfSixColumnsRestores()
{
    KeywordTableModel items;
    const JournalContent content = ReadJournal(fixture("journal-six-columns.journal"));
    QVERIFY(!content.damaged);
    compareRows(content.rows, SavedJournalRows, items);
}

void TestSavedFormats::sixColumnsLoadIntoOtherEngines_data()
{
    QTest::addColumn<int>("engines");
    QTest::newRow("five engines") << 5;
}

void TestSavedFormats::sixColumnsLoadIntoOtherEngines()
{
    QFETCH(int, engines);
    const EngineTable table = testEngineTable(engines);
    KeywordTableModel items(table);
    const CsvTable csv = ReadResultsCsvFile(fixture("results-six-columns.csv"), table);
    QVERIFY2(csv.ok(), qPrintable(csv.error));
    compareRows(csv.rows, CsvRows, items);
    const JournalContent journal = ReadJournal(fixture("journal-six-columns.journal"), table);
    QVERIFY(!journal.damaged);
    compareRows(journal.rows, SavedJournalRows, items);

    // A table without Yahoo and Msn refuses the file, naming the first
    // caption it lacks.
    const CsvTable refused
        = ReadResultsCsvFile(fixture("results-six-columns.csv"), testEngineTable(1));
    QVERIFY(!refused.ok());
    QCOMPARE(refused.line, 1);
    QVERIFY2(refused.error.contains(QLatin1String("\"Yahoo\"")), qPrintable(refused.error));
}

void TestSavedFormats::journalOfOtherEnginesRestoresByCaption()
{
    // A journal kept by a five-engine table, read into the built-in one and
    // into a one-engine table: every text under its caption, never damage.
    const EngineTable five = testEngineTable(5);
    KeywordTableModel items(five);
    items.appendPhrases({"golf", "tennis"});
    for (int e = 0; e < five.size(); ++e)
        items.setFigure(1, e, QByteArray::number(10 + e), false);
    QTemporaryDir dir;
    RecoveryJournal journal(&items, dir.path());
    journal.flush();
    items.setFigure(0, 4, "44", false); // a record of the fifth engine's column
    items.setFigure(0, 1, "11", false);
    journal.flush();

    const JournalContent same = ReadJournal(journal.path(), five);
    QVERIFY(!same.damaged);
    QVERIFY(same.dropped.isEmpty());
    QCOMPARE(same.rows.size(), 2);
    QCOMPARE(same.rows[0].cell(engineColumn(4)), QByteArray("44"));

    const JournalContent three = ReadJournal(journal.path(), testEngineTable(3));
    QVERIFY(!three.damaged);
    // Only the engines the table lacks that held a figure.
    QCOMPARE(three.dropped, QByteArrayList({"Bing", "Ask"}));
    QCOMPARE(three.rows.size(), 2);
    QCOMPARE(three.rows[0].subItems.size(), 5);
    QCOMPARE(three.rows[0].cell(KeywordTableModel::ColKeywords), QByteArray("golf"));
    QCOMPARE(three.rows[0].cell(KeywordTableModel::ColYahoo), QByteArray("11"));
    QCOMPARE(three.rows[1].cell(KeywordTableModel::ColGoogle), QByteArray("10"));
    QCOMPARE(three.rows[1].cell(KeywordTableModel::ColMsn), QByteArray("12"));
}

QTEST_GUILESS_MAIN(TestSavedFormats)
#include "tst_savedformats.moc"
