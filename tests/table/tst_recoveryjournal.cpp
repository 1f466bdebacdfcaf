// The table's recovery journal: what it records, what a restore gives back,
// damage, and journals of programs that are running or were killed.
#include "JournalRows.h"
#include "KeywordTableModel.h"
#include "ProcessMemory.h"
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
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes a snapshot of the table as values of its own. Tests keep one from before a change and
// compare a restored journal with it after the table has moved on.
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
    // The sum starts at all ones and is inverted at the end, so an empty input gives ~~0 = 0,
    // which is what the "nothing" row of the checksum test expects.
    quint32 crc = ~0u;
    for (const char c : bytes) {
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
        // sign-extended and flip the upper 24 bits of the sum as well.
        crc ^= quint8(c);
        // Reflected form: bits leave at the low end, and the polynomial is mixed in when the bit
        // shifted out is 1.
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ polynomial : crc >> 1;
    }
    return ~crc;
}

// Puts the low byte first whatever the byte order of the machine: 0x0102 becomes the bytes 02 01
// 00 00. Record lengths and checksums are written this way.
QByteArray littleEndian32(quint32 value)
{
    QByteArray out(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (8 * i)) & 0xff);
    return out;
}

// Compares the check, the number and the texts of each row in order, so a row that is right but in
// another place counts as a difference.
bool sameRows(const QList<KeywordRow> &a, const QList<KeywordRow> &b)
{
    // The sizes have to agree before the loop, which indexes both lists by the positions of the
    // first.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].checked != b[i].checked || a[i].number != b[i].number
            || a[i].subItems != b[i].subItems)
            return false;
    return true;
}

// Replaces the whole file. A failure ends the program with qFatal instead of failing one test,
// because a test going on with a half-written fixture would report something misleading.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Gives 0 to 7 bytes of any value: the upper bound of bounded() is excluded. Empty texts, NUL
// bytes and bytes that are not ASCII all come up, so a length or a terminator handled wrongly
// shows.
QByteArray randomText(QRandomGenerator &random)
{
    QByteArray text;
    const int size = random.bounded(0, 8);
    for (int i = 0; i < size; ++i)
        text += char(random.bounded(256));
    return text;
}

// The kinds of change the table can go through, one for each data row of
// restoresWhatTheTableHolds. A new value needs a case in play() and a row in the _data function.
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

// Brings the table to six rows and flushes them before the scenario starts, so the scenario's own
// changes have to follow on a journal that already has content. The last changes are left
// unflushed for the caller.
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
        // Gives each figure a different text, so that swapped rows or columns would be noticed:
        // row 2, column 3 becomes "2003,000".
        for (int r = 0; r < items.count(); ++r)
            for (int i = KeywordTableModel::ColSearches; i < KeywordTableModel().columnCount(); ++i)
                items.setCell(r, i, QByteArray::number(r * 1000 + i) + ",000");
        // The size is passed because the text holds a NUL: built from the literal alone it would
        // end after "caf\xe9", four bytes instead of six.
        items.setCell(2, KeywordTableModel::ColKeywords, QByteArray("caf\xe9\0!", 6));
        break;
    case Scenario::Checks:
        items.setChecked(1, true);
        items.setChecked(4, true);
        journal.flush();
        // A range of rows whose checks differ, as a view may signal it.
        emit items.dataChanged(items.index(0, 0), items.index(5, 0), {Qt::CheckStateRole});
        journal.flush();
        // Compared here, in the middle of the scenario, because setAllChecked() below gives each
        // row the same state and would hide a check restored wrongly for the range above.
        QVERIFY(sameRows(ReadJournal(journal.path()).rows, rowsOf(items)));
        items.setAllChecked(true);
        items.setChecked(2, false);
        items.setData(items.index(5, 0), Qt::Unchecked, Qt::CheckStateRole);
        break;
    case Scenario::DeleteOne:
        // The second index counts in the table the first removal left. Without "tennis" and then
        // "golf", the rows are soccer, chess, polo, darts, and "after" becomes row 4.
        items.removeRowAt(2);
        items.removeRowAt(0);
        items.addKeywordRow("after", "");
        break;
    case Scenario::DeleteRuns:
        // Three runs in one removal: the first row, a pair in the middle and the last row. Only
        // "soccer" and "polo" stay, so a run removed with indexes not adjusted for the others
        // would take the wrong rows.
        for (int r : {0, 2, 3, 5})
            items.setChecked(r, true);
        items.removeChecked();
        break;
    case Scenario::DeleteManyRuns: {
        QList<QByteArray> more;
        for (int i = 0; i < 300; ++i)
            more.append(QByteArray::number(i));
        items.appendPhrases(more);
        // Of the 306 rows the 153 at even places are checked, which makes 153 runs of one row
        // each, the worst case for a removal described by runs.
        for (int r = 0; r < items.count(); r += 2)
            items.setChecked(r, true);
        // This figure and the one after the removal go to the same row: row 1 is the first one
        // kept and becomes row 0. They come back together only if the changes are replayed in
        // their order around the removal.
        items.setCell(1, KeywordTableModel::ColGoogle, "7");
        items.removeChecked();
        items.setCell(0, KeywordTableModel::ColYahoo, "8");
        break;
    }
    case Scenario::DeleteAllThenAdd:
        items.clear();
        // An empty table has nothing to restore, so the flush is expected to take the file away.
        // The row added next then has to start a new journal from nothing.
        journal.flush();
        QVERIFY(!QFile::exists(journal.path()));
        items.addKeywordRow("new", "");
        break;
    case Scenario::NumberEdit:
        // Numbers that are not the row's place: the fourth row gets "40" through the model's edit
        // role, as a view would do it, and the first gets an empty caption as the limiting case.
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
        // Shifts the new rows by one before the figure below is set. Row 50000 then holds "phrase
        // number 49995": five of the first six rows are left before the inserted ones.
        items.removeRowAt(1);
        items.setCell(50000, KeywordTableModel::ColMsn, "2");
        break;
    }
    case Scenario::Sort:
        items.setCell(0, KeywordTableModel::ColGoogle, "5");
        // The comparison gets row indexes, not rows. The order becomes chess, darts, golf, polo,
        // soccer, tennis, so the "5" set before the sort has to follow golf to row 2 while the
        // check set after it belongs to chess.
        items.sortRows([&items](int a, int b) {
            return items.cell(a, KeywordTableModel::ColKeywords)
                < items.cell(b, KeywordTableModel::ColKeywords);
        });
        items.setChecked(0, true);
        break;
    }
}

// A journal's bytes: the mark of version 2, then records of these payloads.
QByteArray journalOf(const QList<QByteArray> &payloads, char version = 2)
{
    // The size 7 keeps the NUL at the end of the mark, which a plain literal would lose. With the
    // version byte the mark is eight bytes, and the first record begins at offset 8.
    QByteArray bytes = QByteArray("TVJRNL\0", 7) + version;
    for (const QByteArray &payload : payloads) {
        // Each record has a header of eight bytes, the payload's length and its checksum, both
        // little-endian. The sum is CRC-32C whatever version is passed, and it covers the payload
        // only, not the length.
        bytes += littleEndian32(quint32(payload.size()));
        bytes += littleEndian32(bitwiseCrc(payload, 0x82F63B78u));
        bytes += payload;
    }
    return bytes;
}

