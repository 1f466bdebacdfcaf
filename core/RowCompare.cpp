#include "RowCompare.h"

#include "KeywordTableModel.h"

#include <QChar>

#include <cstring>
#include <limits>
#include <vector>

namespace {

// Walks a text as if every ',' had been removed from it.
class CommaFreeCursor
{
public:
    explicit CommaFreeCursor(QByteArrayView text)
        : m_text(text)
    { }

    bool atEnd()
    {
        while (m_pos < m_text.size() && m_text[m_pos] == ',')
            ++m_pos;
        return m_pos >= m_text.size();
    }
    // Only when !atEnd().
    char peek() const { return m_text[m_pos]; }
    void next() { ++m_pos; }

private:
    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

QString decoded(QByteArrayView bytes)
{
    return KeywordTableModel::displayText(bytes);
}

bool isCLocale(const QCollator &collator)
{
    return collator.locale().language() == QLocale::C;
}

// Appends one value below 0x110000 in the UTF-8 scheme, whose byte order is
// the order of the values, surrogate values included.
void appendOrdered(QByteArray &out, char32_t v)
{
    if (v < 0x80) {
        out.append(char(v));
    } else if (v < 0x800) {
        out.append(char(0xC0 | (v >> 6)));
        out.append(char(0x80 | (v & 0x3F)));
    } else if (v < 0x10000) {
        out.append(char(0xE0 | (v >> 12)));
        out.append(char(0x80 | ((v >> 6) & 0x3F)));
        out.append(char(0x80 | (v & 0x3F)));
    } else {
        out.append(char(0xF0 | (v >> 18)));
        out.append(char(0x80 | ((v >> 12) & 0x3F)));
        out.append(char(0x80 | ((v >> 6) & 0x3F)));
        out.append(char(0x80 | (v & 0x3F)));
    }
}

// In the C locale the collator compares UTF-16 units after simple case
// folding, a low surrogate folded together with the high surrogate before it.
// These keys compare bytewise in the same order.
void appendFoldedKey(QByteArray &out, const QString &text)
{
    char32_t last = 0;
    for (const QChar qc : text) {
        const char32_t unit = qc.unicode();
        char32_t ucs4 = unit;
        if (QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(last))
            ucs4 = QChar::surrogateToUcs4(char16_t(last), char16_t(unit));
        last = unit;
        appendOrdered(out, QChar::toCaseFolded(ucs4));
    }
}

class KeywordKeys
{
public:
    KeywordKeys(const KeywordTableModel &items, const QCollator &collator)
        : m_plain(isCLocale(collator))
    {
        const int n = items.count();
        if (m_plain) {
            m_offsets.reserve(size_t(n) + 1);
            m_offsets.push_back(0);
            for (int r = 0; r < n; ++r) {
                appendFoldedKey(m_bytes, decoded(items.subItem(r, KeywordTableModel::Keywords)));
                m_offsets.push_back(m_bytes.size());
            }
        } else {
            m_keys.reserve(size_t(n));
            m_empty.reserve(size_t(n));
            for (int r = 0; r < n; ++r) {
                const QString text = decoded(items.subItem(r, KeywordTableModel::Keywords));
                m_empty.push_back(text.isEmpty());
                m_keys.push_back(collator.sortKey(text));
            }
        }
    }

