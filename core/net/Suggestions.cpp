/*
 * Writes the addresses asked of the suggestion service and reads the pages it answers with.
 * Reading goes through one RunningBuffer per page that each ExtractBetween() moves on, so the
 * calls must keep the order of the page. The random and seed values that readSecurityImagePage()
 * finds are what answerAddress() sends back with the typed answer.
 */
#include "Suggestions.h"

#include "KeywordTableModel.h"
#include "UUtils.h"

bool asksForSecurityImage(QByteArrayView page)
{
    return page.indexOf(SecurityImagePrompt) >= 0;
}

QByteArray suggestionAddress(QByteArrayView host, QByteArrayView mainKeyword)
{
    QByteArray address("http://");
    address.append(host).append("/?seed=").append(FormEncode(mainKeyword));
    address.append("&adult_filter=remove_offensive&suggest=Hit+Me");
    return address;
}

QByteArray answerAddress(
    QByteArrayView host, QByteArrayView answer, QByteArrayView random, QByteArrayView seed)
{
    QByteArray address("http://");
    address.append(host)
        .append("/keyword-suggestion-tool.html?password=")
        .append(FormEncode(answer));
    address.append("&random=").append(FormEncode(random));
    address.append("&seed=").append(FormEncode(seed));
    return address;
}

SecurityImagePage readSecurityImagePage(const QByteArray &page)
{
    RunningBuffer buffer(page);
    SecurityImagePage values;
    values.RandomValue
        = ExtractBetween(buffer, "<input type=\"hidden\" name=\"random\" value=\"", "\"");
    values.SeedValue
        = ExtractBetween(buffer, "<input type=\"hidden\" name=\"seed\" value=\"", "\"");
    // Cut last because the marker is so general: a picture placed before the hidden fields would
    // match it too.
    values.ImageUrl = ReplaceEvery(ExtractBetween(buffer, "src=\"", "\""), "&amp;", "&");
    return values;
}

int appendSuggestions(
    const QByteArray &page, KeywordTableModel &table, const std::function<void()> &rowAdded)
{
    // Without a table footer there are no rows to read, and the table is left before a batch is
    // opened on it.
    if (page.indexOf("</tfoot>") < 0)
        return 0;
    RunningBuffer buffer(page);
    // The views see the page's rows in one insertion, at the end.
    const KeywordTableModel::AppendBatch batch(table);
    // Only moves the buffer past the table's footer.
    ExtractBetween(buffer, "</tfoot>", ">");
    int added = 0;
    // The count stands before its phrase in a row, so it is read first and decides whether there
    // is a row at all. An empty phrase does not end the loop.
    QByteArray searches = CleanHtml(ExtractBetween(buffer, "<tr><td>", "</td>"));
    while (!searches.isEmpty()) {
        const QByteArray keyword = CleanHtml(ExtractBetween(buffer, "\">", "</a>"));
        table.addKeywordRow(keyword, searches);
        ++added;
        // Called while the batch is still open, so the views have not been told of the row yet. An
        // empty function is skipped.
        if (rowAdded)
            rowAdded();
        searches = CleanHtml(ExtractBetween(buffer, "<tr><td>", "</td>"));
    }
    return added;
}
