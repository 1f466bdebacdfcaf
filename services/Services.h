#pragma once

#include "Captcha.h"
#include "SearchIndex.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace tarvello::services {

class HttpListener;
struct Request;
struct Response;

// The ports of the five services; 0 asks for any free port.
struct ServicePorts
{
    quint16 suggestions = 8071;
    quint16 google = 8072;
    quint16 yahoo = 8073;
    quint16 msn = 8074;
    quint16 affiliate = 8075;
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

    // Opens the index and starts listening on 127.0.0.1. False with *error
    // when the index cannot be opened or a port cannot be bound; then nothing
    // listens.
    bool start(const QString &indexPath, const ServicePorts &ports, bool log, QString *error);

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
    Response suggestions(const Request &request);
    Response search(Engine engine, const QByteArray &key, const Request &request);
    Response affiliate(const Request &request);
    Response prompt(const Request &request, const QByteArray &seed, bool retry, quint16 port);
    Response results(const QByteArray &seed);

    SearchIndex m_index;
    CaptchaStore m_captcha;
    ServicePorts m_bound {0, 0, 0, 0, 0};
    std::vector<std::unique_ptr<HttpListener>> m_listeners;
};

} // namespace tarvello::services
