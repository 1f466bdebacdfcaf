// Keyword list files, the row comparisons and the CSV writer, without windows.
#include "CsvWriter.h"
#include "KeywordFile.h"
#include "KeywordTableModel.h"
#include "RowCompare.h"
#include "TestUtils.h"
#include "UserPermissions.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <numeric>
#include <sys/resource.h>

// Checks the keyword list reader, the table model's sorting and batching, and the CSV writer, each
// against an answer worked out in a second, plainer way. Qt Test runs every private slot as a
// test, feeding it the rows of the slot of the same name ending in _data. The sort tests share one
// pattern: random rows from a fixed seed go into a model, a stable sort over row indexes gives the
// expected order while the model is still unsorted, then SortKeywordRows runs and the two are
// compared. Process-wide settings that the tests alter, such as default locale, sort threads,
// capabilities and file size limit, are put back afterwards.
class TestKeywordCore : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function and every data row. Several tests set the
    // default locale, and without the reset the next one would collate by whatever locale was left
    // behind.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void readsListFiles_data();
    void readsListFiles();
    void missingFileOrFolderIsNothing_data();
    void missingFileOrFolderIsNothing();
    void unreadableFileFails();

    void countValue_data();
    void countValue();
    void compareCounts_data();
    void compareCounts();
    void keywordsIgnoreCase_data();
    void keywordsIgnoreCase();
    void sortMatchesPairwiseComparison_data();
    void sortMatchesPairwiseComparison();
    void largeSortMatchesQtKeys_data();
    void largeSortMatchesQtKeys();
    void asciiSortMatchesPairwiseComparison_data();
    void asciiSortMatchesPairwiseComparison();
    void asciiKeysOnlyWhereCharactersStandAlone_data();
    void asciiKeysOnlyWhereCharactersStandAlone();
    void bigTableSortMatchesComparison_data();
    void bigTableSortMatchesComparison();
    void figureSortOverAnyRangeIsStable_data();
    void figureSortOverAnyRangeIsStable();
    void bigFigureSortOnThreads_data();
    void bigFigureSortOnThreads();
    void figureSortAfterAChangeMatchesComparison_data();
    void figureSortAfterAChangeMatchesComparison();
    void sortIsStable();
    void appendBatchIsOneInsertion_data();
    void appendBatchIsOneInsertion();
    void descendingReversesOnlyUnequalRows();

    void csvBytes();
    void csvReplacesExistingFile();
    void csvIntoReadOnlyFolderKeepsOldFile();
    void csvWriteFailureKeepsOldFile();
};

// The folder is joined to the macro at compile time, so TARVELLO_TEST_DATA has to be a string
// literal, not a variable.
static QString fixture(const char *name)
{
    return QStringLiteral(TARVELLO_TEST_DATA "/keywords/") + QLatin1String(name);
}

// A line end closes a line and does not open another, so "a" LF "b" gives two lines with or
// without a final LF. CR LF counts as one end but LF CR as two, which is why the latter yields an
// empty line in the middle.
void TestKeywordCore::readsListFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::newRow("CR LF, empty line kept, no line for the final end")
        << fixture("crlf.txt") << QByteArrayList {"a", "", "b"};
    QTest::newRow("lone CR") << fixture("cr.txt") << QByteArrayList {"a", "b"};
    QTest::newRow("LF, last line unended") << fixture("lf.txt") << QByteArrayList {"a", "b"};
    QTest::newRow("LF CR is two ends") << fixture("lfcr.txt") << QByteArrayList {"a", "", "b"};
    QTest::newRow("NUL ends the text") << fixture("nul.txt") << QByteArrayList {"a", "b"};
    QTest::newRow("blanks and commas kept")
        << fixture("blanks.txt") << QByteArrayList {" golf ", "", "  ", "golf, soccer"};
    QTest::newRow("CR then CR LF, trailing empty line")
        << fixture("mixed.txt") << QByteArrayList {"a", "", "b", ""};
    QTest::newRow("empty file") << fixture("empty.txt") << QByteArrayList {};
}

void TestKeywordCore::readsListFiles()
{
    QFETCH(QString, file);
    QFETCH(QByteArrayList, lines);
    // The status is checked apart from the lines because an empty file and a missing one both give
    // no lines; Read against Missing is what tells them apart.
    const KeywordFile read = ReadKeywordFile(file);
    QCOMPARE(read.status, KeywordFile::Read);
    QCOMPARE(read.lines(), lines);

    // The table takes the text and cuts it the same way, numbering on from
    // the rows already there.
    KeywordTableModel model;
    // One row goes in first so that the appended lines do not start at row 0. Line i then lands in
    // row i + 1 and carries the number i + 2, which shows that numbering continues and does not
    // restart.
    model.addKeywordRow("before", "");
    QCOMPARE(model.appendLines(read.text), int(lines.size()));
    QCOMPARE(model.count(), 1 + lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int row = int(i) + 1;
        // Both sides are made QByteArrayView because QCOMPARE wants operands of the same type.
        QCOMPARE(model.cell(row, KeywordTableModel::ColKeywords), QByteArrayView(lines[i]));
        QCOMPARE(model.caption(row), QByteArrayView(QByteArray::number(row + 1)));
        for (int c = KeywordTableModel::ColSearches; c < KeywordTableModel().columnCount(); ++c)
            QVERIFY(model.cell(row, c).isEmpty());
        QVERIFY(!model.isChecked(row));
    }
}

// Three paths that hold no list to read: none given, nothing there, and a folder. All have to end
// as Missing, the quiet outcome, and not as Failed, which carries an error text.
void TestKeywordCore::missingFileOrFolderIsNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("empty path") << QString();
    QTest::newRow("missing file") << fixture("no-such-file.txt");
    QTest::newRow("folder") << QStringLiteral(TARVELLO_TEST_DATA "/keywords");
}

void TestKeywordCore::missingFileOrFolderIsNothing()
{
    QFETCH(QString, path);
    const KeywordFile read = ReadKeywordFile(path);
    QCOMPARE(read.status, KeywordFile::Missing);
    QVERIFY(read.lines().isEmpty());
}

void TestKeywordCore::unreadableFileFails()
{
    // The order of declaration matters: checks is made after dir and so is destroyed before it,
    // which gives back the capabilities before the temporary folder is removed. Deleting the
    // locked file needs write permission on the folder, not on the file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("locked.txt"));
    QVERIFY(writeTestFile(path, "golf\n"));
    // An empty permission set takes reading away from the owner too. The file has to be written
    // before this, since afterwards it could not be opened for writing.
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions {}));
    PermissionChecks checks;
    if (!checks.active())
        QSKIP("permission bits cannot be made to apply here");
    // An existing file that cannot be opened is reported as Failed with a message, so that a
    // caller can tell it from a list that is simply not there.
    const KeywordFile read = ReadKeywordFile(path);
    QCOMPARE(read.status, KeywordFile::Failed);
    QVERIFY(!read.error.isEmpty());
    QVERIFY(read.lines().isEmpty());
}

