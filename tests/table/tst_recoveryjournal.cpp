// The table's recovery journal: what it records, what a restore gives back,
// damage, and journals of programs that are running or were killed.
#include "KeywordTableModel.h"
#include "RecoveryJournal.h"
#include "TestUtils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

QList<KeywordRow> rowsOf(const KeywordTableModel &items)
{
    QList<KeywordRow> rows;
    for (int r = 0; r < items.count(); ++r)
        rows.append(items.row(r));
    return rows;
}

// A reflected CRC computed bit by bit: 0xEDB88320 is CRC-32 (zlib's),
// 0x82F63B78 CRC-32C.
quint32 bitwiseCrc(QByteArrayView bytes, quint32 polynomial)
{
    quint32 crc = ~0u;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ polynomial : crc >> 1;
    }
    return ~crc;
}

QByteArray littleEndian32(quint32 value)
{
    QByteArray out(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (8 * i)) & 0xff);
    return out;
}

bool sameRows(const QList<KeywordRow> &a, const QList<KeywordRow> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].checked != b[i].checked || a[i].number != b[i].number
            || a[i].subItems != b[i].subItems)
            return false;
    return true;
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray randomText(QRandomGenerator &random)
{
    QByteArray text;
    const int size = random.bounded(0, 8);
    for (int i = 0; i < size; ++i)
        text += char(random.bounded(256));
    return text;
}

enum class Scenario {
    Inserts,
    Figures,
    Checks,
    DeleteOne,
    DeleteRuns,
    DeleteManyRuns,
    DeleteAllThenAdd,
    NumberEdit,
    Sort,
    LargeInsertion,
};

void play(Scenario scenario, KeywordTableModel &items, RecoveryJournal &journal)
{
    items.appendPhrases({"golf", "soccer", "tennis", "chess", "polo", "darts"});
    journal.flush();
    switch (scenario) {
    case Scenario::Inserts:
        items.addKeywordRow("typed", "1,200");
        items.appendLines("from\r\na file\r\n\r\n");
        items.appendRows({{true, "x9", {"with", "all", "its", "figures", "\"q\""}}});
        break;
    case Scenario::Figures:
        for (int r = 0; r < items.count(); ++r)
            for (int i = KeywordTableModel::ColSearches; i < KeywordTableModel().columnCount(); ++i)
                items.setCell(r, i, QByteArray::number(r * 1000 + i) + ",000");
        items.setCell(2, KeywordTableModel::ColKeywords, QByteArray("caf\xe9\0!", 6));
        break;
    case Scenario::Checks:
        items.setChecked(1, true);
        items.setChecked(4, true);
        journal.flush();
        // A range of rows whose checks differ, as a view may signal it.
        emit items.dataChanged(items.index(0, 0), items.index(5, 0), {Qt::CheckStateRole});
        journal.flush();
        QVERIFY(sameRows(ReadJournal(journal.path()).rows, rowsOf(items)));
        items.setAllChecked(true);
        items.setChecked(2, false);
        items.setData(items.index(5, 0), Qt::Unchecked, Qt::CheckStateRole);
        break;
    case Scenario::DeleteOne:
        items.removeRowAt(2);
        items.removeRowAt(0);
        items.addKeywordRow("after", "");
        break;
    case Scenario::DeleteRuns:
        for (int r : {0, 2, 3, 5})
            items.setChecked(r, true);
        items.removeChecked();
        break;
    case Scenario::DeleteManyRuns: {
        QList<QByteArray> more;
        for (int i = 0; i < 300; ++i)
            more.append(QByteArray::number(i));
        items.appendPhrases(more);
        for (int r = 0; r < items.count(); r += 2)
            items.setChecked(r, true);
        items.setCell(1, KeywordTableModel::ColGoogle, "7");
        items.removeChecked();
        items.setCell(0, KeywordTableModel::ColYahoo, "8");
        break;
    }
    case Scenario::DeleteAllThenAdd:
        items.clear();
        journal.flush();
        QVERIFY(!QFile::exists(journal.path()));
        items.addKeywordRow("new", "");
        break;
    case Scenario::NumberEdit:
        items.setData(items.index(3, 0), QStringLiteral("40"), Qt::EditRole);
        items.setCaption(0, "");
        break;
    case Scenario::LargeInsertion: {
        // Megabytes of rows go to the file while they are encoded, after the
        // change buffered before them.
        items.setCell(0, KeywordTableModel::ColGoogle, "1");
        QList<QByteArray> more;
        for (int i = 0; i < 100000; ++i)
            more.append("phrase number " + QByteArray::number(i));
        items.appendPhrases(more);
        items.removeRowAt(1);
        items.setCell(50000, KeywordTableModel::ColMsn, "2");
        break;
    }
    case Scenario::Sort:
        items.setCell(0, KeywordTableModel::ColGoogle, "5");
        items.sortRows([&items](int a, int b) {
            return items.cell(a, KeywordTableModel::ColKeywords)
                < items.cell(b, KeywordTableModel::ColKeywords);
        });
        items.setChecked(0, true);
        break;
    }
}

