// The journal's reader against a plain replay of its records on a list of
// rows. The input is a run of record payloads, each a 16-bit length and its
// bytes; they are framed with their checksums into a journal of six columns,
// so every record reaches the replay.
#include "RecoveryJournal.h"

#include <QtEndian>

#include <cstdlib>

namespace {

// A cursor over one payload that checks the end before it reads. A false result means the payload
// ran out or a number did not end; the cursor may have moved by then, so the caller gives up the
// whole record.
struct Reader
{
    const char *p;
    const char *end;

    // Reads seven bits per byte, lowest group first, with the top bit saying that more follows:
    // 0xAC 0x02 gives 44 + (2 << 7) = 300. Ten bytes are the limit; if the tenth still asks for
    // more, the number is refused.
    bool number(quint64 &value)
    {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p == end)
                return false;
            const auto byte = quint8(*p++);
            value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return false;
    }
    bool byte(quint8 &value)
    {
        if (p == end)
            return false;
        value = quint8(*p++);
        return true;
    }
    bool text(QByteArray &value)
    {
        quint64 size = 0;
        // The size is compared with the remaining bytes while still unsigned, so a huge value is
        // refused before the cast and the pointer step.
        if (!number(size) || size > quint64(end - p))
            return false;
        value = QByteArray(p, qsizetype(size));
        p += size;
        return true;
    }
};

// One record on the plain rows; false (rows unchanged) when it is damage.
bool replay(const QByteArray &payload, QList<KeywordRow> &rows)
{
    Reader in {payload.constData(), payload.constData() + payload.size()};
    quint8 type = 0;
    if (!in.byte(type))
        return false;
    const auto size = quint64(rows.size());
    quint64 a = 0, b = 0;
    quint8 c = 0;
    switch (type) {
    // Inserts b rows before row a; a equal to the row count appends. The rows are gathered in a
    // list of their own, so damage in a later one leaves the table untouched.
    case 'I': {
        if (!in.number(a) || !in.number(b) || a > size)
            return false;
        QList<KeywordRow> added;
        // A huge b does no harm to the loop's length, because each row uses up payload bytes and
        // the first failed read returns.
        for (quint64 i = 0; i < b; ++i) {
            KeywordRow row;
            row.subItems.resize(5);
            quint8 flags = 0;
            if (!in.byte(flags) || flags > 7)
                return false;
            // Flag 2 means the number is the row's position and is not stored: a = 2 and i = 1
            // give "4".
            if (flags & 2)
                row.number = QByteArray::number(a + i + 1);
            else if (!in.text(row.number))
                return false;
            if (!in.text(row.subItems[0]))
                return false;
            // Flag 4 means the last four cells are not stored; they stay empty as resize() made
            // them.
            if (!(flags & 4))
                for (int t = 1; t < 5; ++t)
                    if (!in.text(row.subItems[t]))
                        return false;
            row.checked = flags & 1;
            added.append(row);
        }
        if (in.p != in.end)
            return false;
        for (qsizetype i = 0; i < added.size(); ++i)
            rows.insert(qsizetype(a) + i, added[i]);
        return true;
    }
    case 'T': {
        QByteArray text;
        if (!in.number(a) || !in.byte(c) || !in.text(text) || in.p != in.end || a >= size || c >= 6)
            return false;
        rows[qsizetype(a)].cell(c) = text;
        return true;
    }
    // Sets the mark on rows a to b, both included, so a equal to b is one row and b must be an
    // existing row.
    case 'C':
        if (!in.number(a) || !in.number(b) || !in.byte(c) || in.p != in.end || c > 1 || a > b
            || b >= size)
            return false;
        for (quint64 r = a; r <= b; ++r)
            rows[qsizetype(r)].checked = c == 1;
        return true;
    case 'R':
        // Written as size - a because a + b could wrap around; testing a > size first keeps the
        // subtraction from wrapping as well.
        if (!in.number(a) || !in.number(b) || in.p != in.end || a > size || b > size - a)
            return false;
        rows.remove(qsizetype(a), qsizetype(b));
        return true;
    case 'Z':
        if (in.p != in.end)
            return false;
        rows.clear();
        return true;
    default:
        return false;
    }
}

QByteArray littleEndian32(quint32 value)
{
    QByteArray out(4, Qt::Uninitialized);
    qToLittleEndian(value, out.data());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto *p = reinterpret_cast<const char *>(data);
    const char *end = p + size;
    // The length is given because the header contains a zero byte, at which a plain C string would
    // end.
    QByteArray journal("TVJRNL\0\2", 8);
    QList<KeywordRow> expected;
    bool damaged = false;
    while (end - p >= 2) {
        // The last record may claim more than is left; it is cut to the remaining bytes and still
        // framed as a whole record.
        const qsizetype length = std::min<qsizetype>(qFromLittleEndian<quint16>(p), end - p - 2);
        const QByteArray payload(p + 2, length);
        p += 2 + length;
        if (payload.isEmpty())
            continue;
        journal += littleEndian32(quint32(payload.size()));
        journal += littleEndian32(JournalChecksum(payload));
        journal += payload;
        // Once one record is damaged the rest are still written to the journal but no longer
        // replayed, so expected keeps the rows from before the damage.
        damaged = damaged || !replay(payload, expected);
    }
    const JournalContent content = ParseJournal(journal);
    if (content.damaged != damaged)
        std::abort();
    if (content.rows.size() != expected.size())
        std::abort();
    for (qsizetype r = 0; r < expected.size(); ++r) {
        const KeywordRow &got = content.rows[r];
        if (got.checked != expected[r].checked || got.number != expected[r].number
            || got.subItems != expected[r].subItems)
            std::abort();
    }
    return 0;
}
