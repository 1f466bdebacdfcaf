#pragma once

#include "EnginePages.h"
#include "TestHttpServer.h"

#include <functional>

// What an engine's test server answers a request of that engine with.
using EngineAnswer = std::function<TestHttpResponse(const SearchEngine &, const TestHttpRequest &)>;

// Routes the search paths of every engine of `engines` on `server` to
// `answer`, told which engine was asked (by its path and query key); any
// other request of those paths gets a 404. `engines` must outlive the server's
// use of the routes.
inline void routeEngineTable(
    TestHttpServer &server, const EngineTable &engines, EngineAnswer answer)
{
    for (const SearchEngine &engine : engines) {
        for (const SearchAddress *address : {&engine.precise, &engine.broad}) {
            const QByteArray path = address->path.first(address->path.indexOf('?'));
            server.route(path, [&engines, answer](const TestHttpRequest &request) {
                const SearchEngine *asked = engineOf(request.target, engines);
                return asked ? answer(*asked, request)
                             : TestHttpResponse::page("no such engine", 404);
            });
        }
    }
}

// Every engine of `engines` answers with its own page of the figure
// caption + `suffix`, but the last engine's page for a request holding
// `noCountWord` has no count.
inline void routeWithOneLayoutChange(TestHttpServer &server, const EngineTable &engines,
    const QByteArray &suffix, const QByteArray &noCountWord, const QByteArray &changedPage)
{
    routeEngineTable(server, engines,
        [&engines, suffix, noCountWord, changedPage](
            const SearchEngine &asked, const TestHttpRequest &request) {
            if (&asked == &engines[engines.size() - 1] && request.target.contains(noCountWord))
                return TestHttpResponse::page(changedPage);
            return TestHttpResponse::page(enginePage(asked, asked.caption + suffix));
        });
}
