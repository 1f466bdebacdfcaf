#include "RecoveryJournal.h"

#include "JournalRows.h"
#include "KeywordColumns.h"
#include "RegularFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#endif

namespace {

// The mark's last byte is the version: 3 starts with the column layout and
// checks records with CRC-32C; 2 (what earlier versions of the program wrote,
// still read) has the same records for the columns of the built-in engine
// table, which those versions always had; 1 the same as 2, checked with
// zlib's CRC-32.
constexpr char Mark[8] = {'T', 'V', 'J', 'R', 'N', 'L', 0, 3};
constexpr qsizetype MarkVersion = sizeof Mark - 1;
// The column captions of a table of `engines`.
QByteArrayList captionsOf(const EngineTable &engines)
{
    QByteArrayList captions;
    for (const KeywordColumn &c : keywordColumns(engines))
        captions.append(c.caption);
    return captions;
}
constexpr qsizetype RecordHeader = 8;
// Rows go into insertion records of about this many bytes, so damage near the
// end of a large load costs only the rows of the damaged record.
constexpr qsizetype InsertChunk = 64 * 1024;
// An insertion of at least this many rows, and of at least as many as the
// table held before, waits for the next flush, which writes the whole table.
constexpr int LazyInsertion = 10'000;
// A buffer this large is written at once rather than waiting for the timer.
constexpr qsizetype BufferLimit = 16 * 1024 * 1024;
// Large insertions and whole tables go to the file in parts of this size.
constexpr qsizetype StreamLimit = 1024 * 1024;
// A journal is compacted when it is this many times the size of a fresh one,
// and at least CompactMinimum bytes.
constexpr qint64 CompactFactor = 4;
constexpr qint64 CompactMinimum = 1024 * 1024;

constexpr quint8 RowChecked = JournalRows::RowChecked;
constexpr quint8 RowNumbered = JournalRows::RowNumbered;
constexpr quint8 RowWithoutFigures = JournalRows::RowWithoutFigures;

const QString Suffix = QStringLiteral(".journal");
const QString LockSuffix = QStringLiteral(".lock");
// A whole journal is written under its name plus this, then renamed over it.
const QString NewSuffix = QStringLiteral(".new");

// Each sum goes on from `seed`, the sum of the bytes before (0 for none).
quint32 zlibCrcOf(const char *data, qsizetype size, quint32 seed = 0)
{
    uLong crc = seed;
    while (size > 0) {
        const uInt part = uInt(std::min<qsizetype>(size, 1 << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef *>(data), part);
        data += part;
        size -= part;
    }
    return quint32(crc);
}

// CRC-32C tables for eight bytes at a time (slicing by 8).
struct Crc32cTables
{
    quint32 t[8][256];
    constexpr Crc32cTables()
        : t {}
    {
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            t[0][i] = c;
        }
        for (quint32 i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
    }
};
constexpr Crc32cTables Crc32c;

quint32 crc32cPortable(const char *data, qsizetype size, quint32 seed = 0)
{
    quint32 crc = ~seed;
    const auto *p = reinterpret_cast<const uchar *>(data);
    while (size >= 8) {
        const quint32 lo = crc ^ qFromLittleEndian<quint32>(p);
        const quint32 hi = qFromLittleEndian<quint32>(p + 4);
        crc = Crc32c.t[7][lo & 0xff] ^ Crc32c.t[6][(lo >> 8) & 0xff]
            ^ Crc32c.t[5][(lo >> 16) & 0xff] ^ Crc32c.t[4][lo >> 24] ^ Crc32c.t[3][hi & 0xff]
            ^ Crc32c.t[2][(hi >> 8) & 0xff] ^ Crc32c.t[1][(hi >> 16) & 0xff]
            ^ Crc32c.t[0][hi >> 24];
        p += 8;
        size -= 8;
    }
    while (size-- > 0)
        crc = (crc >> 8) ^ Crc32c.t[0][(crc ^ *p++) & 0xff];
    return ~crc;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("sse4.2"))) quint32 crc32cHardware(
    const char *data, qsizetype size, quint32 seed)
{
    const auto *p = reinterpret_cast<const uchar *>(data);
#if defined(__x86_64__)
    quint64 crc = quint32(~seed);
    while (size >= 8) {
        crc = _mm_crc32_u64(crc, qFromLittleEndian<quint64>(p));
        p += 8;
        size -= 8;
    }
    auto c = quint32(crc);
#else
    quint32 c = ~seed;
#endif
    while (size >= 4) {
        c = _mm_crc32_u32(c, qFromLittleEndian<quint32>(p));
        p += 4;
        size -= 4;
    }
    while (size-- > 0)
        c = _mm_crc32_u8(c, *p++);
    return ~c;
}

const bool HardwareCrc = __builtin_cpu_supports("sse4.2");
#endif

quint32 crcOf(const char *data, qsizetype size, quint32 seed = 0)
{
#if defined(__x86_64__) || defined(__i386__)
    if (HardwareCrc)
        return crc32cHardware(data, size, seed);
#endif
    return crc32cPortable(data, size, seed);
}

// Size of the packed texts and checks, the measure compaction compares with.
qint64 liveSize(const KeywordTableModel &items)
{
    qint64 size = 0;
    const int columns = items.columnCount();
    for (int r = 0; r < items.count(); ++r) {
        size += 7;
        for (int c = 0; c < columns; ++c)
            size += items.cell(r, c).size();
    }
    return size;
}

} // namespace

