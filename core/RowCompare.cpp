/*
 * Orders table rows by one column: the keywords by a case-insensitive collator, the other columns
 * by the number their text stands for. CompareRows works straight on the texts of two rows.
 * SortKeywordRows first gives each row one integer, a count from CountValue or a rank from
 * keywordRanks, and lets the model sort by those, so no text is parsed or collated while rows are
 * being moved. Both routes express the same order, so a change to one has to be matched in the
 * other.
 */
#include "RowCompare.h"

#include "KeywordTableModel.h"

#include <QChar>

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

namespace {

// Walks a text as if every ',' had been removed from it.
class CommaFreeCursor
{
public:
    explicit CommaFreeCursor(QByteArrayView text)
        : m_text(text)
    { }

    // Skips commas before it answers, so it moves the cursor and must be called after construction
    // and after every next(), before peek().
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
    // Only a view: the text must outlive the cursor.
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
    // Cuts a result of any size down to -1, 0 or 1.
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
        // Example: 0xE9 becomes C3 A9, which sorts after every ASCII byte.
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
void appendFoldedKey(QByteArray &out, QByteArrayView bytes)
{
    bool ascii = true;
    for (const char c : bytes)
        ascii = ascii && uchar(c) < 0x80;
    if (ascii) {
        // ASCII decodes to itself, and folding it only lowers A to Z.
        const qsizetype at = out.size();
        out.resize(at + bytes.size());
        // The pointer is taken after the resize, which may move the buffer.
        char *dst = out.data() + at;
        for (const char c : bytes)
            *dst++ = (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
        return;
    }
    char32_t last = 0;
    for (const QChar qc : decoded(bytes)) {
        const char32_t unit = qc.unicode();
        char32_t ucs4 = unit;
        if (QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(last))
            ucs4 = QChar::surrogateToUcs4(char16_t(last), char16_t(unit));
        last = unit;
        // A high surrogate is written by itself first, then its low one as the folded whole
        // character: D801 DC00 gives the key of D801 followed by that of U+10428.
        appendOrdered(out, QChar::toCaseFolded(ucs4));
    }
}

// Each row's rank in an ascending sort by the Keywords comparison. The keys
// are worked out once per sort.
std::vector<int> keywordRanks(const KeywordTableModel &items, const QCollator &collator)
{
    const int n = items.count();
    if (isCLocale(collator)) {
        QByteArray bytes;
        // Row r's key lies in bytes from offsets[r] up to offsets[r + 1]. The views on it are made
        // only once all keys are in, because appending can move the buffer.
        std::vector<qsizetype> offsets;
        offsets.reserve(size_t(n) + 1);
        offsets.push_back(0);
        for (int r = 0; r < n; ++r) {
            appendFoldedKey(bytes, items.subItem(r, KeywordTableModel::Keywords));
            offsets.push_back(bytes.size());
        }
        // Each key sorts together with its row, so comparing does not chase
        // it through a second array. QByteArrayView compares bytes unsigned,
        // the shorter first on a common prefix.
        struct Plain
        {
            QByteArrayView key;
            int row;
        };
        std::vector<Plain> entries(static_cast<size_t>(n));
        for (size_t r = 0; r < entries.size(); ++r)
            entries[r]
                = {QByteArrayView(bytes.constData() + offsets[r], offsets[r + 1] - offsets[r]),
                    int(r)};
        std::stable_sort(entries.begin(), entries.end(),
            [](const Plain &a, const Plain &b) { return a.key < b.key; });
        std::vector<int> rank(static_cast<size_t>(n));
        int current = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            // Equal keys share the index of the first of them, so sorted keys a, b, b, c get ranks
            // 0, 1, 1, 3 and ties still compare as equal.
            if (i > 0 && entries[i - 1].key != entries[i].key)
                current = int(i);
            rank[size_t(entries[i].row)] = current;
        }
        return rank;
    }

    struct Entry
    {
        QCollatorSortKey key;
        bool empty;
        int row;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(n));
    for (int r = 0; r < n; ++r) {
        const QString text = decoded(items.subItem(r, KeywordTableModel::Keywords));
        entries.push_back({collator.sortKey(text), text.isEmpty(), r});
    }
    // The collator puts an empty text before every other text, even one whose
    // sort key is empty too.
    auto compare = [](const Entry &a, const Entry &b) {
        // Gives -1 when only a is empty, 1 when only b is, and 0 when both are.
        if (a.empty || b.empty)
            return int(b.empty) - int(a.empty);
        return a.key.compare(b.key);
    };
    std::stable_sort(entries.begin(), entries.end(),
        [&compare](const Entry &a, const Entry &b) { return compare(a, b) < 0; });
    std::vector<int> rank(static_cast<size_t>(n));
    int current = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 && compare(entries[i - 1], entries[i]) != 0)
            current = int(i);
        rank[size_t(entries[i].row)] = current;
    }
    return rank;
}

} // namespace