// Writes seven bits a byte, lowest first, with the high bit set while more bytes follow: 300
// becomes AC 02, and 127 still fits in one byte.
QByteArray varint(quint64 value)
{
    QByteArray out;
    // The body runs before the test, so 0 gives one zero byte. With a plain while loop it would
    // give none, and the reader would take the next field for the number.
    do {
        char b = char(value & 0x7f);
        value >>= 7;
        if (value)
            b = char(b | 0x80);
        out += b;
    } while (value);
    return out;
}

// An insertion of `n` rows at `first`, each numbered by its place and
// without figures: a flags byte and an empty phrase.
QByteArray emptyRows(quint64 first, quint64 n)
{
    // A row costs two bytes here, so a small file can describe a very large table: 20 million rows
    // take 40 MB.
    return 'I' + varint(first) + varint(n) + QByteArray("\6\0", 2).repeated(qsizetype(n));
}

// A journal of version 3 of the six columns, its records summed with the
// program's checksum (checked against a bitwise one elsewhere), for files
// too large to sum bit by bit.
QByteArray largeJournalOf(QList<QByteArray> payloads)
{
    // Version 3 starts with a layout record: the number of columns, then each caption with its
    // length before it. The replayed records refer to fields by index, and this tells the reader
    // which columns those are.
    QByteArray layout = 'L' + varint(6);
    for (const QByteArray &caption :
        QByteArrayList {"No", "Keywords", "Searches", "Google", "Yahoo", "Msn"})
        layout += varint(quint64(caption.size())) + caption;
    // The layout has to come before any record that fills or changes rows, whatever payloads the
    // caller gives.
    payloads.prepend(layout);
    // Adds up the eight bytes of the mark and an eight-byte header for each record, so the buffer
    // is reserved once and tens of megabytes are not copied again as it grows.
    qsizetype size = 8;
    for (const QByteArray &payload : payloads)
        size += 8 + payload.size();
    QByteArray bytes("TVJRNL\0\3", 8);
    bytes.reserve(size);
    for (const QByteArray &payload : payloads) {
        bytes += littleEndian32(quint32(payload.size()));
        bytes += littleEndian32(JournalChecksum(payload));
        bytes += payload;
    }
    return bytes;
}

// A journal whose records are nearly all superseded: SupersededRows rows,
// each row's Keywords text written again and again with texts of 64 KB, and
// rows of 4 KB added and removed again, about 80 MB in all for a table of
// 6.5 MB.
constexpr int SupersededRows = 100;
// 1024 texts of 64 KB are 67.1 MB, and the rows added and removed after each 32 writes come to 32
// x 100 x 4 KB = 13.1 MB. Together they pass the 80,000,000 bytes the test asks for.
constexpr int SupersededWrites = 1024;
// The letter repeats after 26 writes, but the number at the end differs for each write, so a text
// left over from an earlier write to the same row cannot pass for the last one.
QByteArray supersededText(int write)
{
    return QByteArray(64 * 1024, char('a' + write % 26)) + QByteArray::number(write);
}
// The Keywords text the journal leaves in a row: its last write.
QByteArray supersededPhrase(int row)
{
    // Writes go round the rows, write w to row w % 100, so this is the largest w up to 1023 with
    // that remainder. Row 0 gets 0 + 100 x 10 = 1000 and row 23 gets 1023, but row 24 only 24 +
    // 100 x 9 = 924.
    return supersededText(row + SupersededRows * ((SupersededWrites - 1 - row) / SupersededRows));
}
// Must stay in step with supersededPhrase(), which works out the final texts from the same two
// constants without replaying anything.
QByteArray supersededJournal()
{
    QList<QByteArray> payloads;
    QByteArray insert = 'I' + varint(0) + varint(SupersededRows);
    for (int r = 0; r < SupersededRows; ++r)
        insert += "\6\5first";
    payloads.append(insert);
    QByteArray added = 'I' + varint(SupersededRows) + varint(100);
    for (int i = 0; i < 100; ++i)
        added += '\6' + varint(4096) + QByteArray(4096, 'x');
    for (int w = 0; w < SupersededWrites; ++w) {
        const QByteArray text = supersededText(w);
        // Field 1 is Keywords, because field 0 is the row's number. Each text replaces the one
        // written to that row 100 writes before.
        payloads.append('T' + varint(w % SupersededRows) + '\1' + varint(text.size()) + text);
        // True after writes 31, 63 and so on up to 1023. The rows go in at the end and are removed
        // at once, so the table is back at 100 rows before the next text record and its row index
        // still means the same row.
        if (w % 32 == 31) {
            payloads.append(added);
            payloads.append('R' + varint(SupersededRows) + varint(100));
        }
    }
    return largeJournalOf(payloads);
}

// A table of `rows` phrases of some 30 bytes each.
QList<QByteArray> manyPhrases(int rows)
{
    // The fixed part is 25 bytes and the number adds up to five, so 20000 phrases make some 600
    // KB, far past the limits the failing-write tests set.
    QList<QByteArray> phrases;
    for (int i = 0; i < rows; ++i)
        phrases.append("a phrase of some length, " + QByteArray::number(i));
    return phrases;
}

// Ten seconds of the journal's timer on a clock the test moves: what a
// failing disk costs in that time.
struct Window
{
    // Both members are differences over the ten seconds, not the journal's running totals, so a
    // caller can compare them with a budget whatever was written before.
    int attempts;
    qint64 bytes;
};
Window tenSeconds(RecoveryJournal &journal, KeywordTableModel &items, qint64 &clock)
{
    const int attempts = journal.writeAttempts();
    const qint64 bytes = journal.bytesWritten();
    // Twenty steps of 500 ms. The table must not be empty, as the step is taken modulo its row
    // count.
    for (int step = 0; step < 20; ++step) {
        // A figure a step, as a run writes them.
        items.setCell(step % items.count(), KeywordTableModel::ColGoogle, QByteArray::number(step));
        // The clock moves before flushDue() is called, so the first chance to write is at 0.5 s
        // and the last at 10 s.
        clock += 500;
        journal.flushDue();
    }
    return {journal.writeAttempts() - attempts, journal.bytesWritten() - bytes};
}

