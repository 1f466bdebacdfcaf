/*
 * Answers the keyword suggestion, result and affiliate pages from one search index, and builds
 * that index beforehand. start() pairs each service name with a port and a handler, and the
 * listeners call the handlers on their worker threads. What those threads share sits behind two
 * locks, one for the captcha challenges and one for the idle index connections. A request is
 * parsed and its size checked first; only then does it borrow a connection through Lease, which
 * starts the time budget and hands the connection back at the end. start() needs an index file
 * that opens, which prepareIndex() sees to.
 */
#include "Services.h"

#include "HttpListener.h"
#include "Pages.h"
#include "QueryString.h"
#include "Suggestions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
// Windows has these two under a leading underscore; the mapping lets drawProgress() use one
// spelling everywhere.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace tarvello::services {

namespace {

// Counted in bytes, not characters, and used for search terms and seeds alike: 512 bytes pass, 513
// get a 400.
constexpr qsizetype maxPhraseLength = 512;
// Set by suggestions() after a right captcha answer and read back there, so that later seeds skip
// the challenge.
const QByteArray passCookie = "tarvello_pass";

Response page(int status, QByteArray body)
{
    Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

Response notFound()
{
    return page(404, errorPage(404, "Not Found"));
}

Response tooSlow()
{
    return page(503, errorPage(503, "The query took too long"));
}

// The callers pass fixed texts as `why`, never pieces of the request.
Response badRequest(const QByteArray &why)
{
    return page(400, errorPage(400, "Bad Request: " + why));
}

// The first match wins, and a missing cookie gives an empty array. The '=' is part of the
// comparison so that a longer cookie name with the same beginning does not match: "x=1;
// tarvello_pass=ab" gives "ab", while "tarvello_pass2=ab" gives nothing.
QByteArray cookieValue(const QByteArray &header, const QByteArray &name)
{
    for (const QByteArray &part : header.split(';')) {
        const QByteArray item = part.trimmed();
        if (item.startsWith(name + '='))
            return item.mid(name.size() + 1);
    }
    return {};
}

// The Host header goes back into a page; accept only what a host name, an
// address and a port can hold.
QByteArray safeHost(const QByteArray &host, quint16 port)
{
    // The brackets and colons let "[::1]:8071" through. An empty, overlong or otherwise odd host
    // is replaced as a whole by the loopback address with `port`, not trimmed to its good part.
    const bool ok = !host.isEmpty() && host.size() <= 255
        && std::all_of(host.begin(), host.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                   || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
           });
    return ok ? host : "127.0.0.1:" + QByteArray::number(port);
}

// On a terminal each call redraws the same line with "\r". In a log file a line appears only for
// the first call, when the tens digit of the percentage changes, and at the end: 40 is printed, 41
// to 49 are not. The statics carry this state between calls.
void drawProgress(qint64 done, qint64 total, const char *stage)
{
    static bool tty = isatty(fileno(stderr));
    static int lastPercent = -1;
    // An empty total counts as finished, which also avoids dividing by zero.
    const int percent = total > 0 ? int(done * 100 / total) : 100;
    if (!tty && percent / 10 == lastPercent / 10 && lastPercent >= 0 && done != total)
        return;
    lastPercent = percent;
    constexpr int width = 40;
    // At 25 percent, filled is 10: the precision cuts the 40 hashes to 10, and the empty string
    // padded to 30 fills the rest. The string of hashes must stay at least `width` long.
    const int filled = percent * width / 100;
    std::fprintf(stderr, "%s[%.*s%*s] %3d%%  %lld/%lld documents, %s   %s", tty ? "\r" : "", filled,
        "########################################", width - filled, "", percent,
        static_cast<long long>(done), static_cast<long long>(total), stage, tty ? "" : "\n");
    std::fflush(stderr);
}

} // namespace

Services::Services(QObject *parent)
    : QObject(parent)
{ }

// The listeners have to stop while the other members still exist: their handlers capture this and
// point into m_engineServices, and a Lease ending in a worker puts its connection back into
// m_idleIndexes.
Services::~Services()
{
    // Each listener waits for the answers it is still making.
    for (const auto &listener : m_listeners)
        listener->close();
    m_listeners.clear();
}