// Reads a count in the order blanks, sign, hex prefix, digits, with commas ignored throughout:
// "1,234" gives 1234 and "-$1F" gives -31. Text that is empty, out of range or holds another
// character, even a trailing blank, gives 0 and so ties with a real zero.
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
        // Looks ahead on a copy, so a zero without an x after it stays part of the decimal number:
        // "012" gives 12, "0x12" gives 18.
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
            // Above 0x0FFFFFFF a further shift would push bits out of the 32, so a ninth
            // significant digit gives 0. All eight-digit values pass and wrap to signed:
            // "$FFFFFFFF" is -1.
            if (digit < 0 || value > 0x0FFFFFFFu)
                return 0;
            value = (value << 4) | quint32(digit);
        }
        return qint32(negative ? 0u - value : value);
    }

    // One more than the largest qint32, because -2147483648 is valid. Testing after each digit
    // also keeps the 64-bit value from overflowing on long input.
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
    // Without a minus sign, 2147483648 got past the limit above and is turned down here.
    if (value > std::numeric_limits<qint32>::max())
        return 0;
    return qint32(value);
}

int CompareCounts(QByteArrayView first, QByteArrayView second)
{
    const qint32 a = CountValue(first);
    const qint32 b = CountValue(second);
    // Subtracting the two could overflow, for example with 2147483647 and -1.
    return (a > b) - (a < b);
}

KeywordCollator::KeywordCollator(const QLocale &locale)
    : m_collator(locale)
{
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

int KeywordCollator::compare(QByteArrayView first, QByteArrayView second) const
{
    // Both texts are decoded first, because the collator works on QString and not on bytes.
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
        // Column 0 is the caption, so a sub-item's index is one below its column.
        r = CompareCounts(items.subItem(rowA, column - 1), items.subItem(rowB, column - 1));
    }
    // Negating cannot overflow, since r is -1, 0 or 1 in every branch.
    return ascending ? r : -r;
}

void SortKeywordRows(KeywordTableModel &items, int column, bool ascending)
{
    // An unknown column leaves the rows in their present order, as does a table with fewer than
    // two rows.
    if (column < 0 || column >= KeywordTableModel::ColumnCount || items.count() < 2)
        return;

    if (column == KeywordTableModel::ColKeywords) {
        // The ranks are indexed by row number as it stands before the sort, so sortRows has to
        // hand the lambdas those numbers. Descending order swaps the comparison and does not
        // negate it: !(a < b) would be true for ties and break the strict ordering a sort needs.
        const std::vector<int> rank = keywordRanks(items, KeywordCollator().collator());
        if (ascending)
            items.sortRows([&rank](int a, int b) { return rank[size_t(a)] < rank[size_t(b)]; });
        else
            items.sortRows([&rank](int a, int b) { return rank[size_t(a)] > rank[size_t(b)]; });
        return;
    }

    const int n = items.count();
    // Each count is parsed once here, not at every comparison.
    std::vector<qint32> values(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r)
        values[size_t(r)] = CountValue(
            column == KeywordTableModel::ColNo ? items.caption(r) : items.subItem(r, column - 1));
    if (ascending)
        items.sortRows([&values](int a, int b) { return values[size_t(a)] < values[size_t(b)]; });
    else
        items.sortRows([&values](int a, int b) { return values[size_t(a)] > values[size_t(b)]; });
}