// ---------------------------------------------------------------------------
// RecoveryJournal

RecoveryJournal::RecoveryJournal(KeywordTableModel *items, const QString &folder, QObject *parent)
    : QObject(parent)
    , m_items(items)
    , m_path(QDir(folder).filePath(
          QStringLiteral("session-%1-%2-%3%4")
              .arg(QCoreApplication::applicationPid())
              .arg(QDateTime::currentMSecsSinceEpoch())
              .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
              .arg(Suffix)))
    , m_lock(m_path + LockSuffix)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &RecoveryJournal::flushDue);

    m_lock.setStaleLockTime(0);
    if (const QString why = MakePrivateFolder(folder); !why.isNull()) {
        m_error = why;
        return;
    }
    if (!m_lock.tryLock(0)) {
        m_error = m_lock.error() == QLockFile::PermissionError
            ? QStringLiteral("Permission denied")
            : QStringLiteral("the lock file cannot be made");
        return;
    }
    MakeFilePrivate(m_lock.fileName());
    m_locked = true;

    connect(items, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex &, int first, int last) { onRowsInserted(first, last); });
    connect(items, &QAbstractItemModel::rowsRemoved, this,
        [this](const QModelIndex &, int first, int last) { onRowsRemoved(first, last); });
    connect(items, &QAbstractItemModel::dataChanged, this, &RecoveryJournal::onDataChanged);
    connect(items, &QAbstractItemModel::modelReset, this, &RecoveryJournal::onModelReset);
    connect(items, &QAbstractItemModel::layoutChanged, this, &RecoveryJournal::wholeTableChanged);
    connect(items, &QAbstractItemModel::rowsMoved, this, &RecoveryJournal::wholeTableChanged);
    if (items->count() > 0)
        changed();
}

RecoveryJournal::~RecoveryJournal()
{
    if (m_locked && m_items && m_pending)
        flush();
}

QString RecoveryJournal::defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
        .filePath(QStringLiteral("journal"));
}

QString RecoveryJournal::folderFor(const QString &programFolder, const QString &base)
{
    const QFileInfo info(programFolder);
    QString path = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256);
    return QDir(base).filePath(
        QStringLiteral("copy-") + QString::fromLatin1(hash.toHex().left(16)));
}

void RecoveryJournal::fail(const QString &why)
{
    m_writeError = why.isEmpty() ? QStringLiteral("write failed") : why;
}

void RecoveryJournal::fail(const QFileDevice &file)
{
    fail(file.errorString());
    m_noRoom = m_noRoom || file.error() == QFileDevice::ResourceError;
}

qint64 RecoveryJournal::now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RecoveryJournal::changed()
{
    m_pending = true;
    // After a failed write the timer waits for the pause to end.
    if (!m_timer.isActive())
        m_timer.start(m_flushDelay);
    if (m_used > BufferLimit) {
        if (m_retryDelay == 0) {
            flush();
        } else {
            // While writes fail, the changes do not pile up: the whole table
            // is written when the disk takes it again.
            m_needSnapshot = true;
            clearBuffer();
        }
    }
}

char *RecoveryJournal::room(qsizetype bytes)
{
    if (m_used + bytes > m_buffer.size())
        m_buffer.resize(std::max(m_used + bytes, std::max<qsizetype>(4096, 2 * m_buffer.size())));
    return m_buffer.data() + m_used;
}

void RecoveryJournal::clearBuffer()
{
    m_used = 0;
    // A large load leaves a large buffer behind; figures need little.
    if (m_buffer.size() > StreamLimit * 2)
        m_buffer = QByteArray();
}

