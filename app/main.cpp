#include "CrashHandler.h"
#include "FMain.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    installCrashHandler();
    QApplication app(argc, argv);
    TfrmMain window;
    window.show();
    return app.exec();
}
