#include "HttpListener.h"

#include "Pages.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvello::services {

namespace {

// Qt reads no more than this much ahead of the parser, so a client that
// sends faster than it is answered waits in its own socket buffers.
constexpr qint64 socketReadBuffer = 16 * 1024;
// How long a refused client's remaining bytes are read and dropped before the
// connection is cut, so that the error page reaches it instead of a reset.
constexpr int lingerMs = 1000;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Internal Server Error";
    }
}

// Keeps log lines on one line and printable whatever the client sent.
QByteArray printable(const QByteArray &bytes)
{
    QByteArray out;
    for (const char c : bytes.left(300)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            out.append('?');
        else
            out.append(c);
    }
    if (bytes.size() > 300)
        out.append("...");
    return out;
}

Response errorResponse(int status, const QByteArray &message)
{
    return {status, "text/html; charset=utf-8", errorPage(status, message), {}};
}

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct HttpListener::Connection
{
    quint64 id = 0;
    QTcpSocket *socket = nullptr;
    QByteArray buffer;
    // Parse state of the request being read.
    qsizetype lineStart = 0;
    QByteArray requestLine;
    QList<QPair<QByteArray, QByteArray>> headers;
    qsizetype headerBytes = 0;
    bool busy = false; // a handler is making the answer
    bool closing = false; // answered for the last time; input is dropped
    QElapsedTimer idleSince;
};

HttpListener::HttpListener(QByteArray name, Handler handler, bool log, QThreadPool *pool,
    std::atomic<int> *queued, ListenerLimits limits, QObject *parent)
    : QObject(parent)
    , m_name(std::move(name))
    , m_handler(std::move(handler))
    , m_log(log)
    , m_pool(pool)
    , m_queued(queued)
    , m_limits(limits)
{
    m_idleTimer.setInterval(std::clamp(m_limits.idleTimeoutMs / 4, 10, 1000));
    connect(&m_idleTimer, &QTimer::timeout, this, &HttpListener::closeIdle);
    m_resumeTimer.setSingleShot(true);
    m_resumeTimer.setInterval(100);
    connect(&m_resumeTimer, &QTimer::timeout, this, [this] {
        if (m_notifier)
            m_notifier->setEnabled(true);
    });
}

HttpListener::~HttpListener()
{
    close();
}

quint16 HttpListener::listen(const QHostAddress &address, quint16 port)
{
    // The listening socket is our own, not a QTcpServer: a failed accept()
    // must be seen (QTcpServer does not report running out of descriptors)
    // and retried later.
    if (m_listenFd >= 0 || address.protocol() != QAbstractSocket::IPv4Protocol)
        return 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in in {};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(address.toIPv4Address());
    socklen_t length = sizeof in;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&in), sizeof in) != 0 || ::listen(fd, 128) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&in), &length) != 0) {
        ::close(fd);
        return 0;
    }
    m_listenFd = fd;
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &HttpListener::accept);
    m_idleTimer.start();
    return ntohs(in.sin_port);
}

void HttpListener::close()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
    m_idleTimer.stop();
    m_resumeTimer.stop();
    auto connections = std::move(m_connections);
    m_connections.clear();
    for (auto &entry : connections) {
        entry.second.socket->disconnect(this);
        entry.second.socket->abort();
        entry.second.socket->deleteLater();
    }
}

void HttpListener::accept()
{
    for (int accepted = 0; m_listenFd >= 0 && accepted < 64; ++accepted) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                acceptFailed();
            return; // EAGAIN: none left; others concern that one client only
        }
        if (int(m_connections.size()) >= m_limits.maxConnections && !closeOldestIdle()) {
            // Every connection has a request under way: this one waits for
            // nothing.
            ::close(fd);
            continue;
        }
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            continue;
        }
        const quint64 id = m_nextId++;
        Connection &c = m_connections[id];
        c.id = id;
        c.socket = socket;
        c.idleSince.start();
        socket->setReadBufferSize(socketReadBuffer);
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { readFrom(id); });
        // Queued: Qt may report the end inside a read or write, while the
        // connection is in use further up.
        connect(
            socket, &QTcpSocket::disconnected, this, [this, id] { drop(id); },
            Qt::QueuedConnection);
        connect(
            socket, &QTcpSocket::errorOccurred, this, [this, id] { drop(id); },
            Qt::QueuedConnection);
        readFrom(id);
    }
}