// The incoming defaults act as ceilings, since each clamp reads the field before it is assigned.
// With 256 descriptors and 5 services, workers become (256 - 32) / 40 = 5, spare is 256 - 32 - 5 *
// 8 = 184, and each listener may hold 184 / 5 = 36 connections, as far as the defaults allow that
// many. A tiny or even negative remainder still gives 2 workers and 4 connections.
ServiceLimits Services::limitsForDescriptors(qint64 maxDescriptors, int services)
{
    ServiceLimits limits;
    services = qMax(services, 1);
    // Fewer workers (each holds an index connection) in a small table; then
    // room for each daemon's listening, epoll and wake-up descriptors, the
    // index connections and Qt's own, and an equal share of the rest for
    // each listener.
    limits.listener.workers = int(
        std::clamp<qint64>((maxDescriptors - 32) / (8 * services), 2, limits.listener.workers));
    const qint64 spare = maxDescriptors - 32 - services * (3 + limits.listener.workers);
    limits.listener.maxConnections
        = int(std::clamp<qint64>(spare / services, 4, limits.listener.maxConnections));
    return limits;
}

// Borrows an index connection for the length of a scope, so that every return path of a handler
// gives it back. Test it before use: it is false when no idle connection was left and a new one
// could not be opened. Copying is barred because two owners would return the same connection
// twice.
class Services::Lease
{
public:
    explicit Lease(Services &services)
        : m_services(services)
        , m_index(services.takeIndex())
    {
        // The budget starts anew with each lease, so a reused connection does not carry on with
        // the time of the request before, and all queries made through one lease share it.
        if (m_index)
            m_index->startBudget(std::chrono::milliseconds(services.m_limits.queryBudgetMs));
    }
    ~Lease()
    {
        if (m_index)
            m_services.giveBack(std::move(m_index));
    }
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    SearchIndex *operator->() const { return m_index.get(); }
    SearchIndex &operator*() const { return *m_index; }
    explicit operator bool() const { return m_index != nullptr; }

private:
    Services &m_services;
    std::unique_ptr<SearchIndex> m_index;
};

// Reuses the connection returned last, else opens a new one; null when that fails. The inner scope
// drops the lock before the opening, so that a slow open does not hold up workers that only want
// to take or return a connection.
std::unique_ptr<SearchIndex> Services::takeIndex()
{
    {
        QMutexLocker lock(&m_idleLock);
        if (!m_idleIndexes.empty()) {
            auto index = std::move(m_idleIndexes.back());
            m_idleIndexes.pop_back();
            return index;
        }
    }
    auto index = std::make_unique<SearchIndex>();
    if (!index->open(m_indexPath))
        return nullptr;
    return index;
}

void Services::giveBack(std::unique_ptr<SearchIndex> index)
{
    QMutexLocker lock(&m_idleLock);
    m_idleIndexes.push_back(std::move(index));
}

ServicePorts Services::defaultPorts(const EngineTable &engines)
{
    ServicePorts defaults;
    QList<quint16> taken {defaults.suggestions, defaults.affiliate};
    // An engine's own port first, when its Host is here; the others take
    // what is left, so that no engine's own port goes to another.
    QList<quint16> own;
    for (const SearchEngine &engine : engines) {
        quint16 port = 0;
        const QByteArray &host = engine.host;
        const qsizetype colon = host.lastIndexOf(':');
        // Without a colon lastIndexOf() gives -1; qMax turns that into an empty name, as first()
        // must not get a negative length.
        const QByteArray name = host.first(qMax<qsizetype>(colon, 0)).toLower();
        if (colon > 0 && (name == "127.0.0.1" || name == "localhost")) {
            bool ok = false;
            const uint value = host.mid(colon + 1).toUInt(&ok);
            if (ok && value > 0 && value <= 65535 && !taken.contains(quint16(value)))
                port = quint16(value);
        }
        own.append(port);
        if (port != 0)
            taken.append(port);
    }
    quint16 spare = FirstSparePort;
    for (quint16 port : std::as_const(own)) {
        if (port == 0) {
            while (taken.contains(spare))
                ++spare;
            port = spare;
            taken.append(port);
        }
        defaults.engines.append(port);
    }
    return defaults;
}

QByteArrayList Services::serviceNames(const EngineTable &engines)
{
    QByteArrayList names {"suggestions"};
    // "affiliate" is appended last but reserved from the beginning, so an engine of that name gets
    // a number too.
    const auto taken
        = [&names](const QByteArray &name) { return name == "affiliate" || names.contains(name); };
    for (int i = 0; i < engines.size(); ++i) {
        const QByteArray own = engines[i].name.toLower();
        QByteArray name = own;
        // The engine's place in the table, or the first number after it
        // that no other service's name ends in.
        for (int n = i + 1; taken(name); ++n)
            name = own + '-' + QByteArray::number(n);
        names.append(name);
    }
    names.append("affiliate");
    return names;
}

