#include "UUtils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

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

// ASCII letters folded to upper case; every other byte maps to itself.
constexpr std::array<unsigned char, 256> makeFoldTable()
{
    std::array<unsigned char, 256> table {};
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return table;
}
constexpr std::array<unsigned char, 256> Fold = makeFoldTable();

inline unsigned char fold(char c)
{
    return Fold[static_cast<unsigned char>(c)];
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

// Bytes that are common in HTML and make poor anchors for a search.
bool isCommonByte(char c)
{
    switch (c) {
    case ' ':
    case '<':
    case '>':
    case '/':
    case '"':
    case '=':
    case '\n':
    case '\r':
    case '\t':
        return true;
    default:
        return c >= '0' && c <= '9';
    }
}

// First position of `a` or `b` in [s, s + n), or nullptr. The window grows
// with every miss, so a near hit costs little and a far one stays linear.
const char *findEither(const char *s, qsizetype n, char a, char b)
{
    qsizetype window = 64;
    while (n > 0) {
        const auto len = static_cast<size_t>(std::min(window, n));
        const auto *pa = static_cast<const char *>(std::memchr(s, a, len));
        const auto *pb = static_cast<const char *>(std::memchr(s, b, len));
        if (pa || pb)
            return !pa ? pb : !pb ? pa : std::min(pa, pb);
        s += len;
        n -= static_cast<qsizetype>(len);
        window *= 2;
    }
    return nullptr;
}

// First position of `needle` in `hay` with ASCII letters matching in any
// case, or -1. An empty needle never occurs. Compares in place: candidates
// come from a memchr on one byte of the needle (a non-letter if it has one,
// which must match exactly), then the whole needle is checked.
qsizetype indexOfFolded(QByteArrayView hay, QByteArrayView needle)
{
    const qsizetype m = needle.size();
    const qsizetype n = hay.size();
    if (m == 0 || m > n)
        return -1;
    qsizetype anchor = -1;
    for (qsizetype i = 0; i < m; ++i) {
        if (!isAsciiLetter(needle[i]) && (anchor < 0 || !isCommonByte(needle[i]))) {
            anchor = i;
            if (!isCommonByte(needle[i]))
                break;
        }
    }
    const char *h = hay.data();
    const char *last = h + (n - m); // last possible start
    if (anchor >= 0) {
        const char key = needle[anchor];
        const char *from = h;
        while (from <= last) {
            const auto *hit = static_cast<const char *>(
                std::memchr(from + anchor, key, static_cast<size_t>(last - from) + 1));
            if (!hit)
                return -1;
            const char *start = hit - anchor;
            if (equalFolded(start, needle.data(), m))
                return start - h;
            from = start + 1;
        }
        return -1;
    }
    // Only letters: look for the first one in either case.
    const char upper = static_cast<char>(fold(needle[0]));
    const char lower = static_cast<char>(upper - 'A' + 'a');
    const char *from = h;
    while (from <= last) {
        const char *start = findEither(from, last - from + 1, upper, lower);
        if (!start)
            return -1;
        if (equalFolded(start, needle.data(), m))
            return start - h;
        from = start + 1;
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
// The output is kept free of the pattern; a KMP state is stored for every
// output byte, so when the output ends with the pattern it is taken off and
// the replacement is fed in again before the rest of the input. Taking off
// the occurrence that ends first is taking off the one that starts first,
// since all occurrences have the same length.
// `budget` bounds the bytes fed in; when it runs out the result is empty
// (std::nullopt). A replacement shorter than its pattern needs no budget:
// every replacement shortens the text, so at most source + replacements fed
// back are fed.
std::optional<QByteArray> replaceRepeated(QByteArrayView source, qsizetype firstHit,
    QByteArrayView pattern, QByteArrayView replacement, qsizetype budget = -1)
{
    const qsizetype m = pattern.size();
    std::vector<qsizetype> failure(static_cast<size_t>(m), 0);
    for (qsizetype i = 1, k = 0; i < m; ++i) {
        while (k > 0 && pattern[i] != pattern[k])
            k = failure[static_cast<size_t>(k - 1)];
        if (pattern[i] == pattern[k])
            ++k;
        failure[static_cast<size_t>(i)] = k;
    }

    QByteArray out;
    out.reserve(source.size());
    std::vector<qsizetype> states; // KMP state after each output byte
    states.reserve(static_cast<size_t>(source.size()));
    auto push = [&](char c) {
        qsizetype k = states.empty() ? 0 : states.back();
        if (k == m)
            k = failure[static_cast<size_t>(m - 1)];
        while (k > 0 && c != pattern[k])
            k = failure[static_cast<size_t>(k - 1)];
        if (c == pattern[k])
            ++k;
        out.append(c);
        states.push_back(k);
        return k == m;
    };

    // Input still to feed: a pending replacement (fed back, innermost last)
    // and then the source from `next` on.
    std::vector<char> pending; // reversed, so the next byte is at the back
    const std::vector<char> replacementReversed(replacement.rbegin(), replacement.rend());
    qsizetype next = 0;
    // No match ends before the first occurrence does, but the bytes before
    // it still set the automaton's states.
    while (next < firstHit)
        push(source[next++]);
    for (;;) {
        char c;
        if (!pending.empty()) {
            c = pending.back();
            pending.pop_back();
        } else if (next < source.size()) {
            c = source[next++];
        } else {
            break;
        }
        if (budget >= 0 && --budget < 0)
            return std::nullopt;
        if (push(c)) {
            out.chop(m);
            states.resize(states.size() - static_cast<size_t>(m));
            pending.insert(pending.end(), replacementReversed.begin(), replacementReversed.end());
        }
    }
    return out;
}

} // namespace

QByteArray ExtractBetween(
    RunningBuffer &buffer, QByteArrayView startMarker, QByteArrayView endMarker)
{
    const qsizetype start = indexOfFolded(buffer.view(), startMarker);
    if (start < 0)
        return {};
    buffer.advance(start + startMarker.size());
    const QByteArrayView rest = buffer.view();
    const qsizetype end = indexOfFolded(rest, endMarker);
    if (end < 0)
        return {};
    QByteArray result = rest.first(end).toByteArray();
    buffer.advance(end);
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

    QByteArray text = source.toByteArray();
    // Most cells hold none of the bytes the patterns start with.
    static constexpr QByteArrayView Leads = "&\t<TF\"\n\r";
    const bool anyLead
        = std::any_of(text.cbegin(), text.cend(), [](char c) { return Leads.contains(c); });
    if (anyLead) {
        for (const Step &step : Steps) {
            const qsizetype first = text.indexOf(step.pattern);
            if (first >= 0)
                text = *replaceRepeated(text, first, step.pattern, step.replacement);
        }
    }
    auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 32; };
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
