// Results files read back, file kinds, and the clipboard forms of rows.
#include "ClipboardText.h"
#include "CsvReader.h"
#include "CsvWriter.h"
#include "FileNames.h"
#include "KeywordFile.h"
#include "KeywordTableModel.h"
#include "RegularFile.h"
#include "TestUtils.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sends tables of hard bytes through the writer, the parser and the clipboard functions and
// compares texts, row numbers and whole byte strings, then checks how files are opened and with
// what permissions. Tables are built in memory, turned to bytes by CsvText and read back by
// ParseResultsCsv, so one comparison covers both directions. Random texts come from generators
// with fixed seeds, which makes a failure repeat on the next run. File tests work in temporary
// folders of their own. The header below is both the first line given to the parser and the first
// line expected of the writer.
const QByteArray Header = "\"No\",\"Keywords\",\"Searches\",\"Google\",\"Yahoo\",\"Msn\"\r\n";

// Bytes that stress the format: quotes, commas, line ends, tabs, NUL and
// bytes that are not UTF-8.
QByteArray randomText(QRandomGenerator &random)
{
    // A list of characters rather than a string literal, so sizeof is exactly the 15 entries and
    // the NUL counts as one of them. The bytes 0xc3 and 0xa9 make a valid UTF-8 letter when they
    // fall side by side and invalid text when they do not. The casts are needed because braces
    // refuse to narrow an int above 127 to a signed char.
    static const char Alphabet[] = {'a', 'Z', '7', ' ', '"', ',', '\r', '\n', '\t', '\0',
        char(0xe9), char(0xff), char(0xc3), char(0xa9), ';'};
    // One text in four is empty on average; the others have 1 to 11 bytes, as the upper bound is
    // exclusive.
    const int size = random.bounded(0, 4) == 0 ? 0 : random.bounded(1, 12);
    QByteArray text;
    for (int i = 0; i < size; ++i)
        text += Alphabet[random.bounded(int(sizeof Alphabet))];
    return text;
}

// Fills a row for the built-in columns. Column 0 is the separate number member, so the loop starts
// at 1. The number is random text too, which makes the tests show that a caption need not be
// digits. The checked flag is left as it was constructed.
KeywordRow randomRow(QRandomGenerator &random)
{
    KeywordRow row;
    row.number = randomText(random);
    for (int c = 1; c < KeywordTableModel().columnCount(); ++c)
        row.cell(c) = randomText(random);
    return row;
}

// Leaves the checked flag out, because a results file has no column for it and it cannot survive a
// save.
bool sameTexts(const KeywordRow &a, const KeywordRow &b)
{
    return a.number == b.number && a.subItems == b.subItems;
}

} // namespace

// Qt Test calls the private slots by itself. A slot whose name ends in _data is not a test: it
// fills the table from which the slot of the same name fetches its values, one run per row. There
// is no init or cleanup slot, so a test has to build the models and folders it needs.
class TestTableFiles : public QObject
{
    Q_OBJECT

private slots:
    void saveOpenSaveGivesTheSameBytes();
    void openedRowsAreNumberedOn();
    void readsQuotedAndBareFields_data();
    void readsQuotedAndBareFields();
    void refusesDamagedOrForeignFiles_data();
    void refusesDamagedOrForeignFiles();
    void readsAFileAndReportsAMissingOne();
    void tellsResultsFromKeywordLists_data();
    void tellsResultsFromKeywordLists();

    void copiesCheckedRowsOrTheCurrentOne();
    void tabSeparatedTextForASpreadsheet();
    void csvOfSomeRowsIsWhatSaveWritesForThem();
    void pasteAppendsLinesByTheListFileRules_data();
    void pasteAppendsLinesByTheListFileRules();

    void opensOnlyRegularFilesWithoutWaiting_data();
    void opensOnlyRegularFilesWithoutWaiting();
    void filesOfTheProgramArePrivateWhateverTheUmask();
    void aFileNameThatIsNotUtf8IsMadePrivate();
};

