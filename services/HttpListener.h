#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTimer>

#include <atomic>
#include <functional>
#include <map>

class QSocketNotifier;
class QTcpSocket;
class QThreadPool;

namespace tarvello::services {

// What a handler sees of a request: the raw path and query bytes as the
// client sent them (not yet decoded), and the headers it needs.
struct Request
{
    QByteArray method;
    QByteArray path;
    QByteArray rawQuery;
    QByteArray host;
    QByteArray cookie;
};

struct Response
{
    int status = 200;
    QByteArray contentType = "text/html; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// How much one listener takes from its clients.
struct ListenerLimits
{
    // Open connections at most; a new one closes the connection idle the
    // longest, or is closed itself when every connection is busy.
    int maxConnections = 256;
    // A connection with no request under way is closed after this long.
    int idleTimeoutMs = 30000;
    // Requests handed to the worker pool and not yet answered, over all the
    // listeners sharing the pool; beyond it a request gets 503 at once.
    int maxQueued = 256;
};

// One listening HTTP/1.1 service on its own small reader. Every request goes
// to the handler, which runs on the worker pool, so that a slow answer holds
// only its own connection; the answer is written when the handler returns.
// The listener answers by itself: methods other than GET and HEAD (405), a
// request line over 8 KiB (414), a header line over 8 KiB, headers over 64
// KiB or over 100 header lines (431), any request body (413; no route takes
// one), a malformed request (400) and an exception from the handler (500).
// After 413, 414, 431 and 400 the connection is closed. One log line per
// request on stderr.
class HttpListener : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<Response(const Request &)>;

    // The pool must outlive every answer still being made: wait for it
    // before the listener is destroyed.
    HttpListener(QByteArray name, Handler handler, bool log, QThreadPool *pool,
        std::atomic<int> *queued, ListenerLimits limits, QObject *parent = nullptr);
    ~HttpListener() override;

    // Listens on the address; returns the port bound, 0 on failure.
    quint16 listen(const QHostAddress &address, quint16 port);
    // Stops accepting and closes every connection.
    void close();

    int connectionCount() const { return int(m_connections.size()); }

    // Longest path plus query accepted; longer requests get 400.
    static constexpr qsizetype maxTargetLength = 4096;
    static constexpr qsizetype maxRequestLine = 8 * 1024;
    static constexpr qsizetype maxHeaderLine = 8 * 1024;
    static constexpr qsizetype maxHeaderBytes = 64 * 1024;
    static constexpr int maxHeaderCount = 100;

private:
    struct Connection;

    void accept();
    void acceptFailed();
    void readFrom(quint64 id);
    void parse(Connection &c);
    void dispatch(Connection &c, Request request, bool keepAlive);
    void answer(quint64 id, const Request &request, const Response &response, bool keepAlive,
        qint64 startedNs);
    void refuse(Connection &c, int status, const QByteArray &message);
    void closeGracefully(Connection &c);
    void drop(quint64 id);
    bool closeOldestIdle();
    void closeIdle();

    QByteArray m_name;
    Handler m_handler;
    bool m_log;
    QThreadPool *m_pool;
    std::atomic<int> *m_queued;
    ListenerLimits m_limits;
    int m_listenFd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_idleTimer;
    QTimer m_resumeTimer;
    quint64 m_nextId = 1;
    std::map<quint64, Connection> m_connections;
};

} // namespace tarvello::services
