#include "RowCompare.h"

#include "KeywordTableModel.h"
#include "LargePages.h"
#include "TableThreads.h"

#include <QChar>

#if TARVELLO_ICU_COLLATION
#include <unicode/ucol.h>
#include <unicode/uset.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

SortTrace lastTrace;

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

// The keys of a figure sort, one for each row, as (key << 32 | row) pairs in
// row order, and the bits in which the keys differ.
struct FigureKeys
{
    explicit FigureKeys(size_t rows)
        : pairs(rows)
    { }
    LargeArray<quint64> pairs;
    quint32 differ = 0;
};

// Puts the pairs in the order of their keys, equal keys in row order, and
// writes out the rows in that order (rows[i] is the row that goes to i) and
// their keys xor `flip`: a least significant digit radix sort over only the
// bits in which the keys differ, in as few stable passes of at most 11 bits
// as they need. 2048 buckets or fewer keep every bucket's write position in
// the cache at a million rows, and the pairs are read in a stream, never
// through the rows. A big table's passes are shared among threads, each
// over its own run of the pairs: its share of a bucket goes after the
// shares of the runs before it, which keeps each pass stable. The last pass
// writes the rows and keys straight to where they end.
void orderByKeys(FigureKeys &keys, int *rows, quint32 *sortedKeys, quint32 flip)
{
    constexpr int MaxBits = 11;
    LargeArray<quint64> &pairs = keys.pairs;
    const size_t n = pairs.size();
    if (keys.differ == 0) {
        for (size_t i = 0; i < n; ++i) {
            rows[i] = int(i);
            sortedKeys[i] = quint32(pairs[i] >> 32) ^ flip;
        }
        return;
    }
    const int low = std::countr_zero(keys.differ);
    const int width = 32 - std::countl_zero(keys.differ) - low;
    const int passes = (width + MaxBits - 1) / MaxBits;
    const int bits = (width + passes - 1) / passes;
    const size_t buckets = size_t(1) << bits;
    const quint64 mask = buckets - 1;

    // The pairs of a few hundred thousand rows stay in the cache, where one
    // thread's pass takes less time than starting others.
    constexpr size_t RowsForThreads = 250'000;
    const int parts = n < RowsForThreads ? 1 : threadsFor(int(n));
    auto begin = [&](int part) { return size_t(partBegin(int(n), parts, part)); };
    // Each run's counts, then where its next pair of each bucket goes.
    std::vector<size_t> next(static_cast<size_t>(parts) * buckets);
    LargeArray<quint64> scratch(passes > 1 ? n : 0);
    for (int p = 0; p < passes; ++p) {
        const int shift = 32 + low + p * bits;
        runParts(parts, [&](int part) {
            size_t *const count = next.data() + size_t(part) * buckets;
            std::fill(count, count + buckets, size_t(0));
            const size_t end = begin(part + 1);
            for (size_t i = begin(part); i < end; ++i)
                ++count[(pairs[i] >> shift) & mask];
        });
        size_t sum = 0;
        for (size_t b = 0; b < buckets; ++b)
            for (int part = 0; part < parts; ++part)
                sum += std::exchange(next[size_t(part) * buckets + b], sum);
        const bool last = p == passes - 1;
        runParts(parts, [&](int part) {
            size_t *const at = next.data() + size_t(part) * buckets;
            const size_t end = begin(part + 1);
            if (last) {
                for (size_t i = begin(part); i < end; ++i) {
                    const quint64 pair = pairs[i];
                    const size_t to = at[(pair >> shift) & mask]++;
                    rows[to] = int(quint32(pair));
                    sortedKeys[to] = quint32(pair >> 32) ^ flip;
                }
            } else {
                for (size_t i = begin(part); i < end; ++i) {
                    const quint64 pair = pairs[i];
                    scratch[at[(pair >> shift) & mask]++] = pair;
                }
            }
        });
        if (!last)
            pairs.swap(scratch);
    }
}

// The start that keys have in common: the first key that is not empty and
// how many of its leading bytes every other one taken shares.
struct SharedStart
{
    const uchar *first = nullptr;
    size_t length = 0;