// The rules these rows pin down: commas are dropped wherever they stand, leading blanks are
// skipped, one sign may follow, then come decimal digits or a hex prefix with hex digits. Anything
// left over, or a value outside the 32-bit range, makes the whole text count as 0. So " , 5"
// becomes two blanks and a 5 and counts 5, while "1000 results" counts 0 and not 1000.
void TestKeywordCore::countValue_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << QByteArray("999") << 999;
    QTest::newRow("thousands separators") << QByteArray("1,234") << 1234;
    QTest::newRow("commas anywhere") << QByteArray(",1,,2,") << 12;
    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("leading zeros") << QByteArray("007") << 7;
    QTest::newRow("leading blank") << QByteArray(" 5") << 5;
    QTest::newRow("leading blanks and comma") << QByteArray(" , 5") << 5;
    // Blanks are tolerated at the front but not at the end, so this text is 0 although " 5" is 5.
    QTest::newRow("trailing blank") << QByteArray("5 ") << 0;
    QTest::newRow("tab is not a blank") << QByteArray("\t5") << 0;
    QTest::newRow("minus") << QByteArray("-5") << -5;
    QTest::newRow("plus") << QByteArray("+5") << 5;
    QTest::newRow("blank after sign") << QByteArray("- 5") << 0;
    QTest::newRow("sign alone") << QByteArray("-") << 0;
    QTest::newRow("two signs") << QByteArray("+-5") << 0;
    QTest::newRow("decimal point") << QByteArray("1.5") << 0;
    QTest::newRow("words") << QByteArray("about 1,000") << 0;
    QTest::newRow("word after") << QByteArray("1000 results") << 0;
    QTest::newRow("largest") << QByteArray("2,147,483,647") << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int: the minus sign is applied
    // after the literal has already been given a wider type.
    QTest::newRow("smallest") << QByteArray("-2147483648") << int(-2147483647 - 1);
    // One past either end gives 0; the value is neither clamped to the limit nor wrapped round.
    QTest::newRow("just above range") << QByteArray("2147483648") << 0;
    QTest::newRow("just below range") << QByteArray("-2147483649") << 0;
    QTest::newRow("3,000,000,000") << QByteArray("3,000,000,000") << 0;
    QTest::newRow("many digits") << QByteArray("99999999999999999999") << 0;
    QTest::newRow("$FF") << QByteArray("$FF") << 255;
    QTest::newRow("$ff") << QByteArray("$ff") << 255;
    QTest::newRow("x10") << QByteArray("x10") << 16;
    QTest::newRow("X1f") << QByteArray("X1f") << 31;
    QTest::newRow("0x7FFFFFFF") << QByteArray("0x7FFFFFFF") << 2147483647;
    // Hex digits are taken as a 32-bit pattern, so the top bit makes the value negative:
    // 0x80000000 is the smallest int and 0xFFFFFFFF is -1. Decimal texts of the same size would be
    // out of range and count 0.
    QTest::newRow("0X80000000") << QByteArray("0X80000000") << int(-2147483647 - 1);
    QTest::newRow("0xFFFFFFFF") << QByteArray("0xFFFFFFFF") << -1;
    // It is the value and not the number of digits that sets the limit: nine digits with leading
    // zeros still give 1, whereas 0x100000000 needs a 33rd bit and gives 0.
    QTest::newRow("hex leading zeros") << QByteArray("$000000001") << 1;
    QTest::newRow("0x100000000") << QByteArray("0x100000000") << 0;
    QTest::newRow("minus hex") << QByteArray("-$FF") << -255;
    QTest::newRow("blank then hex") << QByteArray(" 0x10") << 16;
    // The commas go before the prefix is looked for: "0,x1,0" turns into "0x10", which is 16.
    QTest::newRow("comma inside hex prefix") << QByteArray("0,x1,0") << 16;
    QTest::newRow("prefix alone") << QByteArray("0x") << 0;
    QTest::newRow("dollar alone") << QByteArray("$") << 0;
    QTest::newRow("not a hex digit") << QByteArray("$FG") << 0;
    // A leading zero does not mean octal, which would make this 10.
    QTest::newRow("0 then digits") << QByteArray("012") << 12;
}

void TestKeywordCore::countValue()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QCOMPARE(CountValue(text), value);
}

// Texts compare by their CountValue, so different spellings can be equal. The result has to be
// exactly -1, 0 or 1, not just of the right sign.
void TestKeywordCore::compareCounts_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<int>("result");
    QTest::newRow("1,234 vs 999") << QByteArray("1,234") << QByteArray("999") << 1;
    QTest::newRow("999 vs 1,234") << QByteArray("999") << QByteArray("1,234") << -1;
    QTest::newRow("empty vs 0") << QByteArray("") << QByteArray("0") << 0;
    QTest::newRow("empty vs 1") << QByteArray("") << QByteArray("1") << -1;
    // Too large for 32 bits, so it counts 0: equal to an empty cell here, and less than 1 in the
    // next row.
    QTest::newRow("3,000,000,000 vs empty") << QByteArray("3,000,000,000") << QByteArray("") << 0;
    QTest::newRow("3,000,000,000 vs 1") << QByteArray("3,000,000,000") << QByteArray("1") << -1;
    QTest::newRow("' 5' vs 5") << QByteArray(" 5") << QByteArray("5") << 0;
    QTest::newRow("'5 ' vs 5") << QByteArray("5 ") << QByteArray("5") << -1;
    QTest::newRow("-5 vs 0") << QByteArray("-5") << QByteArray("0") << -1;
    QTest::newRow("$FF vs 255") << QByteArray("$FF") << QByteArray("255") << 0;
    QTest::newRow("0x7FFFFFFF vs 2147483647")
        << QByteArray("0x7FFFFFFF") << QByteArray("2,147,483,647") << 0;
    QTest::newRow("0xFFFFFFFF vs -1") << QByteArray("0xFFFFFFFF") << QByteArray("-1") << 0;
    QTest::newRow("0xFFFFFFFF vs 0") << QByteArray("0xFFFFFFFF") << QByteArray("0") << -1;
    QTest::newRow("about 1,000 vs 0") << QByteArray("about 1,000") << QByteArray("0") << 0;
    // As text "10" would come before "2"; as figures it comes after.
    QTest::newRow("10 vs 2") << QByteArray("10") << QByteArray("2") << 1;
    // The difference of these two does not fit an int, so a comparison done by subtracting would
    // overflow here.
    QTest::newRow("extremes") << QByteArray("-2147483648") << QByteArray("2147483647") << -1;
}

void TestKeywordCore::compareCounts()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(int, result);
    QCOMPARE(CompareCounts(first, second), result);
    // Swapping the arguments must flip the sign. A sort needs this symmetry, as it may ask about a
    // pair in either order.
    QCOMPARE(CompareCounts(second, first), -result);
}

void TestKeywordCore::keywordsIgnoreCase_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("C") << QLocale::c();
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany);
}

void TestKeywordCore::keywordsIgnoreCase()
{
    QFETCH(QLocale, locale);
    const KeywordCollator collator(locale);
    QCOMPARE(collator.compare("Golf Clubs", "golf clubs"), 0);
    // By bytes the capital B (66) would come before the small a (97); collation puts apple first
    // whatever the case.
    QCOMPARE(collator.compare("apple", "Banana"), -1);
    QCOMPARE(collator.compare("Banana", "apple"), 1);
    QCOMPARE(collator.compare("", "a"), -1);
    QCOMPARE(collator.compare("", ""), 0);
    // Bytes are decoded as for display: valid UTF-8, else Latin-1.
    QCOMPARE(collator.compare("\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89"), 0);
    // The first text is not valid UTF-8, since a byte such as 0xC9 needs a continuation byte after
    // it and gets a t. It is therefore read as Latin-1 and, case aside, equals the same word
    // written in UTF-8.
    QCOMPARE(collator.compare("\xc9t\xe9", "\xc3\xa9t\xc3\xa9"), 0);
}