// The child modes the tests start this program in.
int childMain(const QStringList &args)
{
    const QString mode = args.value(2);
    const QString folder = args.value(3);
    if (mode == QLatin1String("scan")) {
        LeftJournals left(folder);
        std::printf("%d\n", left.rowCount());
        return 0;
    }
    auto *items = new KeywordTableModel(qApp);
    auto *journal = new RecoveryJournal(items, folder, qApp);
    if (!journal->error().isNull())
        return 2;
    QList<QByteArray> phrases;
    for (int i = 0; i < 1000; ++i)
        phrases.append("phrase " + QByteArray::number(i));
    items->appendPhrases(phrases);
    if (mode == QLatin1String("hold")) {
        journal->flush();
        std::printf("ready\n");
        std::fflush(stdout);
        return qApp->exec();
    }
    // "figures": one figure a millisecond, as a run writes them, never
    // flushed by hand; the journal's own timer keeps the file up.
    auto *timer = new QTimer(qApp);
    int row = 0;
    QObject::connect(timer, &QTimer::timeout, qApp, [=]() mutable {
        if (row == items->count())
            return;
        items->setCell(row, KeywordTableModel::ColGoogle, "g" + QByteArray::number(row));
        std::printf("wrote %d\n", ++row);
        std::fflush(stdout);
    });
    timer->start(1);
    return qApp->exec();
}

struct Child
{
    QProcess process;

    void start(const QString &mode, const QString &folder)
    {
        process.start(
            QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, folder});
    }
    // Waits for the next line on the child's output.
    QByteArray line(int ms = 20000)
    {
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(ms))
                return {};
        }
        return process.readLine().trimmed();
    }
    void kill()
    {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(20000);
    }
    ~Child()
    {
        if (process.state() != QProcess::NotRunning)
            kill();
    }
};

} // namespace

Q_DECLARE_METATYPE(Scenario)

class TestRecoveryJournal : public QObject
{
    Q_OBJECT

private slots:
    void restoresWhatTheTableHolds_data();
    void restoresWhatTheTableHolds();
    void randomChangesRestoreAtEveryFlush();
    void writesWithinASecondByItself();
    void compactsAJournalOfManyChanges();
    void largeInsertionIsWrittenWithTheNextFlush();
    void discardRemovesTheJournalUntilTheNextChange();
    void recoversFromAFailedWrite();
    void damagedTailRestoresUpToTheDamage_data();
    void damagedTailRestoresUpToTheDamage();
    void notAJournal_data();
    void notAJournal();
    void checksumIsCrc32c_data();
    void checksumIsCrc32c();
    void checksumOfEveryLengthAndAlignment();
    void recordsAreCheckedByTheirVersionsSum_data();
    void recordsAreCheckedByTheirVersionsSum();
    void restoresLeftJournalsOldestFirst();
    void neverClaimsAJournalInUse();
    void anotherProgramNeverClaimsOurJournal();
    void killedProgramsJournalKeepsEveryFigure();
};

