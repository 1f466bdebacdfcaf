/*
 * Opens, creates, syncs and replaces files under names that may turn out to be folders, devices or
 * links. Functions that can fail return a null QString on success and a reason otherwise, so
 * callers test isNull(). On POSIX systems names go through encodeFileName(), and checks are made
 * on the open descriptor rather than on the name alone. OpenRegularFile() hands that descriptor to
 * the QFile, which FileStillNamed() and SyncFile() then need open.
 */
#include "RegularFile.h"

#include "FileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString NotRegular = QStringLiteral("it is not a regular file");
const QString Folder = QStringLiteral("it is a folder");

#ifndef Q_OS_WIN
QString systemText(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}
#endif

} // namespace

QString OpenRegularFile(QFile &file, const QString &path, RegularFileMode mode)
{
    if (file.isOpen())
        file.close();
    const bool write = mode.access != RegularFileMode::Read;
    // Without Qt's buffer each write goes straight to the system, so SyncFile() has nothing left
    // behind in the QFile.
    QIODevice::OpenMode qtMode = QIODevice::Unbuffered
        | (mode.access == RegularFileMode::Read         ? QIODevice::ReadOnly
                : mode.access == RegularFileMode::Write ? QIODevice::WriteOnly
                                                        : QIODevice::ReadWrite);
    if (mode.append)
        qtMode |= QIODevice::Append;
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (mode.noFollow && (info.isSymLink() || info.isJunction()))
        return NotRegular;
    if (info.isDir())
        return Folder;
    if (info.exists() && !info.isFile())
        return NotRegular;
    // Qt creates a missing file when it opens one for writing, so a missing file is refused here
    // unless creation was asked for.
    if (!(write && mode.create) && !info.exists())
        return QStringLiteral("No such file or directory");
    if (write && mode.truncate)
        qtMode |= QIODevice::Truncate;
    file.setFileName(path);
    if (!file.open(qtMode))
        return file.errorString();
    if (mode.privateFile)
        MakeFilePrivate(path);
    return {};
#else
    int flags = O_NONBLOCK | O_CLOEXEC
        | (mode.access == RegularFileMode::Read         ? O_RDONLY
                : mode.access == RegularFileMode::Write ? O_WRONLY
                                                        : O_RDWR);
    if (write && mode.create)
        flags |= O_CREAT;
    if (write && mode.truncate)
        flags |= O_TRUNC;
    if (write && mode.append)
        flags |= O_APPEND;
    if (mode.noFollow)
        flags |= O_NOFOLLOW;
    const QByteArray name = encodeFileName(path);
    // What is plainly no regular file is not opened at all: opening some
    // devices does something of its own. The open file is checked again.
    struct stat before
    {
    };
    // With noFollow, lstat() describes the link itself, which is not regular and is refused. A
    // failing call, as for a missing file, is no verdict: open() below creates the file or gives
    // the error.
    if ((mode.noFollow ? ::lstat(name.constData(), &before) : ::stat(name.constData(), &before))
            == 0
        && !S_ISREG(before.st_mode))
        return S_ISDIR(before.st_mode) ? Folder : NotRegular;
    // O_TRUNC empties a FIFO or device as readily as a file: it waits until
    // the file is known to be regular.
    const int fd = ::open(name.constData(), flags & ~O_TRUNC, mode.privateFile ? 0600 : 0666);
    if (fd < 0) {
        const int error = errno;
        if (error == EISDIR)
            return Folder;
        // A link where none is followed: not a file the program reads.
        if (error == ELOOP && mode.noFollow)
            return NotRegular;
        return systemText(error);
    }
    struct stat st
    {
    };
    // The name may have come to mean something else since the first check. fstat() describes what
    // was really opened, so this answer is the one that counts.
    if (::fstat(fd, &st) != 0) {
        // Saved before close(), which may set errno itself.
        const int error = errno;
        ::close(fd);
        return systemText(error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return S_ISDIR(st.st_mode) ? Folder : NotRegular;
    }
    // The mode given to open() applies only to a file it creates, so an existing 0644 file is
    // narrowed to 0600 here, before the caller can write to it. Another user's file keeps its
    // mode.
    if (mode.privateFile && st.st_uid == ::getuid() && (st.st_mode & 0777) != 0600)
        ::fchmod(fd, 0600);
    if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return systemText(error);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The name goes in before the file is opened, because QFile closes an open file when its name
    // is set.
    file.setFileName(path);
    // AutoCloseHandle makes `file` the owner of the descriptor, but only once this succeeds; on
    // failure it is still ours to close.
    if (!file.open(fd, qtMode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return {};
#endif
}

QString MakePrivateFolder(const QString &path)
{
    // QDir takes an empty path as the current folder, which would then be made 0700.
    if (path.isEmpty())
        return QStringLiteral("No such file or directory");
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (info.exists() && !info.isDir())
        return QStringLiteral("it is not a folder");
    if (!QDir().mkpath(path))
        return QStringLiteral("the folder cannot be created");
    return {};
#else
    // Each missing folder from the top down, made 0700 as it is created.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // For "/a/b" this tries "/a", then "/a/b". One that exists is passed over whatever it is: a
    // plain file in the way makes the next mkdir() fail, or is caught by the folder test after the
    // loop.
    QString at;
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        at += QLatin1Char('/') + part;
        const QByteArray name = encodeFileName(at);
        // The umask can take bits away from the mode given to mkdir(), so chmod() sets it again.
        if (::mkdir(name.constData(), 0700) == 0) {
            ::chmod(name.constData(), 0700);
            continue;
        }
        const int error = errno;
        if (error != EEXIST)
            return systemText(error);
    }
    const QByteArray name = encodeFileName(clean);
    struct stat st
    {
    };
    if (::stat(name.constData(), &st) != 0)
        return systemText(errno);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("it is not a folder");
    // Only the last folder is narrowed; parents that already existed keep their modes.
    if (st.st_uid == ::getuid() && (st.st_mode & 0777) != 0700
        && ::chmod(name.constData(), 0700) != 0)
        return systemText(errno);
    // A folder of another user is accepted too, as long as this user can create files in it and
    // enter it.
    if (::access(name.constData(), W_OK | X_OK) != 0)
        return systemText(errno);
    return {};
#endif
}

void MakeFilePrivate(const QString &path)
{
#ifdef Q_OS_WIN
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#else
    // By the name's bytes: Qt's own encoding of the name changes a byte that
    // is not UTF-8, and so names another file.
    ::chmod(encodeFileName(path).constData(), 0600);
#endif
}

bool FileStillNamed(const QFile &file)
{
#ifdef Q_OS_WIN
    // A file held open without FILE_SHARE_DELETE cannot be removed.
    return file.isOpen();
#else
    struct stat st
    {
    };
    // The link count falls to 0 when the last name is removed. A renamed file, or one with another
    // hard link, still counts as named.
    return file.isOpen() && ::fstat(file.handle(), &st) == 0 && st.st_nlink > 0;
#endif
}

QString SyncFile(QFile &file)
{
#ifdef Q_OS_WIN
    if (::_commit(file.handle()) == 0)
        return {};
    return QStringLiteral("the file cannot be written to the disk");
#else
    // A closed file has the handle -1, so this fails with the system's text for a bad descriptor.
    if (::fsync(file.handle()) == 0)
        return {};
    return systemText(errno);
#endif
}

QString ReplaceFile(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    if (MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(from).utf16()),
            reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(to).utf16()),
            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    return QStringLiteral("the file cannot be replaced");
#else
    // rename() swaps the name in one step, so a reader of `to` finds the old file or the new one,
    // never a partial one. It works only within one file system, so `from` belongs on the same one
    // as `to`.
    if (::rename(encodeFileName(from).constData(), encodeFileName(to).constData()) == 0)
        return {};
    return systemText(errno);
#endif
}