// Keywords are sorted under nine locales, with two key sources and in two directions, which makes
// 36 rows. The figure columns add ten more under the C locale.
void TestKeywordCore::sortMatchesPairwiseComparison_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<int>("keys");
    const QList<QPair<const char *, QLocale>> locales = {
        {"C", QLocale::c()},
        {"en_US", QLocale(QLocale::English, QLocale::UnitedStates)},
        {"de_DE", QLocale(QLocale::German, QLocale::Germany)},
        {"sv_SE", QLocale(QLocale::Swedish, QLocale::Sweden)},
        {"da_DK", QLocale(QLocale::Danish, QLocale::Denmark)},
        {"tr_TR", QLocale(QLocale::Turkish, QLocale::Turkey)},
        {"ja_JP", QLocale(QLocale::Japanese, QLocale::Japan)},
        {"th_TH", QLocale(QLocale::Thai, QLocale::Thailand)},
        {"zh_Hant_TW",
            QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan)},
    };
    // Each key source is asked for by name, so both are held to the same comparison whichever one
    // DefaultKeywordKeys() picks.
    const QList<QPair<const char *, KeywordKeys>> sources
        = {{"ICU", KeywordKeys::Icu}, {"Qt", KeywordKeys::QtCollator}};
    for (const auto &[name, locale] : locales)
        for (const auto &[source, keys] : sources)
            for (bool ascending : {true, false})
                QTest::addRow("%s keywords %s %s keys", name, ascending ? "up" : "down", source)
                    << locale << int(KeywordTableModel::ColKeywords) << ascending << int(keys);
    for (int column : {0, 2, 3, 4, 5})
        for (bool ascending : {true, false})
            QTest::addRow("column %d %s", column, ascending ? "up" : "down")
                << QLocale::c() << column << ascending << int(DefaultKeywordKeys());
}

// Random rows built from pieces that provoke the corner cases: case, accents,
// Latin-1 bytes, surrogate pairs, control characters, empty texts, figures
// with separators, signs, hex prefixes and junk.
static QList<KeywordRow> randomRows(int count, quint32 seed)
{
    // Many of these are equal under collation though their bytes differ, so a sort that breaks
    // ties by bytes, or loses the old order of equal rows, gives another result than the
    // reference.
    static const QByteArrayList words = {"golf", "Golf", "GOLF", "golf clubs", "Golf-Clubs",
        "golfclubs", "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", "ete", "\xe9t\xe9", "\xc3\x9f", "ss",
        "SS", "\xc3\xa4pfel", "apfel", "zebra", "\xc3\xa5ngstr\xc3\xb6m", "\x01", "\x01\x02", "",
        " ", "a b", "ab", "a-b", "\xf0\x9f\x98\x80", "\xf0\x90\x90\x80", "\xf0\x90\x90\xa8",
        "\xe1\xba\x9e", "\xc4\xb0", "i", "I", "'quote", "#1", "c++", "10", "9", "\xff\xfe",
        // Combining marks in and out of canonical order (equal once
        // normalized), a lone mark, a zero width space (ignorable), Danish
        // "aa", dotless i, kana, Thai with a vowel written first, a CJK
        // ideograph and the replacement character.
        "a\xcc\x81\xcc\xa3", "a\xcc\xa3\xcc\x81", "\xe1\xba\xa1\xcc\x81", "\xcc\x81",
        "\xe2\x80\x8b", "aa", "Aa", "\xc4\xb1", "\xe3\x81\x82", "\xe3\x82\xa2",
        "\xe3\x81\x8b\xe3\x82\x99", "\xe0\xb9\x80\xe0\xb8\x81", "\xe0\xb8\x81\xe0\xb9\x80",
        "\xe4\xb8\xad", "\xef\xbf\xbd"};
    // Six of these count as 0: the empty text, "0", "5 ", "3,000,000,000", "about 1,000" and
    // "1.5". Others share a value too, such as 0x7FFFFFFF and 2147483647, so every figure column
    // is full of ties.
    static const QByteArrayList figures
        = {"", "0", "1", "999", "1,234", "-5", " 5", "5 ", "3,000,000,000", "$FF", "0x7FFFFFFF",
            "0xFFFFFFFF", "about 1,000", "2147483647", "-2147483648", "10", "2", "x10", "1.5"};
    // A fixed seed gives the same rows on each run, so a failure can be repeated from the seed
    // alone.
    QRandomGenerator rng(seed);
    QList<KeywordRow> rows;
    for (int i = 0; i < count; ++i) {
        KeywordRow r;
        // The number is drawn from the figures as well, so that the No column can be sorted with
        // ties. It therefore does not identify a row; callers that need that set a unique number
        // or phrase.
        r.number = figures[rng.bounded(int(figures.size()))];
        QByteArray phrase = words[rng.bounded(int(words.size()))];
        // One phrase in three is two pieces joined. If one of them is not valid UTF-8, the whole
        // phrase stops being so and is read as Latin-1, which turns the accents of the other piece
        // into different characters.
        if (rng.bounded(3) == 0)
            phrase += words[rng.bounded(int(words.size()))];
        r.cell(KeywordTableModel::ColKeywords) = phrase;
        for (int c = KeywordTableModel::ColSearches; c < KeywordTableModel().columnCount(); ++c)
            r.cell(c) = figures[rng.bounded(int(figures.size()))];
        rows.append(r);
    }
    return rows;
}

static QList<KeywordRow> tableRows(const KeywordTableModel &model)
{
    QList<KeywordRow> rows;
    for (int r = 0; r < model.count(); ++r)
        rows.append(model.row(r));
    return rows;
}

// Compares every cell and not just the sorted column, so two rows with equal keys that changed
// places are noticed wherever they differ in some other column.
static bool sameRows(const QList<KeywordRow> &a, const QList<KeywordRow> &b)
{
    if (a.size() != b.size())
        return false;
    // A row read back from the table holds every column; one built by hand
    // only those it was given.
    for (qsizetype i = 0; i < a.size(); ++i) {
        // The number in column 0 is not part of subItems, hence the 1. The longer of the two rows
        // sets the range, so a text present in just one of them counts as a difference.
        const int columns = 1 + int(std::max(a[i].subItems.size(), b[i].subItems.size()));
        for (int c = 0; c < columns; ++c)
            if (a[i].cell(c) != b[i].cell(c))
                return false;
    }
    return true;
}

// The reference order: a stable sort that asks CompareRows on every
// comparison, of the rows the table was given.
static QList<KeywordRow> sortedByCompareRows(
    const KeywordTableModel &model, const QList<KeywordRow> &rows, int column, bool ascending)
{
    // The indexes stand for rows of the model and of the list alike, so the model must still hold
    // the rows in the order given. Callers therefore make the expected order before they sort.
    std::vector<int> order(size_t(rows.size()));
    std::iota(order.begin(), order.end(), 0);
    // The direction is handed to CompareRows and the result is not reversed afterwards. Equal rows
    // give 0 either way, so neither counts as less and stable_sort leaves them in their old order,
    // in descending sorts too.
    std::stable_sort(order.begin(), order.end(),
        [&](int a, int b) { return CompareRows(model, a, b, column, ascending) < 0; });
    QList<KeywordRow> expected;
    for (int i : order)
        expected.append(rows[i]);
    return expected;
}

