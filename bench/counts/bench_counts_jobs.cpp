// tarvello-cli counts with one request at a time and with several in flight,
// against the stand-in services (tarvello-services on ports of its own), and
// curl fetching the very same addresses with a new connection each, one
// after another and eight at once. Every run is a process of its own: start,
// the requests and the output file are all in its time.
//
// Figures beside the time: the CPU the client process used a request (user
// and system), and the CPU the services used a request (all their threads),
// so that whichever side is the limit shows.
//
// The index: TARVELLO_SERVICES_INDEX names an existing one (the full index
// of the run script, for instance); otherwise one is built from the test
// corpus into a temporary folder.
#include "SearchEngines.h"
#include "ServiceHosts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int Rows = 1000;

// Words of the test corpus, so that the precise counts are not all zero.
const char *const Words[] = {"golf", "club", "clubs", "ball", "putter", "players", "ground",
    "software", "database", "university"};

double childCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// CPU seconds a running process has used, all its threads.
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // Fields after the command's closing parenthesis; utime and stime are
    // the 14th and 15th of the whole line.
    const QByteArrayList fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The services, a folder with the dbconfig.dat that names them, the phrase
// list, curl's list of the same addresses, and the output of --jobs 1.
struct Setup
{
    QTemporaryDir folder;
    QProcess services;
    QString error;
    QString list;
    QString curlConfig;
    QByteArray reference;
    int requests = 0;

    Setup()
    {
        const QString index = qEnvironmentVariableIsEmpty("TARVELLO_SERVICES_INDEX")
            ? folder.filePath(QStringLiteral("index.sqlite"))
            : qEnvironmentVariable("TARVELLO_SERVICES_INDEX");
        QStringList arguments {QStringLiteral("--quiet"), QStringLiteral("--index"), index,
            QStringLiteral("--data-dir"), QStringLiteral(TARVELLO_SERVICES_CORPUS)};
        for (const char *port : {"--suggestion-port", "--google-port", "--yahoo-port", "--msn-port",
                 "--affiliate-port"})
            arguments << QLatin1String(port) << QStringLiteral("0");
        services.setProcessChannelMode(QProcess::SeparateChannels);
        services.setReadChannel(QProcess::StandardError);
        services.setStandardOutputFile(QProcess::nullDevice());
        services.start(QStringLiteral(TARVELLO_SERVICES_PROGRAM), arguments);
        QByteArray said;
        while (!said.contains("listening on") && services.waitForReadyRead(60000))
            said += services.readAllStandardError();
        const qsizetype at = said.indexOf("listening on");
        if (at < 0) {
            error = QStringLiteral("the services did not start: ") + QString::fromUtf8(said);
            return;
        }
        const QByteArray ports = said.mid(at, said.indexOf('\n', at) - at).toLower();

        // The engines' hosts as the services name them ("google 40123").
        ServiceHosts hosts;
        QByteArray config = "[Services]\n";
        for (const SearchEngine &engine : EngineTable::builtIn()) {
            const QRegularExpression port(
                QStringLiteral("\\b%1 (\\d+)").arg(QString::fromLatin1(engine.name.toLower())));
            const QRegularExpressionMatch match = port.match(QString::fromLatin1(ports));
            if (!match.hasMatch()) {
                error = QStringLiteral("no port for ") + QString::fromLatin1(engine.name);
                return;
            }
            const QByteArray host = "127.0.0.1:" + match.captured(1).toLatin1();
            hosts.setByKey(engine.hostKey, host);
            config += engine.hostKey + '=' + host + '\n';
        }
        writeFile(QStringLiteral("dbconfig.dat"), config);

        QByteArrayList phrases;
        QByteArray curl;
        const int words = int(std::size(Words));
        for (int i = 0; i < Rows; ++i) {
            // Every pair of words, in an order that is not alphabetical.
            const int pair = (i * 37) % (words * words);
            const QByteArray phrase
                = QByteArray(Words[pair / words]) + ' ' + QByteArray(Words[pair % words]);
            phrases << phrase;
            for (const SearchEngine &engine : EngineTable::builtIn()) {
                curl += "url = \"" + searchAddress(engine, hosts, phrase, SearchMatch::Precise)
                    + "\"\noutput = \"/dev/null\"\n";
                ++requests;
            }
        }
        list = writeFile(QStringLiteral("list.txt"), phrases.join('\n') + '\n');
        curlConfig = writeFile(QStringLiteral("curl.cfg"), curl);
        // What every run must write: the output of the one-at-a-time run.
        if (runCounts({QStringLiteral("--jobs"), QStringLiteral("1")}))
            reference = output();
        if (reference.count('\n') != Rows + 1)
            error = QStringLiteral("tarvello-cli counts --jobs 1 did not complete");
    }
    ~Setup()
    {
        services.terminate();
        if (!services.waitForFinished(10000))
            services.kill();
        services.waitForFinished();
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            error = QStringLiteral("cannot write ") + file.fileName();
        return file.fileName();
    }

