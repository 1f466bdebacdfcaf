/*
 * Builds complete HTML pages as byte arrays: search results in several layouts, keyword
 * suggestions, an image prompt, a partner page and an error page. Each page function opens with
 * pageStart(), appends its own markup and closes with pageEnd. Queries and titles stay raw until
 * they are placed: htmlEscape() prepares them for text and attributes, formEncode() for links. The
 * result pages share formTag(), resultLink() and snippet(), so they differ mainly in the markup
 * round the same data. No state is kept between calls.
 */
#include "Pages.h"

#include "QueryString.h"

namespace tarvello::services {

namespace {

const QByteArray pageEnd = "</body>\n</html>\n";

// Takes the title raw and escapes it here. A caller that passed escaped text would show
// "&amp;amp;" for a single "&".
QByteArray pageStart(const QByteArray &title)
{
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + htmlEscape(title)
        + "</title>\n</head>\n<body>\n";
}

// True for bytes of the form 10xxxxxx, which in UTF-8 continue a character begun earlier. The
// letter C3 A9 shows both cases: C3 masks to C0, a lead byte, and A9 masks to 80, a continuation.
bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

QByteArray hitTitle(const SearchHit &hit)
{
    // The cut to 120 bytes comes before escaping, so it cannot split an entity such as "&amp;".
    return htmlEscape(hit.title.left(120));
}

} // namespace

// Makes a single pass over the input, so the "&" of an entity just written is not escaped again.
// Single quotes pass through unchanged, so an attribute that takes the result must be written in
// double quotes.
QByteArray htmlEscape(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() + 16);
    for (const char c : text) {
        switch (c) {
        case '&':
            out.append("&amp;");
            break;
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        case '"':
            out.append("&quot;");
            break;
        default:
            out.append(c);
        }
    }
    return out;
}

QByteArray thousands(qint64 value)
{
    // The sign is set aside and put back at the end. With it among the digits, -123456 would come
    // out as "-,123,456".
    QByteArray digits = QByteArray::number(value < 0 ? -value : value);
    // Works from the right, so an inserted comma does not shift the places still to come. For
    // "1234567" commas go in at 4 and then 1; i > 0 keeps one from landing in front of "123".
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, ',');
    return value < 0 ? '-' + digits : digits;
}

QByteArray snippet(const QByteArray &body, const QByteArray &query, int width)
{
    // toLower() changes ASCII letters byte for byte and keeps the length, so a position found in
    // lowerBody is also valid in body.
    const QByteArray lowerBody = body.toLower();
    qsizetype at = -1;
    // Words are tried in query order, not in body order: the first one that occurs decides the
    // place, even if a later word stands nearer the start. The match is on plain bytes, so "art"
    // is also found inside "party".
    for (const QByteArray &word : query.toLower().simplified().split(' ')) {
        const QByteArray bare = QByteArray(word).replace('"', "");
        // An empty word would be found at position 0 and end the search before the real words were
        // tried.
        if (bare.isEmpty())
            continue;
        at = lowerBody.indexOf(bare);
        if (at >= 0)
            break;
    }
    // Leaves about a third of the width as context before the match. With width 200 and a match at
    // 300, the excerpt runs from 234 to 434. Without a match it starts at the beginning of the
    // body.
    qsizetype start = at < 0 ? 0 : qMax<qsizetype>(0, at - width / 3);
    qsizetype end = qMin<qsizetype>(body.size(), start + width);
    // Never cut a UTF-8 sequence in two.
    while (start > 0 && start < body.size() && isContinuationByte(body[start]))
        --start;
    // The start moves back and the end moves forward to a character boundary, so the excerpt can
    // be a few bytes longer than width.
    while (end < body.size() && isContinuationByte(body[end]))
        ++end;
    // Escaping follows the cut, so width counts bytes of the body and no entity is split.
    QByteArray text = htmlEscape(body.mid(start, end - start));
    if (start > 0)
        text.prepend("... ");
    if (end < body.size())
        text.append(" ...");
    return text;
}

namespace {

// Leaves the text input's tag open, so that the caller can add its own attributes, the value and
// the closing bracket.
QByteArray formTag(const SearchForm &form)
{
    return "<form action=\"" + htmlEscape(form.action)
        + "\" method=\"get\"><input type=\"text\" name=\"" + htmlEscape(form.key) + "\"";
}

// The link searches for the hit's title instead of leading to its source. The title is cut to 80
// bytes before encoding, so no %XX is split, and formEncode() leaves no character that would need
// HTML escaping.
QByteArray resultLink(const SearchForm &form, const SearchHit &hit)
{
    return "<a href=\"" + htmlEscape(form.action) + '?' + htmlEscape(form.key) + '='
        + formEncode(hit.title.left(80)) + "\">" + hitTitle(hit) + "</a>";
}

} // namespace