// Checks the trip twice over: the parsed rows must equal the rows put in, and a table filled from
// them must save to identical bytes. The count can be 0, so a table without rows is covered too.
void TestTableFiles::saveOpenSaveGivesTheSameBytes()
{
    QRandomGenerator random(20261221);
    for (int iteration = 0; iteration < 2000; ++iteration) {
        KeywordTableModel saved;
        QList<KeywordRow> rows;
        const int count = random.bounded(0, 30);
        for (int r = 0; r < count; ++r)
            rows.append(randomRow(random));
        saved.appendRows(rows);
        const QByteArray bytes = CsvText(saved);

        const CsvTable opened = ParseResultsCsv(bytes);
        QVERIFY2(opened.ok(),
            qPrintable(QStringLiteral("iteration %1: %2").arg(iteration).arg(opened.error)));
        // Has to come before the loop: a failed QCOMPARE leaves the test, so the index below
        // cannot run past a shorter list.
        QCOMPARE(opened.rows.size(), rows.size());
        for (qsizetype r = 0; r < rows.size(); ++r)
            QVERIFY2(sameTexts(opened.rows[r], rows[r]), qPrintable(QString::number(iteration)));

        KeywordTableModel reopened;
        reopened.appendRows(opened.rows);
        QCOMPARE(CsvText(reopened), bytes);
    }
}

void TestTableFiles::openedRowsAreNumberedOn()
{
    // A table numbered as the program numbers it comes back as it was when
    // opened into an empty table; into a table of rows, it is numbered on.
    QRandomGenerator random(7);
    KeywordTableModel saved;
    QList<QByteArray> phrases;
    for (int r = 0; r < 50; ++r)
        phrases.append(randomText(random));
    // The model gives these rows their numbers, unlike the random captions of the test above. That
    // is why numbering them again from an empty table can give the same bytes.
    saved.appendPhrases(phrases);
    for (int r = 0; r < saved.count(); ++r)
        for (int i = KeywordTableModel::ColSearches; i < KeywordTableModel().columnCount(); ++i)
            saved.setCell(r, i, randomText(random));
    const QByteArray bytes = CsvText(saved);
    const CsvTable opened = ParseResultsCsv(bytes);
    QVERIFY(opened.ok());

    KeywordTableModel empty;
    QCOMPARE(AppendResultRows(empty, opened.rows), 50);
    QCOMPARE(CsvText(empty), bytes);

    KeywordTableModel items;
    items.addKeywordRow("first", "");
    items.addKeywordRow("second", "");
    // A changed caption on the last row must not steer the numbering: the first opened row is
    // expected to get 3, not 78.
    items.setCaption(1, "77");
    items.setChecked(0, true);
    // Attached after the two rows are added, so it counts just the insertions of AppendResultRows.
    // One signal for 50 rows means that views are told once, not row by row.
    QSignalSpy inserted(&items, &QAbstractItemModel::rowsInserted);
    QCOMPARE(AppendResultRows(items, opened.rows), 50);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(items.count(), 52);
    QCOMPARE(items.caption(1), "77");
    QVERIFY(items.isChecked(0));
    for (int r = 0; r < 50; ++r) {
        // Opened row 0 lands at index 2 with the number 3, and opened row 49 at index 51 with the
        // number 52. The numbers held in the file are replaced.
        QCOMPARE(items.caption(r + 2), QByteArray::number(r + 3));
        QVERIFY(!items.isChecked(r + 2));
        for (int c = KeywordTableModel::ColKeywords; c < KeywordTableModel().columnCount(); ++c)
            QCOMPARE(items.cell(r + 2, c), saved.cell(r, c));
    }
}