    // Empty keys share nothing and change nothing.
    void take(const uchar *key, size_t size)
    {
        if (size == 0)
            return;
        if (!first) {
            first = key;
            length = size;
            return;
        }
        size_t i = 0;
        const size_t limit = std::min(length, size);
        while (i < limit && key[i] == first[i])
            ++i;
        length = i;
    }
};

// Keys of a sort, one per row of a run of rows, back to back in one arena.
// Keys compare as bytes, unsigned, the shorter first on a common prefix.
class KeyArena
{
public:
    explicit KeyArena(int rows)
    {
        m_ends.reserve(size_t(rows));
        m_bytes.reserve(qsizetype(rows) * 32);
    }

    QByteArray &bytes() { return m_bytes; }
    // Closes the key of the next row: the bytes appended since the last one.
    void endKey() { m_ends.push_back(size_t(m_bytes.size())); }

    size_t keys() const { return m_ends.size(); }
    const uchar *key(size_t i) const
    {
        return reinterpret_cast<const uchar *>(m_bytes.constData()) + (i == 0 ? 0 : m_ends[i - 1]);
    }
    size_t length(size_t i) const { return m_ends[i] - (i == 0 ? 0 : m_ends[i - 1]); }

    // How many leading bytes every key but the empty ones has in common.
    SharedStart sharedStart() const
    {
        SharedStart start;
        for (size_t k = 0; k < keys(); ++k)
            start.take(key(k), length(k));
        return start;
    }

private:
    QByteArray m_bytes;
    std::vector<size_t> m_ends;
};

// A row in a sort by keys. It carries eight bytes of its key, read as one
// number, from where the keys start to differ: most comparisons end there,
// without reaching into the arenas.
struct KeyEntry
{
    quint64 head;
    const uchar *key;
    quint32 length;
    int row;
};

int compareKeys(const KeyEntry &a, const KeyEntry &b)
{
    if (a.head != b.head)
        return a.head < b.head ? -1 : 1;
    const int c = std::memcmp(a.key, b.key, std::min(a.length, b.length));
    if (c != 0)
        return c;
    return (a.length > b.length) - (a.length < b.length);
}

// The row decides between equal keys, so every sort and merge of entries
// gives the order of a stable sort, ascending or not.
template<bool Ascending> struct KeyLess
{
    bool operator()(const KeyEntry &a, const KeyEntry &b) const
    {
        const int c = compareKeys(a, b);
        if (c != 0)
            return Ascending ? c < 0 : c > 0;
        return a.row < b.row;
    }
};

// Merges the sorted runs of entries between neighbouring bounds into one,
// pairs of runs at a time, the pairs of a round on threads of their own.
template<typename Less>
void mergeRuns(std::vector<KeyEntry> &entries, std::vector<size_t> bounds, const Less &less)
{
    std::vector<KeyEntry> merged(entries.size());
    while (bounds.size() > 2) {
        const size_t runs = bounds.size() - 1;
        runParts(int((runs + 1) / 2), [&](int pair) {
            const size_t a = bounds[size_t(2 * pair)];
            const size_t b = bounds[size_t(2 * pair + 1)];
            if (size_t(2 * pair + 1) == runs) {
                std::copy(entries.begin() + qsizetype(a), entries.begin() + qsizetype(b),
                    merged.begin() + qsizetype(a));
                return;
            }
            const size_t c = bounds[size_t(2 * pair + 2)];
            std::merge(entries.begin() + qsizetype(a), entries.begin() + qsizetype(b),
                entries.begin() + qsizetype(b), entries.begin() + qsizetype(c),
                merged.begin() + qsizetype(a), less);
        });
        std::vector<size_t> next;
        for (size_t k = 0; k < runs; k += 2)
            next.push_back(bounds[k]);
        next.push_back(bounds[runs]);
        bounds.swap(next);
        entries.swap(merged);
    }
}

