#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

struct MHD_Connection;
struct MHD_Daemon;
struct sockaddr_in;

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
    // A connection with no request under way is closed after this long
    // (counted in whole seconds, rounded up).
    int idleTimeoutMs = 30000;
    // Requests of this listener waiting for or held by a worker; beyond it a
    // request gets 503 at once.
    int maxQueued = 256;
    // Threads making this listener's answers.
    int workers = 8;
};

// One listening HTTP/1.1 service on GNU libmicrohttpd: a daemon of its own
// (one polling thread on epoll) reads requests and writes answers, and the
// listener's own pool of workers makes the answers while the connection
// waits suspended, so that a slow answer holds only its own connection and
// its own service's workers. A connection carries one request at a time: the
// next one is read only when the answer has been written, so a client that
// never reads its answers holds at most one answer and the connection's
// memory (connectionMemory).
//
// The listener answers by itself: methods other than GET and HEAD (405), a
// request line over 8 KiB (414), a header line over 8 KiB, headers over 64
// KiB or over 100 header lines (431), any request body (413; no route takes
// one), a malformed request (400: among others a duplicate or bad
// Content-Length, a NUL byte in the request line or a header, a folded
// header), an HTTP version other than 1.0 and 1.1 (505) and an exception from
// the handler (500). After 405, 413, 414, 431, 400 and 505 the connection is
// closed. A line that has not ended when the connection's memory is full gets
// 414 (request line) or 431 (header). One log line per request on stderr.
class HttpListener
{
public:
    using Handler = std::function<Response(const Request &)>;

    HttpListener(QByteArray name, Handler handler, bool log, ListenerLimits limits);
    ~HttpListener();
    HttpListener(const HttpListener &) = delete;
    HttpListener &operator=(const HttpListener &) = delete;

    // Listens on the address (127.0.0.1); returns the port bound, 0 on
    // failure.
    quint16 listen(const QHostAddress &address, quint16 port);
    // Serves on a socket that is listening already (one handed over by
    // systemd); the listener owns it from now on. Returns its port, 0 on
    // failure (then the socket is closed).
    quint16 listenOn(int fd);
    // Stops accepting, waits for the answers being made and closes every
    // connection.
    void close();

    int connectionCount() const { return m_connectionCount.load(); }

    // Longest path plus query accepted; longer requests get 400.
    static constexpr qsizetype maxTargetLength = 4096;
    static constexpr qsizetype maxRequestLine = 8 * 1024;
    static constexpr qsizetype maxHeaderLine = 8 * 1024;
    static constexpr qsizetype maxHeaderBytes = 64 * 1024;
    static constexpr int maxHeaderCount = 100;
    // What one connection may hold: the request line, the headers and
    // libmicrohttpd's own bookkeeping.
    static constexpr size_t connectionMemory = 96 * 1024;

private:
    struct Exchange;
    struct Peer
    {
        int fd = -1;
        bool busy = false; // a worker is making its answer
        bool closing = false;
        std::chrono::steady_clock::time_point idleSince;
    };

    bool start(int listenFd, const sockaddr_in *address);
    void check(
        MHD_Connection *connection, Exchange &exchange, const char *method, const char *version);
    bool refusal(MHD_Connection *connection, Exchange &exchange);
    bool dispatch(MHD_Connection *connection, Exchange &exchange);
    bool answer(
        MHD_Connection *connection, Exchange &exchange, const Response &response, bool close);
    void connectionStarted(MHD_Connection *connection);
    void connectionClosed(MHD_Connection *connection);
    void requestBegun(MHD_Connection *connection);
    void requestEnded(MHD_Connection *connection);
    bool closeOldestIdle();
    void libraryMessage(const char *format, va_list arguments);

    friend struct ListenerCallbacks;

    QByteArray m_name;
    Handler m_handler;
    bool m_log;
    ListenerLimits m_limits;
    QThreadPool m_workers;
    std::atomic<int> m_queued {0};
    std::mutex m_dispatchLock;
    bool m_closing = false;
    std::atomic<int> m_connectionCount {0};
    MHD_Daemon *m_daemon = nullptr;
    // Touched by the daemon's polling thread only.
    std::unordered_map<MHD_Connection *, Peer> m_peers;
    std::chrono::steady_clock::time_point m_lastAcceptFailure;
};

} // namespace tarvello::services
