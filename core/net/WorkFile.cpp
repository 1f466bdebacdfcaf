#include "WorkFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <atomic>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString Name = QStringLiteral("test.html");

bool writableFolder(const QString &folder)
{
    const QFileInfo info(folder);
    return !folder.isEmpty() && info.isDir() && info.isWritable();
}

// Opens `path` for reading and writing, created when missing, only when it
// is a regular file: a link is not followed and a pipe or device is not
// waited on.
bool openRegular(QFile &file, const QString &path, QString *why)
{
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction() || (info.exists() && !info.isFile())) {
        *why = QStringLiteral("not a regular file");
        return false;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        *why = file.errorString();
        return false;
    }
    return true;
#else
    const int fd = ::open(QFile::encodeName(path).constData(),
        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("not a regular file");
        return false;
    }
    // Reads and writes of the download block as they always do.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(
            fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = file.errorString();
        return false;
    }
    return true;
#endif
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
        if (folder.isEmpty() || !QDir().mkpath(folder) || !writableFolder(folder))
            continue;
        auto lock
            = std::make_unique<QLockFile>(QDir(folder).filePath(QStringLiteral(".test.html.lock")));
        // A lock left by a program that ended without releasing it is
        // taken over.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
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
    if (!m_cacheFolder.isEmpty() && QDir().mkpath(m_cacheFolder) && writableFolder(m_cacheFolder)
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
