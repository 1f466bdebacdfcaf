// tarvello-services: the stand-in keyword suggestion service, search engines
// and affiliate landing page on 127.0.0.1.
#include "Services.h"
#include "SocketActivation.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <systemd/sd-daemon.h>

using tarvello::services::ServiceLimits;
using tarvello::services::ServicePorts;
using tarvello::services::Services;

namespace {

void quitOnSignal(int)
{
    QCoreApplication::quit();
}

bool readPort(const QCommandLineParser &parser, const QCommandLineOption &option, quint16 *port)
{
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const uint value = parser.value(option).toUInt(&ok);
    if (!ok || value > 65535) {
        std::fprintf(stderr, "tarvello-services: bad port for --%s: %s\n",
            qPrintable(option.names().constFirst()), qPrintable(parser.value(option)));
        return false;
    }
    *port = quint16(value);
    return true;
}

// Every connection takes a descriptor: take all the system allows this
// process. Returns the soft limit in force.
qint64 raiseDescriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? qint64(1) << 30 : qint64(limit.rlim_cur);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvello-services"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVELLO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves the keyword suggestion service (8071), the Google (8072), Yahoo (8073) and MSN "
        "(8074) result pages and the affiliate landing page (8075) on 127.0.0.1, from a full-text "
        "index of public text (WordNet, dictionaries, fortunes)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption suggestionPort(QStringLiteral("suggestion-port"),
        QStringLiteral("Port of the keyword suggestion service."), QStringLiteral("port"));
    const QCommandLineOption googlePort(QStringLiteral("google-port"),
        QStringLiteral("Port of the Google result pages."), QStringLiteral("port"));
    const QCommandLineOption yahooPort(QStringLiteral("yahoo-port"),
        QStringLiteral("Port of the Yahoo result pages."), QStringLiteral("port"));
    const QCommandLineOption msnPort(QStringLiteral("msn-port"),
        QStringLiteral("Port of the MSN result pages."), QStringLiteral("port"));
    const QCommandLineOption affiliatePort(QStringLiteral("affiliate-port"),
        QStringLiteral("Port of the affiliate landing page."), QStringLiteral("port"));
    const QCommandLineOption cacheDir(QStringLiteral("cache-dir"),
        QStringLiteral("Folder of the search index (default: the user's cache folder)."),
        QStringLiteral("dir"));
    const QCommandLineOption indexFile(QStringLiteral("index"),
        QStringLiteral("The search index file itself (overrides --cache-dir)."),
        QStringLiteral("file"));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
        QStringLiteral("A folder of text sources to index; may be repeated (default: the Debian "
                       "package folders)."),
        QStringLiteral("dir"));
    const QCommandLineOption prepareOnly(QStringLiteral("prepare-only"),
        QStringLiteral("Build the search index if it is missing, then exit."));
    const QCommandLineOption rebuild(QStringLiteral("rebuild"),
        QStringLiteral("Build the search index anew even when one exists."));
    const QCommandLineOption maxConnections(QStringLiteral("max-connections"),
        QStringLiteral("Open connections per service at most (default: from the descriptor "
                       "limit, at most 256)."),
        QStringLiteral("n"));
    const QCommandLineOption idleTimeout(QStringLiteral("idle-timeout"),
        QStringLiteral("Seconds before an idle connection is closed (default 30)."),
        QStringLiteral("seconds"));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("Do not log requests."));
    parser.addOptions({suggestionPort, googlePort, yahooPort, msnPort, affiliatePort, cacheDir,
        indexFile, dataDir, prepareOnly, rebuild, maxConnections, idleTimeout, quiet});
    parser.process(app);

    ServicePorts ports;
    if (!readPort(parser, suggestionPort, &ports.suggestions)
        || !readPort(parser, googlePort, &ports.google)
        || !readPort(parser, yahooPort, &ports.yahoo) || !readPort(parser, msnPort, &ports.msn)
        || !readPort(parser, affiliatePort, &ports.affiliate))
        return 2;

    const QString cache
        = parser.isSet(cacheDir) ? parser.value(cacheDir) : Services::defaultCacheDir();
    const QString index
        = parser.isSet(indexFile) ? parser.value(indexFile) : Services::indexPathIn(cache);
    const QStringList folders
        = parser.isSet(dataDir) ? parser.values(dataDir) : Services::defaultDataFolders(cache);

    QString error;
    if (!Services::prepareIndex(index, folders, true, parser.isSet(rebuild), &error)) {
        std::fprintf(stderr, "tarvello-services: %s\n", qPrintable(error));
        return 1;
    }
    if (parser.isSet(prepareOnly))
        return 0;

    ServiceLimits limits = Services::limitsForDescriptors(raiseDescriptorLimit());
    if (parser.isSet(maxConnections)) {
        bool ok = false;
        limits.listener.maxConnections = parser.value(maxConnections).toInt(&ok);
        if (!ok || limits.listener.maxConnections < 1) {
            std::fprintf(stderr, "tarvello-services: bad --max-connections: %s\n",
                qPrintable(parser.value(maxConnections)));
            return 2;
        }
    }
    if (parser.isSet(idleTimeout)) {
        bool ok = false;
        const double seconds = parser.value(idleTimeout).toDouble(&ok);
        if (!ok || seconds <= 0 || seconds > 86400) {
            std::fprintf(stderr, "tarvello-services: bad --idle-timeout: %s\n",
                qPrintable(parser.value(idleTimeout)));
            return 2;
        }
        limits.listener.idleTimeoutMs = int(seconds * 1000);
    }

    // Started by systemd's socket units: the services serve on the sockets
    // handed over; the others bind their ports as usual.
    QMap<QByteArray, int> sockets;
    if (!tarvello::services::socketsFromSystemd(ports, &sockets, &error)) {
        std::fprintf(stderr, "tarvello-services: %s\n", qPrintable(error));
        return 1;
    }

    Services services;
    services.setLimits(limits);
    if (!services.start(index, ports, !parser.isSet(quiet), &error, sockets)) {
        std::fprintf(stderr, "tarvello-services: %s\n", qPrintable(error));
        return 1;
    }
    const ServicePorts bound = services.ports();
    std::fprintf(stderr,
        "tarvello-services: %lld documents; listening on 127.0.0.1%s: suggestions %u, google %u, "
        "yahoo %u, msn %u, affiliate %u\n",
        static_cast<long long>(services.index().documentCount()),
        sockets.isEmpty()
            ? ""
            : qPrintable(QStringLiteral(" (%1 socket(s) from systemd)").arg(sockets.size())),
        bound.suggestions, bound.google, bound.yahoo, bound.msn, bound.affiliate);
    sd_notify(0, "READY=1");
    std::signal(SIGINT, quitOnSignal);
    std::signal(SIGTERM, quitOnSignal);
    return QCoreApplication::exec();
}
