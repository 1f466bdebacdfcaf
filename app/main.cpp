#include "CrashHandler.h"
#include "FMain.h"
#include "FileNames.h"
#include "TerminationSignals.h"
#include "WindowCommandLine.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace {

QStringList argumentsOf(int argc, char *argv[])
{
    return fileArguments(argc, argv, true);
}

int printed(const WindowArguments &parsed)
{
    std::fputs(parsed.output.toLocal8Bit().constData(), stdout);
    std::fputs(parsed.error.toLocal8Bit().constData(), stderr);
    return parsed.exitStatus;
}

// While the application object connects to the display, a display that
// cannot be opened is Qt's fatal error: the program says what to do and
// ends, instead of aborting with a backtrace.
bool g_openingDisplay = false;
QtMessageHandler g_qtHandler = nullptr;

void onQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg && g_openingDisplay) {
        g_qtHandler(QtWarningMsg, context, text);
        std::fputs(NoDisplayMessage, stderr);
        std::fflush(stderr);
        ::_exit(1);
    }
    g_qtHandler(type, context, text);
}

} // namespace

int main(int argc, char *argv[])
{
    installCrashHandler();
    // Help and version need no display; without one, nothing else can run.
    const QStringList given = argumentsOf(argc, argv);
    if (asksForHelpOrVersion(given))
        return printed(parseWindowArguments(given));
    if (!displayAvailable(given)) {
        std::fputs(NoDisplayMessage, stderr);
        return 1;
    }

    g_qtHandler = qInstallMessageHandler(onQtMessage);
    g_openingDisplay = true;
    QApplication app(argc, argv);
    g_openingDisplay = false;

    // tarvello FILE...: each file opens as a dropped one does.
    // As the file system names them, UTF-8 or not (QApplication has taken
    // its own options out of argv by now).
    const WindowArguments parsed = parseWindowArguments(fileArguments(argc, argv, true));
    if (!parsed.files)
        return printed(parsed);
    TfrmMain window;
    // SIGTERM, SIGHUP, SIGINT: the window closes as at a logout, its journal
    // kept and the work file's lock released on the way out.
    TerminationSignals endings;
    QObject::connect(&endings, &TerminationSignals::received, &window,
        [&window] { window.closeKeepingJournal(); });
    window.show();
    window.startSession(*parsed.files);
    const int result = app.exec();
    // The window's end is the program's clean end: its journal goes with it.
    return result;
}
