#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// Pages of the keyword suggestion service as the program reads them.
namespace SuggestionPages {

// A result table: (search count, phrase) per row.
inline QByteArray results(const QList<QPair<QByteArray, QByteArray>> &rows)
{
    QByteArray page = "<html><body><table class=\"results\">\n<thead><tr><th>Searches</th>"
                      "<th>Keyword</th></tr></thead>\n<tfoot><tr><td colspan=\"2\">"
                      "Estimates</td></tr></tfoot>\n<tbody>\n";
    for (const auto &[count, text] : rows)
        page += "<tr><td>" + count + "</td><td><a href=\"/?seed=x\">" + text + "</a></td></tr>\n";
    return page + "</tbody></table></body></html>\n";
}

// A security image page with its hidden values and the image's address.
inline QByteArray securityImage(
    const QByteArray &random, const QByteArray &seed, const QByteArray &imageUrl)
{
    return "<html><body><form action=\"/keyword-suggestion-tool.html\">\n"
           "<p>Please enter the characters in the image</p>\n"
           "<input type=\"hidden\" name=\"random\" value=\""
        + random + "\">\n<input type=\"hidden\" name=\"seed\" value=\"" + seed + "\">\n<img src=\""
        + imageUrl + "\">\n<input type=\"text\" name=\"password\"></form></body></html>\n";
}

} // namespace SuggestionPages