// Goes by position alone: the first name is the suggestion service, the last the affiliate page,
// and name i between them engine i - 1. If an engine's port is absent from the list, value() gives
// 0.
QList<NamedPort> Services::namedPorts(const QByteArrayList &names, const ServicePorts &ports)
{
    QList<NamedPort> named;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const quint16 port = i == 0 ? ports.suggestions
            : i + 1 == names.size() ? ports.affiliate
                                    : ports.engines.value(i - 1);
        named.append({names[i], port});
    }
    return named;
}

QList<NamedPort> Services::namedPorts(const EngineTable &engines, const ServicePorts &ports)
{
    return namedPorts(serviceNames(engines), ports);
}

// Builds everything in local variables and moves it into the members only after the last port is
// bound. On a failure part way the locals are destroyed in reverse order, the listeners before the
// engines their handlers point to.
bool Services::start(const QString &indexPath, const ServicePorts &ports, bool log, QString *error,
    const QMap<QByteArray, int> &sockets)
{
    // The sockets not taken by a listener are closed on every path.
    QMap<QByteArray, int> unused = sockets;
    const auto closeUnused = qScopeGuard([&unused] {
        for (const int fd : std::as_const(unused))
            ::close(fd);
    });
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // Checked first because the handlers, names and ports below are matched by position alone.
    if (ports.engines.size() != m_engines.size())
        return fail(QStringLiteral("%1 engine port(s) for %2 engine(s)")
                        .arg(ports.engines.size())
                        .arg(m_engines.size()));
    std::vector<EngineService> engineServices;
    for (int i = 0; i < m_engines.size(); ++i) {
        auto service = EngineService::make(m_engines[i], viewOf(i), error);
        if (!service)
            return false;
        engineServices.push_back(std::move(*service));
    }
    // Opening m_index here reports an unusable file with its reason before any port is bound. The
    // handlers do not query through it; they lease connections of their own.
    if (!m_index.isOpen() && !m_index.open(indexPath, error))
        return false;
    m_indexPath = indexPath;
    // An index connection ready for each service: more are opened as the
    // workers need them, which fails while the descriptor table is full.
    const QByteArrayList names = serviceNames(m_engines);
    const QList<NamedPort> named = namedPorts(names, ports);
    for (qsizetype i = 0; i < named.size(); ++i) {
        auto index = std::make_unique<SearchIndex>();
        // A failed opening is passed over, since takeIndex() tries again when a request finds the
        // pool empty.
        if (index->open(m_indexPath))
            giveBack(std::move(index));
    }
    // The handlers hold the engines where the vector keeps them, which a
    // move of the vector does not change.
    std::vector<HttpListener::Handler> handlers {
        [this](const Request &r) { return suggestions(r); }};
    for (const EngineService &engine : engineServices)
        handlers.push_back([this, &engine](const Request &r) { return search(engine, r); });
    handlers.push_back([this](const Request &r) { return affiliate(r); });

    ServicePorts bound {0, 0, {}};
    std::vector<std::unique_ptr<HttpListener>> listeners;
    for (qsizetype i = 0; i < named.size(); ++i) {
        const NamedPort &plan = named[i];
        auto listener
            = std::make_unique<HttpListener>(plan.name, handlers[i], log, m_limits.listener);
        // take() removes the descriptor from `unused` before listenOn() gets it, so the guard
        // above does not close a socket that the listener now has. The port comes back from either
        // call, and 0 means failure.
        const bool passed = unused.contains(plan.name);
        const quint16 port = passed
            ? listener->listenOn(unused.take(plan.name))
            : listener->listen(QHostAddress(QHostAddress::LocalHost), plan.port);
        if (port == 0) {
            return fail(passed ? QStringLiteral("cannot serve %1 on the socket handed over")
                                     .arg(QString::fromLatin1(plan.name))
                               : QStringLiteral("cannot listen on 127.0.0.1:%1 for %2")
                                     .arg(plan.port)
                                     .arg(QString::fromLatin1(plan.name)));
        }
        // Records the port really bound, which differs from the planned one when 0 was asked for
        // or a socket was handed over.
        if (i == 0)
            bound.suggestions = port;
        else if (i + 1 == named.size())
            bound.affiliate = port;
        else
            bound.engines.append(port);
        listeners.push_back(std::move(listener));
    }
    // The listeners are replaced before the engines, so that those of an earlier start() go before
    // the engines their handlers refer to.
    m_listeners = std::move(listeners);
    m_engineServices = std::move(engineServices);
    m_bound = bound;
    m_served = namedPorts(names, bound);
    return true;
}

