// A session of the program as a user starts one, for the crash test: the main
// window on a program folder, a keyword list named on the command line, and a
// Gather Data run started from its button. The test kills this process in the
// middle of the run.
//
// journal_child PROGRAM_FOLDER LIST_FILE

#include "FMain.h"
#include "RecoveryJournal.h"
#include "support/MainWindowDriver.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The program's own name, so its journal goes where the program keeps it.
    QApplication::setApplicationName(QStringLiteral("tarvello"));
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: journal_child PROGRAM_FOLDER LIST_FILE\n");
        return 2;
    }
    // The journal folder the program keeps for a copy in that folder.
    TfrmMain window(arguments[1], RecoveryJournal::folderFor(arguments[1]));
    window.show();
    window.startSession({arguments[2]});
    QTimer::singleShot(0, &window, [&window] {
        if (!MainWindowDriver::startGatherData(window, MainWindowDriver::precise(true)))
            QApplication::exit(3);
        std::printf("running %d rows\n", window.items()->count());
        std::fflush(stdout);
    });
    return app.exec();
}
