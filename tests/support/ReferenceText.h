#pragma once

// Plain versions of the text routines, written as their rules read, for the
// tests and fuzz targets to check the program's routines against.

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QPair>

#include <cstdint>
#include <optional>

// Straightforward versions of the text routines, written as the rules read:
// searches on upper-cased copies, the buffer shortened by copying, the
// replacement loop starting over from the front each time.
namespace reference {

inline QByteArray upper(QByteArray s)
{
    for (char &c : s) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return s;
}

// Position counted from 0, -1 when missing; an empty marker is never found.
inline qsizetype find(const QByteArray &marker, const QByteArray &text)
{
    if (marker.isEmpty())
        return -1;
    return upper(text).indexOf(upper(marker));
}

inline QByteArray extractBetween(QByteArray &buffer, const QByteArray &start, const QByteArray &end)
{
    const qsizetype s = find(start, buffer);
    if (s < 0)
        return {};
    buffer = buffer.mid(s + start.size());
    const qsizetype e = find(end, buffer);
    if (e < 0)
        return {};
    const QByteArray result = buffer.left(e);
    buffer = buffer.mid(e);
    return result;
}

// std::nullopt when the loop has not ended after `maxSteps` replacements.
inline std::optional<QByteArray> replaceEvery(
    QByteArray text, const QByteArray &pattern, const QByteArray &replacement, int maxSteps)
{
    if (pattern.isEmpty())
        return text;
    for (int step = 0; step < maxSteps; ++step) {
        const qsizetype at = text.indexOf(pattern);
        if (at < 0)
            return text;
        text = text.left(at) + replacement + text.mid(at + pattern.size());
    }
    return std::nullopt;
}

inline QByteArray cleanHtml(const QByteArray &source)
{
    static const QByteArray Steps[50][2] = {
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
    QByteArray text = source;
    for (const auto &step : Steps)
        text = *replaceEvery(text, step[0], step[1], 1 << 30);
    while (!text.isEmpty() && uchar(text.front()) <= 32)
        text.remove(0, 1);
    while (!text.isEmpty() && uchar(text.back()) <= 32)
        text.chop(1);
    return text;
}

// The rows a suggestion result page gives, as (phrase, search count): after
// the footer, one cut of the count cell and one of the link text per row,
// until a count comes out empty.
inline QList<QPair<QByteArray, QByteArray>> suggestionRows(const QByteArray &page)
{
    QList<QPair<QByteArray, QByteArray>> rows;
    if (!page.contains("</tfoot>"))
        return rows;
    QByteArray buffer = page;
    extractBetween(buffer, "</tfoot>", ">");
    QByteArray searches = cleanHtml(extractBetween(buffer, "<tr><td>", "</td>"));
    while (!searches.isEmpty()) {
        const QByteArray keyword = cleanHtml(extractBetween(buffer, "\">", "</a>"));
        rows.append(qMakePair(keyword, searches));
        searches = cleanHtml(extractBetween(buffer, "<tr><td>", "</td>"));
    }
    return rows;
}

// The hidden values and image address of a security image page, cut one
// after another along the page.
struct SecurityImage
{
    QByteArray random;
    QByteArray seed;
    QByteArray imageUrl;
};

inline SecurityImage securityImage(const QByteArray &page)
{
    QByteArray buffer = page;
    SecurityImage values;
    values.random = extractBetween(buffer, "<input type=\"hidden\" name=\"random\" value=\"", "\"");
    values.seed = extractBetween(buffer, "<input type=\"hidden\" name=\"seed\" value=\"", "\"");
    values.imageUrl = *replaceEvery(extractBetween(buffer, "src=\"", "\""), "&amp;", "&", 1 << 30);
    return values;
}

// A figure of the keyword table read as a number: commas removed, leading
// blanks, an optional sign, then decimal digits to the end, or "$", "x", "X",
// "0x", "0X" and hexadecimal digits up to FFFFFFFF taken as 32 bits. Anything
// else, or a value outside the 32-bit range, is 0.
inline qint32 countValue(const QByteArray &text)
{
    QByteArray s = text;
    s.replace(",", "");
    qsizetype i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    bool hex = false;
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        i += 1;
    } else if (s.mid(i, 2) == "0x" || s.mid(i, 2) == "0X") {
        hex = true;
        i += 2;
    }
    QByteArray digits = s.mid(i);
    if (digits.isEmpty())
        return 0;
    const QByteArray allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    for (const char c : digits) {
        if (!allowed.contains(c))
            return 0;
    }
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove(0, 1);
    if (digits.size() > (hex ? 8 : 10))
        return 0;
    const std::uint64_t magnitude = digits.toULongLong(nullptr, hex ? 16 : 10);
    if (hex) {
        const auto bits = std::uint32_t(magnitude);
        return qint32(negative ? std::uint32_t(0) - bits : bits);
    }
    const std::int64_t value = negative ? -std::int64_t(magnitude) : std::int64_t(magnitude);
    if (value < INT32_MIN || value > INT32_MAX)
        return 0;
    return qint32(value);
}

} // namespace reference