namespace {

char *putNumber(char *out, quint64 value)
{
    do {
        char b = char(value & 0x7f);
        value >>= 7;
        if (value)
            b = char(b | 0x80);
        *out++ = b;
    } while (value);
    return out;
}

char *putText(char *out, QByteArrayView text)
{
    const qsizetype size = text.size();
    if (size < 0x80) {
        // Most texts are short: one length byte, and a copy without a call.
        *out++ = char(size);
        const char *in = text.data();
        for (qsizetype i = 0; i < size; ++i)
            out[i] = in[i];
        return out + size;
    }
    out = putNumber(out, quint64(size));
    std::memcpy(out, text.data(), size_t(size));
    return out + size;
}

constexpr qsizetype MaxNumber = 10;

} // namespace

char *RecoveryJournal::beginRecord(char type, qsizetype payloadRoom)
{
    char *out = room(RecordHeader + 1 + payloadRoom);
    *(out + RecordHeader) = type;
    return out + RecordHeader + 1;
}

void RecoveryJournal::endRecord(char *end)
{
    char *header = m_buffer.data() + m_used;
    const qsizetype size = end - (header + RecordHeader);
    qToLittleEndian(quint32(size), header);
    qToLittleEndian(crcOf(header + RecordHeader, size), header + 4);
    m_used += RecordHeader + size;
}

bool RecoveryJournal::putRows(int first, int last, QIODevice *streamTo)
{
    // The rows are read straight from the model's packed storage: a row's
    // texts are one blob with their end offsets, so a row costs a few
    // copies, and the next rows' blobs (separate allocations) are fetched
    // into the cache while this one is encoded.
    const QList<KeywordTableModel::PackedRow> &rows = m_items->m_rows;
    const int fields = m_items->m_fieldCount;
    constexpr int Ahead = 16;
    int row = first;
    char digits[16];
    qsizetype digitCount = 0;
    while (row <= last) {
        // A chunk of rows: its row count is patched in once the chunk is full.
        const qsizetype chunkStart = m_used;
        char *out = beginRecord('I', 2 * MaxNumber);
        out = putNumber(out, quint64(row));
        char *count = out;
        out += 5; // the count, as a varint padded to five bytes
        int n = 0;
        while (row <= last && (n == 0 || out - (m_buffer.constData() + chunkStart) < InsertChunk)) {
            if (row + 4 * Ahead <= last)
                __builtin_prefetch(&rows[row + 4 * Ahead]);
            if (row + Ahead <= last)
                __builtin_prefetch(rows[row + Ahead].blob.constData());
            const KeywordTableModel::PackedRow &r = rows[row];
            const qsizetype header = 4 * qsizetype(fields - 1);
            const char *blob = r.blob.constData() + header;
            const qsizetype size = r.blob.size() - header;
            digitCount = std::to_chars(digits, digits + sizeof digits, row + 1).ptr - digits;
            const quint32 numberEnd = r.end(0);
            const quint32 phraseEnd = r.end(1);
            bool ownNumber = numberEnd == quint32(digitCount);
            for (qsizetype d = 0; ownNumber && d < digitCount; ++d)
                ownNumber = blob[d] == digits[d];
            const bool figures = qsizetype(phraseEnd) != size;
            const qsizetype need = 1 + fields * MaxNumber + size;
            const qsizetype at = out - m_buffer.constData();
            if (at + need > m_buffer.size()) {
                // room() counts from m_used, which stays at the record's start.
                const qsizetype countAt = count - m_buffer.constData();
                room(at - m_used + need);
                out = m_buffer.data() + at;
                count = m_buffer.data() + countAt;
            }
            *out++ = char((r.checked ? RowChecked : 0) | (ownNumber ? RowNumbered : 0)
                | (figures ? 0 : RowWithoutFigures));
            if (!ownNumber)
                out = putText(out, QByteArrayView(blob, numberEnd));
            out = putText(out, QByteArrayView(blob + numberEnd, phraseEnd - numberEnd));
            if (figures) {
                quint32 begin = phraseEnd;
                for (int i = 2; i < fields - 1; ++i) {
                    const quint32 end = r.end(i);
                    out = putText(out, QByteArrayView(blob + begin, end - begin));
                    begin = end;
                }
                out = putText(out, QByteArrayView(blob + begin, size - begin));
            }
            ++row;
            ++n;
        }
        quint32 v = quint32(n);
        for (int i = 0; i < 5; ++i) {
            count[i] = char((v & 0x7f) | (i < 4 ? 0x80 : 0));
            v >>= 7;
        }
        endRecord(out);
        if (streamTo && m_used > StreamLimit && !drain(*streamTo))
            return false;
    }
    return true;
}

void RecoveryJournal::putLayout()
{
    const QList<KeywordColumn> &columns = m_items->columns();
    qsizetype size = MaxNumber;
    for (const KeywordColumn &c : columns)
        size += MaxNumber + c.caption.size();
    char *out = beginRecord('L', size);
    out = putNumber(out, quint64(columns.size()));
    for (const KeywordColumn &c : columns)
        out = putText(out, c.caption);
    endRecord(out);
}

