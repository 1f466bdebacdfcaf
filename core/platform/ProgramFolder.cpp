#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>

QString defaultProgramFolder()
{
    QString folder = QCoreApplication::applicationDirPath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}