void HttpListener::acceptFailed()
{
    // Out of descriptors most likely: give back the connections that hold
    // one for nothing, and try again shortly; a listener that waits for the
    // next connection to retry would never see one.
    const int error = errno;
    if (!m_resumeTimer.isActive())
        std::fprintf(stderr, "%s: cannot accept a connection: %s\n", m_name.constData(),
            std::strerror(error));
    for (int i = 0; i < 8 && closeOldestIdle(); ++i) { }
    m_notifier->setEnabled(false);
    if (!m_resumeTimer.isActive())
        m_resumeTimer.start();
}

bool HttpListener::closeOldestIdle()
{
    auto oldest = m_connections.end();
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        const Connection &c = it->second;
        if (c.busy)
            continue;
        if (oldest == m_connections.end()
            || c.idleSince.elapsed() > oldest->second.idleSince.elapsed())
            oldest = it;
    }
    if (oldest == m_connections.end())
        return false;
    drop(oldest->first);
    return true;
}

void HttpListener::closeIdle()
{
    std::vector<quint64> expired;
    for (const auto &[id, c] : m_connections) {
        const int limit = c.closing ? lingerMs : m_limits.idleTimeoutMs;
        if (!c.busy && c.idleSince.elapsed() >= limit)
            expired.push_back(id);
    }
    for (const quint64 id : expired)
        drop(id);
}

void HttpListener::drop(quint64 id)
{
    const auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    QTcpSocket *socket = it->second.socket;
    m_connections.erase(it);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void HttpListener::readFrom(quint64 id)
{
    const auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    Connection &c = it->second;
    if (c.closing) {
        c.socket->skip(c.socket->bytesAvailable());
        return;
    }
    // While an answer is being made the next request waits in the socket.
    if (c.busy)
        return;
    c.buffer.append(c.socket->readAll());
    parse(c);
}

void HttpListener::parse(Connection &c)
{
    while (!c.busy && !c.closing) {
        const qsizetype end = c.buffer.indexOf('\n', c.lineStart);
        if (end < 0) {
            const qsizetype partial = c.buffer.size() - c.lineStart;
            if (c.requestLine.isEmpty() && partial > maxRequestLine)
                return refuse(c, 414, "Request line too long");
            if (!c.requestLine.isEmpty()
                && (partial > maxHeaderLine || c.headerBytes + partial > maxHeaderBytes))
                return refuse(c, 431, "Request headers too large");
            return;
        }
        QByteArray line = c.buffer.mid(c.lineStart, end - c.lineStart);
        c.lineStart = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (c.requestLine.isEmpty()) {
            if (line.size() > maxRequestLine)
                return refuse(c, 414, "Request line too long");
            if (!line.isEmpty()) // blank lines before a request are allowed
                c.requestLine = line;
            continue;
        }
        c.headerBytes += line.size() + 2;
        if (line.size() > maxHeaderLine || c.headerBytes > maxHeaderBytes
            || c.headers.size() >= maxHeaderCount)
            return refuse(c, 431, "Request headers too large");
        if (!line.isEmpty()) {
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                return refuse(c, 400, "Malformed header");
            c.headers.append(
                qMakePair(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()));
            continue;
        }

        // The request is complete.
        const QList<QByteArray> parts = c.requestLine.split(' ');
        const auto header = [&c](const QByteArray &name) {
            for (const auto &h : std::as_const(c.headers))
                if (h.first == name)
                    return std::optional<QByteArray>(h.second);
            return std::optional<QByteArray>();
        };
        if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.") || parts[0].isEmpty()
            || parts[1].isEmpty())
            return refuse(c, 400, "Malformed request line");
        const QByteArray connection = header("connection").value_or(QByteArray()).toLower();
        const bool keepAlive = parts[2] == "HTTP/1.0" ? connection.contains("keep-alive")
                                                      : !connection.contains("close");
        const auto length = header("content-length");
        const bool hasBody
            = header("transfer-encoding").has_value() || (length && length->toLongLong() != 0);
        Request request;
        request.method = parts[0];
        const QByteArray target = parts[1];
        request.host = header("host").value_or(QByteArray());
        request.cookie = header("cookie").value_or(QByteArray());
        c.buffer.remove(0, c.lineStart);
        c.lineStart = 0;
        c.requestLine.clear();
        c.headers.clear();
        c.headerBytes = 0;
        if (request.method != "GET" && request.method != "HEAD") {
            Response response = errorResponse(405, "Method Not Allowed");
            response.headers.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD")));
            c.busy = true;
            // A body that is not read cannot be skipped: the connection ends.
            answer(c.id, request, response, keepAlive && !hasBody, 0);
            return;
        }
        if (hasBody)
            return refuse(c, 413, "Request bodies are not taken");
        const QUrl url = QUrl::fromEncoded(target);
        request.path = url.path(QUrl::FullyEncoded).toLatin1();
        request.rawQuery = url.query(QUrl::FullyEncoded).toLatin1();
        dispatch(c, std::move(request), keepAlive);
    }
}

