#pragma once

// Small helpers every test area shares.

#include <QByteArray>
#include <QByteArrayView>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Writes `bytes` as the whole content of the file at `path`; false when the
// file cannot be created or written.
inline bool writeTestFile(const QString &path, QByteArrayView bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes.data(), bytes.size()) == bytes.size();
}

#ifndef Q_OS_WIN
// Creates the file whose name is the bytes `name` (a name that need not be
// UTF-8, which Qt's own file names cannot reach) with `bytes` and the
// permission bits `mode`; false when it is there already or cannot be
// written.
inline bool writeTestFileNamed(const QByteArray &name, QByteArrayView bytes, int mode = 0600)
{
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool written = ::fchmod(fd, mode_t(mode)) == 0
        && ::write(fd, bytes.data(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}
#endif

// The whole content of the file at `path`; `missing` when it cannot be read.
inline QByteArray readTestFile(const QString &path, const QByteArray &missing = {})
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : missing;
}

// Sets XDG_CACHE_HOME (where the program's cache folder goes) for as long as
// it lives, and puts back what was there before.
class CacheHome
{
public:
    explicit CacheHome(const QString &path)
        : m_old(qgetenv("XDG_CACHE_HOME"))
    {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(path));
    }
    ~CacheHome()
    {
        if (m_old.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", m_old);
    }
    CacheHome(const CacheHome &) = delete;
    CacheHome &operator=(const CacheHome &) = delete;

private:
    QByteArray m_old;
};

// The child named `name` of `root`; a test cannot go on without it.
template<typename T> T *childNamed(const QObject *root, const char *name)
{
    auto *child = root->findChild<T *>(QLatin1String(name));
    if (!child)
        qFatal("no child %s", name);
    return child;
}

// Runs the event loop until `process` has ended or `timeoutMs` has passed;
// true when it ended. An event loop of its own rather than QTest::qWaitFor(),
// which sleeps between its looks: servers of the test process answer the
// program at once.
inline bool waitForProcessEnd(QProcess &process, int timeoutMs)
{
    if (process.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return process.state() == QProcess::NotRunning;
}
