#include "JournalRows.h"

#include "LargePages.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

namespace {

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
    // A view of the next text, valid as long as the payload is.
    bool text(QByteArrayView &value)
    {
        quint64 size = 0;
        if (!number(size) || size > quint64(m_end - m_p))
            return false;
        value = QByteArrayView(m_p, qsizetype(size));
        m_p += size;
        return true;
    }
    bool atEnd() const { return m_p == m_end; }
    qsizetype remaining() const { return m_end - m_p; }

private:
    const char *m_p;
    const char *m_end;
};

} // namespace

JournalRows::JournalRows(QByteArrayList captions)
    : m_captions(std::move(captions))
{
    Q_ASSERT(m_captions.size() >= 2);
}

bool JournalRows::setLayout(QByteArrayView payload)
{
    PayloadReader in(payload);
    quint8 type = 0;
    quint64 n = 0;
    if (!isEmpty() || !in.byte(type) || type != 'L' || !in.number(n) || n < 2 || n > 255)
        return false;
    QByteArrayList captions;
    for (quint64 i = 0; i < n; ++i) {
        QByteArrayView caption;
        if (!in.text(caption))
            return false;
        captions.append(caption.toByteArray());
    }
    if (!in.atEnd())
        return false;
    clear();
    m_captions = std::move(captions);
    return true;
}

bool JournalRows::apply(QByteArrayView payload)
{
    PayloadReader in(payload);
    quint8 type = 0;
    if (!in.byte(type))
        return false;
    switch (type) {
    case 'I': {
        quint64 first = 0, n = 0;
        // A row takes two bytes at least (its flags and its phrase's
        // length): no room is made for more rows than the record can hold.
        if (!in.number(first) || !in.number(n) || first > quint64(size())
            || n > quint64(in.remaining()) / 2)
            return false;
        const qsizetype header = payload.size() - in.remaining();
        return insert(first, n, payload.sliced(header));
    }
    case 'T': {
        quint64 row = 0;
        quint8 field = 0;
        QByteArrayView text;
        if (!in.number(row) || !in.byte(field) || !in.text(text) || !in.atEnd()
            || row >= quint64(size()) || field >= fieldCount())
            return false;
        m_rows[at(qsizetype(row))].setField(field, fieldCount(), text);
        return true;
    }
    case 'C': {
        quint64 first = 0, last = 0;
        quint8 checked = 0;
        if (!in.number(first) || !in.number(last) || !in.byte(checked) || !in.atEnd() || checked > 1
            || first > last || last >= quint64(size()))
            return false;
        // The rows from the first on, gaps skipped.
        qsizetype p = at(qsizetype(first));
        for (quint64 r = first; r <= last; ++r, ++p) {
            while (!m_gap.empty() && m_gap[size_t(p)])
                ++p;
            m_rows[p].checked = checked == 1;
        }
        return true;
    }
    case 'R': {
        quint64 first = 0, n = 0;
        if (!in.number(first) || !in.number(n) || !in.atEnd() || first > quint64(size())
            || n > quint64(size()) - first)
            return false;
        remove(qsizetype(first), qsizetype(n));
        return true;
    }
    case 'Z':
        if (!in.atEnd())
            return false;
        clear();
        return true;
    default:
        return false;
    }
}