// The child modes the tests start this program in.
int childMain(const QStringList &args)
{
    // The arguments are the program, "--child", the mode and the folder. value() gives an empty
    // string for one that is missing. A mode not matched by any test below ends up in the
    // "figures" code at the bottom.
    const QString mode = args.value(2);
    const QString folder = args.value(3);
    if (mode == QLatin1String("scan")) {
        // Prints the count and neither restores nor discards, so the parent can look at the files
        // afterwards.
        LeftJournals left(folder);
        std::printf("%d\n", left.rowCount());
        return 0;
    }
    if (mode == QLatin1String("scan-limited")) {
        // Under an address-space limit of 3 GB.
        const rlimit limit {3ull << 30, 3ull << 30};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            return 3;
        // Created after the limit is set, so that reading the journals happens under it. Exit code
        // 3 tells the parent that the limit itself could not be set, which is not a failure of the
        // reading.
        LeftJournals left(folder);
        std::printf("rows %d kept %d\n", left.rowCount(), int(left.keptAside().size()));
        return 0;
    }
    if (mode == QLatin1String("restore-limited")) {
        // Under an address-space limit of what the process has mapped now
        // plus the megabytes given: the superseded journal's rows restored.
        const qint64 mapped = ProcessMemory::statusKb("VmSize");
        // The figure is in kB, hence the factor of 1024 below. Without it there is no base for the
        // limit: one of the extra megabytes alone could lie under what is mapped already, so the
        // child gives up with code 4.
        if (mapped <= 0)
            return 4;
        const rlim_t bytes = rlim_t(mapped) * 1024 + (rlim_t(args.value(4).toInt()) << 20);
        const rlimit limit {bytes, bytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            return 3;
        // The peak is reset just before the table is made, so the difference taken later is the
        // cost of reading and restoring alone.
        ProcessMemory::resetPeak();
        const qint64 before = ProcessMemory::peakResidentKb();
        KeywordTableModel items;
        int rows = 0;
        int kept = 0;
        {
            LeftJournals left(folder);
            rows = left.rowCount();
            kept = int(left.keptAside().size());
            // Restored without a journal of the table's own, so the memory measured is that of the
            // rows and of reading the old file, not of writing a second one.
            left.restore(items);
        }
        // Read before the texts are compared, since supersededPhrase() builds a 64 KB text for
        // each row and that should not count as memory of the restore.
        const qint64 peak = ProcessMemory::peakResidentKb() - before;
        // The count is settled first, and the loop stops at the first row that differs. The
        // captions show that rows added and removed in between left the numbering of the first 100
        // as it was.
        bool same = items.count() == SupersededRows;
        for (int r = 0; same && r < items.count(); ++r)
            same = items.cell(r, KeywordTableModel::ColKeywords) == supersededPhrase(r)
                && items.caption(r) == QByteArray::number(r + 1);
        std::printf("rows %d kept %d texts %s\npeak %lld\n", rows, kept, same ? "ok" : "wrong",
            static_cast<long long>(peak));
        return 0;
    }
    if (mode == QLatin1String("fsize")) {
        // Files of this process end at 64 KB; writes past it fail with
        // EFBIG rather than a signal.
        std::signal(SIGXFSZ, SIG_IGN);
        KeywordTableModel items;
        RecoveryJournal journal(&items, folder);
        qint64 clock = 0;
        journal.setClock([&clock] { return clock; });
        int changes = 0;
        QObject::connect(&journal, &RecoveryJournal::errorChanged, [&changes] { ++changes; });
        // These two rows reach the disk before the limit is set. They are the old journal that has
        // to survive the failed writes, printed below as "old 2".
        items.appendPhrases({"golf", "soccer"});
        journal.flush();
        // Only the soft limit is lowered. An unprivileged process cannot raise its hard limit
        // again, and the recovery at the end of this mode depends on lifting the limit. Where the
        // hard limit is finite already, the call fails and the child exits with 3.
        const rlimit small {64 * 1024, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &small) != 0)
            return 3;
        items.appendPhrases(manyPhrases(20000));
        const Window window = tenSeconds(journal, items, clock);
        std::printf("error %s\n", qPrintable(journal.error()));
        std::printf("attempts %d bytes %lld changes %d\n", window.attempts,
            static_cast<long long>(window.bytes), changes);
        std::printf("old %d\n", int(ReadJournal(journal.path()).rows.size()));
        // Ten minutes more: the pause grows to a minute and no further.
        for (int minute = 0; minute < 20; ++minute) {
            // Half a minute a step, so 20 steps make the ten minutes. Once the pause is a full
            // minute, a step can come too early, and flushDue() then has to leave the disk alone.
            clock += 30'000;
            journal.flushDue();
        }
        std::printf("pause %d\n", journal.retryDelay());
        const rlimit large {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &large);
        // As long as the longest pause, so the write is due however recent the last attempt was.
        clock += 60'000;
        journal.flushDue();
        // All 20002 rows are expected, the two old ones and the 20000 that did not fit. The count
        // of changes is 2 by then: error() was set once and cleared once.
        std::printf("after %s %d changes %d\n", journal.error().isNull() ? "ok" : "failing",
            int(ReadJournal(journal.path()).rows.size()), changes);
        std::fflush(stdout);
        journal.discard();
        return 0;
    }
    // On the heap and owned by the application, as these modes run an event loop until the parent
    // kills the process.
    auto *items = new KeywordTableModel(qApp);
    auto *journal = new RecoveryJournal(items, folder, qApp);
    if (!journal->error().isNull())
        return 2;
    QList<QByteArray> phrases;
    for (int i = 0; i < 1000; ++i)
        phrases.append("phrase " + QByteArray::number(i));
    items->appendPhrases(phrases);
    if (mode == QLatin1String("hold")) {
        // The order matters: the parent looks for the journal, or kills this process, as soon as
        // it reads "ready", so the rows have to be in the file by then.
        journal->flush();
        std::printf("ready\n");
        // Output to a pipe is buffered in blocks, so without the flush the line would stay in this
        // process and the parent would wait until its timeout.
        std::fflush(stdout);
        return qApp->exec();
    }
    // "figures": one figure a millisecond, as a run writes them, never
    // flushed by hand; the journal's own timer keeps the file up.
    auto *timer = new QTimer(qApp);
    int row = 0;
    // Captures by value, so the count of rows done lives in the lambda's own copy of `row`, which
    // is why it is mutable. After the last row it does nothing more, and the process waits to be
    // killed.
    QObject::connect(timer, &QTimer::timeout, qApp, [=]() mutable {
        if (row == items->count())
            return;
        items->setCell(row, KeywordTableModel::ColGoogle, "g" + QByteArray::number(row));
        // Printed after the cell is set, with the number of figures so far: "wrote 200" means rows
        // 0 to 199 have theirs. The parent relies on this to know what must be on disk.
        std::printf("wrote %d\n", ++row);
        std::fflush(stdout);
    });
    timer->start(1);
    return qApp->exec();
}

// A second process running this same program in one of the childMain() modes. Its destructor kills
// it, because a failed QVERIFY returns from the test early and would otherwise leave the child
// running.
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
        // Data can arrive without a full line, so it waits again until one is complete. The
        // timeout is for each wait, not for the whole call. A timeout or the end of the process
        // gives an empty result.
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(ms))
                return {};
        }
        return process.readLine().trimmed();
    }
    // SIGKILL cannot be handled, so no destructor runs and no last flush happens in the child, as
    // in a crash. Waiting for the end makes sure the process is gone before the caller looks for
    // journals left behind.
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