bool RecoveryJournal::drain(QIODevice &out)
{
    if (m_used == 0)
        return true;
    // A write the system takes in part is continued, so a failure is told
    // with the system's own reason.
    auto *file = qobject_cast<QFileDevice *>(&out);
    qsizetype done = 0;
    while (done < m_used) {
        const qint64 wrote = out.write(m_buffer.constData() + done, m_used - done);
        if (wrote <= 0) {
            if (file)
                fail(*file);
            else
                fail(out.errorString());
            return false;
        }
        done += qsizetype(wrote);
        if (file)
            m_bytesWritten += wrote;
    }
    m_fileSize += m_used;
    m_used = 0;
    return true;
}

bool RecoveryJournal::streaming() const
{
    return m_fileExists && !m_needSnapshot && m_file.isOpen() && m_retryDelay == 0;
}

void RecoveryJournal::onRowsInserted(int first, int last)
{
    if (m_needSnapshot || !m_locked)
        return changed();
    // A load of a large list returns at once: the whole table, which is at
    // most twice the rows inserted, is written with the journal's timer. The
    // file keeps the table as it was until then.
    const int inserted = last - first + 1;
    if (inserted >= LazyInsertion && inserted >= m_items->count() - inserted)
        return wholeTableChanged();
    // A large insertion goes to the file as it is encoded.
    if (!putRows(first, last, streaming() ? &m_file : nullptr)) {
        lostWrite();
        settle(false);
    }
    changed();
}

void RecoveryJournal::onRowsRemoved(int first, int last)
{
    if (m_needSnapshot || !m_locked)
        return changed();
    char *out = beginRecord('R', 2 * MaxNumber);
    out = putNumber(out, quint64(first));
    out = putNumber(out, quint64(last - first + 1));
    endRecord(out);
    changed();
}

void RecoveryJournal::onDataChanged(
    const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (m_needSnapshot || !m_locked || !topLeft.isValid() || !bottomRight.isValid())
        return changed();
    const KeywordTableModel &items = *m_items;
    const bool texts = roles.isEmpty() || roles.contains(Qt::DisplayRole)
        || roles.contains(Qt::EditRole) || roles.contains(KeywordTableModel::RawTextRole);
    const bool checks = (roles.isEmpty() || roles.contains(Qt::CheckStateRole))
        && topLeft.column() <= KeywordTableModel::ColNo;
    const int top = topLeft.row();
    const int bottom = std::min(bottomRight.row(), items.count() - 1);
    if (checks) {
        // One record for each run of rows with the same check.
        int r = top;
        while (r <= bottom) {
            const bool checked = items.isChecked(r);
            int end = r;
            while (end < bottom && items.isChecked(end + 1) == checked)
                ++end;
            char *out = beginRecord('C', 2 * MaxNumber + 1);
            out = putNumber(out, quint64(r));
            out = putNumber(out, quint64(end));
            *out++ = checked ? '\1' : '\0';
            endRecord(out);
            r = end + 1;
        }
    }
    if (texts) {
        const int left = std::max(topLeft.column(), 0);
        const int right = std::min(bottomRight.column(), items.columnCount() - 1);
        for (int r = top; r <= bottom; ++r) {
            for (int c = left; c <= right; ++c) {
                const QByteArrayView text = items.cell(r, c);
                char *out = beginRecord('T', 2 * MaxNumber + 1 + text.size());
                out = putNumber(out, quint64(r));
                *out++ = char(c);
                out = putText(out, text);
                endRecord(out);
            }
        }
    }
    changed();
}

void RecoveryJournal::onModelReset()
{
    if (m_items && m_items->count() == 0 && !m_needSnapshot && m_locked) {
        clearBuffer();
        endRecord(beginRecord('Z', 0));
        changed();
        return;
    }
    wholeTableChanged();
}

void RecoveryJournal::wholeTableChanged()
{
    // The whole table is written afresh at the next flush, which makes
    // everything buffered so far redundant.
    m_needSnapshot = true;
    clearBuffer();
    changed();
}

void RecoveryJournal::lostWrite()
{
    // Records are missing from the file: start again with the whole table
    // (the file is left as it was, or cut back to its last whole record).
    if (m_file.isOpen())
        m_file.resize(m_fileSize);
    m_pending = true;
    m_needSnapshot = true;
    clearBuffer();
    m_file.close();
}

void RecoveryJournal::replaces(const QString &path, std::unique_ptr<QLockFile> lock)
{
    m_replaced.emplace_back(path, std::move(lock));
}