// Names compare exactly, in the lower case that serviceNames() gives. Until a start() has
// succeeded the list is empty and the answer is 0.
quint16 Services::portOf(QByteArrayView name) const
{
    for (const NamedPort &service : m_served)
        if (service.name == name)
            return service.port;
    return 0;
}

QByteArray Services::captchaAnswerForTesting(const QByteArray &random)
{
    QMutexLocker lock(&m_captchaLock);
    return m_captcha.answerFor(random);
}

// Runs on worker threads, so it keeps its state in locals. The checks that need no index come
// before the lease, and a refused query therefore takes no connection.
Response Services::search(const EngineService &engine, const Request &request)
{
    EngineService::Search asked;
    switch (engine.parse(request, &asked)) {
    case EngineService::Asked::Home:
        return page(200, engine.page({}, 0, {}));
    case EngineService::Asked::NotFound:
        return notFound();
    case EngineService::Asked::Malformed:
        return badRequest("malformed query");
    case EngineService::Asked::NoTerms:
        return badRequest("no search terms");
    case EngineService::Asked::Search:
        break;
    }
    if (asked.text.size() > maxPhraseLength)
        return badRequest("search terms too long");
    if (wordCount(asked.terms) > m_limits.maxWords)
        return badRequest("too many words");
    const Lease index(*this);
    if (!index)
        return page(500, errorPage(500, "The index cannot answer"));
    const auto count = index->count(engine.view(), asked.terms, asked.precise);
    // A failed count skips the second query. The total counts all matches, while at most 5 hits
    // are fetched for the page.
    const QList<SearchHit> hits
        = count ? index->hits(engine.view(), asked.terms, asked.precise, 5) : QList<SearchHit>();
    // Asked before the missing count is looked at, so that a query out of time is reported as 503
    // and not as an index failure with 500.
    if (index->timedOut())
        return tooSlow();
    if (!count)
        return page(500, errorPage(500, "The index cannot answer"));
    QByteArray body = engine.page(asked, *count, hits);
    if (body.isEmpty())
        return page(500, errorPage(500, "The engine's markers cannot show this figure"));
    return page(200, std::move(body));
}

// Expects a seed already held to maxPhraseLength and a visitor with a pass; both callers in
// suggestions() see to that.
Response Services::results(const QByteArray &seed)
{
    const Lease index(*this);
    if (!index)
        return page(500, errorPage(500, "The index cannot answer"));
    SuggestionFinder finder(*index);
    // find() may come back with a partial list when the time runs out, hence the check that
    // follows; the partial list is not shown.
    const QList<Suggestion> found = finder.find(seed);
    if (index->timedOut())
        return tooSlow();
    return page(200, suggestionPage(seed, found));
}

// Opens a new challenge that remembers the seed, also after a wrong answer. The lock is held just
// for create(), so that other workers need not wait while the page is put together.
Response Services::prompt(const Request &request, const QByteArray &seed, bool retry, quint16 port)
{
    const QByteArray random = [&] {
        QMutexLocker lock(&m_captchaLock);
        return m_captcha.create(seed);
    }();
    return page(200, captchaPromptPage(safeHost(request.host, port), random, seed, retry));
}

