#include "RowCompare.h"

#include "KeywordTableModel.h"
#include "LargePages.h"

#include <QChar>

#if TARVELLO_ICU_COLLATION
#include <exception>
#include <unicode/ucol.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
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
void appendFoldedKey(QByteArray &out, QByteArrayView bytes)
{
    bool ascii = true;
    for (const char c : bytes)
        ascii = ascii && uchar(c) < 0x80;
    if (ascii) {
        // ASCII decodes to itself, and folding it only lowers A to Z.
        const qsizetype at = out.size();
        out.resize(at + bytes.size());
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
        appendOrdered(out, QChar::toCaseFolded(ucs4));
    }
}

// The rows in the order of their ranks, equal ranks in row order: a least
// significant digit radix sort of (rank, row) pairs over the bits in which
// the ranks differ, in as few stable passes of at most 11 bits as they need.
// 2048 buckets or fewer keep every bucket's write position in the cache at a
// million rows, and the pairs are read in a stream, never through the rows.
std::vector<int> orderByRanks(const std::vector<quint32> &ranks)
{
    constexpr int MaxBits = 11;
    const size_t n = ranks.size();
    std::vector<int> order(n);
    quint32 anyOne = 0;
    quint32 allOnes = ~0u;
    for (const quint32 rank : ranks) {
        anyOne |= rank;
        allOnes &= rank;
    }
    const quint32 differ = anyOne & ~allOnes;
    if (differ == 0) {
        for (size_t i = 0; i < n; ++i)
            order[i] = int(i);
        return order;
    }
    const int low = std::countr_zero(differ);
    const int width = 32 - std::countl_zero(differ) - low;
    const int passes = (width + MaxBits - 1) / MaxBits;
    const int bits = (width + passes - 1) / passes;
    const size_t buckets = size_t(1) << bits;
    const quint64 mask = buckets - 1;

    LargeArray<quint64> pairs(n);
    LargeArray<quint64> scratch(n);
    std::vector<size_t> start(buckets * size_t(passes), 0);
    for (size_t i = 0; i < n; ++i) {
        const quint32 rank = ranks[i];
        pairs[i] = (quint64(rank) << 32) | quint64(i);
        for (int p = 0; p < passes; ++p)
            ++start[size_t(p) * buckets + ((rank >> (low + p * bits)) & mask)];
    }
    for (int p = 0; p < passes; ++p) {
        size_t *const bucket = start.data() + size_t(p) * buckets;
        size_t sum = 0;
        for (size_t b = 0; b < buckets; ++b)
            sum += std::exchange(bucket[b], sum);
        const int shift = 32 + low + p * bits;
        for (const quint64 pair : pairs)
            scratch[bucket[(pair >> shift) & mask]++] = pair;
        pairs.swap(scratch);
    }
    for (size_t i = 0; i < n; ++i)
        order[i] = int(quint32(pairs[i]));
    return order;
}

// Keys of a sort, one per row, back to back in one arena. Keys compare as
// bytes, unsigned, the shorter first on a common prefix.
class KeyArena
{
public:
    explicit KeyArena(int rows)
    {
        m_ends.reserve(size_t(rows));
        m_bytes.reserve(qsizetype(rows) * 32);
    }

