#pragma once

#include "SearchEngines.h"
#include "SearchIndex.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace tarvello::services {

struct Suggestion
{
    QByteArray phrase;
    qint64 searches = 0;
};

// Escapes &, <, > and " for HTML text and attribute values.
QByteArray htmlEscape(QByteArrayView text);
// 1234567 -> "1,234,567".
QByteArray thousands(qint64 value);
// A short excerpt of the body around the first query word it holds, escaped.
QByteArray snippet(const QByteArray &body, const QByteArray &query, int width = 200);

// Where a result page's search form and result links send a query: the path
// and the query key ("/search", "q").
struct SearchForm
{
    QByteArray action;
    QByteArray key;
};

// Result pages in the three classic layouts, each with its figure between
// the markers the built-in engine table cuts.
QByteArray googlePage(
    const SearchForm &form, const QByteArray &query, qint64 count, const QList<SearchHit> &hits);
QByteArray yahooPage(
    const SearchForm &form, const QByteArray &query, qint64 count, const QList<SearchHit> &hits);
QByteArray msnPage(
    const SearchForm &form, const QByteArray &query, qint64 count, const QList<SearchHit> &hits);

// A result page of an engine `name` of another layout: the count markup of
// `cuts` in front of the hits. Bare leaves out the query and the hits (for a
// query or a hit that holds one of the markers).
QByteArray markedPage(const QByteArray &name, const SearchForm &form, const QList<CountCut> &cuts,
    const QByteArray &query, qint64 count, const QList<SearchHit> &hits, bool bare = false);

// The suggestion result table: rows after "</tfoot>" inside <tbody>.
QByteArray suggestionPage(const QByteArray &seed, const QList<Suggestion> &suggestions);
// The security image prompt. host is the address the client used for this
// service ("127.0.0.1:8071"); the image address is absolute on that host.
QByteArray captchaPromptPage(
    const QByteArray &host, const QByteArray &random, const QByteArray &seed, bool retry);
QByteArray affiliatePage(const QByteArray &affiliateId);
QByteArray errorPage(int status, const QByteArray &message);

} // namespace tarvello::services