// A seed sent to "/" gives results at once with a valid pass cookie, else a challenge. The
// challenge page's answer comes to the second path, and its picture is served by the third.
// CaptchaStore is shared by the workers, so each call into it is made under m_captchaLock.
Response Services::suggestions(const Request &request)
{
    const auto params = QueryParams::parse(request.rawQuery);
    if (!params)
        return badRequest("malformed query");
    if (request.path == "/") {
        if (!params->contains("seed"))
            return page(200, suggestionPage({}, {}));
        const QByteArray seed = params->value("seed");
        if (seed.size() > maxPhraseLength)
            return badRequest("seed too long");
        const bool passed = [&] {
            QMutexLocker lock(&m_captchaLock);
            return m_captcha.hasPass(cookieValue(request.cookie, passCookie));
        }();
        if (passed)
            return results(seed);
        return prompt(request, seed, false, m_bound.suggestions);
    }
    if (request.path == "/keyword-suggestion-tool.html") {
        const QByteArray random = params->value("random");
        QByteArray seed = params->value("seed");
        if (seed.size() > maxPhraseLength)
            return badRequest("seed too long");
        // The challenge remembers its seed; the one sent back is used only
        // when the challenge is unknown or gone.
        QByteArray pass;
        {
            QMutexLocker lock(&m_captchaLock);
            // check() may overwrite seed with the remembered one. That one was held to the same
            // length before prompt() stored it, so it needs no second check. The pass is issued
            // under the same lock, and an empty pass stands for a failed answer from here on.
            const auto verdict = m_captcha.check(random, params->value("password"), &seed);
            if (verdict == CaptchaStore::Verdict::Right)
                pass = m_captcha.issuePass();
        }
        if (pass.isEmpty())
            return prompt(request, seed, true, m_bound.suggestions);
        Response response = results(seed);
        // Added whatever status results() gives: a visitor whose query ran out of time keeps the
        // pass and need not solve another challenge. The browser drops the cookie after 3600
        // seconds, one hour.
        response.headers.append(qMakePair(QByteArray("Set-Cookie"),
            passCookie + '=' + pass + "; Path=/; Max-Age=3600; HttpOnly"));
        return response;
    }
    if (request.path == "/captcha.png") {
        const QByteArray random = params->value("random");
        const QByteArray answer = [&] {
            QMutexLocker lock(&m_captchaLock);
            return m_captcha.answerFor(random);
        }();
        // An unknown challenge has no answer, and so no picture.
        if (answer.isEmpty())
            return notFound();
        Response response = page(200, captchaPng(answer, random));
        response.contentType = "image/png";
        return response;
    }
    return notFound();
}

// The whole path after the slash is the id, decoded; a path that cannot be decoded gets 400. No
// index connection is needed here.
Response Services::affiliate(const Request &request)
{
    const auto id = formDecode(request.path.mid(1));
    if (!id || !request.path.startsWith('/'))
        return badRequest("malformed path");
    return page(200, affiliatePage(*id));
}

QString Services::defaultCacheDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/tarvello-services");
}

QString Services::indexPathIn(const QString &cacheDir)
{
    return QDir(cacheDir).filePath(QStringLiteral("index-v1.sqlite"));
}

QStringList Services::defaultDataFolders(const QString &cacheDir)
{
    const QDir cache(cacheDir);
    return {
        QStringLiteral("/usr/share/wordnet"),
        QStringLiteral("/usr/share/dictd"),
        cache.filePath(QStringLiteral("data/usr/share/dictd")),
        QStringLiteral("/usr/share/games/fortunes"),
    };
}

// An index that opens is taken as it is, without a look at dataFolders, so changed text sources
// show up only with rebuild set. The failed probe of a missing index leaves *error alone.
bool Services::prepareIndex(const QString &indexPath, const QStringList &dataFolders, bool progress,
    bool rebuild, QString *error)
{
    if (!rebuild) {
        SearchIndex existing;
        if (existing.open(indexPath))
            return true;
    }
    // Started before the sources are read, so the time shown at the end covers reading as well as
    // building.
    QElapsedTimer timer;
    timer.start();
    QStringList sources;
    if (progress)
        std::fprintf(stderr, "Reading the text sources...\n");
    const QList<Document> documents = Corpus::load(dataFolders, &sources);
    if (documents.isEmpty()) {
        if (error)
            *error = QStringLiteral("no text sources found in %1")
                         .arg(dataFolders.join(QLatin1String(", ")));
        return false;
    }
    if (progress) {
        // One line per folder: the fortunes alone come in dozens of files.
        QMap<QString, int> perFolder;
        for (const QString &source : std::as_const(sources))
            ++perFolder[QFileInfo(source).absolutePath()];
        for (auto it = perFolder.cbegin(); it != perFolder.cend(); ++it)
            std::fprintf(stderr, "  %s: %d file(s)\n", qPrintable(it.key()), it.value());
        std::fprintf(
            stderr, "Building the search index at %s (first run only)\n", qPrintable(indexPath));
    }
    const bool ok = SearchIndex::build(indexPath, documents,
        progress ? SearchIndex::Progress(drawProgress) : SearchIndex::Progress(), error);
    // The leading newline leaves the line that the bar kept redrawing.
    if (progress && ok)
        std::fprintf(stderr, "\nIndexed %lld documents in %.1f s\n",
            static_cast<long long>(documents.size()), double(timer.elapsed()) / 1000.0);
    return ok;
}

} // namespace tarvello::services