// Each body is a single record without the header, which the test puts in front; the fields are
// its six texts in column order.
void TestTableFiles::readsQuotedAndBareFields_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArrayList>("fields");

    QTest::newRow("quoted") << QByteArray("\"1\",\"golf, soccer\",\"1,234\",\"\",\"\",\"\"\r\n")
                            << QByteArrayList {"1", "golf, soccer", "1,234", "", "", ""};
    QTest::newRow("doubled quote") << QByteArray("\"1\",\"say \"\"hi\"\"\",\"\",\"\",\"\",\"\"\r\n")
                                   << QByteArrayList {"1", "say \"hi\"", "", "", "", ""};
    // Inside quotes CR LF, a lone CR and a lone LF are all data. They must come back byte for byte
    // and not be turned into one kind of line end.
    QTest::newRow("line breaks inside")
        << QByteArray("\"1\",\"a\r\nb\rc\nd\",\"\",\"\",\"\",\"\"\r\n")
        << QByteArrayList {"1", "a\r\nb\rc\nd", "", "", "", ""};
    QTest::newRow("bare fields") << QByteArray("2,golf,,10,,x\r\n")
                                 << QByteArrayList {"2", "golf", "", "10", "", "x"};
    QTest::newRow("LF line end") << QByteArray("3,a,b,c,d,e\n")
                                 << QByteArrayList {"3", "a", "b", "c", "d", "e"};
    // The end of the text closes the last record as a line end would, here right after a closing
    // quote.
    QTest::newRow("no final line end")
        << QByteArray("\"3\",a,b,c,d,\"e\"") << QByteArrayList {"3", "a", "b", "c", "d", "e"};
    // Blanks belong to the field whether it is quoted or bare, so nothing is trimmed.
    QTest::newRow("blanks kept") << QByteArray("\" 4 \", golf ,\"\",\"\",\"\",\"\"\r\n")
                                 << QByteArrayList {" 4 ", " golf ", "", "", "", ""};
    // The lengths 26 and 6 are given because a QByteArray made from a plain literal would stop at
    // the NUL. Both count the NUL and the single byte 0xe9.
    QTest::newRow("NUL and Latin-1") << QByteArray("\"5\",\"caf\xe9\0x\",\"\",\"\",\"\",\"\"\r\n",
        26) << QByteArrayList {"5", QByteArray("caf\xe9\0x", 6), "", "", "", ""};
}

void TestTableFiles::readsQuotedAndBareFields()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArrayList, fields);
    const CsvTable table = ParseResultsCsv(Header + body);
    QVERIFY2(table.ok(), qPrintable(table.error));
    QCOMPARE(table.rows.size(), 1);
    for (int c = 0; c < KeywordTableModel().columnCount(); ++c)
        QCOMPARE(table.rows[0].cell(c), fields[c]);
    QVERIFY(!table.rows[0].checked);
}

void TestTableFiles::refusesDamagedOrForeignFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");

    const QByteArray row = "\"1\",\"golf\",\"\",\"\",\"\",\"\"\r\n";
    QTest::newRow("empty file") << QByteArray() << 1;
    QTest::newRow("keyword list") << QByteArray("golf\r\nsoccer\r\n") << 1;
    QTest::newRow("header in other case")
        << QByteArray("\"no\",\"Keywords\",\"Searches\",\"Google\",\"Yahoo\",\"Msn\"\r\n") << 1;
    // The engines' columns are read by caption, so a header may lack some of
    // them, but never one of the leading three, nor hold another.
    QTest::newRow("header short of a leading column")
        << QByteArray("\"No\",\"Keywords\",\"Google\",\"Yahoo\",\"Msn\"\r\n") << 1;
    QTest::newRow("header with an engine the table lacks")
        << QByteArray("\"No\",\"Keywords\",\"Searches\",\"Google\",\"Bing\"\r\n") << 1;
    QTest::newRow("header with an engine twice")
        << QByteArray("\"No\",\"Keywords\",\"Searches\",\"Yahoo\",\"Yahoo\"\r\n") << 1;
    QTest::newRow("header with a byte order mark") << QByteArray("\xef\xbb\xbf") + Header << 1;
    QTest::newRow("too few fields") << Header + row + "\"2\",\"x\"\r\n" << 3;
    // Chops the CR LF off a good row and adds a seventh field before ending the line again.
    QTest::newRow("too many fields") << Header + row + row.chopped(2) + ",\"\"\r\n" << 3;
    QTest::newRow("empty line") << Header + row + "\r\n" + row << 3;
    QTest::newRow("unterminated quote") << Header + row + "\"3\",\"open\r\nstill open\r\n" << 3;
    QTest::newRow("line counted through breaks in fields")
        << Header + "\"1\",\"a\r\nb\nc\",\"\",\"\",\"\",\"\"\r\n" + "\"2\",\"x\"\r\n"
        << 5;
    QTest::newRow("text after a closing quote")
        << Header + row + "\"1\"x,\"\",\"\",\"\",\"\",\"\"\r\n"
        << 3;
    QTest::newRow("quote inside a bare field") << Header + "1,go\"lf,,,,\r\n" << 2;
    // A CR is data inside quotes, but after a closing quote it does not end the record unless an
    // LF follows.
    QTest::newRow("lone CR after a field") << Header + "\"1\",\"a\",\"\",\"\",\"\",\"\"\r\"2\"\r\n"
                                           << 2;
}

