#include "CrashHandler.h"
#include "FMain.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char *argv[])
{
    installCrashHandler();
    QApplication app(argc, argv);
    // tarvello FILE...: each file opens as a dropped one does.
    const QStringList files = QApplication::arguments().mid(1);
    TfrmMain window;
    window.show();
    window.startSession(files);
    const int result = app.exec();
    // The window's end is the program's clean end: its journal goes with it.
    return result;
}