void TestRecoveryJournal::restoresWhatTheTableHolds_data()
{
    QTest::addColumn<Scenario>("scenario");
    QTest::newRow("inserts") << Scenario::Inserts;
    QTest::newRow("figures") << Scenario::Figures;
    QTest::newRow("checks") << Scenario::Checks;
    QTest::newRow("delete one") << Scenario::DeleteOne;
    QTest::newRow("delete runs") << Scenario::DeleteRuns;
    QTest::newRow("delete many runs") << Scenario::DeleteManyRuns;
    QTest::newRow("delete all then add") << Scenario::DeleteAllThenAdd;
    QTest::newRow("number edit") << Scenario::NumberEdit;
    QTest::newRow("sort") << Scenario::Sort;
    QTest::newRow("large insertion") << Scenario::LargeInsertion;
}

void TestRecoveryJournal::restoresWhatTheTableHolds()
{
    QFETCH(Scenario, scenario);
    QTemporaryDir dir;
    KeywordTableModel items;
    RecoveryJournal journal(&items, dir.path());
    QVERIFY(journal.error().isNull());
    play(scenario, items, journal);
    if (QTest::currentTestFailed())
        return;
    journal.flush();
    const JournalContent content = ReadJournal(journal.path());
    QVERIFY(!content.damaged);
    QVERIFY(sameRows(content.rows, rowsOf(items)));
}

void TestRecoveryJournal::randomChangesRestoreAtEveryFlush()
{
    QRandomGenerator random(1221);
    for (int iteration = 0; iteration < 60; ++iteration) {
        QTemporaryDir dir;
        KeywordTableModel items;
        RecoveryJournal journal(&items, dir.path());
        for (int step = 0; step < 120; ++step) {
            const int n = items.count();
            switch (random.bounded(n == 0 ? 1 : 9)) {
            case 0:
                items.addKeywordRow(randomText(random), randomText(random));
                break;
            case 1:
                items.appendPhrases({randomText(random), randomText(random)});
                break;
            case 2:
            case 3:
                items.setCell(random.bounded(n), random.bounded(5) + 1, randomText(random));
                break;
            case 4:
                items.setChecked(random.bounded(n), random.bounded(2));
                break;
            case 5:
                items.removeRowAt(random.bounded(n));
                break;
            case 6:
                items.removeChecked();
                break;
            case 7:
                items.setCaption(random.bounded(n), randomText(random));
                break;
            case 8:
                if (random.bounded(8) == 0)
                    items.clear();
                else
                    items.setAllChecked(random.bounded(2));
                break;
            }
            if (random.bounded(4) == 0) {
                journal.flush();
                const JournalContent content = ReadJournal(journal.path());
                if (items.count() == 0) {
                    QVERIFY(!QFile::exists(journal.path()));
                    continue;
                }
                QVERIFY(!content.damaged);
                QVERIFY2(sameRows(content.rows, rowsOf(items)),
                    qPrintable(QStringLiteral("iteration %1 step %2").arg(iteration).arg(step)));
            }
        }
    }
}

void TestRecoveryJournal::writesWithinASecondByItself()
{
    QTemporaryDir dir;
    KeywordTableModel items;
    RecoveryJournal journal(&items, dir.path());
    items.addKeywordRow("golf", "");
    items.setCell(0, KeywordTableModel::ColGoogle, "12");
    QVERIFY(!QFile::exists(journal.path()));
    QTRY_VERIFY_WITH_TIMEOUT(sameRows(ReadJournal(journal.path()).rows, rowsOf(items)), 1000);
    items.setCell(0, KeywordTableModel::ColYahoo, "34");
    QTRY_VERIFY_WITH_TIMEOUT(sameRows(ReadJournal(journal.path()).rows, rowsOf(items)), 1000);
}

