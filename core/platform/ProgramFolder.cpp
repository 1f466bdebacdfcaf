#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString withSeparator(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// Where packages put programs: a user's dialogs have nothing to do there,
// even a user who may write there.
bool isSystemFolder(const QString &folder)
{
    const QString path = withSeparator(QFileInfo(folder).canonicalFilePath());
    for (const char *prefix : {"/usr/", "/bin/", "/sbin/", "/lib/", "/etc/"}) {
        if (path.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

bool writableFolder(const QString &folder)
{
    const QFileInfo info(folder);
    return !folder.isEmpty() && info.isDir() && info.isWritable();
}

} // namespace

QString defaultProgramFolder()
{
    return withSeparator(QCoreApplication::applicationDirPath());
}

QString userConfigurationFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return withSeparator(base) + QStringLiteral("tarvello/");
}

QString findConfigurationFile(const QString &programFolder, const QString &systemFolder)
{
    for (const QString &folder : {programFolder, userConfigurationFolder(), systemFolder}) {
        if (folder.isEmpty())
            continue;
        const QString path = withSeparator(folder) + QStringLiteral("dbconfig.dat");
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

QString dialogStartFolder(const QString &programFolder)
{
    if (writableFolder(programFolder) && !isSystemFolder(programFolder))
        return withSeparator(programFolder);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir() && !isSystemFolder(documents))
        return withSeparator(documents);
    return withSeparator(QDir::homePath());
}