void HttpListener::dispatch(Connection &c, Request request, bool keepAlive)
{
    const qint64 startedNs = nowNs();
    c.busy = true;
    if (request.path.size() + request.rawQuery.size() > maxTargetLength) {
        answer(c.id, request, errorResponse(400, "Request too long"), keepAlive, startedNs);
        return;
    }
    if (m_queued->fetch_add(1) >= m_limits.maxQueued) {
        m_queued->fetch_sub(1);
        answer(
            c.id, request, errorResponse(503, "Too many requests at once"), keepAlive, startedNs);
        return;
    }
    const quint64 id = c.id;
    m_pool->start([this, id, request = std::move(request), keepAlive, startedNs] {
        Response response;
        try {
            response = m_handler(request);
        } catch (const std::exception &e) {
            response = errorResponse(500, "Internal Server Error");
            std::fprintf(stderr, "%s: error: %s\n", m_name.constData(), e.what());
        } catch (...) {
            response = errorResponse(500, "Internal Server Error");
        }
        m_queued->fetch_sub(1);
        QMetaObject::invokeMethod(
            this,
            [this, id, request, response = std::move(response), keepAlive, startedNs] {
                answer(id, request, response, keepAlive, startedNs);
            },
            Qt::QueuedConnection);
    });
}

void HttpListener::answer(
    quint64 id, const Request &request, const Response &response, bool keepAlive, qint64 startedNs)
{
    const auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    Connection &c = it->second;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + reasonPhrase(response.status) + "\r\nContent-Type: " + response.contentType
        + "\r\nContent-Length: " + QByteArray::number(response.body.size())
        + "\r\nCache-Control: no-store\r\n";
    for (const auto &header : std::as_const(response.headers))
        out += header.first + ": " + header.second + "\r\n";
    if (!keepAlive)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (request.method != "HEAD")
        out += response.body;
    c.socket->write(out);

    if (m_log) {
        const double ms = startedNs > 0 ? double(nowNs() - startedNs) / 1e6 : 0.0;
        const QByteArray target
            = request.path + (request.rawQuery.isEmpty() ? "" : "?" + request.rawQuery);
        std::fprintf(stderr, "%s %s %s %s %d %s %lld bytes %.2f ms\n", m_name.constData(),
            c.socket->peerAddress().toString().toLatin1().constData(),
            printable(request.method).constData(), printable(target).constData(), response.status,
            reasonPhrase(response.status).constData(), static_cast<long long>(response.body.size()),
            ms);
    }

    c.busy = false;
    c.idleSince.start();
    if (!keepAlive) {
        closeGracefully(c);
        return;
    }
    // A request sent before this answer may be waiting already.
    c.buffer.append(c.socket->readAll());
    parse(c);
}

void HttpListener::refuse(Connection &c, int status, const QByteArray &message)
{
    Request request;
    request.method = "GET";
    request.path = "-";
    c.busy = true;
    answer(c.id, request, errorResponse(status, message), false, 0);
}

void HttpListener::closeGracefully(Connection &c)
{
    // The client may still be sending: its bytes are read and dropped until
    // it closes or lingerMs pass, and only the sending half is shut now, so
    // that the answer is not lost to a reset.
    c.closing = true;
    c.buffer.clear();
    c.requestLine.clear();
    c.headers.clear();
    c.socket->skip(c.socket->bytesAvailable());
    QTcpSocket *socket = c.socket;
    const auto shut = [socket] {
        if (socket->bytesToWrite() == 0)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    };
    if (socket->bytesToWrite() == 0)
        shut();
    else
        connect(socket, &QTcpSocket::bytesWritten, this, shut);
}

} // namespace tarvello::services