void RecoveryJournal::settle(bool written)
{
    if (written) {
        for (auto &[path, lock] : m_replaced) {
            QFile::remove(path);
            lock->unlock();
        }
        m_replaced.clear();
        m_retryDelay = 0;
        m_noRoom = false;
        if (!m_error.isNull()) {
            m_error = QString();
            emit errorChanged();
        }
        return;
    }
    // Half a second, then twice as long each time, up to a minute.
    constexpr int FirstPause = 500;
    constexpr int LongestPause = 60'000;
    m_pending = true;
    m_retryDelay = m_retryDelay == 0 ? FirstPause : std::min(2 * m_retryDelay, LongestPause);
    m_retryAt = now() + m_retryDelay;
    m_timer.start(m_retryDelay);
    const QString why = m_writeError.isEmpty() ? QStringLiteral("write failed") : m_writeError;
    if (m_error != why) {
        m_error = why;
        emit errorChanged();
    }
}

void RecoveryJournal::flushDue()
{
    if (m_retryDelay > 0) {
        const qint64 wait = m_retryAt - now();
        if (wait > 0) {
            m_timer.start(int(std::min<qint64>(wait, m_retryDelay)));
            return;
        }
    }
    flush();
}

void RecoveryJournal::flush()
{
    m_timer.stop();
    if (!m_locked || !m_items || !m_pending)
        return;
    m_pending = false;
    if (m_items->count() == 0) {
        // No rows, nothing to lose: no journal until rows come again.
        clearBuffer();
        removeFile();
        settle(true);
        return;
    }
    if (m_needSnapshot || !m_fileExists) {
        const bool written = writeSnapshot();
        if (written)
            m_needSnapshot = false;
        settle(written);
        return;
    }
    if (m_used == 0)
        return;
    settle(appendBuffered());
}

bool RecoveryJournal::appendBuffered()
{
    ++m_attempts;
    if (!m_file.isOpen()) {
        RegularFileMode mode;
        mode.access = RegularFileMode::Write;
        mode.append = true;
        mode.noFollow = true;
        mode.privateFile = true;
        if (const QString why = OpenRegularFile(m_file, m_path, mode); !why.isNull()) {
            fail(why);
            lostWrite();
            return false;
        }
    }
    if (!drain(m_file)) {
        // The file is cut back to its last whole record; the records wait
        // in memory for the next attempt.
        if (!m_file.resize(m_fileSize))
            lostWrite();
        return false;
    }
    clearBuffer();
    if (m_fileSize > m_compactCheckAt) {
        const qint64 live = liveSize(*m_items);
        if (m_fileSize > CompactFactor * live) {
            if (!writeSnapshot()) {
                m_needSnapshot = true;
                return false;
            }
        } else {
            m_compactCheckAt = std::max(CompactFactor * live, m_fileSize + m_fileSize / 2);
        }
    }
    return true;
}

namespace {

// Counts what would be written, and keeps none of it.
class SizeCounter : public QIODevice
{
public:
    SizeCounter() { open(QIODevice::WriteOnly); }
    qint64 size() const override { return m_size; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 bytes) override
    {
        m_size += bytes;
        return bytes;
    }

private:
    qint64 m_size = 0;
};

} // namespace

bool RecoveryJournal::snapshotFits()
{
    SizeCounter counter;
    std::memcpy(room(sizeof Mark), Mark, sizeof Mark);
    m_used += sizeof Mark;
    putLayout();
    putRows(0, m_items->count() - 1, &counter);
    drain(counter);
    clearBuffer();
    QStorageInfo disk(QFileInfo(m_path).absolutePath());
    const qint64 available = disk.isValid() ? disk.bytesAvailable() : -1;
    return available < 0 || available >= counter.size();
}

bool RecoveryJournal::writeSnapshot()
{
    clearBuffer();
    m_file.close();
    ++m_attempts;
    // After a whole table did not fit, nothing goes to the disk until it
    // has room for all of it.
    if (m_noRoom && !snapshotFits()) {
        fail(QString::fromLocal8Bit(std::strerror(ENOSPC)));
        return false;
    }
    m_noRoom = false;
    // The new journal is written beside the old one and takes its place only
    // when it is whole and on the disk.
    const QString next = m_path + NewSuffix;
    RegularFileMode mode;
    mode.access = RegularFileMode::Write;
    mode.create = true;
    mode.truncate = true;
    mode.noFollow = true;
    mode.privateFile = true;
    QFile file;
    bool ok = false;
    if (const QString why = OpenRegularFile(file, next, mode); !why.isNull()) {
        fail(why);
    } else {
        m_fileSize = 0;
        std::memcpy(room(sizeof Mark), Mark, sizeof Mark);
        m_used += sizeof Mark;
        putLayout();
        ok = putRows(0, m_items->count() - 1, &file) && drain(file);
        // Only a journal that replaces one waits for the disk: the first has
        // nothing to protect, and is there at once.
        if (ok && m_fileExists) {
            if (const QString why = SyncFile(file); !why.isNull()) {
                fail(why);
                ok = false;
            }
        }
        file.close();
        if (ok) {
            if (const QString why = ReplaceFile(next, m_path); !why.isNull()) {
                fail(why);
                ok = false;
            }
        }
    }
    clearBuffer();
    if (!ok) {
        QFile::remove(next);
        m_needSnapshot = true;
        return false;
    }
    m_fileExists = true;
    m_compactCheckAt = std::max(CompactMinimum, CompactFactor * m_fileSize);
    return true;
}