    QString outputPath() const { return folder.filePath(QStringLiteral("out.csv")); }

    QByteArray output() const
    {
        QFile file(outputPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    bool runCounts(const QStringList &options)
    {
        QFile::remove(outputPath());
        QProcess cli;
        cli.setStandardErrorFile(QProcess::nullDevice());
        cli.start(QStringLiteral(TARVELLO_CLI_PROGRAM),
            QStringList {QStringLiteral("counts"), QStringLiteral("--quiet"),
                QStringLiteral("--config"), folder.path()}
                + options + QStringList {QStringLiteral("-o"), outputPath(), list});
        return cli.waitForFinished(-1) && cli.exitStatus() == QProcess::NormalExit
            && cli.exitCode() == 0;
    }

    bool runCurl(const QStringList &options)
    {
        QProcess curl;
        curl.start(QStringLiteral("curl"),
            QStringList {QStringLiteral("-sS"), QStringLiteral("--fail"),
                QStringLiteral("--noproxy"), QStringLiteral("*"), QStringLiteral("-H"),
                QStringLiteral("Connection: close")}
                + options + QStringList {QStringLiteral("-K"), curlConfig});
        return curl.waitForFinished(-1) && curl.exitStatus() == QProcess::NormalExit
            && curl.exitCode() == 0;
    }
};

Setup &setup()
{
    static Setup instance;
    return instance;
}

template<typename Run> void measure(benchmark::State &state, Run run)
{
    Setup &s = setup();
    if (!s.error.isEmpty()) {
        state.SkipWithError(qPrintable(s.error));
        return;
    }
    const double clientBefore = childCpuSeconds();
    const double servicesBefore = processCpuSeconds(s.services.processId());
    for (auto _ : state) {
        if (!run(s)) {
            state.SkipWithError("the run failed or wrote other bytes than --jobs 1");
            return;
        }
    }
    const double requests = double(s.requests) * double(state.iterations());
    state.counters["client_us/req"] = (childCpuSeconds() - clientBefore) * 1e6 / requests;
    state.counters["services_us/req"]
        = (processCpuSeconds(s.services.processId()) - servicesBefore) * 1e6 / requests;
    state.counters["req/s"] = benchmark::Counter(requests, benchmark::Counter::kIsRate);
}

// counts --jobs N --per-host K (N 1: the one-at-a-time run).
void BM_CountsJobs(benchmark::State &state)
{
    const QStringList options {QStringLiteral("--jobs"), QString::number(state.range(0)),
        QStringLiteral("--per-host"), QString::number(state.range(1))};
    measure(state, [&options](Setup &s) {
        if (!s.runCounts(options))
            return false;
        benchmark::DoNotOptimize(s.reference.data());
        return s.output() == s.reference;
    });
}
BENCHMARK(BM_CountsJobs)
    ->ArgNames({"jobs", "per_host"})
    ->Args({1, 1})
    ->Args({3, 1})
    ->Args({16, 8})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// curl over the same addresses, Connection: close; 0: one after another.
void BM_Curl(benchmark::State &state)
{
    const QStringList options = state.range(0) > 0
        ? QStringList {QStringLiteral("-Z"), QStringLiteral("--parallel-max"),
            QString::number(state.range(0))}
        : QStringList {};
    measure(state, [&options](Setup &s) { return s.runCurl(options); });
}
BENCHMARK(BM_Curl)
    ->ArgName("parallel_max")
    ->Arg(0)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