QByteArray googlePage(
    const SearchForm &form, const QByteArray &query, qint64 count, const QList<SearchHit> &hits)
{
    const QByteArray shown = htmlEscape(query);
    // Passes the raw query, because pageStart() escapes it; shown is for the places filled in
    // directly.
    QByteArray page = pageStart(query + " - Google Search");
    page += formTag(form) + " size=\"41\" value=\"" + shown
        + "\"> <input type=\"submit\" value=\"Google Search\"></form>\n";
    // The range comes from count, not from the number of hits passed in: 25 gives "1 - 10", 3
    // gives "1 - 3" and 0 gives "0 - 0". The markup round the total is what an engine's markers
    // cut, so the two have to change together.
    page += "<table width=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\"><tr>"
            "<td bgcolor=\"#e5ecf9\"><font size=+1><b>Web</b></font></td>"
            "<td bgcolor=\"#e5ecf9\" align=\"right\" nowrap><font size=-1>Results <b>"
        + QByteArray(count > 0 ? "1" : "0") + "</b> - <b>" + thousands(qMin<qint64>(count, 10))
        + "</b> of about <b>" + thousands(count) + "</b> for <b>" + shown
        + "</b>.</font></td></tr></table>\n";
    if (count == 0)
        page += "<p>Your search - <b>" + shown + "</b> - did not match any documents.</p>\n";
    for (const SearchHit &hit : hits) {
        page += "<div class=\"g\"><h2 class=\"r\">" + resultLink(form, hit)
            + "</h2>\n<font size=-1>" + snippet(hit.body, query) + "<br><span class=\"a\">"
            + htmlEscape(hit.source) + "</span></font></div>\n";
    }
    return page + pageEnd;
}

// Takes the same steps as googlePage(), but has no separate message for a count of 0: the range
// then reads "0 - 0" and the list stays empty if there are no hits.
QByteArray yahooPage(
    const SearchForm &form, const QByteArray &query, qint64 count, const QList<SearchHit> &hits)
{
    const QByteArray shown = htmlEscape(query);
    QByteArray page = pageStart(query + " - Yahoo! Search Results");
    page += formTag(form) + " value=\"" + shown
        + "\"> <input type=\"submit\" value=\"Search\"></form>\n";
    page += "<div id=\"info\"><p>" + QByteArray(count > 0 ? "1" : "0") + " - "
        + thousands(qMin<qint64>(count, 10)) + " of <span id=\"infototal\">" + thousands(count)
        + "</span> for <strong>" + shown + "</strong></p></div>\n<ol>\n";
    for (const SearchHit &hit : hits) {
        page += "<li><div class=\"res\"><h3>" + resultLink(form, hit) + "</h3><div class=\"abstr\">"
            + snippet(hit.body, query) + "</div><span class=\"url\">" + htmlEscape(hit.source)
            + "</span></div></li>\n";
    }
    return page + "</ol>\n" + pageEnd;
}

QByteArray msnPage(
    const SearchForm &form, const QByteArray &query, qint64 count, const QList<SearchHit> &hits)
{
    const QByteArray shown = htmlEscape(query);
    QByteArray page = pageStart(query + " - MSN Search");
    page += formTag(form) + " value=\"" + shown
        + "\"> <input type=\"submit\" value=\"Search\"></form>\n";
    // The range is written without blanks here, as in "1-10 of 1,234".
    page += "<div id=\"results_area\"><h5>Web Results</h5><div id=\"search_header\">"
            "<span id=\"count\">"
        + QByteArray(count > 0 ? "1" : "0") + "-" + thousands(qMin<qint64>(count, 10)) + " of "
        + thousands(count) + "</span> containing <strong>" + shown + "</strong></div>\n<ul>\n";
    for (const SearchHit &hit : hits) {
        page += "<li><h3>" + resultLink(form, hit) + "</h3><p>" + snippet(hit.body, query)
            + "</p><ul><li class=\"first\">" + htmlEscape(hit.source) + "</li></ul></li>\n";
    }
    return page + "</ul></div>\n" + pageEnd;
}