void TestTableFiles::refusesDamagedOrForeignFiles()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    const CsvTable table = ParseResultsCsv(text);
    QVERIFY(!table.ok());
    QVERIFY(table.rows.isEmpty());
    QCOMPARE(table.line, line);
    QVERIFY2(
        table.error.startsWith(QStringLiteral("line %1: ").arg(line)), qPrintable(table.error));
}

void TestTableFiles::readsAFileAndReportsAMissingOne()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.csv"));
    QVERIFY(writeTestFile(path, Header + "\"1\",\"golf\",\"9\",\"\",\"\",\"\"\r\n"));
    const CsvTable table = ReadResultsCsvFile(path);
    QVERIFY(table.ok());
    QCOMPARE(table.rows.size(), 1);
    // The number is kept apart from subItems, so index 0 is Keywords and index 1 is Searches.
    QCOMPARE(table.rows[0].subItems[1], "9");

    const CsvTable missing = ReadResultsCsvFile(dir.filePath(QStringLiteral("none.csv")));
    QVERIFY(!missing.ok());
    QVERIFY(!missing.error.isEmpty());
    QCOMPARE(missing.line, 0);
}

// The cases fix an order of precedence. A complete header line makes a results file whatever the
// name and even with a NUL after it; otherwise a NUL makes it no text, even when the name ends in
// .csv; then that ending, in upper or lower case, makes it results; what is left is a keyword
// list.
void TestTableFiles::tellsResultsFromKeywordLists_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<OpenedFileKind>("kind");
    constexpr auto Results = OpenedFileKind::ResultsCsv;
    constexpr auto List = OpenedFileKind::KeywordList;
    constexpr auto NotText = OpenedFileKind::NotText;

    QTest::newRow("results header") << "out.txt" << Header + "\"1\"" << Results;
    QTest::newRow("header with LF") << "out" << Header.chopped(2) + "\n" << Results;
    QTest::newRow("header alone") << "out" << Header.chopped(2) << Results;
    // The header has to be the whole first line. With a seventh field after it the line no longer
    // counts, and the name does not help.
    QTest::newRow("header then more on the line") << "list.txt" << Header.chopped(2) + ",\"x\"\r\n"
                                                  << List;
    QTest::newRow("foreign csv by name") << "other.CSV" << QByteArray("a,b\r\n") << Results;
    QTest::newRow("list file") << "words.txt" << QByteArray("golf\r\n") << List;
    QTest::newRow("empty list") << "words" << QByteArray() << List;
    QTest::newRow("phrase starting like a header")
        << "words.txt" << QByteArray("\"No\",golf\r\n") << List;
    QTest::newRow("Latin-1 list") << "words.txt" << QByteArray("caf\xe9\r\n") << List;
    // The 16 bytes include three NULs, so the length must be given or the literal would be cut at
    // the first.
    QTest::newRow("picture") << "list.txt" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)
                             << NotText;
    QTest::newRow("NUL in a csv") << "out.csv" << QByteArray("a\0b", 3) << NotText;
    QTest::newRow("results header, NUL after") << "out" << Header + QByteArray("\0", 1) << Results;
}

