/*
 * Answers where the program's files are looked for: its own folder, the user's and system's
 * configuration folders, and the folder a dialog starts in. Paths are joined and returned through
 * withSeparator(), so a file name can be added directly. The two searches take candidates in order
 * of preference and stop at the first that passes; nothing is created or remembered between calls.
 */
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

bool writableFolder(const QString &folder)
{
    const QFileInfo info(folder);
    return !folder.isEmpty() && info.isDir() && info.isWritable();
}

} // namespace

bool isPackageFolder(const QString &folder)
{
    const QFileInfo info(folder);
    // The canonical path follows links, so a link into /usr counts as a package folder; it is
    // empty for a missing path, hence the absolute one. With the separator added, "/usr" itself
    // matches "/usr/" but "/usrdata" does not.
    const QString path
        = withSeparator(info.exists() ? info.canonicalFilePath() : info.absoluteFilePath());
    for (const char *prefix : {"/usr/", "/bin/", "/sbin/", "/lib/", "/etc/"}) {
        if (path.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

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
        // withSeparator() would turn an empty folder into "/", and the root would be searched.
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
    // Where packages put programs a user's dialogs have nothing to do, even
    // for a user who may write there.
    if (writableFolder(programFolder) && !isPackageFolder(programFolder))
        return withSeparator(programFolder);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir() && !isPackageFolder(documents))
        return withSeparator(documents);
    return withSeparator(QDir::homePath());
}
