#pragma once

#include "Captcha.h"
#include "EngineService.h"
#include "HttpListener.h"
#include "SearchEngines.h"
#include "SearchIndex.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

namespace tarvello::services {

// The ports of the services; 0 asks for any free port.
struct ServicePorts
{
    quint16 suggestions = 8071;
    quint16 affiliate = 8075;
    // One for each engine of the engine table, in its order.
    QList<quint16> engines;

    // Every service of `engines` on any free port.
    static ServicePorts anyFree(const EngineTable &engines = EngineTable::builtIn())
    {
        return {0, 0, QList<quint16>(engines.size(), 0)};
    }
};

// A service by the name it is known by (in the log, and to systemd's
// FileDescriptorName) and its port.
struct NamedPort
{
    QByteArray name;
    quint16 port = 0;

    bool operator==(const NamedPort &) const = default;
};

// The first port an engine gets when its Host names none of 127.0.0.1.
inline constexpr quint16 FirstSparePort = 8076;

// What the services take on. Each service makes its answers on a pool of
// worker threads of its own, each query with its own connection to the index.
struct ServiceLimits
{
    ListenerLimits listener; // for each listener
    // Time for all the index queries of one request; a request that needs
    // more gets 503.
    int queryBudgetMs = 2000;
    // Words in a search phrase at most; more get 400.
    int maxWords = 32;
};

// The stand-in services in one object: the keyword suggestion service with
// its security image, the result pages of every engine of an engine table
// (the built-in Google, Yahoo and MSN unless told otherwise) and the
// affiliate landing page, each on its own port of 127.0.0.1, all answering
// from one search index. Engine N of the table (from 0) reads the index
// through view N modulo IndexViewCount, so the built-in three read it as
// they always have. Lives on the thread that runs its event loop.
class Services : public QObject
{
    Q_OBJECT

public:
    explicit Services(QObject *parent = nullptr);
    ~Services() override;

    // Apply to the next start().
    void setLimits(const ServiceLimits &limits) { m_limits = limits; }
    void setEngines(const EngineTable &engines) { m_engines = engines; }
    const EngineTable &engines() const { return m_engines; }

    // The port each engine is served at by default: the port of its Host
    // when that is 127.0.0.1 or localhost with a port no service before it
    // took; else the first port from FirstSparePort up that no other
    // service has, in table order.
    static ServicePorts defaultPorts(const EngineTable &engines);
    // The names of the services of `engines`, in the order they start, each
    // name once: "suggestions", each engine by its name in lower case (with
    // "-N" when another service has that name: N its place in the table from
    // 1, or the first number after that which gives a name not yet taken),
    // then "affiliate".
    static QByteArrayList serviceNames(const EngineTable &engines);
    // Those names with `ports` (which has one port for each engine).
    static QList<NamedPort> namedPorts(const QByteArrayList &names, const ServicePorts &ports);
    static QList<NamedPort> namedPorts(const EngineTable &engines, const ServicePorts &ports);
    // The index view engine `engine` (from 0) reads.
    static IndexView viewOf(int engine) { return IndexView(engine % IndexViewCount); }
    const ServiceLimits &limits() const { return m_limits; }
    // The limits for a process of `services` listeners allowed this many
    // open descriptors: the defaults, with fewer connections per listener
    // when the table is small.
    static ServiceLimits limitsForDescriptors(qint64 maxDescriptors, int services = 5);

    // Opens the index and starts listening on 127.0.0.1. False with *error
    // when the index cannot be opened, an engine cannot be served (see
    // EngineService), `ports` lacks a port for an engine or a port cannot be
    // bound; then nothing listens. A service named in sockets (a name of
    // namedPorts()) serves on that listening socket instead of binding its
    // port (sockets handed over by systemd); start() owns them all.
    bool start(const QString &indexPath, const ServicePorts &ports, bool log, QString *error,
        const QMap<QByteArray, int> &sockets = {});

    // The ports actually bound (useful when 0 was asked for).
    ServicePorts ports() const { return m_bound; }
    // The services by name with the ports actually bound.
    const QList<NamedPort> &served() const { return m_served; }
    // The port engine `engine` (its place in the table) is bound to.
    quint16 enginePort(int engine) const { return m_bound.engines.value(engine); }
    // The port of the service `name` (a name of namedPorts()); 0 when none
    // has that name.
    quint16 portOf(QByteArrayView name) const;

    SearchIndex &index() { return m_index; }

    // For tests in the same process only: the characters shown by the
    // security image of an open challenge, or an empty array. Nothing on the
    // network reveals them.
    QByteArray captchaAnswerForTesting(const QByteArray &random);

    // The folder for the index when none is given: the user's cache folder.
    static QString defaultCacheDir();
    static QString indexPathIn(const QString &cacheDir);
    // Where the text sources are looked for: the Debian package folders and
    // the copies that the run script unpacks under the cache folder.
    static QStringList defaultDataFolders(const QString &cacheDir);
    // Builds the index from the folders unless a usable one is there already
    // (or rebuild is set); with progress, draws a bar on stderr.
    static bool prepareIndex(const QString &indexPath, const QStringList &dataFolders,
        bool progress, bool rebuild, QString *error);

private:
    // One index connection, used by one worker at a time.
    class Lease;
    std::unique_ptr<SearchIndex> takeIndex();
    void giveBack(std::unique_ptr<SearchIndex> index);

    Response suggestions(const Request &request);
    Response search(const EngineService &engine, const Request &request);
    Response affiliate(const Request &request);
    Response prompt(const Request &request, const QByteArray &seed, bool retry, quint16 port);
    Response results(const QByteArray &seed);

    SearchIndex m_index;
    QString m_indexPath;
    ServiceLimits m_limits;
    QMutex m_captchaLock;
    CaptchaStore m_captcha;
    EngineTable m_engines;
    std::vector<EngineService> m_engineServices;
    ServicePorts m_bound {0, 0, {}};
    QList<NamedPort> m_served;
    QMutex m_idleLock;
    std::vector<std::unique_ptr<SearchIndex>> m_idleIndexes;
    std::vector<std::unique_ptr<HttpListener>> m_listeners;
};

} // namespace tarvello::services
