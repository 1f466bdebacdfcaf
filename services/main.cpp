// tarvello-services: the stand-in keyword suggestion service, search engines
// and affiliate landing page on 127.0.0.1.
#include "EngineFile.h"
#include "ProgramFolder.h"
#include "Services.h"
#include "SocketActivation.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <systemd/sd-daemon.h>

using tarvello::services::NamedPort;
using tarvello::services::ServiceLimits;
using tarvello::services::ServicePorts;
using tarvello::services::Services;

namespace {

void quitOnSignal(int)
{
    QCoreApplication::quit();
}

// Takes 0 to 65535 and leaves *port as it was on failure. 0 is allowed and asks the system for a
// free port; "70000" parses as a number but is refused by the range check.
bool parsePort(const QString &text, const QString &option, quint16 *port)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > 65535) {
        std::fprintf(stderr, "tarvello-services: bad port for --%s: %s\n", qPrintable(option),
            qPrintable(text));
        return false;
    }
    *port = quint16(value);
    return true;
}

// An option that was not given counts as success and leaves the default in *port, so calls can be
// chained with ||.
bool readPort(const QCommandLineParser &parser, const QCommandLineOption &option, quint16 *port)
{
    return !parser.isSet(option)
        || parsePort(parser.value(option), option.names().constFirst(), port);
}

// Sets the port of the engine named `name` (any letter case).
bool setEnginePort(const EngineTable &engines, const QString &name, const QString &text,
    const QString &option, ServicePorts *ports, QList<bool> *set)
{
    // The engine table, ports->engines and *set run in parallel: index i means the same engine in
    // all three. The first name that matches wins.
    for (int i = 0; i < engines.size(); ++i) {
        if (QString::fromUtf8(engines[i].name).compare(name, Qt::CaseInsensitive) == 0) {
            (*set)[i] = true;
            return parsePort(text, option, &ports->engines[i]);
        }
    }
    std::fprintf(stderr, "tarvello-services: --%s: no engine %s in the engine table\n",
        qPrintable(option), qPrintable(name));
    return false;
}

// Serves both the --show-ports output, one service a line, and the start message, separated by
// commas.
QByteArray portList(const QList<NamedPort> &named, const char *separator)
{
    QByteArrayList items;
    for (const NamedPort &service : named)
        items.append(service.name + ' ' + QByteArray::number(service.port));
    return items.join(separator);
}

// Every connection takes a descriptor: take all the system allows this
// process. Returns the soft limit in force.
qint64 raiseDescriptorLimit()
{
    rlimit limit {};
    // If the limit cannot be read, the usual soft limit of 1024 is assumed.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    // A process may raise its soft limit up to the hard one without special rights. If that fails,
    // limit still holds the old values, so the result is what really applies.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // RLIM_INFINITY is a marker, not a count, and would become negative as a qint64; 2^30 stands
    // in for "no limit".
    return limit.rlim_cur == RLIM_INFINITY ? qint64(1) << 30 : qint64(limit.rlim_cur);
}

} // namespace

