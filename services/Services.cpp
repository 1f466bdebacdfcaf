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
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace tarvello::services {

namespace {

constexpr qsizetype maxPhraseLength = 512;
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

Response badRequest(const QByteArray &why)
{
    return page(400, errorPage(400, "Bad Request: " + why));
}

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
    const bool ok = !host.isEmpty() && host.size() <= 255
        && std::all_of(host.begin(), host.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                   || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
           });
    return ok ? host : "127.0.0.1:" + QByteArray::number(port);
}

void drawProgress(qint64 done, qint64 total, const char *stage)
{
    static bool tty = isatty(fileno(stderr));
    static int lastPercent = -1;
    const int percent = total > 0 ? int(done * 100 / total) : 100;
    if (!tty && percent / 10 == lastPercent / 10 && lastPercent >= 0 && done != total)
        return;
    lastPercent = percent;
    constexpr int width = 40;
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

Services::~Services()
{
    // Each listener waits for the answers it is still making.
    for (const auto &listener : m_listeners)
        listener->close();
    m_listeners.clear();
}

ServiceLimits Services::limitsForDescriptors(qint64 maxDescriptors)
{
    ServiceLimits limits;
    // Fewer workers (each holds an index connection) in a small table; then
    // room for each daemon's listening, epoll and wake-up descriptors, the
    // index connections and Qt's own, and a fifth of the rest for each
    // listener.
    limits.listener.workers
        = int(std::clamp<qint64>((maxDescriptors - 32) / 40, 2, limits.listener.workers));
    const qint64 spare = maxDescriptors - 32 - 5 * (3 + limits.listener.workers);
    limits.listener.maxConnections
        = int(std::clamp<qint64>(spare / 5, 4, limits.listener.maxConnections));
    return limits;
}

class Services::Lease
{
public:
    explicit Lease(Services &services)
        : m_services(services)
        , m_index(services.takeIndex())
    {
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

bool Services::start(const QString &indexPath, const ServicePorts &ports, bool log, QString *error,
    const QMap<QByteArray, int> &sockets)
{
    // The sockets not taken by a listener are closed on every path.
    QMap<QByteArray, int> unused = sockets;
    const auto closeUnused = qScopeGuard([&unused] {
        for (const int fd : std::as_const(unused))
            ::close(fd);
    });
    if (!m_index.isOpen() && !m_index.open(indexPath, error))
        return false;
    m_indexPath = indexPath;
    // An index connection ready for each service: more are opened as the
    // workers need them, which fails while the descriptor table is full.
    for (int i = 0; i < 5; ++i) {
        auto index = std::make_unique<SearchIndex>();
        if (index->open(m_indexPath))
            giveBack(std::move(index));
    }
    struct Plan
    {
        QByteArray name;
        quint16 port;
        quint16 *bound;
        HttpListener::Handler handler;
    };
    ServicePorts bound {0, 0, 0, 0, 0};
    const std::vector<Plan> plans = {
        {"suggestions", ports.suggestions, &bound.suggestions,
            [this](const Request &r) { return suggestions(r); }},
        {"google", ports.google, &bound.google,
            [this](const Request &r) { return search(Engine::Google, "q", r); }},
        {"yahoo", ports.yahoo, &bound.yahoo,
            [this](const Request &r) { return search(Engine::Yahoo, "p", r); }},
        {"msn", ports.msn, &bound.msn,
            [this](const Request &r) { return search(Engine::Msn, "q", r); }},
        {"affiliate", ports.affiliate, &bound.affiliate,
            [this](const Request &r) { return affiliate(r); }},
    };
    std::vector<std::unique_ptr<HttpListener>> listeners;
    for (const Plan &plan : plans) {
        auto listener
            = std::make_unique<HttpListener>(plan.name, plan.handler, log, m_limits.listener);
        const bool passed = unused.contains(plan.name);
        const quint16 port = passed
            ? listener->listenOn(unused.take(plan.name))
            : listener->listen(QHostAddress(QHostAddress::LocalHost), plan.port);
        if (port == 0) {
            if (error)
                *error = passed ? QStringLiteral("cannot serve %1 on the socket handed over")
                                      .arg(QString::fromLatin1(plan.name))
                                : QStringLiteral("cannot listen on 127.0.0.1:%1 for %2")
                                      .arg(plan.port)
                                      .arg(QString::fromLatin1(plan.name));
            return false;
        }
        *plan.bound = port;
        listeners.push_back(std::move(listener));
    }
    m_listeners = std::move(listeners);
    m_bound = bound;
    return true;
}

QByteArray Services::captchaAnswerForTesting(const QByteArray &random)
{
    QMutexLocker lock(&m_captchaLock);
    return m_captcha.answerFor(random);
}

Response Services::search(Engine engine, const QByteArray &key, const Request &request)
{
    const QByteArray path = engine == Engine::Msn ? "/results.aspx" : "/search";
    if (request.path == "/" && request.rawQuery.isEmpty()) {
        return page(200,
            engine == Engine::Google      ? googlePage({}, 0, {})
                : engine == Engine::Yahoo ? yahooPage({}, 0, {})
                                          : msnPage({}, 0, {}));
    }
    if (request.path != path)
        return notFound();
    const auto params = QueryParams::parse(request.rawQuery);
    if (!params)
        return badRequest("malformed query");
    if (!params->contains(key))
        return badRequest("no search terms");
    QByteArray text = params->value(key);
    if (text.size() > maxPhraseLength)
        return badRequest("search terms too long");
    // A query in double quotes is an exact phrase; otherwise all its words.
    const bool precise = text.size() >= 2 && text.startsWith('"') && text.endsWith('"');
    const QByteArray terms = precise ? text.mid(1, text.size() - 2) : text;
    if (wordCount(terms) > m_limits.maxWords)
        return badRequest("too many words");
    const Lease index(*this);
    if (!index)
        return page(500, errorPage(500, "The index cannot answer"));
    const auto count = index->count(engine, terms, precise);
    const QList<SearchHit> hits
        = count ? index->hits(engine, terms, precise, 5) : QList<SearchHit>();
    if (index->timedOut())
        return tooSlow();
    if (!count)
        return page(500, errorPage(500, "The index cannot answer"));
    switch (engine) {
    case Engine::Google:
        return page(200, googlePage(text, *count, hits));
    case Engine::Yahoo:
        return page(200, yahooPage(text, *count, hits));
    case Engine::Msn:
        break;
    }
    return page(200, msnPage(text, *count, hits));
}

Response Services::results(const QByteArray &seed)
{
    const Lease index(*this);
    if (!index)
        return page(500, errorPage(500, "The index cannot answer"));
    SuggestionFinder finder(*index);
    const QList<Suggestion> found = finder.find(seed);
    if (index->timedOut())
        return tooSlow();
    return page(200, suggestionPage(seed, found));
}

Response Services::prompt(const Request &request, const QByteArray &seed, bool retry, quint16 port)
{
    const QByteArray random = [&] {
        QMutexLocker lock(&m_captchaLock);
        return m_captcha.create(seed);
    }();
    return page(200, captchaPromptPage(safeHost(request.host, port), random, seed, retry));
}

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
            const auto verdict = m_captcha.check(random, params->value("password"), &seed);
            if (verdict == CaptchaStore::Verdict::Right)
                pass = m_captcha.issuePass();
        }
        if (pass.isEmpty())
            return prompt(request, seed, true, m_bound.suggestions);
        Response response = results(seed);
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
        if (answer.isEmpty())
            return notFound();
        Response response = page(200, captchaPng(answer, random));
        response.contentType = "image/png";
        return response;
    }
    return notFound();
}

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

bool Services::prepareIndex(const QString &indexPath, const QStringList &dataFolders, bool progress,
    bool rebuild, QString *error)
{
    if (!rebuild) {
        SearchIndex existing;
        if (existing.open(indexPath))
            return true;
    }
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
    if (progress && ok)
        std::fprintf(stderr, "\nIndexed %lld documents in %.1f s\n",
            static_cast<long long>(documents.size()), double(timer.elapsed()) / 1000.0);
    return ok;
}

} // namespace tarvello::services
