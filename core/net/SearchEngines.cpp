/*
 * Builds the address a phrase is searched at and cuts the result count out of the page that comes
 * back, both driven by the data of one SearchEngine. searchAddress() picks the path and quote by
 * the match and the host through engineHost(), where a host set by key wins over the engine's own.
 * matchResultCount() tries the extractions in order on the page, and extractResultCount() keeps
 * only the figure. countMarkup() works the other way round and writes text for such cuts to read.
 */
#include "SearchEngines.h"

#include "ServiceHosts.h"
#include "UUtils.h"

namespace {

SearchEngine builtInEngine(QByteArray name, QByteArray caption, QByteArray hostKey, QByteArray host,
    QByteArray path, QList<CountCut> cuts)
{
    SearchEngine engine;
    engine.name = std::move(name);
    engine.caption = std::move(caption);
    engine.hostKey = std::move(hostKey);
    engine.host = std::move(host);
    // Copies the path, which the next line moves away; in the other order the precise address
    // would get an empty path.
    engine.precise = {path, "%22"};
    engine.broad = {std::move(path), {}};
    engine.extractions = {CountExtraction {std::move(cuts)}};
    return engine;
}

} // namespace

EngineTable::EngineTable()
    : EngineTable(builtIn())
{ }

EngineTable::EngineTable(QList<SearchEngine> engines, QString source)
    : m_engines(std::move(engines))
    , m_source(std::move(source))
{ }

const EngineTable &EngineTable::builtIn()
{
    // Made with the constructor that takes a list: the default one calls builtIn() itself and
    // would enter this initialization again.
    static const EngineTable table(QList<SearchEngine> {
        builtInEngine("Google", "Google", "GoogleHost", "127.0.0.1:8072",
            "/search?q=", {{"<font size=-1>Results", "of about <b>"}, {"of about <b>", "</b>"}}),
        builtInEngine("Yahoo", "Yahoo", "YahooHost", "127.0.0.1:8073",
            "/search?p=", {{"<span id=\"infototal\">", "</span>"}}),
        builtInEngine("MSN", "Msn", "MsnHost", "127.0.0.1:8074",
            "/results.aspx?q=", {{"<span id=\"count\">", " of "}, {" of ", "</span>"}}),
    });
    return table;
}

int EngineTable::indexOfCaption(QByteArrayView caption) const
{
    for (int i = 0; i < size(); ++i)
        if (m_engines[i].caption == caption)
            return i;
    return -1;
}

QByteArrayView phraseQuote(SearchMatch match)
{
    return match == SearchMatch::Precise ? QByteArrayView("%22") : QByteArrayView();
}

QByteArray engineHost(const SearchEngine &engine, const ServiceHosts &hosts)
{
    QByteArray host = hosts.byKey(engine.hostKey);
    return host.isEmpty() ? engine.host : host;
}

QByteArray searchAddress(
    const SearchEngine &engine, const ServiceHosts &hosts, QByteArrayView phrase, SearchMatch match)
{
    const SearchAddress &parts = engine.address(match);
    const QByteArray host = engineHost(engine, hosts);
    QByteArray address;
    address.reserve(
        7 + host.size() + parts.path.size() + 2 * parts.quote.size() + 3 * phrase.size());
    address.append("http://").append(host).append(parts.path);
    address.append(parts.quote).append(FormEncode(phrase)).append(parts.quote);
    return address;
}

CountMatch matchResultCount(const SearchEngine &engine, const QByteArray &page)
{
    for (qsizetype e = 0; e < engine.extractions.size(); ++e) {
        const QList<CountCut> &cuts = engine.extractions[e].cuts;
        // A new buffer for each extraction, so that cuts of one that failed do not hide the start
        // of the page from the next. An extraction without cuts leaves `found` false and is passed
        // over.
        RunningBuffer buffer(page);
        QByteArray count;
        bool found = false;
        for (const CountCut &cut : cuts)
            found = ExtractBetween(buffer, cut.start, cut.end, count);
        if (found)
            return {std::move(count), int(e)};
    }
    return {};
}

QByteArray extractResultCount(const SearchEngine &engine, const QByteArray &page)
{
    return matchResultCount(engine, page).figure;
}

QByteArray countMarkup(const QList<CountCut> &cuts, QByteArrayView figure, QByteArrayView filler)
{
    QByteArray text;
    for (qsizetype i = 0; i < cuts.size(); ++i) {
        // With the cuts A to B and B to C, filler x and figure 9, the text is AxB9C: B is written
        // once, as the end of the first cut.
        if (i == 0 || cuts[i - 1].end != cuts[i].start)
            text.append(cuts[i].start);
        text.append(i + 1 == cuts.size() ? figure : filler);
        text.append(cuts[i].end);
    }
    return text;
}
