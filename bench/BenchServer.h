#pragma once

// What the network benchmarks share: a local test server on a thread of its
// own, so that it answers while the main thread waits on the client being
// measured, and the CPU clocks the figures are read from.

#include "TestHttpServer.h"

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <functional>
#include <sys/resource.h>
#include <time.h>

class ServerThread
{
public:
    // `setUp` adds the routes, on the server's own thread.
    explicit ServerThread(const std::function<void(TestHttpServer &)> &setUp)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this, &setUp] {
                m_server = new TestHttpServer;
                setUp(*m_server);
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    ServerThread(const ServerThread &) = delete;
    ServerThread &operator=(const ServerThread &) = delete;

    // "127.0.0.1:port"
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(m_server->port()); }
    int connections() const { return m_server->connectionCount(); }

private:
    QThread m_thread;
    QObject m_context;
    TestHttpServer *m_server = nullptr;
};

// CPU seconds the calling thread has used.
inline double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// CPU seconds of the child processes waited for so far.
inline double childCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}
