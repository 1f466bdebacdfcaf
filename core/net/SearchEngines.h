#pragma once

#include "ServiceHosts.h"

#include <QByteArray>
#include <QByteArrayView>

#include <span>

// The search engines a Gather Data run asks for the result count of each
// phrase, and how their pages give that count away.
struct SearchEngine
{
    // One cut of ExtractBetween: from `start` to the next `end`.
    struct Cut
    {
        QByteArrayView start;
        QByteArrayView end;
    };

    QByteArrayView name;
    QByteArray ServiceHosts::*host;
    QByteArrayView path; // path and query key after the host
    std::span<const Cut> cuts; // in order; only the last one's text is kept
    int column; // the keyword table column its figure goes to (see KeywordColumns)
};

// Google, Yahoo, MSN: the order in which a run visits them for each row.
// Engine i writes its figure into column engineColumn(i).
std::span<const SearchEngine> searchEngines();

// How a phrase is searched for: as the exact phrase, or its words anywhere.
enum class SearchMatch { Precise, Broad };

// The match of a search mode number as the window keeps it: 0 precise, any
// other broad.
constexpr SearchMatch searchMatchOf(int searchMode)
{
    return searchMode == 0 ? SearchMatch::Precise : SearchMatch::Broad;
}

// What encloses the phrase in a search address: "%22" for a precise match,
// nothing for a broad one.
QByteArrayView phraseQuote(SearchMatch match);

// "http://" + host + path + quote + phrase + quote, the phrase form-encoded.
QByteArray searchAddress(const SearchEngine &engine, const ServiceHosts &hosts,
    QByteArrayView phrase, QByteArrayView quote);

// The result count on an engine's page, exactly as written there; empty when
// the page lacks the markers.
QByteArray extractResultCount(const SearchEngine &engine, const QByteArray &page);