    int compare(int a, int b) const
    {
        if (m_plain) {
            const qsizetype la = m_offsets[a + 1] - m_offsets[a];
            const qsizetype lb = m_offsets[b + 1] - m_offsets[b];
            const int c = std::memcmp(m_bytes.constData() + m_offsets[a],
                m_bytes.constData() + m_offsets[b], size_t(std::min(la, lb)));
            return c != 0 ? c : sign(int(la > lb) - int(la < lb));
        }
        // The collator puts an empty text before every other text, even one
        // whose sort key is empty too.
        if (m_empty[a] || m_empty[b])
            return int(m_empty[b]) - int(m_empty[a]);
        return m_keys[a].compare(m_keys[b]);
    }

private:
    bool m_plain;
    QByteArray m_bytes;
    std::vector<qsizetype> m_offsets;
    std::vector<QCollatorSortKey> m_keys;
    std::vector<bool> m_empty;
};

} // namespace

qint32 CountValue(QByteArrayView text)
{
    CommaFreeCursor c(text);
    while (!c.atEnd() && c.peek() == ' ')
        c.next();
    bool negative = false;
    if (!c.atEnd() && (c.peek() == '+' || c.peek() == '-')) {
        negative = c.peek() == '-';
        c.next();
    }
    if (c.atEnd())
        return 0;

    bool hex = false;
    if (c.peek() == '$' || c.peek() == 'x' || c.peek() == 'X') {
        hex = true;
        c.next();
    } else if (c.peek() == '0') {
        CommaFreeCursor ahead = c;
        ahead.next();
        if (!ahead.atEnd() && (ahead.peek() == 'x' || ahead.peek() == 'X')) {
            hex = true;
            c = ahead;
            c.next();
        }
    }
    if (c.atEnd())
        return 0;

    if (hex) {
        quint32 value = 0;
        for (; !c.atEnd(); c.next()) {
            const int digit = hexDigit(c.peek());
            if (digit < 0 || value > 0x0FFFFFFFu)
                return 0;
            value = (value << 4) | quint32(digit);
        }
        return qint32(negative ? 0u - value : value);
    }

    constexpr qint64 Limit = qint64(std::numeric_limits<qint32>::max()) + 1;
    qint64 value = 0;
    for (; !c.atEnd(); c.next()) {
        const char ch = c.peek();
        if (ch < '0' || ch > '9')
            return 0;
        value = value * 10 + (ch - '0');
        if (value > Limit)
            return 0;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<qint32>::max())
        return 0;
    return qint32(value);
}

int CompareCounts(QByteArrayView first, QByteArrayView second)
{
    const qint32 a = CountValue(first);
    const qint32 b = CountValue(second);
    return (a > b) - (a < b);
}

KeywordCollator::KeywordCollator(const QLocale &locale)
    : m_collator(locale)
{
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

int KeywordCollator::compare(QByteArrayView first, QByteArrayView second) const
{
    return sign(m_collator.compare(decoded(first), decoded(second)));
}

int CompareRows(const KeywordTableModel &items, int rowA, int rowB, int column, bool ascending)
{
    int r = 0;
    if (column == KeywordTableModel::ColNo) {
        r = CompareCounts(items.caption(rowA), items.caption(rowB));
    } else if (column == KeywordTableModel::ColKeywords) {
        r = KeywordCollator().compare(items.subItem(rowA, KeywordTableModel::Keywords),
            items.subItem(rowB, KeywordTableModel::Keywords));
    } else {
        r = CompareCounts(items.subItem(rowA, column - 1), items.subItem(rowB, column - 1));
    }
    return ascending ? r : -r;
}

void SortKeywordRows(KeywordTableModel &items, int column, bool ascending)
{
    if (column < 0 || column >= KeywordTableModel::ColumnCount || items.count() < 2)
        return;

    if (column == KeywordTableModel::ColKeywords) {
        const KeywordKeys keys(items, KeywordCollator().collator());
        if (ascending)
            items.sortRows([&keys](int a, int b) { return keys.compare(a, b) < 0; });
        else
            items.sortRows([&keys](int a, int b) { return keys.compare(a, b) > 0; });
        return;
    }

    const int n = items.count();
    std::vector<qint32> values(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r)
        values[size_t(r)] = CountValue(
            column == KeywordTableModel::ColNo ? items.caption(r) : items.subItem(r, column - 1));
    if (ascending)
        items.sortRows([&values](int a, int b) { return values[size_t(a)] < values[size_t(b)]; });
    else
        items.sortRows([&values](int a, int b) { return values[size_t(a)] > values[size_t(b)]; });
}
