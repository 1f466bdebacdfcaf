#include "WorkFile.h"

#include "RegularFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <atomic>

namespace {

const QString Name = QStringLiteral("test.html");

bool writableFolder(const QString &folder)
{
    const QFileInfo info(folder);
    return !folder.isEmpty() && info.isDir() && info.isWritable();
}

// The program folder is only made when missing; the cache folder is this
// user's alone.
bool makeFolder(const QString &folder, bool cache)
{
    return cache ? MakePrivateFolder(folder).isNull() : QDir().mkpath(folder);
}

// Opens `path` for reading and writing, created when missing and private to
// this user, only when it is a regular file: a link is not followed and a
// pipe or device is not waited on.
bool openRegular(QFile &file, const QString &path, QString *why)
{
    RegularFileMode mode;
    mode.access = RegularFileMode::ReadWrite;
    mode.create = true;
    mode.noFollow = true;
    mode.privateFile = true;
    *why = OpenRegularFile(file, path, mode);
    return why->isNull();
}

} // namespace

WorkFile::WorkFile(const QString &programFolder, const QString &cacheFolder)
    : m_programFolder(programFolder)
    , m_cacheFolder(cacheFolder.isEmpty()
              ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
              : cacheFolder)
{
    if (!m_cacheFolder.isEmpty()) {
        // Unique to this object: several windows of one process may need one.
        static std::atomic<int> objects {0};
        const int number = objects++;
        QString name = QStringLiteral("test-%1").arg(QCoreApplication::applicationPid());
        if (number > 0)
            name += QLatin1Char('-') + QString::number(number);
        m_ownPath = QDir(m_cacheFolder).filePath(name + QLatin1String(".html"));
    }
    // The program folder's work file, else the cache folder's: whichever
    // this program can hold first.
    for (const QString &folder : {m_programFolder, m_cacheFolder}) {
        if (folder.isEmpty() || !makeFolder(folder, folder == m_cacheFolder)
            || !writableFolder(folder))
            continue;
        auto lock
            = std::make_unique<QLockFile>(QDir(folder).filePath(QStringLiteral(".test.html.lock")));
        // A lock left by a program that ended without releasing it is
        // taken over.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            MakeFilePrivate(lock->fileName());
            m_lock = std::move(lock);
            m_ownedFolder = folder;
            break;
        }
    }
}

WorkFile::~WorkFile()
{
    if (m_usedOwnPath)
        QFile::remove(m_ownPath);
}

bool WorkFile::open(QFile &file, QString *error)
{
    QString why;
    QString lastTried;
    const auto tryPath = [&](const QString &path) {
        lastTried = path;
        if (!openRegular(file, path, &why))
            return false;
        m_path = path;
        m_usedOwnPath = m_usedOwnPath || path == m_ownPath;
        return true;
    };
    if (!m_ownedFolder.isEmpty() && tryPath(QDir(m_ownedFolder).filePath(Name)))
        return true;
    // No other program ever uses this one. Only looked for when the held
    // work file cannot be opened: a run opens the work file for every page.
    if (!m_cacheFolder.isEmpty() && makeFolder(m_cacheFolder, true) && writableFolder(m_cacheFolder)
        && tryPath(m_ownPath))
        return true;
    if (error) {
        if (lastTried.isEmpty()) {
            *error = QStringLiteral("No folder to write the work file test.html in: neither the "
                                    "program folder %1 nor the cache folder is writable")
                         .arg(QDir::toNativeSeparators(m_programFolder));
        } else {
            *error = QStringLiteral("Cannot create the work file %1: %2")
                         .arg(QDir::toNativeSeparators(lastTried), why);
        }
    }
    return false;
}
