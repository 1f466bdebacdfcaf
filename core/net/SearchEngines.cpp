#include "SearchEngines.h"

#include "KeywordColumns.h"
#include "UUtils.h"

namespace {

constexpr SearchEngine::Cut GoogleCuts[] = {
    {"<font size=-1>Results", "of about <b>"},
    {"of about <b>", "</b>"},
};
constexpr SearchEngine::Cut YahooCuts[] = {
    {"<span id=\"infototal\">", "</span>"},
};
constexpr SearchEngine::Cut MsnCuts[] = {
    {"<span id=\"count\">", " of "},
    {" of ", "</span>"},
};

const SearchEngine Engines[] = {
    {"Google", &ServiceHosts::google, "/search?q=", GoogleCuts, engineColumn(0)},
    {"Yahoo", &ServiceHosts::yahoo, "/search?p=", YahooCuts, engineColumn(1)},
    {"MSN", &ServiceHosts::msn, "/results.aspx?q=", MsnCuts, engineColumn(2)},
};
static_assert(std::size(Engines) == EngineColumnCount, "every engine has a column, and only they");

} // namespace

std::span<const SearchEngine> searchEngines()
{
    return Engines;
}

QByteArrayView phraseQuote(SearchMatch match)
{
    return match == SearchMatch::Precise ? QByteArrayView("%22") : QByteArrayView();
}

QByteArray searchAddress(const SearchEngine &engine, const ServiceHosts &hosts,
    QByteArrayView phrase, QByteArrayView quote)
{
    QByteArray address;
    const QByteArray &host = hosts.*engine.host;
    address.reserve(7 + host.size() + engine.path.size() + 2 * quote.size() + 3 * phrase.size());
    address.append("http://").append(host).append(engine.path);
    address.append(quote).append(FormEncode(phrase)).append(quote);
    return address;
}

QByteArray extractResultCount(const SearchEngine &engine, const QByteArray &page)
{
    RunningBuffer buffer(page);
    QByteArray count;
    for (const SearchEngine::Cut &cut : engine.cuts)
        count = ExtractBetween(buffer, cut.start, cut.end);
    return count;
}
