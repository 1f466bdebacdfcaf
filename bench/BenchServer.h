#pragma once

// What the network benchmarks share: a local test server on a thread of its
// own, so that it answers while the main thread waits on the client being
// measured, and the CPU clocks the figures are read from.

#include "BenchClock.h"
#include "TestHttpServer.h"

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <functional>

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
