#pragma once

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

// Result pages, each with its figure between the markers the program cuts.
QByteArray googlePage(const QByteArray &query, qint64 count, const QList<SearchHit> &hits);
QByteArray yahooPage(const QByteArray &query, qint64 count, const QList<SearchHit> &hits);
QByteArray msnPage(const QByteArray &query, qint64 count, const QList<SearchHit> &hits);

// The suggestion result table: rows after "</tfoot>" inside <tbody>.
QByteArray suggestionPage(const QByteArray &seed, const QList<Suggestion> &suggestions);
// The security image prompt. host is the address the client used for this
// service ("127.0.0.1:8071"); the image address is absolute on that host.
QByteArray captchaPromptPage(
    const QByteArray &host, const QByteArray &random, const QByteArray &seed, bool retry);
QByteArray affiliatePage(const QByteArray &affiliateId);
QByteArray errorPage(int status, const QByteArray &message);

} // namespace tarvello::services