void TestRecoveryJournal::compactsAJournalOfManyChanges()
{
    QTemporaryDir dir;
    KeywordTableModel items;
    RecoveryJournal journal(&items, dir.path());
    items.appendPhrases({"a", "b", "c", "d"});
    qint64 largest = 0;
    for (int i = 0; i < 200000; ++i) {
        items.setCell(i % 4, KeywordTableModel::ColGoogle, QByteArray::number(i));
        if (i % 1000 == 999) {
            journal.flush();
            largest = std::max(largest, QFileInfo(journal.path()).size());
        }
    }
    journal.flush();
    // Uncompacted, the figures would take some 3 MB.
    QVERIFY2(largest < 1024 * 1024 + 64 * 1024, qPrintable(QString::number(largest)));
    const JournalContent content = ReadJournal(journal.path());
    QVERIFY(!content.damaged);
    QVERIFY(sameRows(content.rows, rowsOf(items)));
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.journal*")}, QDir::Files).size(), 2);
}

void TestRecoveryJournal::largeInsertionIsWrittenWithTheNextFlush()
{
    QTemporaryDir dir;
    KeywordTableModel items;
    RecoveryJournal journal(&items, dir.path());
    items.appendPhrases({"golf", "soccer"});
    journal.flush();
    // A figure appended: the journal is now open for appending.
    items.setCell(1, KeywordTableModel::ColGoogle, "12");
    journal.flush();
    const QByteArray before = readTestFile(journal.path());
    const QList<KeywordRow> old = rowsOf(items);

    QList<QByteArray> list;
    for (int i = 0; i < 100'000; ++i)
        list.append("phrase " + QByteArray::number(i));
    items.appendPhrases(list);
    // Until the flush the file holds the table as it was, whole (the rows
    // inserted are more than the journal writes at once while encoding).
    QCOMPARE(readTestFile(journal.path()), before);
    QVERIFY(sameRows(ReadJournal(journal.path()).rows, old));
    // Changes in between are in the flush too.
    items.setCell(100'001, KeywordTableModel::ColYahoo, "7");
    items.removeRowAt(0);
    journal.flush();
    JournalContent content = ReadJournal(journal.path());
    QVERIFY(!content.damaged);
    QVERIFY(sameRows(content.rows, rowsOf(items)));

    // Smaller changes after it are appended to the file again.
    const qint64 size = QFileInfo(journal.path()).size();
    items.setCell(5, KeywordTableModel::ColMsn, "99");
    items.addKeywordRow("typed", "");
    journal.flush();
    QVERIFY(QFileInfo(journal.path()).size() > size);
    QVERIFY(QFileInfo(journal.path()).size() < size + 200);
    content = ReadJournal(journal.path());
    QVERIFY(!content.damaged);
    QVERIFY(sameRows(content.rows, rowsOf(items)));
}

void TestRecoveryJournal::discardRemovesTheJournalUntilTheNextChange()
{
    QTemporaryDir dir;
    KeywordTableModel items;
    RecoveryJournal journal(&items, dir.path());
    items.appendPhrases({"a", "b"});
    journal.flush();
    QVERIFY(QFile::exists(journal.path()));
    items.setCell(0, KeywordTableModel::ColGoogle, "1");
    journal.discard();
    QVERIFY(!QFile::exists(journal.path()));
    journal.flush();
    QVERIFY(!QFile::exists(journal.path()));
    QTest::qWait(700);
    QVERIFY(!QFile::exists(journal.path()));
    // A change after a save makes the whole table unsaved again.
    items.setChecked(1, true);
    journal.flush();
    QVERIFY(sameRows(ReadJournal(journal.path()).rows, rowsOf(items)));
    QCOMPARE(ReadJournal(journal.path()).rows.size(), 2);
}

void TestRecoveryJournal::recoversFromAFailedWrite()
{
    QTemporaryDir dir;
    KeywordTableModel items;
    RecoveryJournal journal(&items, dir.path());
    items.appendPhrases({"a", "b"});
    journal.flush();
    QVERIFY(journal.error().isNull());
    // Something takes the journal's place: writes fail while it is there.
    QVERIFY(QFile::remove(journal.path()));
    QVERIFY(QDir().mkdir(journal.path()));
    items.setCell(0, KeywordTableModel::ColGoogle, "1");
    journal.flush();
    QVERIFY(!journal.error().isNull());
    items.setCell(1, KeywordTableModel::ColGoogle, "2");
    journal.flush();
    QVERIFY(!journal.error().isNull());
    QVERIFY(QDir().rmdir(journal.path()));
    // The next write has the whole table, the changes that failed included.
    journal.flush();
    QVERIFY2(journal.error().isNull(), qPrintable(journal.error()));
    const JournalContent content = ReadJournal(journal.path());
    QVERIFY(!content.damaged);
    QVERIFY(sameRows(content.rows, rowsOf(items)));
}

void TestRecoveryJournal::damagedTailRestoresUpToTheDamage_data()
{
    QTest::addColumn<bool>("flip");
    QTest::addColumn<int>("at"); // bytes into the last flush's records
    QTest::newRow("cut in a length") << false << 2;
    QTest::newRow("cut after the header") << false << 8;
    QTest::newRow("cut in the payload") << false << 11;
    QTest::newRow("cut one byte short") << false << -1;
    QTest::newRow("flipped length") << true << 0;
    QTest::newRow("flipped checksum") << true << 5;
    QTest::newRow("flipped payload") << true << 9;
    QTest::newRow("flipped last byte") << true << -1;
}

void TestRecoveryJournal::damagedTailRestoresUpToTheDamage()
{
    QFETCH(bool, flip);
    QFETCH(int, at);
    QTemporaryDir dir;
    KeywordTableModel items;
    RecoveryJournal journal(&items, dir.path());
    items.appendPhrases({"golf", "soccer", "tennis"});
    journal.flush();
    items.setCell(0, KeywordTableModel::ColGoogle, "1,000");
    journal.flush();
    const QList<KeywordRow> before = rowsOf(items);
    const qint64 intact = QFileInfo(journal.path()).size();
    items.setCell(1, KeywordTableModel::ColGoogle, "2,000"); // one record
    journal.flush();
    QByteArray bytes = readTestFile(journal.path());
    QVERIFY(bytes.size() > intact + 12);
    const qsizetype pos = at < 0 ? bytes.size() - 1 : intact + at;
    if (flip)
        bytes[pos] = char(bytes[pos] ^ 0x20);
    else
        bytes.truncate(pos);
    writeAll(journal.path(), bytes);

    const JournalContent content = ParseJournal(bytes);
    QVERIFY(content.damaged);
    QVERIFY(sameRows(content.rows, before));
    QVERIFY(!sameRows(content.rows, rowsOf(items)));

    // Cut exactly at a record's end, nothing is damaged.
    QVERIFY(!ParseJournal(bytes.left(intact)).damaged);
    QVERIFY(sameRows(ParseJournal(bytes.left(intact)).rows, before));
}

void TestRecoveryJournal::notAJournal_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("golf\r\nsoccer\r\n");
    QTest::newRow("mark of another version") << QByteArray("TVJRNL\0\4", 8);
    QTest::newRow("record of no payload") << QByteArray("TVJRNL\0\1\0\0\0\0\0\0\0\0", 16);
}

void TestRecoveryJournal::notAJournal()
{
    QFETCH(QByteArray, bytes);
    const JournalContent content = ParseJournal(bytes);
    QVERIFY(content.damaged);
    QVERIFY(content.rows.isEmpty());
}

void TestRecoveryJournal::checksumIsCrc32c_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint32>("crc");
    QByteArray ascending(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i)
        ascending[i] = char(i);
    QTest::newRow("nothing") << QByteArray() << 0u;
    QTest::newRow("check string") << QByteArray("123456789") << 0xE3069283u;
    QTest::newRow("32 zeros") << QByteArray(32, '\0') << 0x8A9136AAu;
    QTest::newRow("32 ones") << QByteArray(32, '\xff') << 0x62A8AB43u;
    QTest::newRow("32 ascending") << ascending << 0x46DD794Eu;
}