void RecoveryJournal::removeFile()
{
    m_file.close();
    if (m_fileExists || QFileInfo::exists(m_path) || QFileInfo(m_path).isSymLink())
        QFile::remove(m_path);
    m_fileExists = false;
    m_fileSize = 0;
    m_needSnapshot = true;
}

void RecoveryJournal::discard()
{
    m_timer.stop();
    m_pending = false;
    clearBuffer();
    if (m_locked) {
        removeFile();
        // The rows are safe: nothing is missing from the disk any more.
        settle(true);
    }
}

// ---------------------------------------------------------------------------
// Reading

quint32 JournalChecksum(QByteArrayView bytes)
{
    return crcOf(bytes.data(), bytes.size());
}

quint32 JournalChecksumPortable(QByteArrayView bytes)
{
    return crc32cPortable(bytes.data(), bytes.size());
}

namespace {

// A payload this large has its checksum verified while it streams past
// before any memory is taken for it: a file that claims gigabytes of record
// costs only the reading.
constexpr qsizetype LargeRecord = 16 * 1024 * 1024;
// Bytes read from a journal file at a time.
constexpr qsizetype ReadAhead = 1024 * 1024;

// The bytes of a journal, taken as the records ask for them: from memory, or
// from an open file through one buffer of about a megabyte (larger only for
// a larger record), never past what the records claim. A view handed out is
// valid until the next take().
class JournalSource
{
public:
    explicit JournalSource(QByteArrayView bytes)
        : m_bytes(bytes)
        , m_size(bytes.size())
    { }
    JournalSource(QFile &file, qint64 size)
        : m_file(&file)
        , m_size(size)
    { }

    qint64 remaining() const { return m_size - m_taken; }
    qint64 bytesRead() const { return m_file ? m_read : m_taken; }

    // The next `n` bytes; false when fewer remain or they cannot be read.
    bool take(qsizetype n, QByteArrayView &out)
    {
        if (n < 0 || n > remaining())
            return false;
        if (!m_file) {
            out = m_bytes.sliced(qsizetype(m_taken), n);
            m_taken += n;
            return true;
        }
        if (m_end - m_at < n && !refill(n))
            return false;
        out = QByteArrayView(m_buffer.constData() + m_at, n);
        m_at += n;
        m_taken += n;
        return true;
    }

    // Reads the next `n` bytes once without keeping them and tells whether
    // their checksum is `crc`; they are read again by take().
    bool checksumAhead(qsizetype n, quint32 crc, bool zlibSum)
    {
        if (!m_file || n > remaining())
            return n <= remaining();
        const qint64 back = m_file->pos();
        quint32 sum = 0;
        qsizetype done = 0;
        // What is buffered comes first.
        const qsizetype buffered = std::min<qsizetype>(m_end - m_at, n);
        const char *at = m_buffer.constData() + m_at;
        sum = zlibSum ? zlibCrcOf(at, buffered, sum) : crcOf(at, buffered, sum);
        done += buffered;
        QByteArray part(std::min<qsizetype>(ReadAhead, n - done), Qt::Uninitialized);
        while (done < n) {
            const qint64 got = m_file->read(part.data(), std::min<qint64>(part.size(), n - done));
            if (got <= 0)
                return false;
            m_read += got;
            sum = zlibSum ? zlibCrcOf(part.constData(), got, sum)
                          : crcOf(part.constData(), got, sum);
            done += got;
        }
        return sum == crc && m_file->seek(back);
    }

private:
    bool refill(qsizetype n)
    {
        // What is left of the buffer moves to its front, then the file fills
        // it up to the read-ahead (never past the end the file had when it
        // was opened). The first read is the mark alone: a file that is no
        // journal costs its first eight bytes.
        const qsizetype left = m_end - m_at;
        const qsizetype size = m_read == 0
            ? n
            : qsizetype(std::max<qint64>(n, std::min<qint64>(ReadAhead, remaining())));
        if (size > m_buffer.size() || m_buffer.size() > std::max(size, ReadAhead)) {
            // A large record's buffer goes once the record is read.
            QByteArray next(size, Qt::Uninitialized);
            if (left > 0)
                std::memcpy(next.data(), m_buffer.constData() + m_at, size_t(left));
            m_buffer = std::move(next);
        } else if (left > 0) {
            std::memmove(m_buffer.data(), m_buffer.constData() + m_at, size_t(left));
        }
        m_at = 0;
        m_end = left;
        while (m_end < n) {
            const qint64 got = m_file->read(m_buffer.data() + m_end, size - m_end);
            if (got <= 0)
                return false;
            m_read += got;
            m_end += qsizetype(got);
        }
        return true;
    }