void TestKeywordCore::sortMatchesPairwiseComparison()
{
    QFETCH(QLocale, locale);
    QFETCH(int, column);
    QFETCH(bool, ascending);
    QFETCH(int, keys);
    // Set before anything is compared or sorted: neither CompareRows nor SortKeywordRows is passed
    // a locale here, so the default is the way to choose one.
    QLocale::setDefault(locale);

    for (quint32 seed = 1; seed <= 4; ++seed) {
        const QList<KeywordRow> rows = randomRows(400, seed);
        KeywordTableModel model;
        model.appendRows(rows);

        // Worked out while the model is unsorted; one line later the row indexes would mean other
        // rows.
        const QList<KeywordRow> expected = sortedByCompareRows(model, rows, column, ascending);
        SortKeywordRows(model, column, ascending, KeywordKeys(keys));
        // The seed is the message, so a failure names the set of rows that caused it.
        QVERIFY2(sameRows(tableRows(model), expected), qPrintable(QString::number(seed)));
    }
}

// The figure sort works through the bits in which the figures differ, so
// figures all alike, of a few bits, with and without a sign, or over the
// whole range, each take another path.
void TestKeywordCore::figureSortOverAnyRangeIsStable_data()
{
    // The bounds are 64-bit because the whole range holds 4294967296 values, a count that would
    // overflow 32-bit arithmetic.
    QTest::addColumn<qint64>("lowest");
    QTest::addColumn<qint64>("highest");
    QTest::addColumn<bool>("ascending");
    QTest::newRow("all alike") << qint64(7) << qint64(7) << true;
    QTest::newRow("0 to 3, down") << qint64(0) << qint64(3) << false;
    QTest::newRow("0 to 40") << qint64(0) << qint64(40) << true;
    QTest::newRow("-3 to 3") << qint64(-3) << qint64(3) << true;
    QTest::newRow("thousands, down") << qint64(1000) << qint64(70'000) << false;
    QTest::newRow("whole range") << qint64(-2147483648LL) << qint64(2147483647LL) << true;
    QTest::newRow("whole range, down") << qint64(-2147483648LL) << qint64(2147483647LL) << false;
}

void TestKeywordCore::figureSortOverAnyRangeIsStable()
{
    QFETCH(qint64, lowest);
    QFETCH(qint64, highest);
    QFETCH(bool, ascending);
    QRandomGenerator rng(3);
    const QLocale english(QLocale::English);
    QList<KeywordRow> rows;
    for (int i = 0; i < 5000; ++i) {
        KeywordRow r;
        // A number of its own for each row makes equal figures distinguishable, so the comparison
        // at the end also shows whether the sort was stable.
        r.number = QByteArray::number(i + 1);
        // The remainder is taken over the number of values, both ends included: from -3 to 3 that
        // is 7, giving 0 to 6 and so -3 to 3. When the ends are equal it is 1, the remainder is 0,
        // and each row gets the same figure.
        const qint64 value = lowest + qint64(rng.generate64() % quint64(highest - lowest + 1));
        // Every fifth figure with thousands separators, as the engines write them.
        r.cell(KeywordTableModel::ColGoogle)
            = i % 5 == 0 ? english.toString(value).toLatin1() : QByteArray::number(value);
        rows.append(r);
    }
    KeywordTableModel model;
    model.appendRows(rows);
    const QList<KeywordRow> expected
        = sortedByCompareRows(model, rows, KeywordTableModel::ColGoogle, ascending);

    SortKeywordRows(model, KeywordTableModel::ColGoogle, ascending);
    QVERIFY(sameRows(tableRows(model), expected));
}

void TestKeywordCore::bigFigureSortOnThreads_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("ascending");
    // With up to four threads allowed, the smaller tables are still expected to use three and two,
    // so the table size and not just the ceiling decides the number of runs.
    QTest::newRow("four runs, up") << 200'000 << 4 << true;
    QTest::newRow("three runs, down") << 160'000 << 3 << false;
    QTest::newRow("two runs, up") << 100'000 << 2 << true;
}

// The figures of a big table are read in runs on several threads, whatever
// cores this machine has: the order is that of a stable sort by the figures.
void TestKeywordCore::bigFigureSortOnThreads()
{
    QFETCH(int, count);
    QFETCH(int, threads);
    QFETCH(bool, ascending);
    SetSortThreadsForTesting(4);
    // A failing QVERIFY or QCOMPARE returns at once, so the setting is undone by a guard. A plain
    // call at the end would be skipped and leave later tests with forced threads.
    const auto restore = qScopeGuard([] { SetSortThreadsForTesting(0); });
    QRandomGenerator rng(11);
    QList<KeywordRow> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        KeywordRow r;
        r.number = QByteArray::number(i + 1);
        // Few distinct figures, so equal ones lie in every run.
        const int value = int(rng.bounded(2000)) - 1000;
        // Every seventh text starts with a word and so counts 0, whatever number follows. Of
        // 200,000 rows that is 28,572 equal ones spread over all runs, and merging must keep them
        // in their old order.
        r.cell(KeywordTableModel::ColGoogle) = i % 7 == 0
            ? QByteArray("about ") + QByteArray::number(value)
            : QByteArray::number(value);
        rows.append(r);
    }
    KeywordTableModel model;
    model.appendRows(rows);
    // The cast is spelt out because order(size_t(count)) would be parsed as the declaration of a
    // function with a parameter called count.
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::vector<qint32> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        values[size_t(i)] = CountValue(rows[i].cell(KeywordTableModel::ColGoogle));
    // Descending uses > and does not turn an ascending result round, since that would also reverse
    // the rows that are equal.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return ascending ? values[size_t(a)] < values[size_t(b)]
                         : values[size_t(a)] > values[size_t(b)];
    });

    SortKeywordRows(model, KeywordTableModel::ColGoogle, ascending);
    // The trace tells of the latest sort, so it has to be read before another sort is run.
    QCOMPARE(LastSortTrace().threads, threads);
    QVERIFY(!LastSortTrace().asciiRanks);
    // Captions are unique here, so they are enough to check the order. The loop stops at the first
    // mismatch, leaving one check to report in place of one for each row.
    bool same = true;
    for (int r = 0; r < count && same; ++r)
        same = model.caption(r).toByteArray() == rows[order[size_t(r)]].number;
    QVERIFY(same);
}

// What a table can go through between two sorts of one figure column.
enum class Change {
    Nothing,
    EditFigures,
    FiguresWithNoCount,
    EditCells,
    EditCaptions,
    TypeCaptions,
    RemoveRows,
    RemoveFewCheckedRuns,
    RemoveManyCheckedRuns,
    AppendRows,
    AddKeywordRow,
    AppendLines,
    ClearAndLoad,
    SortOtherFigures,
    SortPhrases,
    ReorderRows,
};
// Lets Change be stored in a test data column and fetched again with QFETCH.
Q_DECLARE_METATYPE(Change)

// Random rows whose phrases are numbers from `first` on, one a row, so that
// the phrase tells a row after a sort.
static QList<KeywordRow> taggedRows(int count, quint32 seed, int first)
{
    // Just the phrase is replaced. Numbers and figures stay random with many ties, so any figure
    // column, No included, can be sorted while the tag still names the row.
    QList<KeywordRow> rows = randomRows(count, seed);
    for (int i = 0; i < count; ++i)
        rows[i].cell(KeywordTableModel::ColKeywords) = QByteArray::number(first + i);
    return rows;
}

