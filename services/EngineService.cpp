/*
 * Turns one entry of the engine table into a service that recognises that engine's search requests
 * and builds result pages its count extraction can read. make() checks both addresses, orders the
 * targets and picks a layout; afterwards parse() and page() only read that state. parse() matches
 * a request's path and key against the targets and yields a Search, whose text page() puts into
 * the result page together with the count and hits.
 */
#include "EngineService.h"

#include <algorithm>

namespace tarvello::services {

namespace {

QString shown(QByteArrayView bytes)
{
    return QString::fromUtf8(bytes);
}

} // namespace

std::optional<EngineService::Target> EngineService::targetOf(
    const SearchAddress &address, bool precise)
{
    const qsizetype question = address.path.indexOf('?');
    // Rejects a missing '?' (-1) as well as one at position 0.
    if (question <= 0 || !address.path.startsWith('/') || !address.path.endsWith('='))
        return std::nullopt;
    QByteArray query = address.path.mid(question + 1);
    query.chop(1);
    // The last key carries the search. "/s?lang=en&q=" leaves "lang=en&q" here, with its last '&'
    // at 7, so the key is "q"; without an '&', -1 + 1 takes the whole query. Earlier parameters
    // are dropped, and parse() does not ask for them.
    const auto key = formDecode(query.mid(query.lastIndexOf('&') + 1));
    const auto quote = formDecode(address.quote);
    if (!key || key->isEmpty() || !quote)
        return std::nullopt;
    return Target {address.path.first(question), *key, *quote, precise};
}

std::optional<EngineService> EngineService::make(
    const SearchEngine &engine, IndexView view, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("engine %1: %2").arg(shown(engine.name), why);
        return std::nullopt;
    };
    EngineService service;
    service.m_name = engine.name;
    service.m_view = view;
    service.m_engine = engine;
    const auto precise = targetOf(engine.precise, true);
    const auto broad = targetOf(engine.broad, false);
    // When both addresses fail, the message names the precise one.
    if (!precise || !broad)
        return fail(QStringLiteral("%1 \"%2\" is not a path with a query key at its end "
                                   "(such as \"/search?q=\")")
                        .arg(precise ? QStringLiteral("BroadPath") : QStringLiteral("PrecisePath"),
                            shown(precise ? engine.broad.path : engine.precise.path)));
    if (engine.extractions.isEmpty() || engine.extractions.first().cuts.isEmpty())
        return fail(QStringLiteral("no count extraction"));
    // A quoted search is told from a bare one by its quotes, so the address
    // with quotes is tried first.
    service.m_targets = {*precise, *broad};
    // Without this order a target with an empty quote, which takes any value of its key, would
    // hide a quoted one on the same path and key. Being stable, the sort keeps precise before
    // broad when both or neither have quotes.
    std::stable_sort(service.m_targets.begin(), service.m_targets.end(),
        [](const Target &a, const Target &b) { return !a.quote.isEmpty() && b.quote.isEmpty(); });
    service.m_form = {broad->path, broad->key};

    const QList<SearchEngine> &classic = EngineTable::builtIn().engines();
    constexpr Layout layouts[] = {Layout::Google, Layout::Yahoo, Layout::Msn};
    // Layouts pair with built-in engines by position, so the two orders must agree.
    for (qsizetype i = 0; i < qMin<qsizetype>(classic.size(), std::size(layouts)); ++i) {
        if (classic[i].extractions.first() == engine.extractions.first()) {
            service.m_layout = layouts[i];
            return service;
        }
    }
    service.m_layout = Layout::Marked;
    const Search probe {"probe", "probe", false};
    // page() reads its own output back in this layout, so a trial figure shows whether the markers
    // work. Name, form, engine and layout must be set by now.
    if (service.page(probe, 1234567, {}).isEmpty())
        return fail(QStringLiteral("its first count extraction does not read a figure back from "
                                   "its own markers"));
    return service;
}

EngineService::Asked EngineService::parse(const Request &request, Search *search) const
{
    if (request.path == "/" && request.rawQuery.isEmpty())
        return Asked::Home;
    if (std::none_of(m_targets.begin(), m_targets.end(),
            [&](const Target &target) { return target.path == request.path; }))
        return Asked::NotFound;
    const auto params = QueryParams::parse(request.rawQuery);
    if (!params)
        return Asked::Malformed;
    const Target *bare = nullptr;
    for (const Target &target : m_targets) {
        if (target.path != request.path || !params->contains(target.key))
            continue;
        const QByteArray value = params->value(target.key);
        const qsizetype quote = target.quote.size();
        // The length test keeps a lone quote mark from counting as both opening and closing. With
        // a one-byte quote, "red fox" in quotes is 9 bytes and mid(1, 7) gives the terms.
        if (quote == 0
            || (value.size() >= 2 * quote && value.startsWith(target.quote)
                && value.endsWith(target.quote))) {
            *search = {value, value.mid(quote, value.size() - 2 * quote), target.precise};
            return Asked::Search;
        }
        // Remembered only as a fallback, since a later target may still match fully.
        if (!bare)
            bare = &target;
    }
    if (!bare)
        return Asked::NoTerms;
    // The key of a quoted search without its quotes: the words as they are.
    const QByteArray value = params->value(bare->key);
    *search = {value, value, bare->precise};
    return Asked::Search;
}

QByteArray EngineService::page(
    const Search &search, qint64 count, const QList<SearchHit> &hits) const
{
    switch (m_layout) {
    case Layout::Google:
        return googlePage(m_form, search.text, count, hits);
    case Layout::Yahoo:
        return yahooPage(m_form, search.text, count, hits);
    case Layout::Msn:
        return msnPage(m_form, search.text, count, hits);
    case Layout::Marked:
        break;
    }
    // A phrase or a hit may hold a marker; then the page without them.
    const QByteArray figure = thousands(count);
    const QList<CountCut> &cuts = m_engine.extractions.first().cuts;
    for (const bool bare : {false, true}) {
        QByteArray page = markedPage(m_name, m_form, cuts, search.text, count, hits, bare);
        const CountMatch match = matchResultCount(m_engine, page);
        // A match by a later extraction, or a different figure picked up from the phrase or a hit,
        // rejects the page.
        if (match.extraction == 0 && match.figure == figure)
            return page;
    }
    return {};
}

} // namespace tarvello::services