// Lets Scenario be the type of a data column in QTest. It has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Scenario)

class TestRecoveryJournal : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs the private slots in the order declared here. Before a test it calls the slot of
    // the same name with _data, which adds the rows the test then runs with one by one.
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
    void fullDiskIsToldAndWrittenRarely();
    void fileSizeLimitIsToldAndWrittenRarely();
    void unreadableJournalsAreKeptAside_data();
    void unreadableJournalsAreKeptAside();
    void recordClaimingMoreThanTheFileIsNotRead();
    void craftedJournalUnderAnAddressSpaceLimit();
    void restoreNeedsTheMemoryOfTheTableNotOfTheJournal();
    void removalsAllOverALargeTable();
    void randomRecordsReplayAsOnAPlainList();
    void folderThatCannotBeUsedIsTold_data();
    void folderThatCannotBeUsedIsTold();
    void journalFilesArePrivateWhateverTheUmask();
    void restoreKeepsTheOldJournalsWhileItsOwnCannotBeWritten();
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
    // A QVERIFY that fails inside play() returns from play() only. Without this test the function
    // would go on and compare a table that stopped halfway through its scenario.
    if (QTest::currentTestFailed())
        return;
    journal.flush();
    const JournalContent content = ReadJournal(journal.path());
    QVERIFY(!content.damaged);
    QVERIFY(sameRows(content.rows, rowsOf(items)));
}

