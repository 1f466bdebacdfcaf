#include "RecoveryJournal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtEndian>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#endif

namespace {

// The mark's last byte is the version: 3 starts with the column layout and
// checks records with CRC-32C; 2 (what earlier versions of the program wrote,
// still read) has the same records for the six columns No, Keywords,
// Searches, Google, Yahoo and Msn; 1 the same as 2, checked with zlib's CRC-32.
constexpr char Mark[8] = {'T', 'V', 'J', 'R', 'N', 'L', 0, 3};
constexpr qsizetype MarkVersion = sizeof Mark - 1;
// The columns of a journal of version 1 or 2.
const QByteArrayList SixColumns = {"No", "Keywords", "Searches", "Google", "Yahoo", "Msn"};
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

// The first byte of a row in an insertion record.
enum RowFlags : quint8 {
    RowChecked = 1,
    RowNumbered = 2, // the number text is the row's position plus one; not written
    RowWithoutFigures = 4, // Searches, Google, Yahoo and Msn are empty; not written
};

const QString Suffix = QStringLiteral(".journal");
const QString LockSuffix = QStringLiteral(".lock");

quint32 zlibCrcOf(const char *data, qsizetype size)
{
    uLong crc = crc32(0L, Z_NULL, 0);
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

quint32 crc32cPortable(const char *data, qsizetype size)
{
    quint32 crc = ~0u;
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
__attribute__((target("sse4.2"))) quint32 crc32cHardware(const char *data, qsizetype size)
{
    const auto *p = reinterpret_cast<const uchar *>(data);
#if defined(__x86_64__)
    quint64 crc = ~0u;
    while (size >= 8) {
        crc = _mm_crc32_u64(crc, qFromLittleEndian<quint64>(p));
        p += 8;
        size -= 8;
    }
    auto c = quint32(crc);
#else
    quint32 c = ~0u;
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

quint32 crcOf(const char *data, qsizetype size)
{
#if defined(__x86_64__) || defined(__i386__)
    if (HardwareCrc)
        return crc32cHardware(data, size);
#endif
    return crc32cPortable(data, size);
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

class PayloadReader
{
public:
    explicit PayloadReader(QByteArrayView payload)
        : m_p(payload.data())
        , m_end(payload.data() + payload.size())
    { }

    bool number(quint64 &value)
    {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_p == m_end)
                return false;
            const auto byte = quint8(*m_p++);
            value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return false;
    }
    bool byte(quint8 &value)
    {
        if (m_p == m_end)
            return false;
        value = quint8(*m_p++);
        return true;
    }
    bool text(QByteArray &value)
    {
        quint64 size = 0;
        if (!number(size) || size > quint64(m_end - m_p))
            return false;
        // The text stays in the journal's bytes until the rows are packed.
        value = QByteArray::fromRawData(m_p, qsizetype(size));
        m_p += size;
        return true;
    }
    bool atEnd() const { return m_p == m_end; }

private:
    const char *m_p;
    const char *m_end;
};

// Applies one record's payload to the rows; false when the payload is not a
// well-formed record for these rows.
// `fields` is the number of columns of the journal's layout.
bool applyRecord(QByteArrayView payload, QList<KeywordRow> &rows, int fields)
{
    PayloadReader in(payload);
    quint8 type = 0;
    if (!in.byte(type))
        return false;
    switch (type) {
    case 'I': {
        quint64 first = 0, n = 0;
        if (!in.number(first) || !in.number(n) || first > quint64(rows.size())
            || n > quint64(payload.size()))
            return false;
        // Rows inserted at the end (nearly all of them) go straight into
        // place; a record that turns out damaged takes its rows back.
        const qsizetype before = rows.size();
        const bool atEnd = first == quint64(before);
        QList<KeywordRow> inserted;
        QList<KeywordRow> &into = atEnd ? rows : inserted;
        if (!atEnd)
            inserted.reserve(qsizetype(n));
        for (quint64 i = 0; i < n; ++i) {
            KeywordRow &row = into.emplace_back();
            row.subItems.resize(fields - 1);
            quint8 flags = 0;
            bool ok = in.byte(flags) && flags < 8;
            if (ok && (flags & RowNumbered))
                row.number = QByteArray::number(first + i + 1);
            else
                ok = ok && in.text(row.number);
            ok = ok && in.text(row.subItems[0]);
            if (!(flags & RowWithoutFigures))
                for (qsizetype t = 1; t < row.subItems.size(); ++t)
                    ok = ok && in.text(row.subItems[t]);
            if (!ok) {
                rows.resize(before);
                return false;
            }
            row.checked = flags & RowChecked;
        }
        if (!in.atEnd()) {
            rows.resize(before);
            return false;
        }
        if (!atEnd) {
            rows.insert(qsizetype(first), qsizetype(n), KeywordRow());
            std::move(inserted.begin(), inserted.end(), rows.begin() + qsizetype(first));
        }
        return true;
    }
    case 'T': {
        quint64 row = 0;
        quint8 field = 0;
        QByteArray text;
        if (!in.number(row) || !in.byte(field) || !in.text(text) || !in.atEnd()
            || row >= quint64(rows.size()) || field >= fields)
            return false;
        KeywordRow &r = rows[qsizetype(row)];
        (field == 0 ? r.number : r.subItems[field - 1]) = std::move(text);
        return true;
    }
    case 'C': {
        quint64 first = 0, last = 0;
        quint8 checked = 0;
        if (!in.number(first) || !in.number(last) || !in.byte(checked) || !in.atEnd() || checked > 1
            || first > last || last >= quint64(rows.size()))
            return false;
        for (quint64 r = first; r <= last; ++r)
            rows[qsizetype(r)].checked = checked == 1;
        return true;
    }
    case 'R': {
        quint64 first = 0, n = 0;
        if (!in.number(first) || !in.number(n) || !in.atEnd() || first > quint64(rows.size())
            || n > quint64(rows.size()) - first)
            return false;
        rows.remove(qsizetype(first), qsizetype(n));
        return true;
    }
    case 'Z':
        if (!in.atEnd())
            return false;
        rows.clear();
        return true;
    default:
        return false;
    }
}

// The captions of a layout record ('L', n, then n captions).
bool readLayout(QByteArrayView payload, QByteArrayList &captions)
{
    PayloadReader in(payload);
    quint8 type = 0;
    quint64 n = 0;
    if (!in.byte(type) || type != 'L' || !in.number(n) || n < 2 || n > 255)
        return false;
    captions.clear();
    for (quint64 i = 0; i < n; ++i) {
        QByteArray caption;
        if (!in.text(caption))
            return false;
        captions.append(QByteArray(caption.constData(), caption.size()));
    }
    return in.atEnd();
}

// Moves rows of a journal's layout into the columns of `columns`, each text
// to the column of its caption; texts of columns the table lacks go.
void toLayout(QList<KeywordRow> &rows, const QByteArrayList &from,
    const QList<KeywordColumn> &columns, bool &dropped)
{
    QList<int> target;
    bool same = from.size() == columns.size();
    for (qsizetype f = 0; f < from.size(); ++f) {
        int to = -1;
        for (int c = 0; c < columns.size(); ++c)
            if (columns[c].caption == from[f])
                to = c;
        target.append(to);
        same = same && to == f;
    }
    if (same)
        return;
    for (KeywordRow &row : rows) {
        KeywordRow moved;
        moved.checked = row.checked;
        moved.subItems.resize(columns.size() - 1);
        for (qsizetype f = 0; f < from.size(); ++f) {
            const QByteArray &text = row.cell(int(f));
            if (target[f] >= 0)
                moved.cell(target[f]) = text;
            else if (!text.isEmpty())
                dropped = true;
        }
        row = std::move(moved);
    }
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
    , m_file(m_path)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, &RecoveryJournal::flush);

    m_lock.setStaleLockTime(0);
    if (!QDir().mkpath(folder) || !m_lock.tryLock(0)) {
        fail(tr("the journal folder %1 cannot be used").arg(folder));
        return;
    }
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

void RecoveryJournal::fail(const QString &why)
{
    m_error = why.isNull() ? QStringLiteral("write failed") : why;
}

void RecoveryJournal::changed()
{
    m_pending = true;
    if (!m_timer.isActive())
        m_timer.start();
    if (m_used > BufferLimit)
        flush();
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

bool RecoveryJournal::putRows(int first, int last, QFileDevice *streamTo)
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

bool RecoveryJournal::drain(QFileDevice &file)
{
    if (m_used == 0)
        return true;
    if (file.write(m_buffer.constData(), m_used) != m_used) {
        fail(file.errorString());
        return false;
    }
    m_fileSize += m_used;
    m_used = 0;
    return true;
}

bool RecoveryJournal::streaming() const
{
    return m_fileExists && !m_needSnapshot && m_file.isOpen();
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
    if (!putRows(first, last, streaming() ? &m_file : nullptr))
        lostWrite();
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
    // The file may now end in a partial record: start again with the whole
    // table.
    m_pending = true;
    m_needSnapshot = true;
    clearBuffer();
    m_file.close();
    m_timer.start();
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
        return;
    }
    if (m_needSnapshot || !m_fileExists) {
        if (writeSnapshot())
            m_needSnapshot = false;
        return;
    }
    if (m_used == 0)
        return;
    if (!m_file.isOpen() && !m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        fail(m_file.errorString());
        return lostWrite();
    }
    if (!drain(m_file) || !m_file.flush())
        return lostWrite();
    clearBuffer();
    if (m_fileSize > m_compactCheckAt) {
        const qint64 live = liveSize(*m_items);
        if (m_fileSize > CompactFactor * live)
            writeSnapshot();
        else
            m_compactCheckAt = std::max(CompactFactor * live, m_fileSize + m_fileSize / 2);
    }
}

bool RecoveryJournal::writeSnapshot()
{
    clearBuffer();
    m_file.close();
    // A journal that replaces one on disk goes to a new file renamed over the
    // old; a first journal has nothing to protect and is written in place.
    std::unique_ptr<QFileDevice> file;
    if (m_fileExists)
        file = std::make_unique<QSaveFile>(m_path);
    else
        file = std::make_unique<QFile>(m_path);
    bool ok = file->open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (ok) {
        m_fileSize = 0;
        std::memcpy(room(sizeof Mark), Mark, sizeof Mark);
        m_used += sizeof Mark;
        putLayout();
        ok = putRows(0, m_items->count() - 1, file.get()) && drain(*file) && file->flush();
    }
    if (ok) {
        if (auto *save = qobject_cast<QSaveFile *>(file.get()))
            ok = save->commit();
        else
            file->close();
    }
    if (!ok) {
        fail(file->errorString());
        if (auto *save = qobject_cast<QSaveFile *>(file.get()))
            save->cancelWriting();
        m_pending = true;
        m_needSnapshot = true;
        clearBuffer();
        m_timer.start();
        return false;
    }
    m_fileExists = true;
    m_error = QString();
    m_compactCheckAt = std::max(CompactMinimum, CompactFactor * m_fileSize);
    clearBuffer();
    return true;
}

void RecoveryJournal::removeFile()
{
    m_file.close();
    if (m_fileExists || QFileInfo::exists(m_path))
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
    if (m_locked)
        removeFile();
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

JournalContent ParseJournal(const QByteArray &bytes)
{
    return ParseJournal(bytes, EngineTable::builtIn());
}

JournalContent ParseJournal(const QByteArray &bytes, const EngineTable &engines)
{
    JournalContent content;
    content.storage = bytes;
    const char version = bytes.size() >= qsizetype(sizeof Mark) ? bytes[MarkVersion] : 0;
    if (bytes.size() < qsizetype(sizeof Mark)
        || QByteArrayView(bytes.data(), MarkVersion) != QByteArrayView(Mark, MarkVersion)
        || version < 1 || version > 3) {
        content.damaged = true;
        return content;
    }
    const auto checksum = version == 1 ? zlibCrcOf : crcOf;
    // Journals before version 3 are of the six columns; a later one says its
    // columns in its first record.
    QByteArrayList layout = version < 3 ? SixColumns : QByteArrayList();
    qsizetype at = sizeof Mark;
    while (at < bytes.size()) {
        if (bytes.size() - at < RecordHeader) {
            content.damaged = true;
            break;
        }
        const quint32 size = qFromLittleEndian<quint32>(bytes.data() + at);
        const quint32 crc = qFromLittleEndian<quint32>(bytes.data() + at + 4);
        if (size == 0 || qsizetype(size) > bytes.size() - at - RecordHeader) {
            content.damaged = true;
            break;
        }
        const char *payload = bytes.data() + at + RecordHeader;
        const QByteArrayView record(payload, size);
        const bool ok = checksum(payload, size) == crc
            && (layout.isEmpty() ? readLayout(record, layout)
                                 : applyRecord(record, content.rows, int(layout.size())));
        if (!ok) {
            content.damaged = true;
            break;
        }
        at += RecordHeader + size;
    }
    if (!layout.isEmpty())
        toLayout(content.rows, layout, keywordColumns(engines), content.dropped);
    return content;
}

JournalContent ReadJournal(const QString &path)
{
    return ReadJournal(path, EngineTable::builtIn());
}

JournalContent ReadJournal(const QString &path, const EngineTable &engines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, true, false, {}};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {{}, true, false, {}};
    return ParseJournal(bytes, engines);
}

// ---------------------------------------------------------------------------
// LeftJournals

LeftJournals::LeftJournals(const QString &folder)
    : LeftJournals(folder, EngineTable::builtIn())
{ }

LeftJournals::LeftJournals(const QString &folder, const EngineTable &engines)
{
    const QDir dir(folder);
    const QFileInfoList found
        = dir.entryInfoList({QLatin1Char('*') + Suffix, QLatin1Char('*') + Suffix + LockSuffix},
            QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo &info : found) {
        QString path = info.filePath();
        const bool lockOnly = path.endsWith(LockSuffix);
        if (lockOnly) {
            path.chop(LockSuffix.size());
            if (QFileInfo::exists(path))
                continue; // seen with its journal
        }
        auto lock = std::make_unique<QLockFile>(path + LockSuffix);
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0))
            continue; // its program is still running
        if (lockOnly) {
            // A program that ended without rows left only its lock.
            lock->unlock();
            continue;
        }
        JournalContent content = ReadJournal(path, engines);
        if (content.rows.isEmpty()) {
            QFile::remove(path);
            lock->unlock();
            continue;
        }
        m_damaged = m_damaged || content.damaged;
        if (m_rows.isEmpty())
            m_rows = std::move(content.rows);
        else
            m_rows.append(std::move(content.rows));
        m_storage.append(std::move(content.storage));
        m_claims.push_back({path, std::move(lock)});
    }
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

void LeftJournals::restore(KeywordTableModel &items, RecoveryJournal *own)
{
    items.appendRows(m_rows);
    if (own)
        own->flush();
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
    m_storage.clear();
}