    QByteArrayView m_bytes;
    QFile *m_file = nullptr;
    QByteArray m_buffer;
    qsizetype m_end = 0;
    qsizetype m_at = 0;
    qint64 m_size = 0;
    qint64 m_taken = 0;
    qint64 m_read = 0;
};

template<typename Content> Content damagedContent(const QString &why)
{
    Content content;
    content.damaged = true;
    content.error = why;
    return content;
}

JournalRowsRead parseJournal(JournalSource &in, const EngineTable &engines)
{
    JournalRowsRead content;
    QByteArrayView mark;
    if (!in.take(sizeof Mark, mark) || mark.first(MarkVersion) != QByteArrayView(Mark, MarkVersion)
        || mark[MarkVersion] < 1 || mark[MarkVersion] > 3) {
        content = damagedContent<JournalRowsRead>(
            QStringLiteral("it is not a journal of this program"));
        content.bytesRead = in.bytesRead();
        return content;
    }
    const bool zlibSum = mark[MarkVersion] == 1;
    // Journals before version 3 are of the built-in table's six columns (the
    // saved-format tests hold such journals); a later one says its columns
    // in its first record.
    bool layout = mark[MarkVersion] < 3;
    if (layout)
        content.rows = JournalRows(captionsOf(EngineTable::builtIn()));
    while (in.remaining() > 0) {
        QByteArrayView header;
        if (!in.take(RecordHeader, header)) {
            content.damaged = true;
            break;
        }
        const quint32 size = qFromLittleEndian<quint32>(header.data());
        const quint32 crc = qFromLittleEndian<quint32>(header.data() + 4);
        if (size == 0 || qint64(size) > in.remaining()) {
            content.damaged = true;
            break;
        }
        QByteArrayView payload;
        if ((qsizetype(size) > LargeRecord && !in.checksumAhead(qsizetype(size), crc, zlibSum))
            || !in.take(qsizetype(size), payload)
            || (zlibSum ? zlibCrcOf(payload.data(), size) : crcOf(payload.data(), size)) != crc
            || !(layout ? content.rows.apply(payload) : content.rows.setLayout(payload))) {
            content.damaged = true;
            break;
        }
        layout = true;
    }
    if (content.damaged)
        content.error = QStringLiteral("it is damaged");
    if (layout)
        content.dropped = content.rows.moveTo(keywordColumns(engines));
    else
        content.rows = JournalRows(); // a journal that ends before its layout holds no rows
    content.bytesRead = in.bytesRead();
    return content;
}

JournalContent unpacked(JournalRowsRead read)
{
    JournalContent content;
    content.rows = read.rows.toList();
    content.damaged = read.damaged;
    content.dropped = std::move(read.dropped);
    content.error = std::move(read.error);
    content.bytesRead = read.bytesRead;
    return content;
}

} // namespace

JournalContent ParseJournal(const QByteArray &bytes)
{
    return ParseJournal(bytes, EngineTable::builtIn());
}

JournalContent ParseJournal(const QByteArray &bytes, const EngineTable &engines)
{
    JournalSource in(bytes);
    return unpacked(parseJournal(in, engines));
}

JournalContent ReadJournal(const QString &path)
{
    return ReadJournal(path, EngineTable::builtIn());
}

JournalContent ReadJournal(const QString &path, const EngineTable &engines)
{
    JournalRowsRead read = ReadJournalRows(path, engines);
    try {
        return unpacked(std::move(read));
    } catch (const std::bad_alloc &) {
        return damagedContent<JournalContent>(
            QStringLiteral("it holds more than there is memory for"));
    }
}

JournalRowsRead ReadJournalRows(const QString &path, const EngineTable &engines)
{
    // The program chose the name, but not what may have been put in its
    // place: a link is not followed, and a pipe or device is not read.
    QFile file;
    RegularFileMode mode;
    mode.noFollow = true;
    if (const QString why = OpenRegularFile(file, path, mode); !why.isNull())
        return damagedContent<JournalRowsRead>(why);
    try {
        JournalSource in(file, file.size());
        return parseJournal(in, engines);
    } catch (const std::bad_alloc &) {
        // Rows past what the program can hold: the journal is kept, unread.
        return damagedContent<JournalRowsRead>(
            QStringLiteral("it holds more than there is memory for"));
    }
}

