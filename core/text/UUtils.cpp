#include "UUtils.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstring>
#include <optional>

// ---------------------------------------------------------------------------
// Lines

QList<QByteArrayView> SplitLineViews(QByteArrayView text)
{
    if (const qsizetype nul = text.indexOf('\0'); nul >= 0)
        text = text.first(nul);
    QList<QByteArrayView> lines;
    const char *const begin = text.data();
    const char *const end = begin + text.size();
    const char *start = begin;
    for (const char *p = begin; p < end; ++p) {
        const char c = *p;
        if (c != '\r' && c != '\n')
            continue;
        lines.append(QByteArrayView(start, p - start));
        if (c == '\r' && p + 1 < end && p[1] == '\n')
            ++p;
        start = p + 1;
    }
    if (start < end)
        lines.append(QByteArrayView(start, end - start));
    return lines;
}

QByteArrayList SplitLines(QByteArrayView text)
{
    const QList<QByteArrayView> views = SplitLineViews(text);
    QByteArrayList lines;
    lines.reserve(views.size());
    for (const QByteArrayView line : views)
        lines.append(line.toByteArray());
    return lines;
}

// ---------------------------------------------------------------------------
// Addresses

QByteArray FormEncode(QByteArrayView value)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(value.size() * 3);
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '.' || c == '~') {
            out.append(char(c));
        } else if (c == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(Hex[c >> 4]);
            out.append(Hex[c & 0xF]);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Text extraction

namespace {

inline unsigned char fold(char c)
{
    return FoldAsciiCase(c);
}

inline bool isAsciiLetter(char c)
{
    return fold(c) >= 'A' && fold(c) <= 'Z';
}

bool equalFolded(const char *a, const char *b, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

// First position of `needle` in `hay` with ASCII letters matching in any
// case, or -1. An empty needle never occurs. Compares in place, without
// folded copies: eight positions at a time are tested for the needle's first
// and last byte (letters in either case), and only those candidates are
// compared in full. A letter is matched with bit 0x20 set on both sides,
// which joins exactly its two cases; every other byte is matched as it is.
qsizetype indexOfFolded(QByteArrayView hay, QByteArrayView needle)
{
    const qsizetype m = needle.size();
    const qsizetype n = hay.size();
    if (m == 0 || m > n)
        return -1;
    const char *h = hay.data();
    const qsizetype lastStart = n - m;
    qsizetype i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr quint64 Ones = 0x0101010101010101ULL;
        constexpr quint64 Highs = 0x8080808080808080ULL;
        auto foldBits = [](char c) -> quint64 { return isAsciiLetter(c) ? 0x20 : 0; };
        const quint64 orFirst = foldBits(needle[0]) * Ones;
        const quint64 orLast = foldBits(needle[m - 1]) * Ones;
        const quint64 first = (static_cast<unsigned char>(needle[0]) * Ones) | orFirst;
        const quint64 last = (static_cast<unsigned char>(needle[m - 1]) * Ones) | orLast;
        for (; i + 7 <= lastStart; i += 8) {
            quint64 a;
            quint64 b;
            std::memcpy(&a, h + i, 8);
            std::memcpy(&b, h + i + m - 1, 8);
            // A zero byte where both the first and the last byte fit.
            const quint64 x = ((a | orFirst) ^ first) | ((b | orLast) ^ last);
            quint64 hits = (x - Ones) & ~x & Highs;
            while (hits) {
                const qsizetype at = i + std::countr_zero(hits) / 8;
                if (equalFolded(h + at, needle.data(), m))
                    return at;
                hits &= hits - 1;
            }
        }
    }
    for (; i <= lastStart; ++i) {
        if (fold(h[i]) == fold(needle[0]) && equalFolded(h + i, needle.data(), m))
            return i;
    }
    return -1;
}

// The one-pass form: each occurrence of the source replaced once, left to
// right, without looking at what the replacements form.
QByteArray replaceOnce(QByteArrayView source, QByteArrayView pattern, QByteArrayView replacement)
{
    QByteArray out;
    out.reserve(source.size());
    qsizetype from = 0;
    for (qsizetype at; (at = source.indexOf(pattern, from)) >= 0; from = at + pattern.size()) {
        out.append(source.sliced(from, at - from));
        out.append(replacement);
    }
    out.append(source.sliced(from));
    return out;
}

// Repeats "replace the first occurrence" until none is left, in one pass.
// The output is kept free of the pattern: when it ends with the pattern, the
// pattern is taken off and the replacement is fed in again before the rest
// of the input. Taking off the occurrence that ends first is taking off the
// one that starts first, since all occurrences have the same length. A KMP
// automaton tracks how much of the pattern the output ends with; that state
// depends only on the output's last m - 1 bytes, so after taking off a match
// it is found again from those. Stretches of the source that the automaton
// would pass in state 0 are copied whole, up to the next occurrence.
//
// `budget` bounds the bytes fed one by one; when it runs out the result is
// std::nullopt. A replacement shorter than its pattern needs no budget:
// every replacement shortens the text, so the work stays linear.
std::optional<QByteArray> replaceRepeated(QByteArrayView source, qsizetype firstHit,
    QByteArrayView pattern, QByteArrayView replacement, qsizetype budget = -1)
{
    const qsizetype m = pattern.size();
    QVarLengthArray<qsizetype, 32> failure(m, 0);
    for (qsizetype i = 1, k = 0; i < m; ++i) {
        while (k > 0 && pattern[i] != pattern[k])
            k = failure[k - 1];
        if (pattern[i] == pattern[k])
            ++k;
        failure[i] = k;
    }
    auto step = [&](qsizetype k, char c) {
        while (k > 0 && c != pattern[k])
            k = failure[k - 1];
        return c == pattern[k] ? k + 1 : k;
    };

    QByteArray out;
    out.reserve(source.size());
    auto stateOfTail = [&] {
        qsizetype k = 0;
        for (const char c : QByteArrayView(out).last(std::min(m - 1, out.size())))
            k = step(k, c);
        return k;
    };

    QVarLengthArray<char, 64> pending; // fed back, reversed: next byte last
    qsizetype next = firstHit;
    out.append(source.first(firstHit));
    qsizetype k = stateOfTail();
    qsizetype toFeed = 0; // source bytes of an occurrence that must go in one by one
    for (;;) {
        char c;
        if (!pending.isEmpty()) {
            c = pending.back();
            pending.removeLast();
        } else if (k == 0 && toFeed == 0) {
            // Nothing of the output can begin a match: skip to the next one.
            const qsizetype hit = next < source.size() ? source.indexOf(pattern, next) : -1;
            if (hit < 0) {
                out.append(source.sliced(next));
                break;
            }
            out.append(source.sliced(next, hit - next));
            next = hit;
            k = stateOfTail();
            toFeed = m;
            continue;
        } else if (next < source.size()) {
            c = source[next++];
            if (toFeed > 0)
                --toFeed;
        } else {
            break;
        }
        if (budget >= 0 && --budget < 0)
            return std::nullopt;
        out.append(c);
        k = step(k, c);
        if (k == m) {
            out.chop(m);
            k = stateOfTail();
            for (qsizetype i = replacement.size() - 1; i >= 0; --i)
                pending.append(replacement[i]);
        }
    }
    return out;
}

} // namespace

bool ExtractBetween(
    RunningBuffer &buffer, QByteArrayView startMarker, QByteArrayView endMarker, QByteArray &result)
{
    result.clear();
    const qsizetype start = indexOfFolded(buffer.view(), startMarker);
    if (start < 0)
        return false;
    buffer.advance(start + startMarker.size());
    const QByteArrayView rest = buffer.view();
    const qsizetype end = indexOfFolded(rest, endMarker);
    if (end < 0)
        return false;
    result = rest.first(end).toByteArray();
    buffer.advance(end);
    return true;
}

QByteArray ExtractBetween(
    RunningBuffer &buffer, QByteArrayView startMarker, QByteArrayView endMarker)
{
    QByteArray result;
    ExtractBetween(buffer, startMarker, endMarker, result);
    return result;
}

QByteArray ReplaceEvery(QByteArrayView source, QByteArrayView pattern, QByteArrayView replacement)
{
    const qsizetype first = pattern.isEmpty() ? -1 : source.indexOf(pattern);
    if (first < 0)
        return source.toByteArray();
    // Repeating would never end when the replacement brings its pattern back.
    if (replacement.indexOf(pattern) >= 0)
        return replaceOnce(source, pattern, replacement);
    if (replacement.size() < pattern.size())
        return *replaceRepeated(source, first, pattern, replacement);
    // A replacement as long as its pattern or longer can form new occurrences
    // with its neighbours again and again ("ab" -> "bbaa" on "aab" never
    // ends); past a generous bound such a pair falls back to the one pass.
    const qsizetype budget = 64 * (source.size() + replacement.size()) + (1 << 20);
    if (auto repeated = replaceRepeated(source, first, pattern, replacement, budget))
        return *std::move(repeated);
    return replaceOnce(source, pattern, replacement);
}

QByteArray CleanHtml(QByteArrayView source)
{
    struct Step
    {
        QByteArrayView pattern;
        QByteArrayView replacement;
    };
    static constexpr Step Steps[] = {
        {"&amp;", "&"},
        {"&nbsp;", " "},
        {"\t", " "},
        {"<wbr>", ""},
        {"&#039;", "'"},
        {"Tel : ", ""},
        {"Fax : ", ""},
        {"<strong>", ""},
        {"</strong>", ""},
        {"<em>", ""},
        {"<hr>", ""},
        {"<h3>", ""},
        {"</h3>", ""},
        {"<H3>", ""},
        {"</H3>", ""},
        {"</em>", ""},
        {"<u>", ""},
        {"</u>", ""},
        {"</INVALID>", ""},
        {"<br>", " "},
        {"<BR>", " "},
        {"<tr>", ""},
        {"</tr>", ""},
        {"<td>", ""},
        {"</td>", ""},
        {"<table>", ""},
        {"</table>", ""},
        {"</font>", ""},
        {"<b>", ""},
        {"<i>", ""},
        {"<blockquote>", ""},
        {"</p>", ""},
        {"<p>", " "},
        {"<P>", " "},
        {"</P>", ""},
        {"</b>", ""},
        {"</i>", ""},
        {"</th>", ""},
        {"<br />", ""},
        {"</FONT>", ""},
        {"</TD>", ""},
        {"<TD>", ""},
        {"<B>", ""},
        {"</B>", ""},
        {"<TR>", ""},
        {"<BR>", ""},
        {"</TR>", ""},
        {"\"", ""},
        {"\n", " "},
        {"\r", " "},
    };
    static_assert(std::size(Steps) == 50);

    // The bytes a pattern can start with: a text with none of them (most
    // cells of a result table) is only trimmed.
    static const std::bitset<256> Starts = [] {
        std::bitset<256> starts;
        for (const Step &step : Steps)
            starts.set(static_cast<unsigned char>(step.pattern.front()));
        return starts;
    }();
    auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    const bool anyStart = std::any_of(source.begin(), source.end(),
        [](char c) { return Starts.test(static_cast<unsigned char>(c)); });
    if (!anyStart) {
        qsizetype begin = 0;
        qsizetype end = source.size();
        while (begin < end && isTrimmed(source[begin]))
            ++begin;
        while (end > begin && isTrimmed(source[end - 1]))
            --end;
        return source.sliced(begin, end - begin).toByteArray();
    }

    QByteArray text = source.toByteArray();
    // Which bytes the text holds: a step whose pattern has a byte the text
    // lacks is skipped without a search. Most steps are, for most cells.
    std::bitset<256> present;
    auto takeStock = [&] {
        present.reset();
        for (const char c : std::as_const(text))
            present.set(static_cast<unsigned char>(c));
    };
    takeStock();
    for (const Step &step : Steps) {
        const bool possible = std::all_of(step.pattern.begin(), step.pattern.end(),
            [&](char c) { return present.test(static_cast<unsigned char>(c)); });
        if (!possible)
            continue;
        const qsizetype first = text.indexOf(step.pattern);
        if (first < 0)
            continue;
        text = *replaceRepeated(text, first, step.pattern, step.replacement);
        takeStock();
    }
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.sliced(begin, end - begin);
}