QByteArray markedPage(const QByteArray &name, const SearchForm &form, const QList<CountCut> &cuts,
    const QByteArray &query, qint64 count, const QList<SearchHit> &hits, bool bare)
{
    // Returns before the query or a hit is placed anywhere, the title included, so the figure's
    // markers can't turn up a second time through them.
    if (bare)
        return pageStart(name + " Search") + "<div>"
            + countMarkup(cuts, thousands(count), "Results") + "</div>\n" + pageEnd;
    const QByteArray shown = htmlEscape(query);
    QByteArray page = pageStart(query + " - " + name + " Search");
    page += formTag(form) + " value=\"" + shown
        + "\"> <input type=\"submit\" value=\"Search\"></form>\n";
    page += "<div>" + countMarkup(cuts, thousands(count), "Results") + "</div>\n<ol>\n";
    for (const SearchHit &hit : hits) {
        page += "<li><h3>" + resultLink(form, hit) + "</h3><p>" + snippet(hit.body, query)
            + "</p><cite>" + htmlEscape(hit.source) + "</cite></li>\n";
    }
    return page + "</ol>\n" + pageEnd;
}

QByteArray suggestionPage(const QByteArray &seed, const QList<Suggestion> &suggestions)
{
    const QByteArray shown = htmlEscape(seed);
    // The sum is needed before the rows are written, because the table's foot stands ahead of its
    // body. An empty list gives "0 keywords, 0 searches in all" and a body without rows.
    qint64 total = 0;
    for (const Suggestion &s : suggestions)
        total += s.searches;
    QByteArray page = pageStart("Keyword suggestions for " + seed);
    page += "<h1>Free keyword suggestion tool</h1>\n"
            "<form action=\"/\" method=\"get\"><input type=\"text\" name=\"seed\" value=\""
        + shown
        + "\"><input type=\"hidden\" name=\"adult_filter\" value=\"remove_offensive\">"
          "<input type=\"submit\" name=\"suggest\" value=\"Hit Me\"></form>\n";
    page += "<table class=\"suggestions\" border=\"1\" cellpadding=\"3\">\n"
            "<thead><tr><th>Searches</th><th>Keyword</th></tr></thead>\n"
            "<tfoot><tr><th colspan=\"2\">"
        + thousands(suggestions.size()) + " keywords, " + thousands(total)
        + " searches in all</th></tr></tfoot>\n<tbody>\n";
    // The phrase is form-encoded in the link and HTML-escaped as the visible text. The "&amp;"
    // between the parameters reaches the browser's URL as a plain "&".
    for (const Suggestion &s : suggestions) {
        page += "<tr><td>" + thousands(s.searches) + "</td><td><a href=\"/?seed="
            + formEncode(s.phrase) + "&amp;adult_filter=remove_offensive&amp;suggest=Hit+Me\">"
            + htmlEscape(s.phrase) + "</a></td></tr>\n";
    }
    page += "</tbody>\n</table>\n";
    return page + pageEnd;
}

QByteArray captchaPromptPage(
    const QByteArray &host, const QByteArray &random, const QByteArray &seed, bool retry)
{
    QByteArray page = pageStart("Security check");
    page += "<h1>Free keyword suggestion tool</h1>\n";
    if (retry)
        page += "<p class=\"error\">The characters you entered did not match the image.</p>\n";
    // Submitting the form sends random and seed back together with the typed password, so the page
    // itself carries what the next request needs. In the hidden fields random is only
    // HTML-escaped, as the browser encodes it on submit; in the image address it has to be
    // form-encoded here.
    page += "<form action=\"/keyword-suggestion-tool.html\" method=\"get\">\n"
            "<p>Please enter the characters in the image</p>\n"
            "<input type=\"hidden\" name=\"random\" value=\""
        + htmlEscape(random) + "\">\n<input type=\"hidden\" name=\"seed\" value=\""
        + htmlEscape(seed) + "\">\n<img src=\"http://" + host
        + "/captcha.png?random=" + formEncode(random)
        + "&amp;v=1\" width=\"200\" height=\"70\" alt=\"security image\">\n"
          "<p><input type=\"text\" name=\"password\" size=\"10\"> "
          "<input type=\"submit\" value=\"Continue\"></p>\n</form>\n";
    return page + pageEnd;
}

QByteArray affiliatePage(const QByteArray &affiliateId)
{
    QByteArray page = pageStart("Tarvello partner programme");
    page += "<h1>Tarvello partner programme</h1>\n";
    if (affiliateId.isEmpty())
        page += "<p>Welcome! You came without an affiliate id.</p>\n";
    else
        page += "<p>Welcome! You were referred by affiliate <b id=\"affiliate\">"
            + htmlEscape(affiliateId) + "</b>.</p>\n";
    return page + pageEnd;
}

QByteArray errorPage(int status, const QByteArray &message)
{
    // The message goes raw to pageStart(), which escapes it, and is escaped separately for the
    // heading. Status 404 with "Not Found" gives "404 Not Found" in both places.
    return pageStart(QByteArray::number(status) + ' ' + message) + "<h1>"
        + QByteArray::number(status) + ' ' + htmlEscape(message) + "</h1>\n" + pageEnd;
}

} // namespace tarvello::services
