// Files written by earlier versions of the program: a results CSV and a
// recovery journal of the table with the Google, Yahoo and Msn columns. They
// load with the same rows, whatever the engine table is now.
#include "CsvReader.h"
#include "KeywordTableModel.h"
#include "RecoveryJournal.h"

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
const QList<SavedRow> JournalRows = {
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
    compareRows(content.rows, JournalRows, items);
}

QTEST_GUILESS_MAIN(TestSavedFormats)
#include "tst_savedformats.moc"