void TestRecoveryJournal::randomChangesRestoreAtEveryFlush()
{
    // A fixed seed, so each run makes the same changes, and the iteration and step printed by a
    // failure lead back to the same state.
    QRandomGenerator random(1221);
    for (int iteration = 0; iteration < 60; ++iteration) {
        QTemporaryDir dir;
        KeywordTableModel items;
        RecoveryJournal journal(&items, dir.path());
        for (int step = 0; step < 120; ++step) {
            const int n = items.count();
            // An empty table allows only case 0, because the other cases pick an existing row with
            // bounded(n) or have nothing to act on. Changing a cell has two cases and so comes up
            // twice as often.
            switch (random.bounded(n == 0 ? 1 : 9)) {
            case 0:
                items.addKeywordRow(randomText(random), randomText(random));
                break;
            case 1:
                items.appendPhrases({randomText(random), randomText(random)});
                break;
            case 2:
            case 3:
                // Columns 1 to 5, the texts. The number in column 0 is changed through
                // setCaption() in case 7.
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
                // Clears the table in one of eight draws only, about once in 72 steps, so tables
                // have time to grow between.
                if (random.bounded(8) == 0)
                    items.clear();
                else
                    items.setAllChecked(random.bounded(2));
                break;
            }
            // Flushes after one step in four on average, so that a flush often covers several
            // changes of different kinds and has to keep their order.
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
    // No event loop has run since the changes, so no timer can have fired, and the changes are
    // still in memory only.
    QVERIFY(!QFile::exists(journal.path()));
    QTRY_VERIFY_WITH_TIMEOUT(sameRows(ReadJournal(journal.path()).rows, rowsOf(items)), 1000);
    // A second change after the timer has done its work once: it has to be started again by the
    // next change.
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
    // Only four cells are written over and over, so nearly all of the 200,000 figures are
    // superseded, and the journal has to be rewritten to stay small.
    for (int i = 0; i < 200000; ++i) {
        items.setCell(i % 4, KeywordTableModel::ColGoogle, QByteArray::number(i));
        if (i % 1000 == 999) {
            journal.flush();
            // Measured after each thousand figures, as the size at the end alone would miss a
            // journal that grew large in between and was compacted later.
            largest = std::max(largest, QFileInfo(journal.path()).size());
        }
    }
    journal.flush();
    // Uncompacted, the figures would take some 3 MB.
    QVERIFY2(largest < 1024 * 1024 + 64 * 1024, qPrintable(QString::number(largest)));
    const JournalContent content = ReadJournal(journal.path());
    QVERIFY(!content.damaged);
    QVERIFY(sameRows(content.rows, rowsOf(items)));
    // The journal and its lock. A third file would be something the rewriting left behind.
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
    // The figure above went to the last of 100,002 rows, index 100,001, and this moves it to
    // 100,000. The flush has to write both in this order for the figure to land in the right row.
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
    // A figure is still waiting to be written at this point. Discarding has to drop it together
    // with the file, or the next flush would bring back a journal for a table already saved.
    journal.discard();
    QVERIFY(!QFile::exists(journal.path()));
    journal.flush();
    QVERIFY(!QFile::exists(journal.path()));
    // Runs the event loop for a while, so that a timer still pending from the figure above would
    // fire now and show itself by making the file again.
    QTest::qWait(700);
    QVERIFY(!QFile::exists(journal.path()));
    // A change after a save makes the whole table unsaved again.
    items.setChecked(1, true);
    journal.flush();
    QVERIFY(sameRows(ReadJournal(journal.path()).rows, rowsOf(items)));
    // Only one row changed, yet both are expected: the file was gone, so a record of the check
    // alone would have no rows to apply to.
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
    // A folder under the journal's name cannot be opened for writing, nor replaced by a file, not
    // even by root, where taking away permissions would have no effect.
    QVERIFY(QDir().mkdir(journal.path()));
    items.setCell(0, KeywordTableModel::ColGoogle, "1");
    journal.flush();
    QVERIFY(!journal.error().isNull());
    // A second change while writing fails. Neither "1" nor "2" may be lost, though the flush meant
    // for each of them did not succeed.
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
    // The file's size at the end of a record. What the next flush adds starts here, and the
    // offsets of the data rows count from this place.
    const qint64 intact = QFileInfo(journal.path()).size();
    items.setCell(1, KeywordTableModel::ColGoogle, "2,000"); // one record
    journal.flush();
    QByteArray bytes = readTestFile(journal.path());
    // Makes sure the largest offset used, 11, lies inside the last flush, so each data row harms
    // that record and none before it.
    QVERIFY(bytes.size() > intact + 12);
    // An offset of 8 cuts right behind the record's header, leaving a length and a checksum but no
    // payload, while -1 picks the last byte of the file whatever the record's size.
    const qsizetype pos = at < 0 ? bytes.size() - 1 : intact + at;
    if (flip)
        bytes[pos] = char(bytes[pos] ^ 0x20);
    else
        bytes.truncate(pos);
    writeAll(journal.path(), bytes);

    const JournalContent content = ParseJournal(bytes);
    QVERIFY(content.damaged);
    QVERIFY(sameRows(content.rows, before));
    // The harmed change must be absent as a whole: the rows are those before "2,000" was set, not
    // some mixture.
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
    // Sixteen bytes: the mark, a length of 0 and a sum of 0. The CRC-32 of nothing is 0, so the
    // checksum matches, and the record has to be refused because it is empty.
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
    // The expected sums are constants, not results of the code under test.
    QTest::newRow("nothing") << QByteArray() << 0u;
    QTest::newRow("check string") << QByteArray("123456789") << 0xE3069283u;
    QTest::newRow("32 zeros") << QByteArray(32, '\0') << 0x8A9136AAu;
    QTest::newRow("32 ones") << QByteArray(32, '\xff') << 0x62A8AB43u;
    QTest::newRow("32 ascending") << ascending << 0x46DD794Eu;
}

// Checks both program versions and bitwiseCrc() against fixed values. The other tests use
// bitwiseCrc() to build journals and as their reference, so its own correctness is settled here.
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
    // Eight starts one byte apart meet each alignment of an eight-byte word. Lengths run from 0 to
    // all that is left: 80 bytes from the first start, 73 from the last.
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

// The octal escapes in the payload are written with three digits where a digit follows, so "\0017"
// is a byte 1 and then the character 7. Shortened to "\17" it would be a single other byte.
void TestRecoveryJournal::recordsAreCheckedByTheirVersionsSum()
{
    QFETCH(char, version);
    QFETCH(quint32, polynomial);
    QFETCH(bool, damaged);
    // Two rows inserted at 0: one numbered by its position without figures,
    // one checked with its own number and every figure.
    const QByteArray payload = QByteArray("I\0\2", 3) + QByteArray("\6\4golf", 6)
        + QByteArray("\1\0017\4ball\00210\0011\0\0013", 16);
    // Put together by hand because journalOf() sums with CRC-32C for any version, and here the
    // version and the polynomial vary independently.
    QByteArray bytes = QByteArray("TVJRNL\0", 7) + version;
    bytes += littleEndian32(quint32(payload.size()));
    bytes += littleEndian32(bitwiseCrc(payload, polynomial));
    bytes += payload;

    const JournalContent content = ParseJournal(bytes);
    QCOMPARE(content.damaged, damaged);
    if (damaged) {
        // The wrong sum is on the first record, so there is nothing before the damage that could
        // be restored.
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
        // writeAll() has just made this the most recently changed file. Set back by a minute it is
        // the oldest again, which the order checked below depends on. The file has to be open for
        // its time to be set.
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
        // One row from the damaged journal, whose first record is whole, and two from the newer
        // one. The journal without rows adds nothing to the count or to the paths.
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
        // A row the new session already has. The restored rows are expected behind it, which is
        // why the comparison below starts at row 1.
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
    // The pattern ends in a star so that lock files and journals renamed aside are listed too.
    // Only the two files of the program's own journal may remain.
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
    // Waits until the child has flushed. Scanning earlier could find no journal at all, and the
    // test would pass without having met one in use.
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
    // Answering no to the question: the journal goes, and its lock file with it, so the folder is
    // empty again.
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
    // The reverse of the test before: here this process holds the journal and a separate process
    // scans the folder, since a scan in the same process would not show how the lock looks from
    // outside.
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
        // line() gives an empty result when the child is silent or gone, and this turns that into
        // a failure where the loop would otherwise go on without end.
        QVERIFY2(line.startsWith("wrote "), line.constData());
        written = line.mid(6).toInt();
    }
    // Everything written a second and more before the kill is on disk.
    const int safe = written;
    QElapsedTimer waited;
    // The child keeps setting figures during the wait, and reading its output keeps the pipe from
    // filling and blocking it. The argument is at least 1 because the time may run out between the
    // two calls to elapsed(), and a negative timeout would wait without limit.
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
        // Counts the rows with a figure so far. If row 4 had none and row 5 had one, the count
        // would be 4 at r = 5 and the comparison would fail.
        QCOMPARE(figures, r); // figures came in row order: no gap before this one
        ++figures;
    }
    // More than `safe` is normal, as the child went on writing during the wait. Fewer would mean a
    // figure set more than a second before the kill was lost.
    QVERIFY2(figures >= safe, qPrintable(QStringLiteral("%1 of %2").arg(figures).arg(safe)));
}

// A small tmpfs as the journal folder: the disk fills as the journal grows.
void TestRecoveryJournal::fullDiskIsToldAndWrittenRarely()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkdir(folder));
    if (::mount("tarvello-test", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=256k")
        != 0)
        QSKIP("this process cannot mount a tmpfs");
    // Declared after the temporary folder and before the journal, so on any way out the journal
    // closes first, then the disk is detached, and only then is the folder removed.
    const auto unmount
        = qScopeGuard([&] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });
    KeywordTableModel items;
    RecoveryJournal journal(&items, folder);
    qint64 clock = 0;
    journal.setClock([&clock] { return clock; });
    int changes = 0;
    connect(&journal, &RecoveryJournal::errorChanged, this, [&changes] { ++changes; });
    items.appendPhrases({"golf", "soccer"});
    journal.flush();
    QVERIFY(journal.error().isNull());

    // Some 600 KB of rows on a disk of 256 KB.
    items.appendPhrases(manyPhrases(20000));
    journal.flush();
    QCOMPARE(journal.error(), QStringLiteral("No space left on device"));
    QCOMPARE(changes, 1);
    // What went to the disk up to and including the failed write. It cannot be more than the disk
    // holds, which is checked below.
    const qint64 first = journal.bytesWritten();
    // The pause doubles from half a second: gaps of 0.5, 1, 2 and 4 s give the four attempts, and
    // the next, 8 s later at 15.5 s, lies outside the window.
    const Window window = tenSeconds(journal, items, clock);
    // Tried again at 0.5, 1.5, 3.5 and 7.5 s; each time the table is
    // measured first and nothing goes to the full disk.
    QVERIFY2(window.attempts <= 4, qPrintable(QString::number(window.attempts)));
    QCOMPARE(window.bytes, 0);
    QVERIFY(first <= 256 * 1024);
    // Still 1 after the repeated failures: the same error met again is not signalled again, so a
    // user is told once.
    QCOMPARE(changes, 1);
    // The journal on the disk is the one before the failure, whole.
    JournalContent old = ReadJournal(journal.path());
    QVERIFY(!old.damaged);
    QCOMPARE(old.rows.size(), 2);
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2); // the journal and its lock

    // Room again: the next write due has the whole table, and says so.
    items.clear();
    // Some 30 KB of phrases, small enough for the 256 KB disk even while the old journal is still
    // on it.
    items.appendPhrases(manyPhrases(1000));
    clock += 60'000;
    journal.flushDue();
    QVERIFY2(journal.error().isNull(), qPrintable(journal.error()));
    QCOMPARE(changes, 2);
    QCOMPARE(journal.retryDelay(), 0);
    QVERIFY(sameRows(ReadJournal(journal.path()).rows, rowsOf(items)));
}

