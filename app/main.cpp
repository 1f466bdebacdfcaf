#include "CrashHandler.h"
#include "FMain.h"
#include "FileNames.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char *argv[])
{
    installCrashHandler();
    QApplication app(argc, argv);
    // tarvello FILE...: each file opens as a dropped one does.
    // As the file system names them, UTF-8 or not.
    const QStringList files = fileArguments(argc, argv);
    TfrmMain window;
    window.show();
    window.startSession(files);
    const int result = app.exec();
    // The window's end is the program's clean end: its journal goes with it.
    return result;
}