// The rows in the order of their keys, given as arenas of neighbouring runs
// of rows from the first row on. Each run's entries are sorted on a thread
// of its own, then the runs are merged.
std::vector<int> orderOfKeys(const std::vector<KeyArena> &parts, bool ascending)
{
    SharedStart start;
    for (const KeyArena &part : parts) {
        const SharedStart partStart = part.sharedStart();
        start.take(partStart.first, partStart.length);
    }
    const size_t shared = start.length;
    std::vector<size_t> bounds(1, 0);
    for (const KeyArena &part : parts)
        bounds.push_back(bounds.back() + part.keys());
    std::vector<KeyEntry> entries(bounds.back());
    auto sortPart = [&](int p, const auto &less) {
        const KeyArena &part = parts[size_t(p)];
        const size_t base = bounds[size_t(p)];
        for (size_t k = 0; k < part.keys(); ++k) {
            const uchar *key = part.key(k);
            const size_t length = part.length(k);
            quint64 head = 0;
            // Past a key's end the head reads as zero bytes, which keeps the
            // heads in the keys' order (a shorter key sorts first). An empty
            // key, shorter than the shared start, gets 0, the lowest head.
            for (size_t i = shared; i < shared + 8; ++i)
                head = (head << 8) | (i < length ? key[i] : 0u);
            entries[base + k] = {head, key, quint32(length), int(base + k)};
        }
        std::sort(entries.begin() + qsizetype(base),
            entries.begin() + qsizetype(bounds[size_t(p) + 1]), less);
    };
    if (ascending) {
        runParts(int(parts.size()), [&](int p) { sortPart(p, KeyLess<true>()); });
        mergeRuns(entries, bounds, KeyLess<true>());
    } else {
        runParts(int(parts.size()), [&](int p) { sortPart(p, KeyLess<false>()); });
        mergeRuns(entries, bounds, KeyLess<false>());
    }
    std::vector<int> rows(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        rows[i] = entries[i].row;
    return rows;
}

// The keys of every row's phrase, in as many runs of rows as threadsFor
// gives, each made on a thread of its own by makeKeys(arena, first, last),
// which appends the keys of rows [first, last) to the run's arena.
template<typename MakeKeys>
std::vector<KeyArena> keysInParts(const KeywordTableModel &items, const MakeKeys &makeKeys)
{
    const int n = items.count();
    const int parts = threadsFor(n);
    lastTrace.threads = std::max(lastTrace.threads, parts);
    std::vector<KeyArena> arenas;
    arenas.reserve(size_t(parts));
    for (int p = 0; p < parts; ++p)
        arenas.emplace_back(partBegin(n, parts, p + 1) - partBegin(n, parts, p));
    runParts(parts, [&](int p) {
        makeKeys(arenas[size_t(p)], partBegin(n, parts, p), partBegin(n, parts, p + 1));
    });
    return arenas;
}

// Case-folded keys for the C locale.
std::vector<int> foldedOrder(const KeywordTableModel &items, bool ascending)
{
    const std::vector<KeyArena> parts
        = keysInParts(items, [&items](KeyArena &arena, int first, int last) {
              for (int r = first; r < last; ++r) {
                  appendFoldedKey(arena.bytes(), items.cell(r, KeywordTableModel::ColKeywords));
                  arena.endKey();
              }
          });
    return orderOfKeys(parts, ascending);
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
    const UCollator *handle() const { return m_collator; }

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

// When a collator weighs each ASCII character on its own (no contraction
// among ASCII characters, none of them expanding) with one collation element,
// every one that counts with the same secondary weight, two texts of ASCII
// only compare as the sequences of their characters' primary weights, the
// ignorable characters left out: equal primaries mean as many characters
// that count, so equal secondaries too, and case is below the strength. The
// ranks of those primaries then make keys of one byte a character that
// order such texts exactly as the collator's own keys do, without ICU.
class AsciiRanks
{
public:
    explicit AsciiRanks(const IcuCollator &collator)
        : m_opens(collator.isValid())
    {
        if (!m_opens || !singleElements(collator.handle()))
            return;
        std::array<QByteArray, 128> primaries;
        QByteArray secondary;
        bool anyCounts = false;
        for (int c = 0; c < 128; ++c) {
            const char16_t unit = char16_t(c);
            QByteArray key;
            collator.appendKey(key, &unit, 1);
            // A key of this strength: primary bytes, 01, secondary bytes, 00.
            const qsizetype levels = key.indexOf('\x01');
            if (levels < 0 || !key.endsWith('\0') || key.indexOf('\x01', levels + 1) >= 0)
                return;
            const QByteArray primary = key.left(levels);
            const QByteArray second = key.mid(levels + 1, key.size() - levels - 2);
            if (primary.isEmpty()) {
                if (!second.isEmpty())
                    return; // only a secondary weight: not handled here
                continue; // ignorable
            }
            if (anyCounts && second != secondary)
                return;
            secondary = second;
            anyCounts = true;
            primaries[size_t(c)] = primary;
        }
        QByteArrayList distinct;
        for (const QByteArray &p : primaries)
            if (!p.isEmpty())
                distinct.append(p);
        // Unsigned bytewise, the shorter first: the order of the weights.
        std::sort(distinct.begin(), distinct.end(), [](const QByteArray &a, const QByteArray &b) {
            return QByteArrayView(a).compare(QByteArrayView(b)) < 0;
        });
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (int c = 0; c < 128; ++c)
            if (!primaries[size_t(c)].isEmpty())
                m_rank[size_t(c)] = uchar(1
                    + (std::lower_bound(distinct.begin(), distinct.end(), primaries[size_t(c)])
                        - distinct.begin()));
        m_holds = true;
    }

    bool holds() const { return m_holds; }
    // Whether ICU has a collator for the locale at all.
    bool opens() const { return m_opens; }

    // The ranks of a locale's collator, worked out once for each locale: the
    // collator's contractions and expansions take milliseconds to list, and
    // opening the collator to learn whether ICU has one costs a sort as
    // much again.
    static std::shared_ptr<const AsciiRanks> of(const QLocale &locale)
    {
        static std::mutex lock;
        static std::map<QString, std::shared_ptr<const AsciiRanks>> known;
        const QString name = locale.bcp47Name();
        const std::lock_guard<std::mutex> hold(lock);
        std::shared_ptr<const AsciiRanks> &ranks = known[name];
        if (!ranks)
            ranks = std::make_shared<const AsciiRanks>(IcuCollator(locale));
        return ranks;
    }

    // Appends the key of a phrase, or gives false when it is not all ASCII.
    // A phrase that is not empty ends its key with a 0, so that one of
    // ignorable characters only still sorts after the empty text.
    bool appendKey(QByteArray &out, QByteArrayView phrase) const
    {
        if (phrase.isEmpty())
            return true;
        const qsizetype at = out.size();
        out.resize(at + phrase.size() + 1);
        char *dst = out.data() + at;
        for (const char c : phrase) {
            if (uchar(c) >= 0x80) {
                out.resize(at);
                return false;
            }
            const uchar rank = m_rank[uchar(c)];
            if (rank != 0)
                *dst++ = char(rank);
        }
        *dst++ = 0;
        out.resize(dst - out.constData());
        return true;
    }

private:
    static bool singleElements(const UCollator *collator)
    {
        UErrorCode status = U_ZERO_ERROR;
        if (ucol_getAttribute(collator, UCOL_CASE_LEVEL, &status) != UCOL_OFF
            || ucol_getAttribute(collator, UCOL_NUMERIC_COLLATION, &status) != UCOL_OFF
            || ucol_getAttribute(collator, UCOL_STRENGTH, &status) > UCOL_SECONDARY
            || U_FAILURE(status))
            return false;
        const std::unique_ptr<USet, decltype(&uset_close)> contractions(
            uset_openEmpty(), &uset_close);
        const std::unique_ptr<USet, decltype(&uset_close)> expansions(
            uset_openEmpty(), &uset_close);
        ucol_getContractionsAndExpansions(
            collator, contractions.get(), expansions.get(), true, &status);
        if (U_FAILURE(status) || uset_containsSome(expansions.get(), AsciiSet().get()))
            return false;
        // A contraction that holds anything but ASCII never applies to a
        // text of ASCII only.
        UChar text[64];
        for (int32_t i = 0; i < uset_getItemCount(contractions.get()); ++i) {
            UChar32 low = 0;
            UChar32 high = 0;
            status = U_ZERO_ERROR;
            const int32_t length
                = uset_getItem(contractions.get(), i, &low, &high, text, 64, &status);
            if (U_FAILURE(status))
                return false;
            if (length == 0 && low < 0x80)
                return false;
            if (length > 0 && std::all_of(text, text + length, [](UChar u) { return u < 0x80; }))
                return false;
        }
        return true;
    }
    static std::unique_ptr<USet, decltype(&uset_close)> AsciiSet()
    {
        return {uset_open(0, 0x7F), &uset_close};
    }

    std::array<uchar, 128> m_rank {};
    bool m_opens = false;
    bool m_holds = false;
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

// Making ICU's key is most of a sort's time (about a microsecond a phrase),
// so a table of ASCII phrases, in a locale where ASCII ranks give the same
// order, is sorted by those; any other table by ICU's keys, made on each
// thread with a collator of its own. The keys, and so the order, do not
// depend on how many threads made them.
std::vector<int> icuOrder(const KeywordTableModel &items, const QLocale &locale, bool ascending)
{
    {
        const std::shared_ptr<const AsciiRanks> found = AsciiRanks::of(locale);
        const AsciiRanks &ranks = *found;
        if (ranks.holds()) {
            std::atomic<bool> other {false};
            std::vector<KeyArena> parts
                = keysInParts(items, [&](KeyArena &arena, int first, int last) {
                      for (int r = first; r < last && !other.load(std::memory_order_relaxed); ++r) {
                          if (!ranks.appendKey(
                                  arena.bytes(), items.cell(r, KeywordTableModel::ColKeywords))) {
                              other = true;
                              return;
                          }
                          arena.endKey();
                      }
                  });
            if (!other) {
                lastTrace.asciiRanks = true;
                return orderOfKeys(parts, ascending);
            }
        }
    }
    const std::vector<KeyArena> parts
        = keysInParts(items, [&](KeyArena &arena, int first, int last) {
              const IcuCollator collator(locale);
              appendIcuKeys(arena, items, collator, first, last);
          });
    return orderOfKeys(parts, ascending);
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

SortTrace LastSortTrace()
{
    return lastTrace;
}

void SetSortThreadsForTesting(int threads)
{
    forcedThreads = std::max(0, threads);
}

bool AsciiKeysHold(const QLocale &locale)
{
#if TARVELLO_ICU_COLLATION
    return AsciiRanks::of(locale)->holds();
#else
    Q_UNUSED(locale);
    return false;
#endif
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
    lastTrace = {};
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
            items.applyOrder(AsciiRanks::of(collator.locale())->opens()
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

    // The figures are read on a few threads when the table is big: reading
    // them waits on memory, a row's texts being wherever they were allocated.
    // The ranks kept from the last sort of this column stand in for the
    // texts of the rows they cover.
    const int n = items.count();
    std::vector<quint32> ranks = items.takeFigureRanks(column);
    const int known = int(ranks.size());
    ranks.resize(size_t(n));
    const quint32 flip = ascending ? 0u : ~0u;
    FigureKeys figures(static_cast<size_t>(n));
    const int parts = threadsFor(n);
    lastTrace.threads = parts;
    std::vector<std::pair<quint32, quint32>> bits(static_cast<size_t>(parts));
    runParts(parts, [&](int part) {
        constexpr int Ahead = 16;
        const int last = partBegin(n, parts, part + 1);
        quint32 anyOne = 0;
        quint32 allOnes = ~0u;
        for (int r = partBegin(n, parts, part); r < last; ++r) {
            if (r >= known) {
                if (r + Ahead < last)
                    items.prefetchRow(r + Ahead);
                ranks[size_t(r)] = FigureRank(items.cell(r, column));
            }
            const quint32 key = ranks[size_t(r)] ^ flip;
            figures.pairs[size_t(r)] = (quint64(key) << 32) | quint64(r);
            anyOne |= key;
            allOnes &= key;
        }
        bits[size_t(part)] = {anyOne, allOnes};
    });
    quint32 anyOne = 0;
    quint32 allOnes = ~0u;
    for (const auto &[any, all] : bits) {
        anyOne |= any;
        allOnes &= all;
    }
    figures.differ = anyOne & ~allOnes;
    // The pairs carry the ranks now: the ranks' array takes them back in
    // the new order, and is kept for the next sort.
    LargeArray<int> order(static_cast<size_t>(n));
    orderByKeys(figures, order.data(), ranks.data(), flip);
    items.applyOrder(order.data(), order.size(), column, std::move(ranks));
}