void TestRecoveryJournal::checksumIsCrc32c()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint32, crc);
    QCOMPARE(JournalChecksum(bytes), crc);
    QCOMPARE(JournalChecksumPortable(bytes), crc);
    QCOMPARE(bitwiseCrc(bytes, 0x82F63B78u), crc);
}

void TestRecoveryJournal::checksumOfEveryLengthAndAlignment()
{
    // The fast sums take eight or four bytes at a time: every tail and start.
    QByteArray bytes(80, Qt::Uninitialized);
    QRandomGenerator random(15);
    for (char &c : bytes)
        c = char(random.bounded(256));
    for (qsizetype offset = 0; offset < 8; ++offset) {
        for (qsizetype size = 0; offset + size <= bytes.size(); ++size) {
            const QByteArrayView part(bytes.constData() + offset, size);
            const quint32 expected = bitwiseCrc(part, 0x82F63B78u);
            QCOMPARE(JournalChecksum(part), expected);
            QCOMPARE(JournalChecksumPortable(part), expected);
        }
    }
}

void TestRecoveryJournal::recordsAreCheckedByTheirVersionsSum_data()
{
    QTest::addColumn<char>("version");
    QTest::addColumn<quint32>("polynomial");
    QTest::addColumn<bool>("damaged");
    // Journals of earlier versions of the program carry zlib's CRC-32.
    QTest::newRow("version 1, CRC-32") << '\1' << 0xEDB88320u << false;
    QTest::newRow("version 1, CRC-32C") << '\1' << 0x82F63B78u << true;
    QTest::newRow("version 2, CRC-32C") << '\2' << 0x82F63B78u << false;
    QTest::newRow("version 2, CRC-32") << '\2' << 0xEDB88320u << true;
}