// The same with a file size limit, which every machine has: a child process
// whose files end at 64 KB.
void TestRecoveryJournal::fileSizeLimitIsToldAndWrittenRarely()
{
    QTemporaryDir dir;
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--child"), QStringLiteral("fsize"), dir.path()});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    const QByteArrayList lines = child.readAllStandardOutput().split('\n');
    QCOMPARE(lines.value(0), QByteArray("error File too large"));
    // The line reads "attempts N bytes N changes N", so the figures are at the odd places 1, 3 and
    // 5.
    const QByteArrayList counts = lines.value(1).split(' ');
    QCOMPARE(counts.value(0), QByteArray("attempts"));
    // Five attempts in ten seconds (at 0, 0.5, 1.5, 3.5 and 7.5 s), each
    // cut at the limit; one change of error() for all of them.
    QVERIFY2(counts.value(1).toInt() <= 5, lines.value(1).constData());
    QVERIFY2(counts.value(3).toLongLong() <= 5 * 64 * 1024, lines.value(1).constData());
    QCOMPARE(counts.value(5), QByteArray("1"));
    QCOMPARE(lines.value(2), QByteArray("old 2"));
    QCOMPARE(lines.value(3), QByteArray("pause 60000"));
    QCOMPARE(lines.value(4), QByteArray("after ok 20002 changes 2"));
}

void TestRecoveryJournal::unreadableJournalsAreKeptAside_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray record = 'I' + varint(0) + varint(1) + QByteArray("\6\4golf", 6);
    // Readable as it is: the flipped bit alone makes it unreadable.
    QVERIFY(
        sameRows(ParseJournal(journalOf({record})).rows, {{false, "1", {"golf", "", "", "", ""}}}));
    QByteArray flipped = journalOf({record});
    // Byte 19 of the file: past the mark and the header it is the fourth byte of the payload, the
    // row's flags, which go from 6 to 7. That is still a possible value, so only the checksum
    // gives the change away.
    flipped[8 + 8 + 3] = char(flipped[8 + 8 + 3] ^ 0x01);
    // The checksum of this record is right, but it holds the two bytes of a single row. The count
    // has to be measured against the bytes there are before any memory is taken for 50 million
    // rows.
    QByteArray claiming = journalOf({'I' + varint(0) + varint(50'000'000) + QByteArray("\6\0", 2)});
    // The first record is an insertion, where a journal of version 3 starts with the layout that
    // largeJournalOf() puts there.
    QTest::newRow("version byte 3") << "file" << journalOf({record}, 3);
    QTest::newRow("one flipped bit in the first record") << "file" << flipped;
    QTest::newRow("first record claiming 50M rows") << "file" << claiming;
    QTest::newRow("link to /dev/zero") << "link" << QByteArray("/dev/zero");
    QTest::newRow("3 GB sparse file") << "sparse" << QByteArray();
    QTest::newRow("link to a 3 GB sparse file") << "sparse link" << QByteArray();
    QTest::newRow("FIFO") << "fifo" << QByteArray();
}

void TestRecoveryJournal::unreadableJournalsAreKeptAside()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString path = dir.filePath(QStringLiteral("session-1-2-3.journal"));
    const QByteArray name = QFile::encodeName(path);
    if (kind == u"file") {
        writeAll(path, bytes);
    } else if (kind == u"link") {
        QVERIFY(QFile::link(QString::fromLatin1(bytes), path));
    } else if (kind == u"fifo") {
        // Opening a FIFO for reading normally blocks until someone opens it for writing, so a
        // reader that did not expect one would hang here for good.
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else {
        const QString sparse = kind == u"sparse" ? path : elsewhere.filePath(QStringLiteral("big"));
        QFile file(sparse);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Sets the length without writing any data, so the file takes hardly any space on the disk
        // but would be 3 GB to read.
        QVERIFY(file.resize(3ll << 30));
        file.close();
        if (sparse != path)
            QVERIFY(QFile::link(sparse, path));
    }

    // Read directly first, which leaves the file under its name for the scan that follows.
    const JournalContent content = ReadJournal(path);
    QVERIFY(content.damaged);
    QVERIFY(content.rows.isEmpty());
    // The mark first, and nothing past what the records claim.
    QVERIFY2(content.bytesRead <= 64, qPrintable(QString::number(content.bytesRead)));

    QString notice;
    {
        LeftJournals left(dir.path());
        QVERIFY(left.isEmpty());
        QCOMPARE(left.keptAside(), QStringList {path + QStringLiteral(".damaged")});
        notice = left.keptAsideNotice();
    }
    QCOMPARE(notice,
        QStringLiteral("The journal of an earlier session could not be read. It is kept as %1.")
            .arg(path + QStringLiteral(".damaged")));
    // Kept, under the new name only, as it was.
    struct stat st
    {
    };
    // lstat looks at the entry itself and does not follow it, so a link is seen as renamed without
    // touching what it points to.
    QCOMPARE(::lstat(name.constData(), &st), -1);
    QCOMPARE(::lstat(QFile::encodeName(path + QStringLiteral(".damaged")).constData(), &st), 0);
    // The contents are compared for ordinary files only: the other kinds have no end, block when
    // opened or are gigabytes long.
    if (kind == u"file")
        QCOMPARE(readTestFile(path + QStringLiteral(".damaged")), bytes);
    // Never tried again.
    LeftJournals again(dir.path());
    QVERIFY(again.isEmpty());
    QVERIFY(again.keptAside().isEmpty());
    QVERIFY(again.keptAsideNotice().isNull());
}

void TestRecoveryJournal::recordClaimingMoreThanTheFileIsNotRead()
{
    // A good record, then one whose length claims 2 GB of a 3 GB sparse
    // file: its checksum is found wrong while the bytes stream past, before
    // any memory is taken for them.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session-1-2-3.journal"));
    QByteArray bytes = journalOf({'I' + varint(0) + varint(1) + QByteArray("\6\4golf", 6)});
    // The length is 2,147,418,112, less than the 3 GB the file is made to have, so comparing it
    // with the file's size does not refuse it. The file's zeros follow the one 'T' and cannot give
    // the checksum stated.
    bytes += littleEndian32(0x7fff0000u) + littleEndian32(0x12345678u) + 'T';
    writeAll(path, bytes);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(3ll << 30));
    }
    ProcessMemory::resetPeak();
    const qint64 before = ProcessMemory::peakResidentKb();
    const JournalContent content = ReadJournal(path);
    const qint64 after = ProcessMemory::peakResidentKb();
    QVERIFY(content.damaged);
    QCOMPARE(content.rows.size(), 1);
    QCOMPARE(content.rows.first().subItems[0], QByteArray("golf"));
    // The peaks are in kB, so the bound is 32 MB, against the 2 GB claimed. Skipped where the
    // address sanitizer adds memory of its own or the peak cannot be read.
    if (!ProcessMemory::sanitized() && before > 0)
        QVERIFY2(after - before < 32 * 1024, qPrintable(QString::number(after - before)));
}

