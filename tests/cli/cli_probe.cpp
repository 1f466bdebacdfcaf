// A small program around tarvello-cli's terminal pieces, for tests that need
// a process of its own: one with or without a controlling terminal, or one
// that receives Ctrl+C.
//   cli_probe ask       asks for a line and a yes/no on the terminal and
//                       prints "answer=<line> again=<yes|no|none>" on stdout;
//                       exit status 3 without a terminal
//   cli_probe stop      prints "ready", exits 130 on the first Ctrl+C
//   cli_probe linger    prints "ready", prints "stopping" on the first Ctrl+C
//                       and goes on (the second one ends it)

#include "ExitStatus.h"
#include "StopSignal.h"
#include "TerminalPrompt.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>

#include <cstdio>

namespace {

QCoro::Task<int> ask(TerminalPrompt &prompt)
{
    const std::optional<QByteArray> answer = co_await prompt.readLine("Answer: ");
    const std::optional<bool> again
        = co_await prompt.askYesNo("Wrong password. Do you want try again?");
    std::printf("answer=%s again=%s\n", answer ? answer->constData() : "<none>",
        again ? (*again ? "yes" : "no") : "none");
    std::fflush(stdout);
    co_return ExitStatus::Ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    // No probe outlives a test that forgot it.
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(ExitStatus::Failed); });

    if (mode == QLatin1String("ask")) {
        const std::unique_ptr<TerminalPrompt> prompt = TerminalPrompt::openControllingTerminal();
        if (!prompt) {
            std::fputs(noTerminalMessage().constData(), stderr);
            return ExitStatus::NoTerminal;
        }
        int status = ExitStatus::Failed;
        QTimer::singleShot(0, &app, [&] {
            QCoro::connect(ask(*prompt), &app, [&](int result) {
                status = result;
                QCoreApplication::quit();
            });
        });
        app.exec();
        return status;
    }

    if (mode == QLatin1String("stop") || mode == QLatin1String("linger")) {
        StopSignal stop;
        const bool linger = mode == QLatin1String("linger");
        QObject::connect(&stop, &StopSignal::stopRequested, &app, [linger] {
            if (!linger) {
                QCoreApplication::exit(ExitStatus::Interrupted);
                return;
            }
            std::puts("stopping");
            std::fflush(stdout);
        });
        std::puts("ready");
        std::fflush(stdout);
        return app.exec();
    }
    return ExitStatus::Usage;
}
