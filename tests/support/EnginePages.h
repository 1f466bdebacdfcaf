#pragma once

#include "KeywordColumns.h"
#include "SearchEngines.h"
#include "ServiceHosts.h"

#include <QByteArray>
#include <QByteArrayView>

#include <stdexcept>

// The engines the tests run with unless a test names other ones: the
// built-in engine table.
inline const QList<SearchEngine> &searchEngines()
{
    return EngineTable::builtIn().engines();
}

// The keyword table column of an engine of `engines` (by its caption).
inline int columnOf(const SearchEngine &engine, const EngineTable &engines = EngineTable::builtIn())
{
    const int index = engines.indexOfCaption(engine.caption);
    if (index < 0)
        throw std::logic_error("the engine is not in the table");
    return engineColumn(index);
}

// Points every engine of `engines` at `host`.
inline void setEngineHosts(ServiceHosts &hosts, const QByteArray &host,
    const EngineTable &engines = EngineTable::builtIn())
{
    for (const SearchEngine &engine : engines)
        hosts.setByKey(engine.hostKey, host);
}

// A result page of `engine` that gives `figure` as its result count, built
// from the cuts of the engine's extraction `extraction`, so a test follows
// the engine table wherever it changes. Throws when the engine would not read
// the figure back from it.
inline QByteArray enginePage(
    const SearchEngine &engine, const QByteArray &figure, int extraction = 0)
{
    QByteArray page
        = "<html><body><p>" + countMarkup(engine.extractions.at(extraction).cuts, figure, " 1-10 ");
    page.append(" for the phrase.</p></body></html>\n");
    if (extractResultCount(engine, page) != figure)
        throw std::logic_error("the engine's cuts do not read back the figure of its test page");
    return page;
}

// The engine of `engines` whose address path and query key is asked for by a
// request target such as "/search?q=...": nullptr when none.
inline const SearchEngine *engineOf(
    QByteArrayView target, const EngineTable &engines = EngineTable::builtIn())
{
    for (const SearchEngine &engine : engines) {
        if (target.startsWith(engine.precise.path) || target.startsWith(engine.broad.path))
            return &engine;
    }
    return nullptr;
}

// Engine tables for tests that run with other engines than the built-in
// ones: 1 engine (Google alone), 3 (the built-in table) or 5 (the built-in
// three, then Bing, whose page has two layouts, and Ask).
inline EngineTable testEngineTable(int engines)
{
    const QList<SearchEngine> &builtIn = EngineTable::builtIn().engines();
    if (engines == 1)
        return EngineTable({builtIn[0]});
    if (engines == 3)
        return EngineTable::builtIn();
    if (engines != 5)
        throw std::logic_error("no test engine table of that size");
    QList<SearchEngine> five = builtIn;
    SearchEngine bing;
    bing.name = bing.caption = "Bing";
    bing.hostKey = "BingHost";
    bing.host = "127.0.0.1:8076";
    bing.precise = {"/bing?q=", "%22"};
    bing.broad = {"/bing?q=", {}};
    bing.extractions = {
        CountExtraction {{{"<span class=\"sb_count\">", " results</span>"}}},
        CountExtraction {{{"<div id=\"b_tween\">", "About "}, {"About ", " results"}}},
    };
    SearchEngine ask;
    ask.name = ask.caption = "Ask";
    ask.width = 90;
    ask.hostKey = "AskHost";
    ask.host = "127.0.0.1:8077";
    ask.precise = {"/web?query=", "%22"};
    ask.broad = {"/web?q=", {}};
    ask.extractions = {CountExtraction {{{"<p class=\"total\">", "</p>"}}}};
    five.append(bing);
    five.append(ask);
    return EngineTable(five);
}