// Makes one kind of change to the whole table. The test calls it twice in a row with the same
// value, so each case has to work on a table it has already altered, and tags it adds must not
// repeat earlier ones.
static void change(KeywordTableModel &model, Change what)
{
    const int n = model.count();
    // setFigure counts engines from the first engine column, whereas setCell takes the column
    // itself.
    const int google = KeywordTableModel::ColGoogle - KeywordTableModel::ColFirstEngine;
    switch (what) {
    case Change::Nothing:
        break;
    case Change::EditFigures:
        // The lowest and highest figures, so that a row left at its old
        // place shows.
        for (int r = 0; r < n; r += 10) {
            // Rows 0, 20, 40 and so on get the largest value and rows 10, 30, 50 the smallest, so
            // each written row belongs at one end of the sorted table.
            model.setFigure(r, google, r % 20 == 0 ? "2,147,483,647" : "-2147483648", false);
            model.setFigure(r, 1, "1", false);
        }
        break;
    case Change::FiguresWithNoCount:
        // An empty text counts 0, so a row that had another figure must move in among the zeros. A
        // value remembered from before would leave it where it was.
        for (int r = 1; r < n; r += 7)
            model.setFigure(r, google, "", true);
        break;
    case Change::EditCells:
        // The step is odd, so the rows alternate between even and odd (2, 11, 20, 29) and both
        // texts are used, one of them in hex.
        for (int r = 2; r < n; r += 9)
            model.setCell(r, KeywordTableModel::ColGoogle, r % 2 ? "$7FFFFFFF" : "-9");
        break;
    case Change::EditCaptions:
        for (int r = 3; r < n; r += 8)
            model.setCaption(r, r % 2 ? "0x7FFFFFFF" : "-77");
        break;
    case Change::TypeCaptions:
        // Goes through setData with the edit role, the route an editor in a view takes. A failing
        // QVERIFY here leaves this function but not the test that called it, which is why the
        // caller asks currentTestFailed() afterwards.
        for (int r = 4; r < n; r += 11)
            QVERIFY(model.setData(model.index(r, KeywordTableModel::ColNo),
                r % 2 ? QStringLiteral("2,000,000,000") : QStringLiteral("-3"), Qt::EditRole));
        break;
    case Change::RemoveRows:
        // From the bottom up, so that no removal shifts the rows still to be removed. The three
        // rows are the last, a middle one and the first.
        model.removeRowAt(n - 1);
        model.removeRowAt(n / 2);
        model.removeRowAt(0);
        break;
    case Change::RemoveFewCheckedRuns:
        // Old check marks are cleared first, so that exactly the rows marked below are removed: 40
        // in one block and row 0 by itself. Of 3000 rows, 0 and 1000 to 1039 go and 2959 stay.
        model.setAllChecked(false);
        for (int r = n / 3; r < n / 3 + 40; ++r)
            model.setChecked(r, true);
        model.setChecked(0, true);
        model.removeChecked();
        break;
    case Change::RemoveManyCheckedRuns:
        // Marks every third row and unmarks the rest, so each removed row is a run of its own:
        // 1000 separate runs in a table of 3000.
        for (int r = 0; r < n; ++r)
            model.setChecked(r, r % 3 == 1);
        model.removeChecked();
        break;
    case Change::AppendRows:
        // Tags start at a million plus the current row count, so a second round does not reuse
        // them. With 3000 rows the first adds 600 tagged from 1,003,000, and the second, at 3600
        // rows, starts at 1,003,600.
        model.appendRows(taggedRows(n / 5, 99, 1'000'000 + n));
        break;
    case Change::AddKeywordRow:
        model.addKeywordRow(QByteArray::number(3'000'000 + n), "12");
        break;
    case Change::AppendLines:
        // Both lines are ended, and a final end makes no extra line, so two rows are added. They
        // are numbered from their place in the table, which gives the No column new figures: 3001
        // and 3002 after 3000 rows.
        model.appendLines(
            QByteArray::number(4'000'000 + n) + '\n' + QByteArray::number(4'000'001 + n) + '\n');
        break;
    case Change::ClearAndLoad:
        // Afterwards the low row indexes are in use again but hold other rows, so anything
        // remembered by index from the old table would be wrong.
        model.clear();
        model.appendRows(taggedRows(n / 2, 77, 2'000'000));
        break;
    case Change::SortOtherFigures:
        // The figures of the tested column do not change here, but the rows carrying them move.
        // Whatever was kept for that column has to move along or be read anew.
        SortKeywordRows(model, KeywordTableModel::ColSearches, false);
        break;
    case Change::SortPhrases:
        SortKeywordRows(model, KeywordTableModel::ColKeywords, true);
        break;
    case Change::ReorderRows:
        // Rows are compared by their place alone, the higher one first, which turns the table
        // upside down without looking at any cell.
        model.sortRows([](int a, int b) { return a > b; });
        break;
    }
}

// A figure sort keeps what it read of its column for the next sort of that
// column; whatever happens to the rows in between, each later sort gives the
// order of a stable sort of the figures as they are then (CompareRows
// compares figures as their CountValue, read here once a row so that tables
// of 260,000 rows stay quick to check).
void TestKeywordCore::figureSortAfterAChangeMatchesComparison_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("rows");
    QTest::addColumn<Change>("what");
    const int google = KeywordTableModel::ColGoogle;
    const int no = KeywordTableModel::ColNo;
    // The control case: the second and third sorts find the figures just as the sort before left
    // them.
    QTest::newRow("again, nothing changed") << google << 3000 << Change::Nothing;
    QTest::newRow("figures written") << google << 3000 << Change::EditFigures;
    QTest::newRow("figures emptied, no count") << google << 3000 << Change::FiguresWithNoCount;
    QTest::newRow("cells set") << google << 3000 << Change::EditCells;
    QTest::newRow("No, captions set") << no << 3000 << Change::EditCaptions;
    QTest::newRow("No, captions typed") << no << 3000 << Change::TypeCaptions;
    QTest::newRow("rows deleted") << google << 3000 << Change::RemoveRows;
    // Big enough that the sort's passes are shared among threads.
    QTest::newRow("figures written, passes on threads") << google << 260'000 << Change::EditFigures;
    QTest::newRow("No, rows deleted, passes on threads") << no << 260'000 << Change::RemoveRows;
    QTest::newRow("No, checked rows deleted") << no << 3000 << Change::RemoveFewCheckedRuns;
    QTest::newRow("checked rows deleted, many runs")
        << google << 3000 << Change::RemoveManyCheckedRuns;
    QTest::newRow("rows appended") << google << 3000 << Change::AppendRows;
    QTest::newRow("rows appended, big table") << google << 150'000 << Change::AppendRows;
    QTest::newRow("a keyword added") << google << 3000 << Change::AddKeywordRow;
    QTest::newRow("No, list lines added") << no << 3000 << Change::AppendLines;
    QTest::newRow("cleared and loaded") << google << 3000 << Change::ClearAndLoad;
    QTest::newRow("sorted by another figure") << google << 3000 << Change::SortOtherFigures;
    QTest::newRow("No, sorted by Keywords") << no << 3000 << Change::SortPhrases;
    QTest::newRow("rows reordered") << google << 3000 << Change::ReorderRows;
}