void TestRecoveryJournal::craftedJournalUnderAnAddressSpaceLimit()
{
    if (ProcessMemory::sanitized())
        QSKIP("the address sanitizer reserves more address space than the limit");
    // 40 MB: a row, then 20M rows inserted before it, more than 3 GB of
    // rows as they are read.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session-1-2-3.journal"));
    // The second insertion goes before the row already there, so the rows cannot simply be added
    // at the end of those read so far.
    writeAll(path, journalOf({emptyRows(0, 1), emptyRows(0, 20'000'000)}));
    QVERIFY(QFileInfo(path).size() > 40'000'000);
    // Two starts in a row on the same folder: the second meets what the first left, and must not
    // run into the same trouble again.
    for (int start = 0; start < 2; ++start) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--child"), QStringLiteral("scan-limited"), dir.path()});
        QVERIFY(child.waitForFinished(120000));
        // A child brought down by a failed allocation would end by a signal, not normally, so this
        // is the test that running out of address space is handled.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QByteArray out = child.readAllStandardOutput().trimmed();
        qInfo("start %d: %s", start + 1, out.constData());
        // Restored whole, or kept aside once; never a failure at every start.
        if (start == 0)
            QVERIFY2(out == "rows 20000001 kept 0" || out == "rows 0 kept 1", out.constData());
        else if (QFile::exists(path + QStringLiteral(".damaged")))
            QCOMPARE(out, QByteArray("rows 0 kept 0"));
    }
}

void TestRecoveryJournal::restoreNeedsTheMemoryOfTheTableNotOfTheJournal()
{
    if (ProcessMemory::sanitized())
        QSKIP("the address sanitizer reserves more address space than the limit");
    // 80 MB of journal for a table of 6.5 MB, restored with 40 MB more
    // address space than the process had: about what the table needs.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session-1-2-3.journal"));
    writeAll(path, supersededJournal());
    const qint64 size = QFileInfo(path).size();
    QVERIFY(size > 80'000'000);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--child"), QStringLiteral("restore-limited"), dir.path(),
            QStringLiteral("40")});
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // The first line is compared as a whole. The second, with the peak, differs between machines
    // and is only printed.
    const QByteArrayList out = child.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(out.value(0), QByteArray("rows 100 kept 0 texts ok"));
    qInfo("journal of %lld bytes restored; peak resident growth %s kB",
        static_cast<long long>(size), out.value(1).mid(5).constData());
    // The table has the rows now, so the file they came from is expected to be gone.
    QVERIFY(!QFile::exists(path));
}

void TestRecoveryJournal::removalsAllOverALargeTable()
{
    // Rows removed one at a time from all over a table of thousands, figures
    // and checks written between, the rows falling below half of what the
    // journal held and some added again: every flush restores the table.
    QRandomGenerator random(4242);
    QTemporaryDir dir;
    KeywordTableModel items;
    RecoveryJournal journal(&items, dir.path());
    items.appendPhrases(manyPhrases(4000));
    journal.flush();
    for (int step = 1; step <= 3500; ++step) {
        const int n = items.count();
        // Of twenty draws 14 remove a row, two change a text, two a check, one adds two rows and
        // one removes up to three. Over 3500 steps some 4000 rows shrink to about 1400, below the
        // half checked at the end.
        const int kind = random.bounded(20);
        if (kind < 14) {
            items.removeRowAt(random.bounded(n));
        } else if (kind < 16) {
            items.setCell(random.bounded(n), random.bounded(5) + 1, randomText(random));
        } else if (kind < 18) {
            items.setChecked(random.bounded(n), random.bounded(2));
        } else if (kind == 18) {
            items.appendPhrases({randomText(random), randomText(random)});
        } else {
            // A few runs of checked rows at once.
            items.setAllChecked(false);
            // The same row may be drawn twice, so the removal takes one to three rows.
            for (int i = 0; i < 3; ++i)
                items.setChecked(random.bounded(n), true);
            items.removeChecked();
        }
        // Five hundred changes go into each flush, so most of the removals reach the journal
        // together with many others at different places.
        if (step % 500 == 0) {
            journal.flush();
            const JournalContent content = ReadJournal(journal.path());
            QVERIFY(!content.damaged);
            QVERIFY2(sameRows(content.rows, rowsOf(items)), qPrintable(QString::number(step)));
        }
    }
    QVERIFY(items.count() < 2000);
}

void TestRecoveryJournal::randomRecordsReplayAsOnAPlainList()
{
    // Records of every kind at any place, insertions before the end among
    // them, applied to a plain list of rows beside: the journal's rows are
    // the list's at every length of the journal.
    QRandomGenerator random(99);
    for (int iteration = 0; iteration < 20; ++iteration) {
        QList<KeywordRow> plain;
        QList<QByteArray> payloads;
        // Encodes an insertion for the journal and applies the same one to the plain list. The two
        // have to agree on each flag, or the comparison would fail for a mistake in the test.
        const auto insert = [&](int first, int n) {
            QByteArray payload = 'I' + varint(quint64(first)) + varint(quint64(n));
            for (int i = 0; i < n; ++i) {
                // Every state a row's flags hold: checked, numbered by its
                // place (the number not written), without figures (the
                // texts after Keywords not written), in any mix.
                const int flags = random.bounded(8);
                const bool numbered = flags & JournalRows::RowNumbered;
                const bool bare = flags & JournalRows::RowWithoutFigures;
                // The number by place is fixed as text here and stays when rows before it go: a
                // row inserted at index 5 keeps "6" after row 0 is removed. The journal's rows are
                // held to the same rule.
                KeywordRow row {(flags & JournalRows::RowChecked) != 0,
                    numbered ? QByteArray::number(first + i + 1)
                             : "n" + QByteArray::number(random.bounded(99)),
                    {randomText(random), randomText(random), randomText(random), randomText(random),
                        randomText(random)}};
                // Clears the texts in the plain list as well, since the record says there are none
                // and the reader can only give back empty ones.
                if (bare)
                    for (int t = 1; t < row.subItems.size(); ++t)
                        row.subItems[t].clear();
                payload += char(flags);
                if (!numbered)
                    payload += varint(quint64(row.number.size())) + row.number;
                for (int t = 0; t < (bare ? 1 : int(row.subItems.size())); ++t)
                    payload += varint(quint64(row.subItems[t].size())) + row.subItems[t];
                plain.insert(first + i, row);
            }
            payloads.append(payload);
        };
        insert(0, 1000);
        for (int record = 0; record < 400; ++record) {
            const int n = int(plain.size());
            // An empty list allows nothing but an insertion, at index 0. Otherwise 43 of 100 draws
            // remove rows and 12 insert some, so the list shrinks from its 1000 rows while records
            // of the other kinds come between.
            const int kind = n == 0 ? 0 : random.bounded(100);
            if (kind < 8) {
                insert(n, random.bounded(1, 4));
            } else if (kind < 12) {
                insert(random.bounded(n + 1), random.bounded(1, 3));
            } else if (kind < 55) {
                const int first = random.bounded(n);
                // One to four rows, but no more than there are from `first` on. The upper bound is
                // excluded, hence the + 1: at the last row it is bounded(1, 2), which gives 1.
                const int count = random.bounded(1, std::min(4, n - first) + 1);
                payloads.append('R' + varint(quint64(first)) + varint(quint64(count)));
                plain.remove(first, count);
            } else if (kind < 80) {
                const int row = random.bounded(n);
                // Field 0 is the row's number and 1 to 5 are its texts, so numbers are overwritten
                // here too.
                const int field = random.bounded(6);
                const QByteArray text = randomText(random);
                payloads.append(
                    'T' + varint(quint64(row)) + char(field) + varint(quint64(text.size())) + text);
                plain[row].cell(field) = text;
            } else if (kind < 99) {
                const int first = random.bounded(n);
                // The last row is included, in the record as in the loop below. The bound keeps it
                // at n - 1 or less and the range at five rows or fewer.
                const int last = random.bounded(first, std::min(n, first + 5));
                const bool checked = random.bounded(2) == 1;
                payloads.append(
                    'C' + varint(quint64(first)) + varint(quint64(last)) + char(checked ? 1 : 0));
                for (int r = first; r <= last; ++r)
                    plain[r].checked = checked;
            } else {
                payloads.append("Z");
                plain.clear();
            }
            // Compares after each 50 records, parsing from the first byte again, so a mistake is
            // found near the record that caused it and cannot be wiped out by a later "Z" unseen.
            if (record % 50 == 49 || record == 399) {
                const JournalContent content = ParseJournal(journalOf(payloads));
                QVERIFY(!content.damaged);
                QVERIFY2(sameRows(content.rows, plain),
                    qPrintable(
                        QStringLiteral("iteration %1 record %2").arg(iteration).arg(record)));
            }
        }
    }
}