// ---------------------------------------------------------------------------
// LeftJournals

LeftJournals::LeftJournals(const QString &folder)
    : LeftJournals(folder, EngineTable::builtIn())
{ }

LeftJournals::LeftJournals(const QString &folder, const EngineTable &engines)
    : m_rows(captionsOf(engines))
{
    const QDir dir(folder);
    // Pipes, devices and links named as journals are found too, and kept
    // aside unread.
    const QFileInfoList found
        = dir.entryInfoList({QLatin1Char('*') + Suffix, QLatin1Char('*') + Suffix + LockSuffix},
            QDir::Files | QDir::System | QDir::Hidden, QDir::Time | QDir::Reversed);
    for (const QFileInfo &info : found) {
        QString path = info.filePath();
        const bool lockOnly = path.endsWith(LockSuffix);
        if (lockOnly) {
            path.chop(LockSuffix.size());
            if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
                continue; // seen with its journal
        }
        auto lock = std::make_unique<QLockFile>(path + LockSuffix);
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0))
            continue; // its program is still running
        // A replacement its program did not finish.
        QFile::remove(path + NewSuffix);
        if (lockOnly) {
            // A program that ended without rows left only its lock.
            lock->unlock();
            continue;
        }
        JournalRowsRead content = ReadJournalRows(path, engines);
        if (content.rows.isEmpty()) {
            // A journal that cannot be read is kept under another name, so
            // it is never read again, and never lost.
            if (content.damaged)
                keepAside(path);
            else
                QFile::remove(path);
            lock->unlock();
            continue;
        }
        m_damaged = m_damaged || content.damaged;
        m_bytesRead += content.bytesRead;
        m_rows.append(std::move(content.rows));
        for (const QByteArray &caption : std::as_const(content.dropped))
            if (!m_dropped.contains(caption))
                m_dropped.append(caption);
        m_claims.push_back({path, std::move(lock)});
    }
}

void LeftJournals::keepAside(const QString &path)
{
    QString aside = path + QStringLiteral(".damaged");
    for (int n = 1; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".damaged.%1").arg(n);
    if (ReplaceFile(path, aside).isNull()) {
        if (const QFileInfo kept(aside); kept.isFile() && !kept.isSymLink())
            MakeFilePrivate(aside);
        m_keptAside.append(aside);
    }
}

QString LeftJournals::keptAsideNotice() const
{
    if (m_keptAside.isEmpty())
        return {};
    QStringList shown;
    for (const QString &path : m_keptAside)
        shown.append(QDir::toNativeSeparators(path));
    if (shown.size() == 1)
        return QStringLiteral(
            "The journal of an earlier session could not be read. It is kept as %1.")
            .arg(shown.first());
    return QStringLiteral(
        "The journals of earlier sessions could not be read. They are kept as %1.")
        .arg(shown.join(QStringLiteral(", ")));
}

LeftJournals::~LeftJournals() = default;

QString LeftJournals::question() const
{
    return QStringLiteral(
        "Tarvello did not close normally. Restore the %1 rows of the last session?")
        .arg(rowCount());
}

QStringList LeftJournals::paths() const
{
    QStringList out;
    for (const Claim &c : m_claims)
        out.append(c.path);
    return out;
}

QString LeftJournals::droppedNotice() const
{
    if (m_dropped.isEmpty())
        return {};
    QStringList names;
    for (const QByteArray &caption : m_dropped)
        names.append(KeywordTableModel::displayText(caption));
    QString listed = names.takeLast();
    if (!names.isEmpty())
        listed = names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + listed;
    return QStringLiteral("The recovery journal has figures for %1, which this program does not "
                          "search; they were not restored.")
        .arg(listed);
}

void LeftJournals::restore(KeywordTableModel &items, RecoveryJournal *own)
{
    m_rows.appendTo(items);
    if (own) {
        own->flush();
        // The rows are not on the disk a second time yet: the old journals
        // stay, claimed, until the program's own is written.
        if (!own->error().isNull()) {
            for (Claim &c : m_claims)
                own->replaces(c.path, std::move(c.lock));
            m_claims.clear();
            m_rows.clear();
            return;
        }
    }
    removeClaimed();
}

void LeftJournals::discard()
{
    removeClaimed();
}

void LeftJournals::removeClaimed()
{
    for (Claim &c : m_claims) {
        QFile::remove(c.path);
        c.lock->unlock();
    }
    m_claims.clear();
    m_rows.clear();
}