void TestTableFiles::tellsResultsFromKeywordLists()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, head);
    QFETCH(OpenedFileKind, kind);
    QCOMPARE(KindOfOpenedFile(name, head), kind);
}

void TestTableFiles::copiesCheckedRowsOrTheCurrentOne()
{
    KeywordTableModel items;
    items.appendPhrases({"a", "b", "c", "d"});
    QCOMPARE(RowsToCopy(items, 2), QList<int> {2});
    // With nothing checked, the current row counts only if it exists: -1 and 4, one past the last
    // of four rows, both give an empty list.
    QCOMPARE(RowsToCopy(items, -1), QList<int> {});
    QCOMPARE(RowsToCopy(items, 4), QList<int> {});
    items.setChecked(3, true);
    items.setChecked(1, true);
    // Checked rows win over the current row 2 and come in table order, though row 3 was checked
    // first. The outer parentheses keep the macro from splitting its arguments at the comma in the
    // braces.
    QCOMPARE(RowsToCopy(items, 2), (QList<int> {1, 3}));
    KeywordTableModel empty;
    QCOMPARE(RowsToCopy(empty, 0), QList<int> {});
}

void TestTableFiles::tabSeparatedTextForASpreadsheet()
{
    KeywordTableModel items;
    // Each row is the checked flag, the number, and the texts from Keywords on.
    items.appendRows({
        {false, "1", {"golf, soccer", "1,234", "", "", ""}},
        {false, "2", {"tab\there", "say \"hi\"", "two\r\nlines", "caf\xc3\xa9", "caf\xe9"}},
    });
    // The rows are asked for as 1, 0 and must come out in that order. Only texts with a tab, a
    // quote or a line break are quoted; the comma in "golf, soccer" needs none here. The last two
    // cells of row 1, one UTF-8 and one Latin-1, must become the same text.
    const QString text = TabSeparatedText(items, {1, 0});
    QCOMPARE(text,
        QString::fromUtf8(
            "No\tKeywords\tSearches\tGoogle\tYahoo\tMsn\r\n"
            "2\t\"tab\there\"\t\"say \"\"hi\"\"\"\t\"two\r\nlines\"\tcaf\xc3\xa9\tcaf\xc3\xa9\r\n"
            "1\tgolf, soccer\t1,234\t\t\t\r\n"));
    QCOMPARE(TabSeparatedText(items, {}),
        QStringLiteral("No\tKeywords\tSearches\tGoogle\tYahoo\tMsn\r\n"));
}

void TestTableFiles::csvOfSomeRowsIsWhatSaveWritesForThem()
{
    QRandomGenerator random(99);
    for (int iteration = 0; iteration < 200; ++iteration) {
        KeywordTableModel items;
        QList<KeywordRow> all;
        for (int r = 0; r < 12; ++r)
            all.append(randomRow(random));
        items.appendRows(all);
        QList<int> picked;
        // A second table holding just the picked rows: saving all of it must give the same bytes
        // as copying those rows out of the full table.
        KeywordTableModel alone;
        QList<KeywordRow> pickedRows;
        for (int r = 0; r < 12; ++r) {
            if (random.bounded(2)) {
                picked.append(r);
                pickedRows.append(all[r]);
            }
        }
        alone.appendRows(pickedRows);
        QCOMPARE(CsvClipboardBytes(items, picked), CsvText(alone));
    }
    KeywordTableModel items;
    items.appendPhrases({"a", "b"});
    // The row keeps the number 2 it has in the table; a copy does not start again at 1.
    QCOMPARE(CsvClipboardBytes(items, {1}), Header + "\"2\",\"b\",\"\",\"\",\"\",\"\"\r\n");
}