void TestRecoveryJournal::folderThatCannotBeUsedIsTold_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link loop") << "loop";
    QTest::newRow("a file in its place") << "file";
}

void TestRecoveryJournal::folderThatCannotBeUsedIsTold()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("journal"));
    if (kind == u"loop") {
        // Two links pointing at each other. Any attempt to open or enter the folder fails with
        // ELOOP, and error() is expected to give the system's text for it.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("other")), folder));
        QVERIFY(QFile::link(folder, dir.filePath(QStringLiteral("other"))));
    } else {
        writeAll(folder, "not a folder");
    }
    KeywordTableModel items;
    RecoveryJournal journal(&items, folder);
    QVERIFY(!journal.usable());
    QVERIFY(!journal.error().isEmpty());
    if (kind == u"loop")
        QCOMPARE(journal.error(), QString::fromLocal8Bit(strerror(ELOOP)));
    // The table goes on changing with a journal that has nowhere to write. Neither the flush nor
    // the scan below may fail or touch what stands in the folder's place.
    items.appendPhrases({"golf"});
    journal.flush();
    QVERIFY(LeftJournals(folder).isEmpty());
    if (kind == u"file")
        QCOMPARE(readTestFile(folder), QByteArray("not a folder"));
}

void TestRecoveryJournal::journalFilesArePrivateWhateverTheUmask()
{
    // With an empty umask nothing is masked out, so the modes seen are those the program itself
    // asks for. The umask belongs to the whole process, so it is put back for the tests that
    // follow.
    const mode_t before = ::umask(0);
    const auto restore = qScopeGuard([before] { ::umask(before); });
    QTemporaryDir dir;
    // None of these three folders exists yet. The journal has to make them, and the ones in
    // between must be as private as the last.
    const QString folder = dir.filePath(QStringLiteral("cache/tarvello/journal"));
    const auto modeOf = [](const QString &path) {
        struct stat st
        {
        };
        // Keeps the permission bits only. A file that is missing gives -1, which no expected mode
        // equals.
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    {
        KeywordTableModel items;
        RecoveryJournal journal(&items, folder);
        QVERIFY(journal.usable());
        items.appendPhrases({"golf", "soccer"});
        journal.flush();
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(dir.filePath(QStringLiteral("cache/tarvello"))), 0700);
        QCOMPARE(modeOf(journal.path()), 0600);
        QCOMPARE(modeOf(journal.path() + QStringLiteral(".lock")), 0600);
        // Appended, and written whole again.
        items.setCell(0, KeywordTableModel::ColGoogle, "1");
        journal.flush();
        QCOMPARE(modeOf(journal.path()), 0600);
        // Compares row indexes, so the order is simply reversed.
        items.sortRows([](int a, int b) { return a > b; });
        journal.flush();
        QCOMPARE(modeOf(journal.path()), 0600);
    }
    // A folder an earlier version made open to everyone is closed.
    QVERIFY(QFile::setPermissions(folder,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
            | QFileDevice::ExeOther));
    // Creating the journal is enough: the folder goes from 0755 to 0700 without any row being
    // written.
    KeywordTableModel items;
    RecoveryJournal journal(&items, folder);
    QCOMPARE(modeOf(folder), 0700);
}

// A restart on a disk that takes nothing: the rows come back into the table,
// and the journals they came from stay until the new one is written.
void TestRecoveryJournal::restoreKeepsTheOldJournalsWhileItsOwnCannotBeWritten()
{
    QTemporaryDir dir;
    QString left;
    {
        KeywordTableModel items;
        RecoveryJournal journal(&items, dir.path());
        items.appendPhrases(manyPhrases(2000));
        journal.flush();
        left = journal.path();
    }
    const QByteArray bytes = readTestFile(left);
    KeywordTableModel items;
    RecoveryJournal own(&items, dir.path());
    {
        // By default the signal for a file past its limit ends the process. Ignored, the write
        // fails with EFBIG instead, and the journal gets an error it can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved {};
        getrlimit(RLIMIT_FSIZE, &saved);
        // The 2000 phrases take far more than 4096 bytes, so the new journal cannot be finished.
        // The hard limit is kept as it was, so that the soft one can be raised again.
        const rlimit small {4096, saved.rlim_max};
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        // Runs on an early return as well. The limit is for the whole process, and later writes,
        // here or in other tests, would fail under it.
        const auto restore = qScopeGuard([&saved] { setrlimit(RLIMIT_FSIZE, &saved); });
        LeftJournals journals(dir.path());
        QCOMPARE(journals.rowCount(), 2000);
        journals.restore(items, &own);
        QCOMPARE(own.error(), QStringLiteral("File too large"));
    }
    QCOMPARE(items.count(), 2000);
    // Kept, and still claimed: no other program restores it meanwhile.
    QCOMPARE(readTestFile(left), bytes);
    // The object that claimed the old journal no longer exists at this point, so the claim has to
    // have outlived it for the scan to come back empty.
    QVERIFY(LeftJournals(dir.path()).isEmpty());
    // The first write of the program's own journal removes it.
    items.setCell(0, KeywordTableModel::ColGoogle, "1");
    own.flush();
    QVERIFY(own.error().isNull());
    QVERIFY(sameRows(ReadJournal(own.path()).rows, rowsOf(items)));
    // Only after the rows are in the program's own journal may their old file and its lock go. Up
    // to then the old file was the one copy on the disk.
    QVERIFY(!QFile::exists(left));
    QVERIFY(!QFile::exists(left + QStringLiteral(".lock")));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Decided before QTest sees the arguments: a child started with "--child" runs one mode and
    // none of the tests, so it cannot start further children.
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return childMain(app.arguments());
    TestRecoveryJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recoveryjournal.moc"