void TestKeywordCore::figureSortAfterAChangeMatchesComparison()
{
    QFETCH(int, column);
    QFETCH(int, rows);
    QFETCH(Change, what);
    KeywordTableModel model;
    model.appendRows(taggedRows(rows, 23, 0));
    // The row's phrase, its tag; -1 for anything else.
    auto tag = [&model](int r) {
        // from_chars takes no leading blanks and stops at the first character that is not a digit.
        // The check that it reached the end therefore turns a phrase such as "12 a" into -1, not
        // 12.
        const QByteArrayView phrase = model.cell(r, KeywordTableModel::ColKeywords);
        int value = -1;
        const auto [end, error] = std::from_chars(phrase.begin(), phrase.end(), value);
        return error == std::errc() && end == phrase.end() ? value : -1;
    };
    // Sorts the table once and tells whether the result is right. Tags and figures are copied
    // beforehand, because the old order cannot be recovered from the table once it is sorted.
    // Figures come straight from the cells, so nothing the sort has remembered enters the expected
    // order.
    auto sortsAsCompared = [&](bool ascending) {
        const int n = model.count();
        std::vector<int> tags;
        std::vector<qint32> figures;
        for (int r = 0; r < n; ++r) {
            tags.push_back(tag(r));
            figures.push_back(CountValue(model.cell(r, column)));
        }
        // The second argument keeps this a variable: order(size_t(n)) alone would declare a
        // function with a parameter n.
        std::vector<int> order(size_t(n), 0);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return ascending ? figures[size_t(a)] < figures[size_t(b)]
                             : figures[size_t(a)] > figures[size_t(b)];
        });
        SortKeywordRows(model, column, ascending);
        if (model.count() != n)
            return false;
        for (int i = 0; i < n; ++i) {
            // The row that should now stand at i, by its place before the sort. Its tag must be
            // there, which proves stability, and its figure too, which proves that the cells moved
            // along with the phrase.
            const size_t from = size_t(order[size_t(i)]);
            if (tags[from] < 0 || tag(i) != tags[from]
                || CountValue(model.cell(i, column)) != figures[from])
                return false;
        }
        return true;
    };
    // Starts from a new table, so this sort has nothing kept to draw on and provides what the
    // later ones may use. The next goes the other way and the last this way again, so that kept
    // figures are tried in both directions.
    QVERIFY(sortsAsCompared(true));
    change(model, what);
    // A check that failed inside change() does not end this function by itself. Without this the
    // test would go on sorting a table that did not get its change.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(sortsAsCompared(false));
    change(model, what);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(sortsAsCompared(true));
}

void TestKeywordCore::largeSortMatchesQtKeys_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<bool>("ascending");
    QTest::newRow("en_US up") << QLocale(QLocale::English, QLocale::UnitedStates) << true;
    QTest::newRow("sv_SE down") << QLocale(QLocale::Swedish, QLocale::Sweden) << false;
}

// A large table sorted through ICU keys, against
// QCollatorSortKey's order (which the pairwise test ties to the comparison).
void TestKeywordCore::largeSortMatchesQtKeys()
{
    QFETCH(QLocale, locale);
    QFETCH(bool, ascending);
    QLocale::setDefault(locale);
    const QList<KeywordRow> rows = randomRows(120'000, 9);
    // Two models get the same rows, because sorting works in place and the second sort must start
    // from the original order for ties to come out alike.
    KeywordTableModel viaIcu;
    viaIcu.appendRows(rows);
    KeywordTableModel viaQt;
    viaQt.appendRows(rows);
    SortKeywordRows(viaIcu, KeywordTableModel::ColKeywords, ascending, KeywordKeys::Icu);
    SortKeywordRows(viaQt, KeywordTableModel::ColKeywords, ascending, KeywordKeys::QtCollator);
    QVERIFY(sameRows(tableRows(viaIcu), tableRows(viaQt)));
    // Guards against an empty success: two sorts that both did nothing would also agree with each
    // other.
    QVERIFY(!sameRows(tableRows(viaIcu), rows));
}

// Short phrases of ASCII only, every byte from 0 to 127 among them, so that
// many compare equal or nearly so: case, blanks, punctuation, control
// characters the collation ignores, and the letters that some locales join
// ("aa", "ch") or treat on their own ("I" and "i" in Turkish).
static QByteArray asciiPhrase(QRandomGenerator &rng)
{
    static const QByteArray common = "aAbBcChHiIsSzZ -'#+019";
    static const QByteArrayList pieces = {"aa", "Aa", "ch", "CH", "ll", "golf", "Golf"};
    QByteArray phrase;
    // Zero to four picks, so about one phrase in five is empty and the longest has 16 bytes, four
    // times "golf". Short phrases make equal ones frequent.
    const int length = rng.bounded(5);
    for (int i = 0; i < length; ++i) {
        // Six picks in ten are common characters, two are any ASCII byte and two are whole pieces.
        // The byte can be NUL, which QByteArray keeps as part of the phrase.
        const int pick = rng.bounded(10);
        if (pick < 6)
            phrase += common[rng.bounded(int(common.size()))];
        else if (pick < 8)
            phrase += char(rng.bounded(128));
        else
            phrase += pieces[rng.bounded(int(pieces.size()))];
    }
    return phrase;
}

static QList<KeywordRow> asciiRows(int count, quint32 seed)
{
    QRandomGenerator rng(seed);
    QList<KeywordRow> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        KeywordRow r;
        // The number is unique, unlike those of randomRows, so tests can follow a row by its
        // caption alone.
        r.number = QByteArray::number(i + 1);
        r.cell(KeywordTableModel::ColKeywords) = asciiPhrase(rng);
        rows.append(r);
    }
    return rows;
}

// Locales that join letters stand beside ones that do not, so the tests over this list reach the
// sort with ASCII ranks and the one without. The list is static, so the reference returned stays
// valid.
static const QList<QPair<const char *, QLocale>> &asciiLocales()
{
    static const QList<QPair<const char *, QLocale>> locales = {
        {"C", QLocale::c()},
        {"en_US", QLocale(QLocale::English, QLocale::UnitedStates)},
        {"de_DE", QLocale(QLocale::German, QLocale::Germany)},
        {"fr_CA", QLocale(QLocale::French, QLocale::Canada)},
        {"da_DK", QLocale(QLocale::Danish, QLocale::Denmark)},
        {"cs_CZ", QLocale(QLocale::Czech, QLocale::CzechRepublic)},
        {"es_ES", QLocale(QLocale::Spanish, QLocale::Spain)},
        {"tr_TR", QLocale(QLocale::Turkish, QLocale::Turkey)},
        {"ja_JP", QLocale(QLocale::Japanese, QLocale::Japan)},
        {"zh_Hant_TW",
            QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan)},
    };
    return locales;
}

void TestKeywordCore::asciiSortMatchesPairwiseComparison_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<bool>("ascending");
    for (const auto &[name, locale] : asciiLocales())
        for (bool ascending : {true, false})
            QTest::addRow("%s %s", name, ascending ? "up" : "down") << locale << ascending;
}

// A table of ASCII phrases only may be sorted without ICU's keys; the order
// must still be the comparison's.
void TestKeywordCore::asciiSortMatchesPairwiseComparison()
{
    QFETCH(QLocale, locale);
    QFETCH(bool, ascending);
    QLocale::setDefault(locale);
    for (quint32 seed = 1; seed <= 4; ++seed) {
        const QList<KeywordRow> rows = asciiRows(600, seed);
        KeywordTableModel model;
        model.appendRows(rows);
        // Made by CompareRows, which knows nothing of the ASCII ranks, so the shortcut is judged
        // by an independent order.
        const QList<KeywordRow> expected
            = sortedByCompareRows(model, rows, KeywordTableModel::ColKeywords, ascending);
        SortKeywordRows(model, KeywordTableModel::ColKeywords, ascending);
        QVERIFY2(sameRows(tableRows(model), expected), qPrintable(QString::number(seed)));
        // The ASCII ranks made the order wherever they hold.
        QCOMPARE(LastSortTrace().asciiRanks,
            DefaultKeywordKeys() == KeywordKeys::Icu && locale != QLocale::c()
                && AsciiKeysHold(locale));
    }
}