void TestTableFiles::pasteAppendsLinesByTheListFileRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArrayList>("phrases");

    // An empty line between two others is a phrase of its own, but the line end after the last
    // phrase does not start another.
    QTest::newRow("CR LF lines") << QStringLiteral("a\r\n\r\nb\r\n")
                                 << QByteArrayList {"a", "", "b"};
    QTest::newRow("lone CR and LF") << QStringLiteral("a\rb\nc") << QByteArrayList {"a", "b", "c"};
    QTest::newRow("LF CR is two ends") << QStringLiteral("a\n\rb") << QByteArrayList {"a", "", "b"};
    QTest::newRow("blanks and commas kept")
        << QStringLiteral(" golf , soccer \n") << QByteArrayList {" golf , soccer "};
    QTest::newRow("tabs kept") << QStringLiteral("1\tgolf\n") << QByteArrayList {"1\tgolf"};
    // The 7 bytes include the NUL. Everything after it is dropped, the later line "d" as well as
    // the rest of its own line.
    QTest::newRow("NUL ends the text")
        << QString::fromUtf8("a\nb\0c\nd", 7) << QByteArrayList {"a", "b"};
    QTest::newRow("stored as UTF-8")
        << QString::fromUtf8("caf\xc3\xa9") << QByteArrayList {"caf\xc3\xa9"};
    QTest::newRow("empty") << QString() << QByteArrayList {};
}

void TestTableFiles::pasteAppendsLinesByTheListFileRules()
{
    QFETCH(QString, text);
    QFETCH(QByteArrayList, phrases);
    KeywordTableModel items;
    // Added and removed again to show that the numbering does not remember it: "also" must be 2,
    // not 3.
    items.addKeywordRow("there", "5");
    items.removeRowAt(0);
    items.addKeywordRow("kept", "");
    items.addKeywordRow("also", "");
    QCOMPARE(PasteLines(items, text), int(phrases.size()));
    QCOMPARE(items.count(), 2 + int(phrases.size()));
    QCOMPARE(items.caption(1), "2");
    for (int i = 0; i < phrases.size(); ++i) {
        // The first pasted line goes to index 2 with the number 3, following on from the two rows
        // already there.
        QCOMPARE(items.caption(2 + i), QByteArray::number(3 + i));
        QCOMPARE(items.cell(2 + i, KeywordTableModel::ColKeywords), phrases[i]);
        QCOMPARE(items.cell(2 + i, KeywordTableModel::ColSearches), "");
    }
}

void TestTableFiles::opensOnlyRegularFilesWithoutWaiting_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("noFollow");
    QTest::addColumn<QString>("why"); // null: opened
    const QString notRegular = QStringLiteral("it is not a regular file");
    QTest::newRow("regular file") << "file" << false << QString();
    QTest::newRow("link to a file") << "link" << false << QString();
    QTest::newRow("link to a file, links not followed") << "link" << true << notRegular;
    QTest::newRow("FIFO") << "fifo" << false << notRegular;
    QTest::newRow("link to a FIFO") << "fifo link" << false << notRegular;
    QTest::newRow("link to /dev/zero") << "device" << false << notRegular;
    QTest::newRow("folder") << "folder" << false << QStringLiteral("it is a folder");
    // The system's own message, built at run time because its wording depends on the platform and
    // the locale.
    QTest::newRow("missing") << "missing" << false << QString::fromLocal8Bit(strerror(ENOENT));
}

void TestTableFiles::opensOnlyRegularFilesWithoutWaiting()
{
    QFETCH(QString, kind);
    QFETCH(bool, noFollow);
    QFETCH(QString, why);
    QTemporaryDir dir;
    // The same name is opened in every case; the chain below decides what stands there. For
    // "missing" no branch matches, so nothing does.
    const QString path = dir.filePath(QStringLiteral("named"));
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QVERIFY(writeTestFile(dir.filePath(QStringLiteral("file")), "golf\n"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    if (kind == u"file")
        QVERIFY(writeTestFile(path, "golf\n"));
    else if (kind == u"link")
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("file")), path));
    else if (kind == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == u"fifo link")
        QVERIFY(QFile::link(fifo, path));
    else if (kind == u"device")
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    else if (kind == u"folder")
        QVERIFY(QDir().mkdir(path));

    QFile file;
    RegularFileMode mode;
    mode.noFollow = noFollow;
    // A FIFO without a writer would hold a blocking open for ever.
    QCOMPARE(OpenRegularFile(file, path, mode), why);
    QCOMPARE(file.isOpen(), why.isNull());
    if (why.isNull()) {
        // Reads block as usual once it is open.
        QCOMPARE(file.readAll(), QByteArray("golf\n"));
        return;
    }
    // The readers of the program's files say the same.
    if (kind != u"missing" && !noFollow) {
        const CsvTable table = ReadResultsCsvFile(path);
        QCOMPARE(table.error, why);
    }
}

