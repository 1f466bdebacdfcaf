#include "OutputFile.h"

#include "FileNames.h"
#include "TerminalText.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes all of `data` to `fd`. The errno of a failure, or 0.
int writeAll(int fd, QByteArrayView data)
{
    const char *at = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        at += n;
        left -= n;
    }
    return 0;
}

bool isStreamType(mode_t mode)
{
    return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

} // namespace

OutputFile::OutputFile(QString path)
    : m_path(std::move(path))
{ }

OutputFile::~OutputFile()
{
    if (m_stream >= 0)
        ::close(m_stream);
}

QString OutputFile::open()
{
    if (isStandardOutput())
        return {};
    const QByteArray name = encodeFileName(m_path);
    struct stat status
    {
    };
    // The type of what the name leads to, links followed; a name that is
    // not there yet becomes a new regular file.
    if (::stat(name.constData(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return QStringLiteral("%1 is a folder").arg(m_path);
        if (isStreamType(status.st_mode))
            return openStream(int(status.st_mode & S_IFMT));
        if (!S_ISREG(status.st_mode))
            return QStringLiteral("cannot write %1: it is neither a file nor a device").arg(m_path);
    }
    // The file is replaced through Qt, which names files in UTF-8 only: a
    // name that is not would be another file.
    if (name != QFile::encodeName(m_path))
        return QStringLiteral("cannot write %1: a new file is written only under a UTF-8 name")
            .arg(displayFileName(m_path));
    m_file = std::make_unique<QSaveFile>(m_path);
    if (!m_file->open(QIODevice::WriteOnly)) {
        const QString reason = m_file->errorString();
        m_file.reset();
        return QStringLiteral("cannot write %1: %2").arg(m_path, reason);
    }
    return {};
}

QString OutputFile::openStream(int fileType)
{
    const QByteArray name = encodeFileName(m_path);
    int fd = -1;
    if (fileType == S_IFSOCK) {
        // A socket's name is connected to, not opened.
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (size_t(name.size()) >= sizeof address.sun_path)
            return QStringLiteral("cannot write %1: the socket's name is too long").arg(m_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0
            && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            const int error = errno;
            ::close(fd);
            return QStringLiteral("cannot write %1: %2").arg(m_path, systemError(error));
        }
    } else {
        // Never created, never truncated: what is there is written into.
        do
            fd = ::open(name.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
    }
    if (fd < 0)
        return QStringLiteral("cannot write %1: %2").arg(m_path, systemError(errno));
    // What was opened is still a device, FIFO or socket (not a file put
    // there since the name was looked at).
    struct stat opened
    {
    };
    if (::fstat(fd, &opened) != 0 || !isStreamType(opened.st_mode)) {
        ::close(fd);
        return QStringLiteral("cannot write %1: it changed while it was opened").arg(m_path);
    }
    m_stream = fd;
    return {};
}

QString OutputFile::commit()
{
    if (isStandardOutput()) {
        // A terminal is shown the remote texts of the result escaped; a
        // file or a pipe gets them as they came.
        if (isTerminal(STDOUT_FILENO))
            m_data = escapeForTerminal(m_data, true);
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly) || out.write(m_data) != m_data.size()
            || !out.flush())
            return QStringLiteral("cannot write to standard output: %1").arg(out.errorString());
        return {};
    }
    if (m_stream >= 0) {
        if (isTerminal(m_stream))
            m_data = escapeForTerminal(m_data, true);
        const int error = writeAll(m_stream, m_data);
        ::close(m_stream);
        m_stream = -1;
        if (error != 0)
            return QStringLiteral("cannot write %1: %2").arg(m_path, systemError(error));
        return {};
    }
    if (!m_file)
        return QStringLiteral("cannot write %1: not opened").arg(m_path);
    if (m_file->write(m_data) != m_data.size() || !m_file->commit()) {
        const QString reason = m_file->errorString();
        m_file.reset();
        return QStringLiteral("cannot write %1: %2").arg(m_path, reason);
    }
    m_file.reset();
    return {};
}