void TestKeywordCore::asciiKeysOnlyWhereCharactersStandAlone_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<bool>("holds");
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << true;
    QTest::newRow("fr_CA") << QLocale(QLocale::French, QLocale::Canada) << true;
    QTest::newRow("tr_TR") << QLocale(QLocale::Turkish, QLocale::Turkey) << true;
    // Danish sorts "aa" as one letter, Czech "ch".
    QTest::newRow("da_DK") << QLocale(QLocale::Danish, QLocale::Denmark) << false;
    QTest::newRow("cs_CZ") << QLocale(QLocale::Czech, QLocale::CzechRepublic) << false;
}

// Both ways of sorting ASCII phrases are in use, so both are under test.
void TestKeywordCore::asciiKeysOnlyWhereCharactersStandAlone()
{
    QFETCH(QLocale, locale);
    QFETCH(bool, holds);
    if (DefaultKeywordKeys() != KeywordKeys::Icu)
        QSKIP("this build makes its keys with QCollatorSortKey");
    QCOMPARE(AsciiKeysHold(locale), holds);
}

void TestKeywordCore::bigTableSortMatchesComparison_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("lastPhrase");
    QTest::addColumn<int>("threads"); // that share the work, on any machine
    QTest::addColumn<bool>("asciiRanks"); // whether the ASCII ranks make the order
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // 160,000 rows go in three runs, 200,000 in four.
    QTest::newRow("C up") << QLocale::c() << true << 200'000 << QByteArray("zz") << 4 << false;
    QTest::newRow("C down, one accent")
        << QLocale::c() << false << 160'000 << QByteArray("\xc3\xa9t\xc3\xa9") << 3 << false;
    QTest::newRow("en_US up") << english << true << 160'000 << QByteArray("zz") << 3 << true;
    // One phrase that is not ASCII, in the last run of rows: the table is
    // sorted by ICU's keys after all.
    QTest::newRow("en_US, one Latin-1 byte")
        << english << false << 200'000 << QByteArray("\xe9t\xe9") << 4 << false;
    QTest::newRow("da_DK up") << QLocale(QLocale::Danish, QLocale::Denmark) << true << 160'000
                              << QByteArray("aa") << 3 << false;
}

// A table big enough that its keys are made, sorted and merged in runs on
// several threads, with many equal phrases across the runs: the order is
// that of a stable sort with the comparison.
void TestKeywordCore::bigTableSortMatchesComparison()
{
    QFETCH(QLocale, locale);
    QFETCH(bool, ascending);
    QFETCH(int, count);
    QFETCH(QByteArray, lastPhrase);
    QFETCH(int, threads);
    QFETCH(bool, asciiRanks);
    QLocale::setDefault(locale);
    // As on a machine of four cores or more, whatever this one has.
    SetSortThreadsForTesting(4);
    const auto restore = qScopeGuard([] { SetSortThreadsForTesting(0); });
    QList<KeywordRow> rows = asciiRows(count, 17);
    // Puts the chosen phrase in the very last row, so it falls to the last run. A check for ASCII
    // that looked at the first rows alone would miss it.
    rows.last().cell(KeywordTableModel::ColKeywords) = lastPhrase;
    KeywordTableModel model;
    model.appendRows(rows);

    // The comparison of CompareRows, with its collator made once.
    const KeywordCollator collator;
    // Decoding is done once for each row and not on every comparison, of which a sort of 200,000
    // rows makes millions.
    QList<QString> texts;
    texts.reserve(rows.size());
    for (const KeywordRow &r : rows)
        texts.append(KeywordTableModel::displayText(r.cell(KeywordTableModel::ColKeywords)));
    std::vector<int> order(size_t(rows.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const int c = collator.collator().compare(texts[a], texts[b]);
        return ascending ? c < 0 : c > 0;
    });
    // Every row carries a number of its own, so the numbers tell the order.
    QByteArrayList expected;
    for (int i : order)
        expected.append(rows[i].number);

    SortKeywordRows(model, KeywordTableModel::ColKeywords, ascending);
    QCOMPARE(LastSortTrace().threads, threads);
    // Whether ranks are used is predicted for ICU keys alone; with Qt's keys the order and thread
    // count are still checked.
    if (DefaultKeywordKeys() == KeywordKeys::Icu)
        QCOMPARE(LastSortTrace().asciiRanks, asciiRanks);
    QByteArrayList numbers;
    for (int r = 0; r < model.count(); ++r)
        numbers.append(model.caption(r).toByteArray());
    QVERIFY(numbers == expected);
    // The order must differ from the one the rows came in, so that a table left untouched cannot
    // pass.
    QByteArrayList before;
    for (const KeywordRow &r : rows)
        before.append(r.number);
    QVERIFY(numbers != before);
}

// Rows 2, 3 and 5 are "A", "a", "a" and rows 1 and 4 are "b", "B". Case does not count, so each
// group keeps its old order and the result is 2, 3, 5, 1, 4.
void TestKeywordCore::sortIsStable()
{
    KeywordTableModel model;
    for (const char *phrase : {"b", "A", "a", "B", "a"})
        model.addKeywordRow(phrase, "");
    SortKeywordRows(model, KeywordTableModel::ColKeywords, true);
    QByteArrayList numbers;
    for (int r = 0; r < model.count(); ++r)
        numbers.append(model.caption(r).toByteArray());
    QCOMPARE(numbers, (QByteArrayList {"2", "3", "5", "1", "4"}));
}

void TestKeywordCore::appendBatchIsOneInsertion_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("added");
    QTest::newRow("empty table, three rows") << 0 << 3;
    QTest::newRow("two rows there, one more") << 2 << 1;
    QTest::newRow("nothing added") << 2 << 0;
}

void TestKeywordCore::appendBatchIsOneInsertion()
{
    QFETCH(int, before);
    QFETCH(int, added);
    KeywordTableModel model;
    // These rows go in before the tester and the signal handlers exist, so they are not among the
    // insertions recorded below.
    for (int i = 0; i < before; ++i)
        model.addKeywordRow("old " + QByteArray::number(i), "");
    // Fails the test on anything a view could not follow.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Each insertion told: first and last row, and rowCount() at that moment.
    using Told = std::array<int, 3>;
    QList<Told> announced;
    QList<Told> inserted;
    // The row count is noted inside the handler because it has to be right at that moment: still
    // the old one when rows are about to come, already the new one once they are in.
    connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, this,
        [&](const QModelIndex &, int first, int last) {
            announced.append({first, last, model.rowCount()});
        });
    connect(&model, &QAbstractItemModel::rowsInserted, this,
        [&](const QModelIndex &, int first, int last) {
            inserted.append({first, last, model.rowCount()});
        });
    {
        // The batch lives as long as this block, and its end is what tells the views. Until then
        // count() includes the new rows while rowCount() does not, so code that runs inside a
        // batch has to choose between them with care.
        const KeywordTableModel::AppendBatch batch(model);
        for (int i = 0; i < added; ++i) {
            model.addKeywordRow("new " + QByteArray::number(i), QByteArray::number(i * 10));
            // The table has the row at once; the views hear of none yet.
            QCOMPARE(model.count(), before + i + 1);
            QCOMPARE(model.caption(before + i), QByteArray::number(before + i + 1));
            QCOMPARE(model.cell(before + i, KeywordTableModel::ColKeywords),
                "new " + QByteArray::number(i));
            QCOMPARE(model.rowCount(), before);
        }
        QVERIFY(inserted.isEmpty());
    }
    // An empty batch must stay silent. With two rows there it would have to announce first row 2
    // and last row 1, a range that is not valid.
    if (added == 0) {
        QVERIFY(announced.isEmpty());
        QVERIFY(inserted.isEmpty());
    } else {
        // For an empty table and three rows: announced as 0 to 2 with 0 rows there, then inserted
        // as 0 to 2 with 3 rows there. Three separate insertions would show up as three entries.
        QCOMPARE(announced, (QList<Told> {{before, before + added - 1, before}}));
        QCOMPARE(inserted, (QList<Told> {{before, before + added - 1, before + added}}));
    }
    QCOMPARE(model.rowCount(), before + added);
    // Read through data(), as a view would. With nothing added this is the last of the old rows,
    // so the index is valid in every case.
    QCOMPARE(model.data(model.index(before + added - 1, KeywordTableModel::ColNo)).toString(),
        QString::number(before + added));
    // Out of the batch, a row is its own insertion again.
    model.addKeywordRow("after", "");
    const int rows = before + added;
    QCOMPARE(inserted.last(), (Told {rows, rows, rows + 1}));
    // The row added after the batch is one insertion and a batch that is not empty is another.
    QCOMPARE(inserted.size(), added == 0 ? 1 : 2);
}