void TestRecoveryJournal::recordsAreCheckedByTheirVersionsSum()
{
    QFETCH(char, version);
    QFETCH(quint32, polynomial);
    QFETCH(bool, damaged);
    // Two rows inserted at 0: one numbered by its position without figures,
    // one checked with its own number and every figure.
    const QByteArray payload = QByteArray("I\0\2", 3) + QByteArray("\6\4golf", 6)
        + QByteArray("\1\0017\4ball\00210\0011\0\0013", 16);
    QByteArray bytes = QByteArray("TVJRNL\0", 7) + version;
    bytes += littleEndian32(quint32(payload.size()));
    bytes += littleEndian32(bitwiseCrc(payload, polynomial));
    bytes += payload;

    const JournalContent content = ParseJournal(bytes);
    QCOMPARE(content.damaged, damaged);
    if (damaged) {
        QVERIFY(content.rows.isEmpty());
        return;
    }
    QVERIFY(sameRows(content.rows,
        {{false, "1", {"golf", "", "", "", ""}}, {true, "7", {"ball", "10", "1", "", "3"}}}));
}

void TestRecoveryJournal::restoresLeftJournalsOldestFirst()
{
    QTemporaryDir dir;
    // Journals as programs that ended without a clean exit leave them: the
    // locks went with their processes (here: with their owners).
    QString damagedPath;
    {
        KeywordTableModel items;
        RecoveryJournal journal(&items, dir.path());
        items.appendRows({{true, "10", {"old", "1", "2", "3", "4"}}});
        journal.flush();
        damagedPath = journal.path();
    }
    QTest::qWait(20); // distinct modification times
    QByteArray bytes = readTestFile(damagedPath);
    {
        KeywordTableModel items;
        RecoveryJournal journal(&items, dir.path());
        items.appendRows(
            {{false, "3", {"newer", "", "", "", ""}}, {true, "3", {"again", "", "", "", ""}}});
        journal.flush();
    }
    bytes.append("\x05\0\0\0", 4); // a record cut short
    writeAll(damagedPath, bytes);
    {
        QFile file(damagedPath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(
            QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }
    {
        // No rows: removed without a question.
        KeywordTableModel items;
        RecoveryJournal journal(&items, dir.path());
        writeAll(journal.path(), QByteArray("TVJRNL\0\1", 8));
    }

    KeywordTableModel restored;
    RecoveryJournal own(&restored, dir.path());
    {
        LeftJournals left(dir.path());
        QCOMPARE(left.rowCount(), 3);
        QCOMPARE(left.question(),
            QStringLiteral(
                "Tarvello did not close normally. Restore the 3 rows of the last session?"));
        QVERIFY(left.damaged());
        QCOMPARE(left.paths().size(), 2);
        QCOMPARE(left.paths().first(), damagedPath);
        // While claimed, nobody else gets them.
        LeftJournals second(dir.path());
        QVERIFY(second.isEmpty());
        restored.addKeywordRow("mine", "");
        left.restore(restored, &own);
        QVERIFY(!QFile::exists(damagedPath));
    }
    QCOMPARE(restored.count(), 4);
    QVERIFY(sameRows(rowsOf(restored).mid(1),
        {{true, "10", {"old", "1", "2", "3", "4"}}, {false, "3", {"newer", "", "", "", ""}},
            {true, "3", {"again", "", "", "", ""}}}));
    // The restored rows are in the program's own journal at once.
    QVERIFY(sameRows(ReadJournal(own.path()).rows, rowsOf(restored)));
    QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.journal*")}, QDir::Files);
    files.sort();
    QCOMPARE(files,
        QStringList(
            {QFileInfo(own.path()).fileName(), QFileInfo(own.path()).fileName() + ".lock"}));
    QVERIFY(LeftJournals(dir.path()).isEmpty());
}

void TestRecoveryJournal::neverClaimsAJournalInUse()
{
    QTemporaryDir dir;
    Child child;
    child.start(QStringLiteral("hold"), dir.path());
    QCOMPARE(child.line(), "ready");
    {
        LeftJournals left(dir.path());
        QVERIFY(left.isEmpty());
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.journal")}, QDir::Files).size(), 1);
    }
    child.kill();
    LeftJournals left(dir.path());
    QCOMPARE(left.rowCount(), 1000);
    QCOMPARE(left.question(),
        QStringLiteral(
            "Tarvello did not close normally. Restore the 1000 rows of the last session?"));
    QVERIFY(!left.damaged());
    left.discard();
    QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.journal*")}, QDir::Files).isEmpty());
}

void TestRecoveryJournal::anotherProgramNeverClaimsOurJournal()
{
    QTemporaryDir dir;
    KeywordTableModel items;
    RecoveryJournal journal(&items, dir.path());
    items.appendPhrases({"a", "b", "c"});
    journal.flush();
    QProcess scan;
    scan.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--child"), QStringLiteral("scan"), dir.path()});
    QVERIFY(scan.waitForFinished(20000));
    QCOMPARE(scan.readAllStandardOutput().trimmed(), "0");
    QVERIFY(sameRows(ReadJournal(journal.path()).rows, rowsOf(items)));
}

void TestRecoveryJournal::killedProgramsJournalKeepsEveryFigure()
{
    QTemporaryDir dir;
    Child child;
    child.start(QStringLiteral("figures"), dir.path());
    int written = 0;
    while (written < 200) {
        const QByteArray line = child.line();
        QVERIFY2(line.startsWith("wrote "), line.constData());
        written = line.mid(6).toInt();
    }
    // Everything written a second and more before the kill is on disk.
    const int safe = written;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 1200)
        child.process.waitForReadyRead(int(std::max<qint64>(1, 1200 - waited.elapsed())));
    child.kill();

    LeftJournals left(dir.path());
    QCOMPARE(left.rowCount(), 1000);
    KeywordTableModel items;
    left.restore(items);
    int figures = 0;
    for (int r = 0; r < items.count(); ++r) {
        QCOMPARE(items.caption(r), QByteArray::number(r + 1));
        QCOMPARE(items.cell(r, KeywordTableModel::ColKeywords), "phrase " + QByteArray::number(r));
        const QByteArrayView google = items.cell(r, KeywordTableModel::ColGoogle);
        if (google.isEmpty())
            continue;
        QCOMPARE(google, "g" + QByteArray::number(r));
        QCOMPARE(figures, r); // figures came in row order: no gap before this one
        ++figures;
    }
    QVERIFY2(figures >= safe, qPrintable(QStringLiteral("%1 of %2").arg(figures).arg(safe)));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return childMain(app.arguments());
    TestRecoveryJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recoveryjournal.moc"