bool JournalRows::insert(quint64 first, quint64 n, QByteArrayView payload)
{
    PayloadReader in(payload);
    const int fields = fieldCount();
    // Rows inserted at the end (all that this program writes) go straight
    // into place; others into room made for them. A record that turns out
    // damaged takes its rows back.
    const bool atEnd = first == quint64(size());
    qsizetype from = 0;
    if (atEnd) {
        from = m_rows.size();
        grow(qsizetype(n));
    } else {
        closeGaps();
        from = qsizetype(first);
        m_rows.insert(from, qsizetype(n), PackedRow());
    }
    const auto takeBack = [&] {
        if (atEnd)
            m_rows.resize(from);
        else
            m_rows.remove(from, qsizetype(n));
        return false;
    };
    std::array<QByteArrayView, 256> texts;
    char digits[24];
    for (quint64 i = 0; i < n; ++i) {
        quint8 flags = 0;
        if (!in.byte(flags) || flags > (RowChecked | RowNumbered | RowWithoutFigures))
            return takeBack();
        if (flags & RowNumbered) {
            const auto written = std::to_chars(digits, digits + sizeof digits, first + i + 1);
            texts[0] = QByteArrayView(digits, written.ptr - digits);
        } else if (!in.text(texts[0])) {
            return takeBack();
        }
        if (!in.text(texts[1]))
            return takeBack();
        const int given = (flags & RowWithoutFigures) ? 2 : fields;
        for (int t = 2; t < given; ++t) {
            if (!in.text(texts[size_t(t)]))
                return takeBack();
        }
        PackedRow &row = atEnd ? m_rows.emplace_back() : m_rows[from + qsizetype(i)];
        row.setTexts(fields, texts.data(), given);
        row.checked = flags & RowChecked;
    }
    if (!in.atEnd())
        return takeBack();
    if (atEnd && !m_gap.empty())
        for (quint64 i = 0; i < n; ++i)
            appendCount(1);
    return true;
}

void JournalRows::grow(qsizetype more)
{
    // Geometric growth: a journal of many insertion records reserves room a
    // few dozen times, not once a record.
    const qsizetype needed = m_rows.size() + more;
    if (needed <= m_rows.capacity())
        return;
    // The rows are moved, not copied as QList::reserve copies them: a copy
    // counts a reference in every row's texts, a cache miss a row.
    QList<PackedRow> larger;
    larger.reserve(std::max(needed, 2 * m_rows.capacity()));
    AdviseLargePages(larger.data(), size_t(larger.capacity()) * sizeof(PackedRow));
    for (PackedRow &row : m_rows)
        larger.append(std::move(row));
    m_rows.swap(larger);
}

void JournalRows::remove(qsizetype first, qsizetype n)
{
    if (n == 0)
        return;
    const qsizetype stored = m_rows.size();
    if (m_gap.empty() && (first + n == stored || n >= stored / 16)) {
        // Rows at the end, or a large share of the table: moving the rows
        // behind costs no more than keeping track of the gaps would.
        m_rows.remove(first, n);
        return;
    }
    if (m_gap.empty()) {
        // Every row counts one: a node of the tree counts the rows of its
        // range, which is as long as its index's lowest bit.
        m_gap.assign(size_t(stored), false);
        m_tree.resize(size_t(stored) + 1);
        m_tree[0] = 0;
        for (size_t i = 1; i <= size_t(stored); ++i)
            m_tree[i] = std::int32_t(i & (~i + 1));
    }
    qsizetype p = at(first);
    for (qsizetype done = 0; done < n; ++p) {
        if (m_gap[size_t(p)])
            continue;
        m_gap[size_t(p)] = true;
        m_rows[p] = PackedRow();
        addCount(p, -1);
        ++m_gaps;
        ++done;
    }
    if (m_gaps > size())
        closeGaps();
}

qsizetype JournalRows::at(qsizetype row) const
{
    if (m_gap.empty())
        return row;
    // The stored position of the row-th row that is not a gap: down the tree
    // from its widest node.
    const size_t stored = m_tree.size() - 1;
    size_t p = 0;
    auto left = std::int32_t(row + 1);
    for (size_t step = std::bit_floor(stored); step > 0; step >>= 1) {
        if (p + step <= stored && m_tree[p + step] < left) {
            p += step;
            left -= m_tree[p];
        }
    }
    return qsizetype(p);
}

void JournalRows::addCount(qsizetype physical, int delta)
{
    for (size_t i = size_t(physical) + 1; i < m_tree.size(); i += i & (~i + 1))
        m_tree[i] += delta;
}