void TestKeywordCore::descendingReversesOnlyUnequalRows()
{
    KeywordTableModel model;
    const char *google[] = {"5", "", "1,234", "0", "999", "about 1,000"};
    for (const char *g : google) {
        model.addKeywordRow("p", "");
        model.setCell(model.count() - 1, KeywordTableModel::ColGoogle, g);
    }
    // The figures count 5, 0, 1234, 0, 999 and 0. Simply reversing an ascending sort would put the
    // three zeros as 6, 4, 2.
    SortKeywordRows(model, KeywordTableModel::ColGoogle, false);
    QByteArrayList numbers;
    for (int r = 0; r < model.count(); ++r)
        numbers.append(model.caption(r).toByteArray());
    // 1,234 > 999 > 5 > (empty = 0 = words), the equal ones in their old order.
    QCOMPARE(numbers, (QByteArrayList {"3", "5", "1", "2", "4", "6"}));
    // Starts from the descending order and not from the original one. The zeros stood as 2, 4, 6
    // there and stay so, now in front.
    SortKeywordRows(model, KeywordTableModel::ColGoogle, true);
    numbers.clear();
    for (int r = 0; r < model.count(); ++r)
        numbers.append(model.caption(r).toByteArray());
    QCOMPARE(numbers, (QByteArrayList {"2", "4", "6", "1", "5", "3"}));
}

// Each row tries another part of the format: a plain phrase, commas inside a phrase and a figure,
// and quotes both within a text and as a whole cell.
static void fillForCsv(KeywordTableModel &model)
{
    model.addKeywordRow("golf", "");
    model.addKeywordRow("golf, soccer", "1,234");
    model.addKeywordRow("the \"best\" golf", "");
    model.setCell(2, KeywordTableModel::ColGoogle, "12,000");
    model.setCell(2, KeywordTableModel::ColYahoo, "\"");
    model.setCell(2, KeywordTableModel::ColMsn, "7");
}

void TestKeywordCore::csvBytes()
{
    KeywordTableModel model;
    fillForCsv(model);
    // Every field is quoted, empty ones too, and a quote inside is doubled, so a cell holding one
    // quote becomes four. Each line ends in CR LF, the last one included.
    const QByteArray expected
        = "\"No\",\"Keywords\",\"Searches\",\"Google\",\"Yahoo\",\"Msn\"\r\n"
          "\"1\",\"golf\",\"\",\"\",\"\",\"\"\r\n"
          "\"2\",\"golf, soccer\",\"1,234\",\"\",\"\",\"\"\r\n"
          "\"3\",\"the \"\"best\"\" golf\",\"\",\"12,000\",\"\"\"\",\"7\"\r\n";
    QCOMPARE(CsvText(model), expected);
    // The header is 44 bytes of quoted names and 5 commas, 49 in all. The next line begins after
    // CR LF at 51 and is 22 long: 3 for the number, 6 for golf, 8 for four empty fields and 5
    // commas.
    QCOMPARE(CsvText(model).indexOf("\r\n"), 49);
    QCOMPARE(CsvText(model).indexOf("\r\n", 51) - 51, 22);

    // A table without rows still gives the header line.
    KeywordTableModel empty;
    QCOMPARE(CsvText(empty),
        QByteArray("\"No\",\"Keywords\",\"Searches\",\"Google\",\"Yahoo\",\"Msn\"\r\n"));
}

void TestKeywordCore::csvReplacesExistingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.csv"));
    // Much longer than the new contents, so a file overwritten in place without being cut short
    // would keep a tail of x and fail the comparison.
    QVERIFY(writeTestFile(path, QByteArray(10000, 'x')));

    KeywordTableModel model;
    fillForCsv(model);
    // An empty string means success; on failure WriteCsvFile returns the message.
    QCOMPARE(WriteCsvFile(path, model), QString());
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), CsvText(model));
    // Nothing but the result may remain in the folder, which also rules out a leftover working
    // file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList {QStringLiteral("results.csv")});
}

void TestKeywordCore::csvIntoReadOnlyFolderKeepsOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.csv"));
    QVERIFY(writeTestFile(path, "old contents\r\n"));
    // Without the write bit no file can be created, renamed or deleted in the folder; the execute
    // bit still lets existing files be reached. The bits of the old file are not touched, so the
    // failure has to come from the folder.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    KeywordTableModel model;
    fillForCsv(model);
    // Declared outside the block so that it outlives checks, whose destructor gives the
    // capabilities back before the results are examined.
    QString failure;
    {
        PermissionChecks checks;
        if (!checks.active()) {
            // QSKIP returns from the test, so the folder is made writable first; otherwise the
            // temporary folder might not be removable.
            QFile::setPermissions(dir.path(),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QSKIP("permission bits cannot be made to apply here");
        }
        failure = WriteCsvFile(path, model);
    }
    // Done before the checks on the outcome, because a failing one returns at once and the folder
    // has to be writable again to be cleaned up.
    QVERIFY(QFile::setPermissions(
        dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(!failure.isEmpty());
    QCOMPARE(readTestFile(path, "<unreadable>"), QByteArray("old contents\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList {QStringLiteral("results.csv")});
}

void TestKeywordCore::csvWriteFailureKeepsOldFile()
{
    // A full disk halfway through: the size limit makes writes fail.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.csv"));
    QVERIFY(writeTestFile(path, "old contents\r\n"));

    KeywordTableModel model;
    // The shortest of these rows takes 37 bytes as CSV, so the file would come to at least 740,000
    // bytes, far beyond the limit set below.
    for (int i = 0; i < 20000; ++i)
        model.addKeywordRow("golf clubs " + QByteArray::number(i), "1,000");

    rlimit saved {};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    // Going over the limit raises this signal, which by default ends the process. Ignored, it
    // leaves the write to fail with an error that the writer can report. This must come before the
    // limit is lowered.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Just the soft limit goes down. The hard one stays, so the process may raise the soft limit
    // again without privileges.
    small.rlim_cur = 4096;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    const QString failure = WriteCsvFile(path, model);
    // Restored straight after the call and before any check: the limit holds for the whole
    // process, and a failing QVERIFY would return with it still in force and spoil later writes.
    // The signal follows once the limit no longer applies.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    QVERIFY(!failure.isEmpty());
    // The old file must survive whole, even though the write failed partway and not at the start.
    QCOMPARE(readTestFile(path, "<unreadable>"), QByteArray("old contents\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList {QStringLiteral("results.csv")});
}

// Runs the tests with a QCoreApplication, so no display is needed. As the class with Q_OBJECT is
// defined in a .cpp file, its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestKeywordCore)
#include "tst_keywordcore.moc"
