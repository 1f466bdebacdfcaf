// tarvello-cli: keyword suggestions and result counts from a terminal.

#include "CliOptions.h"
#include "Commands.h"
#include "Configuration.h"
#include "ExitStatus.h"
#include "FileNames.h"
#include "LearnEngine.h"
#include "ProgramFolder.h"
#include "ProgressReport.h"
#include "StopSignal.h"
#include "TerminalPrompt.h"
#include "TerminalText.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int terminalColumns(int fd)
{
    winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

QCoro::Task<int> run(const CliOptions &options, CliTerminal &terminal)
{
    // One catch around the whole command: nothing escapes into the event loop.
    try {
        // The program's own folder holds its work file, as the window's does;
        // dbconfig.dat comes from the --config folder, else from where the
        // window finds it.
        const QString programFolder = defaultProgramFolder();
        if (options.command == CliOptions::Command::Merge)
            co_return runMerge(options, programFolder, terminal);
        Configuration config;
        readConfigurationFile(configurationFile(options, programFolder), config);
        for (const QString &problem : std::as_const(config.problems)) {
            const QByteArray text = problem.toUtf8();
            terminal.errors->write("tarvello-cli: "
                + (terminal.errorsOnTerminal ? escapeForTerminal(text) : text) + '\n');
        }
        if (options.command == CliOptions::Command::Suggest)
            co_return co_await runSuggest(options, programFolder, config.network, terminal);
        if (options.command == CliOptions::Command::LearnEngine)
            co_return runLearnEngine(options, programFolder, terminal);
        if (options.command == CliOptions::Command::CheckEngines)
            co_return co_await runCheckEngines(options, programFolder, config.network, terminal);
        co_return co_await runCounts(options, programFolder, config.network, terminal);
    } catch (const std::exception &error) {
        terminal.errors->write(QByteArray("tarvello-cli: ") + error.what() + '\n');
    } catch (...) {
        terminal.errors->write("tarvello-cli: unexpected error\n");
    }
    co_return ExitStatus::Failed;
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt's own event dispatcher rather than GLib's: the program waits on
    // nothing but its sockets, a pipe and the terminal, and a run of many
    // small requests spends a third less time between them (see
    // docs/performance.md). An explicit setting of the caller wins.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvello-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVELLO_VERSION));

    // The arguments as they came: a file name that is not UTF-8 still names
    // its file.
    const ParsedArguments parsed = parseArguments(fileArguments(argc, argv, true));
    if (!parsed.options) {
        std::fputs(parsed.output.toLocal8Bit().constData(), stdout);
        std::fputs(parsed.error.toLocal8Bit().constData(), stderr);
        return parsed.exitStatus;
    }
    const CliOptions options = *parsed.options;
    if (const QString error = checkFiles(options); !error.isNull()) {
        std::fprintf(stderr, "tarvello-cli: %s\n", error.toLocal8Bit().constData());
        return ExitStatus::Usage;
    }

    QFile errors;
    errors.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
    QFile output;
    output.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    const bool errorsOnTerminal = ::isatty(STDERR_FILENO);
    ProgressReport progress(&errors,
        errorsOnTerminal ? ProgressReport::Style::Terminal : ProgressReport::Style::Plain,
        terminalColumns(STDERR_FILENO));
    StopSignal stop;
    const std::unique_ptr<TerminalPrompt> prompt = TerminalPrompt::openControllingTerminal();
    if (prompt)
        QObject::connect(&stop, &StopSignal::stopRequested, prompt.get(), &TerminalPrompt::cancel);

    CliTerminal terminal;
    terminal.prompt = prompt.get();
    terminal.progress = options.quiet ? nullptr : &progress;
    terminal.noColour = options.noColour;
    terminal.verbose = options.verbose;
    terminal.stop = &stop;
    terminal.errors = &errors;
    terminal.output = &output;
    terminal.errorsOnTerminal = errorsOnTerminal;

    int status = ExitStatus::Failed;
    QTimer::singleShot(0, &app, [&] {
        QCoro::connect(run(options, terminal), &app, [&](int result) {
            status = result;
            QCoreApplication::quit();
        });
    });
    app.exec();
    return status;
}
