#pragma once

#include "HttpListener.h"
#include "Pages.h"
#include "QueryString.h"
#include "SearchEngines.h"
#include "SearchIndex.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tarvello::services {

// One search engine of the engine table as the services serve it: which
// requests its precise and broad addresses make, and its result page, laid
// out so that the engine's first count extraction finds the figure. An
// engine whose first extraction is one of the built-in engines' gets that
// engine's classic page; any other gets a page built from its own cuts.
class EngineService
{
public:
    // What a request asks of the engine.
    struct Search
    {
        QByteArray text; // the phrase as sent, quotes included
        QByteArray terms; // what is searched for: the text without its quotes
        bool precise = false;
    };
    enum class Asked { Search, Home, NotFound, NoTerms, Malformed };

    // Nullopt with *error when the engine cannot be served: an address that
    // is not a path with a query key at its end ("/search?q=" or
    // "/s?lang=en&q="), or a first count extraction that cannot carry a
    // figure (an empty end marker on its last cut).
    static std::optional<EngineService> make(
        const SearchEngine &engine, IndexView view, QString *error);

    const QByteArray &engineName() const { return m_name; }
    IndexView view() const { return m_view; }

    // The search a request makes (Search), the engine's start page (Home:
    // "/" without a query), or why it makes none.
    Asked parse(const Request &request, Search *search) const;

    // The result page of `count` results for a search; empty when the
    // engine's markers cannot carry that figure on any page.
    QByteArray page(const Search &search, qint64 count, const QList<SearchHit> &hits) const;

private:
    enum class Layout { Google, Yahoo, Msn, Marked };
    struct Target
    {
        QByteArray path; // "/search"
        QByteArray key; // "q"
        QByteArray quote; // decoded: "\"" for "%22"
        bool precise = false;
    };

    static std::optional<Target> targetOf(const SearchAddress &address, bool precise);

    QByteArray m_name;
    IndexView m_view = IndexView::Folded;
    Layout m_layout = Layout::Marked;
    SearchForm m_form;
    SearchEngine m_engine;
    // The precise target first when both take the same path and key.
    QList<Target> m_targets;
};

} // namespace tarvello::services
