#pragma once

#include "Captcha.h"
#include "HttpListener.h"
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

// The ports of the five services; 0 asks for any free port.
struct ServicePorts
{
    quint16 suggestions = 8071;
    quint16 google = 8072;
    quint16 yahoo = 8073;
    quint16 msn = 8074;
    quint16 affiliate = 8075;
};

// What the services take on. Each service makes its answers on a pool of
// worker threads of its own, each query with its own connection to the index.
struct ServiceLimits
{
    ListenerLimits listener; // for each of the five listeners
    // Time for all the index queries of one request; a request that needs
    // more gets 503.
    int queryBudgetMs = 2000;
    // Words in a search phrase at most; more get 400.
    int maxWords = 32;
};

// The stand-in services in one object: the keyword suggestion service with
// its security image, the Google, Yahoo and MSN result pages and the affiliate
// landing page, each on its own port of 127.0.0.1, all answering from one
// search index. Lives on the thread that runs its event loop.
class Services : public QObject
{
    Q_OBJECT

public:
    explicit Services(QObject *parent = nullptr);
    ~Services() override;

    // Applies to the next start().
    void setLimits(const ServiceLimits &limits) { m_limits = limits; }
    const ServiceLimits &limits() const { return m_limits; }
    // The limits for a process allowed this many open descriptors: the
    // defaults, with fewer connections per listener when the table is small.
    static ServiceLimits limitsForDescriptors(qint64 maxDescriptors);

    // Opens the index and starts listening on 127.0.0.1. False with *error
    // when the index cannot be opened or a port cannot be bound; then nothing
    // listens. A service named in sockets ("suggestions", "google", "yahoo",
    // "msn", "affiliate") serves on that listening socket instead of binding
    // its port (sockets handed over by systemd); start() owns them all.
    bool start(const QString &indexPath, const ServicePorts &ports, bool log, QString *error,
        const QMap<QByteArray, int> &sockets = {});

    // The ports actually bound (useful when 0 was asked for).
    ServicePorts ports() const { return m_bound; }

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
    Response search(Engine engine, const QByteArray &key, const Request &request);
    Response affiliate(const Request &request);
    Response prompt(const Request &request, const QByteArray &seed, bool retry, quint16 port);
    Response results(const QByteArray &seed);

    SearchIndex m_index;
    QString m_indexPath;
    ServiceLimits m_limits;
    QMutex m_captchaLock;
    CaptchaStore m_captcha;
    ServicePorts m_bound {0, 0, 0, 0, 0};
    QMutex m_idleLock;
    std::vector<std::unique_ptr<SearchIndex>> m_idleIndexes;
    std::vector<std::unique_ptr<HttpListener>> m_listeners;
};

} // namespace tarvello::services
