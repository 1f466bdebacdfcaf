// A small program around tarvello-cli's terminal pieces, for tests that need
// a process of its own: one with or without a controlling terminal, or one
// that receives Ctrl+C.
//   cli_probe ask       asks for a line and a yes/no on the terminal and
//                       prints "answer=<line> again=<yes|no|none>" on stdout;
//                       exit status 3 without a terminal
//   cli_probe stop      prints "ready", exits 130 on the first Ctrl+C
//   cli_probe linger    prints "ready", prints "stopping" on the first Ctrl+C
//                       and goes on (the second one ends it)
//   cli_probe image FILE
//                       shows the security image in FILE as the program
//                       does on a terminal that draws in colour, with at
//                       most 50 MB more address space than it has then
//                       (no limit in a sanitizer build); prints what it
//                       shows, then "grew=<kB>" (the peak resident size
//                       past the start)
//   cli_probe hold-image FILE
//                       saves the image in FILE as for a terminal that
//                       draws nothing, prints where and "ready", and waits

#include "ExitStatus.h"
#include "ProcessMemory.h"
#include "SecurityImage.h"
#include "StopSignal.h"
#include "TerminalPrompt.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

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

    if (mode == QLatin1String("image") && argc > 2) {
        QFile file(QFile::decodeName(argv[2]));
        if (!file.open(QIODevice::ReadOnly))
            return ExitStatus::Usage;
        const QByteArray bytes = file.readAll();
        ProcessMemory::resetPeak();
        const qint64 startKb = ProcessMemory::residentKb();
        if (!ProcessMemory::sanitized()) {
            const qint64 size = ProcessMemory::statusKb("VmSize") * 1024;
            const rlimit limit {rlim_t(size + (50ll << 20)), rlim_t(size + (50ll << 20))};
            if (size <= 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
                return ExitStatus::Failed;
        }
        TerminalPicture picture;
        picture.colours = TerminalPicture::TrueColour;
        SecurityImageFile saved;
        const QByteArray shown = presentSecurityImage(bytes, picture, saved);
        std::fwrite(shown.constData(), 1, size_t(shown.size()), stdout);
        std::printf("grew=%lld\n", ProcessMemory::peakResidentKb() - startKb);
        return ExitStatus::Ok;
    }

    if (mode == QLatin1String("hold-image") && argc > 2) {
        QFile file(QFile::decodeName(argv[2]));
        if (!file.open(QIODevice::ReadOnly))
            return ExitStatus::Usage;
        SecurityImageFile saved;
        const QByteArray shown = presentSecurityImage(file.readAll(), TerminalPicture {}, saved);
        std::fwrite(shown.constData(), 1, size_t(shown.size()), stdout);
        std::puts("ready");
        std::fflush(stdout);
        return app.exec();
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