void JournalRows::appendCount(int alive)
{
    // The new node counts its own row and the nodes that end its range.
    m_gap.push_back(alive == 0);
    const size_t i = m_tree.size();
    std::int32_t count = alive;
    const size_t low = i & (~i + 1);
    for (size_t j = 1; j < low; j <<= 1)
        count += m_tree[i - j];
    m_tree.push_back(count);
}

void JournalRows::closeGaps()
{
    if (m_gap.empty())
        return;
    qsizetype w = 0;
    for (qsizetype r = 0; r < m_rows.size(); ++r) {
        if (m_gap[size_t(r)])
            continue;
        if (w != r)
            m_rows[w] = std::move(m_rows[r]);
        ++w;
    }
    m_rows.resize(w);
    m_gap = {};
    m_tree = {};
    m_gaps = 0;
}

QByteArrayList JournalRows::moveTo(const QList<KeywordColumn> &columns)
{
    // source[c]: the field whose text goes to column c (the last of that
    // caption), -1 for none.
    QList<int> source(columns.size(), -1);
    QList<bool> lacking(m_captions.size(), true);
    for (qsizetype f = 0; f < m_captions.size(); ++f)
        for (qsizetype c = 0; c < columns.size(); ++c)
            if (columns[c].caption == m_captions[f]) {
                source[c] = int(f);
                lacking[f] = false;
            }
    bool same = columns.size() == m_captions.size();
    for (qsizetype c = 0; same && c < columns.size(); ++c)
        same = source[c] == int(c);
    if (same)
        return {};
    closeGaps();
    const int fields = fieldCount();
    QList<bool> lost(m_captions.size(), false);
    const auto to = int(columns.size());
    std::vector<QByteArrayView> texts(static_cast<size_t>(to));
    for (PackedRow &row : m_rows) {
        for (int f = 0; f < fields; ++f)
            if (lacking[f] && !row.field(f, fields).isEmpty())
                lost[f] = true;
        for (int c = 0; c < to; ++c)
            texts[size_t(c)] = source[c] >= 0 ? row.field(source[c], fields) : QByteArrayView();
        PackedRow moved = PackedRow::of(to, texts.data(), to);
        moved.checked = row.checked;
        row = std::move(moved);
    }
    QByteArrayList dropped;
    for (qsizetype f = 0; f < m_captions.size(); ++f)
        if (lost[f])
            dropped.append(m_captions[f]);
    m_captions.clear();
    for (const KeywordColumn &c : columns)
        m_captions.append(c.caption);
    return dropped;
}

void JournalRows::append(JournalRows &&other)
{
    Q_ASSERT(other.m_captions == m_captions);
    other.closeGaps();
    if (isEmpty()) {
        std::swap(m_rows, other.m_rows);
        m_gap = {};
        m_tree = {};
        m_gaps = 0;
    } else {
        closeGaps();
        grow(other.m_rows.size());
        for (PackedRow &row : other.m_rows)
            m_rows.append(std::move(row));
    }
    other.clear();
}

void JournalRows::appendTo(KeywordTableModel &items)
{
    bool same = items.columns().size() == m_captions.size();
    for (qsizetype c = 0; same && c < m_captions.size(); ++c)
        same = items.columns()[c].caption == m_captions[c];
    if (!same)
        moveTo(items.columns());
    closeGaps();
    items.appendPacked(m_rows);
    clear();
}

KeywordRow JournalRows::row(qsizetype row) const
{
    const PackedRow &packed = m_rows[at(row)];
    const int fields = fieldCount();
    KeywordRow out;
    out.checked = packed.checked;
    out.number = packed.field(0, fields).toByteArray();
    out.subItems.resize(fields - 1);
    for (int f = 1; f < fields; ++f)
        out.subItems[f - 1] = packed.field(f, fields).toByteArray();
    return out;
}

QList<KeywordRow> JournalRows::toList() const
{
    QList<KeywordRow> out;
    out.reserve(size());
    for (qsizetype r = 0; r < size(); ++r)
        out.append(row(r));
    return out;
}

void JournalRows::clear()
{
    m_rows = {};
    m_gap = {};
    m_tree = {};
    m_gaps = 0;
}