// The order matters: options, engine table, ports, index, limits, sockets, then start. Option
// values refused here end with status 2, a failed index, socket handover or start with status 1.
// --show-ports leaves before the index is touched, --prepare-only right after it is ready.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvello-services"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVELLO_VERSION));

    QCommandLineParser parser;
    // The built-in engines keep an option of their own each for their port,
    // "--google-port" for the engine named Google, as before engines could
    // be named in a file.
    const EngineTable &builtIn = EngineTable::builtIn();
    const ServicePorts builtInPorts = Services::defaultPorts(builtIn);
    QStringList builtInServed;
    QList<QCommandLineOption> builtInPortOptions;
    // builtInPortOptions[i] belongs to builtIn[i]; the loop that reads these options later relies
    // on the same order. For an engine named Google on 8072 this gives the option google-port and
    // the help text "Google 8072".
    for (int i = 0; i < builtIn.size(); ++i) {
        const QString name = QString::fromUtf8(builtIn[i].name);
        builtInServed.append(name + u' ' + QString::number(builtInPorts.engines[i]));
        builtInPortOptions.append(QCommandLineOption(name.toLower() + QStringLiteral("-port"),
            QStringLiteral("The same as --engine-port %1=port.").arg(name),
            QStringLiteral("port")));
    }
    // Ports and engine names in the help come from the tables, so the text follows a change there.
    parser.setApplicationDescription(
        QStringLiteral("Serves the keyword suggestion service (%1), the result pages of every "
                       "search engine of the engine table (the built-in %2, or those of "
                       "engines.ini) and the affiliate landing page (%3) on 127.0.0.1, from a "
                       "full-text index of public text (WordNet, dictionaries, fortunes).")
            .arg(builtInPorts.suggestions)
            .arg(builtInServed.join(QStringLiteral(", ")))
            .arg(builtInPorts.affiliate));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption suggestionPort(QStringLiteral("suggestion-port"),
        QStringLiteral("Port of the keyword suggestion service."), QStringLiteral("port"));
    const QCommandLineOption engineFile(QStringLiteral("engines"),
        QStringLiteral("Serve the search engines of FILE (see engines.ini) instead of the "
                       "engines.ini found beside the program or in ~/.config/tarvello/, or the "
                       "built-in engines."),
        QStringLiteral("file"));
    const QCommandLineOption enginePort(QStringLiteral("engine-port"),
        QStringLiteral("Port of the result pages of the engine NAME; may be repeated (default: "
                       "the port of its Host, else one from 8076 up)."),
        QStringLiteral("name=port"));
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
    const QCommandLineOption showPorts(QStringLiteral("show-ports"),
        QStringLiteral("Print each service's name and port, one a line, then exit."));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("Do not log requests."));
    parser.addOptions({suggestionPort, engineFile, enginePort});
    parser.addOptions(builtInPortOptions);
    parser.addOptions({affiliatePort, cacheDir, indexFile, dataDir, prepareOnly, rebuild,
        maxConnections, idleTimeout, showPorts, quiet});
    // process() itself ends the program for --help, --version and unknown options, so every option
    // must have been added before this call.
    parser.process(app);

    // The engine table, found as the program finds it; a file named on the
    // command line must be usable.
    const EngineFile engines = parser.isSet(engineFile) ? readEngineFile(parser.value(engineFile))
                                                        : loadEngineTable(defaultProgramFolder());
    if (!engines.ok()) {
        std::fprintf(stderr, "tarvello-services: %s\n", qPrintable(engines.error));
        // A file named with --engines is a demand, so a fault in it ends the program. A faulty
        // file that was merely found gives a warning, and engines.table is served all the same.
        if (parser.isSet(engineFile))
            return 2;
        std::fprintf(stderr, "tarvello-services: serving the built-in engines\n");
    }

    // The defaults are filled in for the whole table first, and the options below overwrite single
    // entries. portGiven remembers which engines had a port set by hand, for the advice at the
    // end.
    ServicePorts ports = Services::defaultPorts(engines.table);
    QList<bool> portGiven(engines.table.size(), false);
    if (!readPort(parser, suggestionPort, &ports.suggestions)
        || !readPort(parser, affiliatePort, &ports.affiliate))
        return 2;
    for (const QString &item : parser.values(enginePort)) {
        // The last equals sign splits the item, so an engine's name may hold one itself:
        // "A=B=9000" is port 9000 of "A=B". A result of -1 means there is no sign and 0 means an
        // empty name; both are refused.
        const qsizetype equals = item.lastIndexOf(QLatin1Char('='));
        if (equals <= 0) {
            std::fprintf(stderr, "tarvello-services: --engine-port takes NAME=PORT, not %s\n",
                qPrintable(item));
            return 2;
        }
        if (!setEnginePort(engines.table, item.first(equals), item.mid(equals + 1),
                QStringLiteral("engine-port"), &ports, &portGiven))
            return 2;
    }
    // These run after --engine-port, so --msn-port wins if both name the same engine. When the
    // engine table has no engine of that built-in name, giving its option is an error.
    for (int i = 0; i < builtIn.size(); ++i) {
        const QCommandLineOption &option = builtInPortOptions[i];
        if (parser.isSet(option)
            && !setEnginePort(engines.table, QString::fromUtf8(builtIn[i].name),
                parser.value(option), option.names().constFirst(), &ports, &portGiven))
            return 2;
    }
    // The services with the ports asked for, before anything is bound: a port given as 0 is still
    // 0 here.
    const QList<NamedPort> planned = Services::namedPorts(engines.table, ports);
    if (parser.isSet(showPorts)) {
        std::printf("%s\n", portList(planned, "\n").constData());
        return 0;
    }

    const QString cache
        = parser.isSet(cacheDir) ? parser.value(cacheDir) : Services::defaultCacheDir();
    // --index replaces only the index path; the default data folders are still derived from the
    // cache folder.
    const QString index
        = parser.isSet(indexFile) ? parser.value(indexFile) : Services::indexPathIn(cache);
    // Folders given with --data-dir replace the default ones and are not added to them.
    const QStringList folders
        = parser.isSet(dataDir) ? parser.values(dataDir) : Services::defaultDataFolders(cache);

    QString error;
    if (!Services::prepareIndex(index, folders, true, parser.isSet(rebuild), &error)) {
        std::fprintf(stderr, "tarvello-services: %s\n", qPrintable(error));
        return 1;
    }
    if (parser.isSet(prepareOnly))
        return 0;

    // The descriptor limit is raised first, because the number of connections per service is
    // worked out from the result and the number of services.
    ServiceLimits limits
        = Services::limitsForDescriptors(raiseDescriptorLimit(), int(planned.size()));
    if (parser.isSet(maxConnections)) {
        bool ok = false;
        // A given number replaces the computed one as it stands; the 256 of the default is not
        // applied to it.
        limits.listener.maxConnections = parser.value(maxConnections).toInt(&ok);
        if (!ok || limits.listener.maxConnections < 1) {
            std::fprintf(stderr, "tarvello-services: bad --max-connections: %s\n",
                qPrintable(parser.value(maxConnections)));
            return 2;
        }
    }
    if (parser.isSet(idleTimeout)) {
        bool ok = false;
        // Fractions are allowed: 0.5 becomes 500 ms. The upper bound of one day gives 86,400,000
        // ms, which fits an int.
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
    if (!tarvello::services::socketsFromSystemd(planned, &sockets, &error)) {
        std::fprintf(stderr, "tarvello-services: %s\n", qPrintable(error));
        return 1;
    }

    Services services;
    // Limits and engines have to be set before start(), which checks the engines and opens the
    // services.
    services.setLimits(limits);
    services.setEngines(engines.table);
    if (!services.start(index, ports, !parser.isSet(quiet), &error, sockets)) {
        std::fprintf(stderr, "tarvello-services: %s\n", qPrintable(error));
        return 1;
    }
    // Read back after the start, since a port asked for as 0 has become a real one by now.
    const ServicePorts bound = services.ports();
    // The path is named only when its engines are in use, not after a fall back to the built-in
    // ones.
    if (!engines.path.isEmpty() && engines.ok())
        std::fprintf(stderr, "tarvello-services: engines from %s\n", qPrintable(engines.path));
    std::fprintf(stderr, "tarvello-services: %lld documents; listening on 127.0.0.1%s: %s\n",
        static_cast<long long>(services.index().documentCount()),
        sockets.isEmpty()
            ? ""
            : qPrintable(QStringLiteral(" (%1 socket(s) from systemd)").arg(sockets.size())),
        portList(services.served(), ", ").constData());
    // The program asks an engine at its Host unless dbconfig.dat sets one.
    for (int i = 0; i < engines.table.size(); ++i) {
        const SearchEngine &engine = engines.table[i];
        const QByteArray served = QByteArray::number(bound.engines[i]);
        if (portGiven[i] || engine.host == "127.0.0.1:" + served
            || engine.host.toLower() == "localhost:" + served)
            continue;
        // An engine with a hostKey can be redirected in dbconfig.dat; one without it can only be
        // changed in the engines file.
        const QByteArray advice = engine.hostKey.isEmpty()
            ? "set its Host to 127.0.0.1:" + served + " in the engines file"
            : "set " + engine.hostKey + "=127.0.0.1:" + served + " in [Services] of dbconfig.dat";
        std::fprintf(stderr,
            "tarvello-services: %s is served at 127.0.0.1:%s; its Host is \"%s\", so %s\n",
            engine.name.constData(), served.constData(), engine.host.constData(),
            advice.constData());
    }
    // Sent only now, when the services are listening, so units that wait for readiness do not
    // start too early. Outside systemd NOTIFY_SOCKET is unset and the call does nothing.
    sd_notify(0, "READY=1");
    // Until here the signals keep their default action, so Ctrl+C during a long index build ends
    // the program at once. From now on they make exec() return.
    std::signal(SIGINT, quitOnSignal);
    std::signal(SIGTERM, quitOnSignal);
    return QCoreApplication::exec();
}