void TestTableFiles::filesOfTheProgramArePrivateWhateverTheUmask()
{
    // With a umask of 0 the system takes no bits away, so the modes found below are those the
    // program asked for itself. The umask belongs to the whole process, and the guard puts it back
    // even when a failed check leaves the test early.
    const mode_t saved = ::umask(0);
    const auto restore = qScopeGuard([saved] { ::umask(saved); });
    QTemporaryDir dir;
    // Uses lstat to look at the name itself and not at what a link leads to. A failure gives -1,
    // which no permission bits can equal.
    const auto modeOf = [](const QString &path) {
        struct stat st
        {
        };
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    const QString folder = dir.filePath(QStringLiteral("a/b"));
    // Makes both missing levels, and the outer one must be as private as the inner. An empty
    // string means success.
    QCOMPARE(MakePrivateFolder(folder), QString());
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("a"))), 0700);
    QCOMPARE(modeOf(folder), 0700);
    QFile file;
    RegularFileMode mode;
    mode.access = RegularFileMode::Write;
    mode.create = true;
    mode.privateFile = true;
    const QString path = folder + QStringLiteral("/own");
    QCOMPARE(OpenRegularFile(file, path, mode), QString());
    // The same QFile is opened again below, and a QFile that is still open cannot be.
    file.close();
    QCOMPARE(modeOf(path), 0600);
    // One made open to everyone before is closed.
    QVERIFY(QFile::setPermissions(path,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther));
    QCOMPARE(OpenRegularFile(file, path, mode), QString());
    QCOMPARE(modeOf(path), 0600);
}

// Two files stand side by side, both 0644, whose names differ only in the byte 0xe9 against the
// three bytes of the replacement character. Should the name be altered on its way to the system,
// the wrong file would become 0600, so both modes are checked each time.
void TestTableFiles::aFileNameThatIsNotUtf8IsMadePrivate()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray latin1 = folder + "/caf\xe9.journal";
    // Qt's reading of the name: the file a name so changed would reach.
    const QByteArray replaced = folder + "/caf\xef\xbf\xbd.journal";
    // QTemporaryDir cannot remove a name that is not UTF-8.
    const auto removed = qScopeGuard([&] {
        ::unlink(latin1.constData());
        ::unlink(replaced.constData());
    });
    QVERIFY(writeTestFileNamed(latin1, "journal", 0644));
    QVERIFY(writeTestFileNamed(replaced, "another file", 0644));
    const auto modeOf = [](const QByteArray &name) {
        struct stat st
        {
        };
        return ::lstat(name.constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };

    MakeFilePrivate(decodeFileName(latin1));
    QCOMPARE(modeOf(latin1), 0600);
    QCOMPARE(modeOf(replaced), 0644);

    // Opened as private by that name, the same file is kept so.
    QVERIFY(::chmod(latin1.constData(), 0644) == 0);
    QFile file;
    RegularFileMode mode;
    mode.access = RegularFileMode::Write;
    mode.privateFile = true;
    // The mode does not ask for creation, so the open has to reach a file that is already there.
    QCOMPARE(OpenRegularFile(file, decodeFileName(latin1), mode), QString());
    QCOMPARE(modeOf(latin1), 0600);
    QCOMPARE(modeOf(replaced), 0644);
}

// Runs the tests under a QCoreApplication, so no display is needed; the clipboard tests work on
// plain text and bytes.
QTEST_GUILESS_MAIN(TestTableFiles)
#include "tst_tablefiles.moc"