    QByteArray &bytes() { return m_bytes; }
    // Takes the keys of the rows that follow.
    void append(const KeyArena &more)
    {
        const size_t base = size_t(m_bytes.size());
        m_bytes.append(more.m_bytes);
        for (const size_t end : more.m_ends)
            m_ends.push_back(base + end);
    }
    // Closes the key of the next row: the bytes appended since the last one.
    void endKey() { m_ends.push_back(size_t(m_bytes.size())); }
    // The rows in the order of their keys; rows with equal keys keep their
    // order, ascending or not.
    std::vector<int> order(bool ascending) const
    {
        // Each entry carries eight bytes of its key, read as one number,
        // from where the keys start to differ: most comparisons end there,
        // without reaching into the arena.
        struct Entry
        {
            quint64 head;
            const uchar *key;
            quint32 length;
            int row;
        };
        const auto *base = reinterpret_cast<const uchar *>(m_bytes.constData());
        const size_t shared = sharedPrefix();
        std::vector<Entry> entries(m_ends.size());
        size_t begin = 0;
        for (size_t r = 0; r < entries.size(); ++r) {
            const quint32 length = quint32(m_ends[r] - begin);
            quint64 head = 0;
            // Past a key's end the head reads as zero bytes, which keeps the
            // heads in the keys' order (a shorter key sorts first). An empty
            // key, shorter than the shared start, gets 0, the lowest head.
            for (size_t i = shared; i < shared + 8; ++i)
                head = (head << 8) | (i < length ? base[begin + i] : 0u);
            entries[r] = {head, base + begin, length, int(r)};
            begin = m_ends[r];
        }
        auto compare = [](const Entry &a, const Entry &b) {
            if (a.head != b.head)
                return a.head < b.head ? -1 : 1;
            const int c = std::memcmp(a.key, b.key, std::min(a.length, b.length));
            if (c != 0)
                return c;
            return (a.length > b.length) - (a.length < b.length);
        };
        // The row decides between equal keys, so a plain sort is as stable as
        // a stable one.
        if (ascending)
            std::sort(entries.begin(), entries.end(), [&compare](const Entry &a, const Entry &b) {
                const int c = compare(a, b);
                return c != 0 ? c < 0 : a.row < b.row;
            });
        else
            std::sort(entries.begin(), entries.end(), [&compare](const Entry &a, const Entry &b) {
                const int c = compare(a, b);
                return c != 0 ? c > 0 : a.row < b.row;
            });
        std::vector<int> rows(entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            rows[i] = entries[i].row;
        return rows;
    }

private:
    // How many leading bytes every key but the empty ones has in common.
    size_t sharedPrefix() const
    {
        const char *first = nullptr;
        size_t shared = 0;
        size_t begin = 0;
        for (const size_t end : m_ends) {
            const size_t length = end - begin;
            const char *key = m_bytes.constData() + begin;
            begin = end;
            if (length == 0)
                continue;
            if (!first) {
                first = key;
                shared = length;
                continue;
            }
            size_t i = 0;
            const size_t limit = std::min(shared, length);
            while (i < limit && key[i] == first[i])
                ++i;
            shared = i;
        }
        return shared;
    }

    QByteArray m_bytes;
    std::vector<size_t> m_ends;
};

// Case-folded keys for the C locale.
std::vector<int> foldedOrder(const KeywordTableModel &items, bool ascending)
{
    KeyArena arena(items.count());
    for (int r = 0; r < items.count(); ++r) {
        appendFoldedKey(arena.bytes(), items.cell(r, KeywordTableModel::ColKeywords));
        arena.endKey();
    }
    return arena.order(ascending);
}

// The collator puts an empty text before every other text, even one whose
// sort key equals an empty text's (a text of ignorable characters only).
std::vector<int> qtKeysOrder(
    const KeywordTableModel &items, const QCollator &collator, bool ascending)
{
    struct Entry
    {
        QCollatorSortKey key;
        bool empty;
        int row;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(items.count()));
    for (int r = 0; r < items.count(); ++r) {
        const QString text = decoded(items.cell(r, KeywordTableModel::ColKeywords));
        entries.push_back({collator.sortKey(text), text.isEmpty(), r});
    }
    auto compare = [](const Entry &a, const Entry &b) {
        if (a.empty || b.empty)
            return int(b.empty) - int(a.empty);
        return a.key.compare(b.key);
    };
    std::sort(entries.begin(), entries.end(), [&](const Entry &a, const Entry &b) {
        const int c = compare(a, b);
        if (c != 0)
            return ascending ? c < 0 : c > 0;
        return a.row < b.row;
    });
    std::vector<int> rows(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        rows[i] = entries[i].row;
    return rows;
}

#if TARVELLO_ICU_COLLATION
// Sort keys made with ICU, the library Qt's collator is built on here, set up
// exactly as QCollator sets up its ICU collator for a case-insensitive
// comparison: the locale's collation by its BCP 47 name with '_', canonical
// normalization on, secondary strength (accents count, case does not),
// numbers as text, punctuation not ignored. Keys of such a collator compare
// as its ucol_strcoll does, which is what QCollator::compare returns.
class IcuCollator
{
public:
    explicit IcuCollator(const QLocale &locale)
    {
        const QByteArray name
            = locale.bcp47Name().replace(QLatin1Char('-'), QLatin1Char('_')).toLatin1();
        UErrorCode status = U_ZERO_ERROR;
        m_collator = ucol_open(name.constData(), &status);
        if (U_FAILURE(status)) {
            m_collator = nullptr;
            return;
        }
        // As QCollator does, a setting that fails leaves the locale's own.
        const std::pair<UColAttribute, UColAttributeValue> settings[] = {
            {UCOL_NORMALIZATION_MODE, UCOL_ON},
            {UCOL_STRENGTH, UCOL_SECONDARY},
            {UCOL_NUMERIC_COLLATION, UCOL_OFF},
            {UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE},
        };
        for (const auto &[attribute, value] : settings) {
            status = U_ZERO_ERROR;
            ucol_setAttribute(m_collator, attribute, value, &status);
        }
    }
    ~IcuCollator()
    {
        if (m_collator)
            ucol_close(m_collator);
    }
    IcuCollator(const IcuCollator &) = delete;
    IcuCollator &operator=(const IcuCollator &) = delete;

    bool isValid() const { return m_collator != nullptr; }

    // Appends the key of a text of `length` UTF-16 units, its terminating
    // byte included.
    void appendKey(QByteArray &out, const char16_t *text, qsizetype length) const
    {
        const qsizetype at = out.size();
        qsizetype room = 16 + length * 4;
        for (;;) {
            out.resize(at + room);
            const int32_t size = ucol_getSortKey(m_collator, reinterpret_cast<const UChar *>(text),
                int32_t(length), reinterpret_cast<uint8_t *>(out.data() + at), int32_t(room));
            if (size <= room) {
                out.resize(at + size);
                return;
            }
            room = size;
        }
    }

private:
    UCollator *m_collator = nullptr;
};

// Appends the keys of rows [first, last) to the arena.
void appendIcuKeys(KeyArena &arena, const KeywordTableModel &items, const IcuCollator &collator,
    int first, int last)
{
    std::vector<char16_t> units;
    for (int r = first; r < last; ++r) {
        const QByteArrayView phrase = items.cell(r, KeywordTableModel::ColKeywords);
        if (phrase.isEmpty()) {
            arena.endKey();
            continue;
        }
        bool ascii = true;
        for (const char c : phrase)
            ascii = ascii && uchar(c) < 0x80;
        if (ascii) {
            // ASCII decodes to itself, one unit a byte.
            units.resize(size_t(phrase.size()));
            std::copy(phrase.begin(), phrase.end(), units.begin());
            collator.appendKey(arena.bytes(), units.data(), qsizetype(units.size()));
        } else {
            const QString text = decoded(phrase);
            collator.appendKey(
                arena.bytes(), reinterpret_cast<const char16_t *>(text.utf16()), text.size());
        }
        arena.endKey();
    }
}

std::vector<int> icuOrder(const KeywordTableModel &items, const QLocale &locale, bool ascending)
{
    const int n = items.count();
    KeyArena arena(n);
    // Making a key is most of a sort's time (about half a microsecond a
    // phrase): a big table's keys are made on a few threads at once, each
    // with a collator of its own over its own run of rows, and joined in
    // row order. The keys are the same as made on one thread.
    constexpr int RowsPerThread = 50'000;
    const int threads
        = std::clamp(std::min(int(std::thread::hardware_concurrency()), n / RowsPerThread), 1, 4);
    if (threads == 1) {
        const IcuCollator collator(locale);
        appendIcuKeys(arena, items, collator, 0, n);
        return arena.order(ascending);
    }
    std::vector<std::unique_ptr<KeyArena>> parts(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        const int first = int(qint64(n) * t / threads);
        const int last = int(qint64(n) * (t + 1) / threads);
        parts[size_t(t)] = std::make_unique<KeyArena>(last - first);
        workers.emplace_back([&items, &locale, part = parts[size_t(t)].get(), first, last] {
            const IcuCollator collator(locale);
            appendIcuKeys(*part, items, collator, first, last);
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    for (const std::unique_ptr<KeyArena> &part : parts)
        arena.append(*part);
    return arena.order(ascending);
}
#endif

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
    if (items.columns()[column].kind == ColumnKind::Phrase)
        r = KeywordCollator().compare(items.cell(rowA, column), items.cell(rowB, column));
    else
        r = CompareCounts(items.cell(rowA, column), items.cell(rowB, column));
    return ascending ? r : -r;
}

KeywordKeys DefaultKeywordKeys()
{
#if TARVELLO_ICU_COLLATION
    return KeywordKeys::Icu;
#else
    return KeywordKeys::QtCollator;
#endif
}

void SortKeywordRows(KeywordTableModel &items, int column, bool ascending)
{
    SortKeywordRows(items, column, ascending, DefaultKeywordKeys());
}

void SortKeywordRows(KeywordTableModel &items, int column, bool ascending, KeywordKeys keys)
{
    if (column < 0 || column >= items.columnCount() || items.count() < 2)
        return;

    if (items.columns()[column].kind == ColumnKind::Phrase) {
        const KeywordCollator keywords;
        const QCollator &collator = keywords.collator();
        if (isCLocale(collator)) {
            items.applyOrder(foldedOrder(items, ascending));
            return;
        }
#if TARVELLO_ICU_COLLATION
        if (keys == KeywordKeys::Icu) {
            // Without its ICU collator QCollator compares as in the C locale.
            items.applyOrder(IcuCollator(collator.locale()).isValid()
                    ? icuOrder(items, collator.locale(), ascending)
                    : foldedOrder(items, ascending));
            return;
        }
#else
        Q_UNUSED(keys);
#endif
        items.applyOrder(qtKeysOrder(items, collator, ascending));
        return;
    }

    const int n = items.count();
    std::vector<quint32> ranks(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) {
        const qint32 value = CountValue(items.cell(r, column));
        const quint32 rank = quint32(value) ^ 0x80000000u; // unsigned, in the order of the values
        ranks[size_t(r)] = ascending ? rank : ~rank;
    }
    items.applyOrder(orderByRanks(ranks));
}
