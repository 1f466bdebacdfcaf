#pragma once

#include "SearchEngines.h"

#include <QByteArray>
#include <QByteArrayView>

#include <stdexcept>

// A result page of `engine` that gives `figure` as its result count, built
// from the engine's own cuts, so a test follows the engine table wherever it
// changes. Throws when the engine's cuts would not read the figure back.
inline QByteArray enginePage(const SearchEngine &engine, const QByteArray &figure)
{
    QByteArray page = "<html><body><p>";
    const auto cuts = engine.cuts;
    for (size_t i = 0; i < cuts.size(); ++i) {
        // A cut that starts with the previous cut's end marker shares it.
        if (i == 0 || cuts[i - 1].end != cuts[i].start)
            page.append(cuts[i].start);
        page.append(i + 1 == cuts.size() ? QByteArrayView(figure) : QByteArrayView(" 1-10 "));
        page.append(cuts[i].end);
    }
    page.append(" for the phrase.</p></body></html>\n");
    if (extractResultCount(engine, page) != figure)
        throw std::logic_error("the engine's cuts do not read back the figure of its test page");
    return page;
}

// The engine whose address path `path` and query key is asked for by a
// request target such as "/search?q=...": nullptr when none.
inline const SearchEngine *engineOf(QByteArrayView target)
{
    for (const SearchEngine &engine : searchEngines()) {
        if (target.startsWith(engine.path))
            return &engine;
    }
    return nullptr;
}
