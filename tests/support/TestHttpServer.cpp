/*
 * Serves HTTP/1.1 on the event loop without threads: bytes from a socket gather in its
 * connection's inbox until a request head is complete, the request is recorded and matched to a
 * route, and the response goes out as a head followed by body pieces on timers. A connection
 * answers one request at a time; `busy` marks that, and later requests wait in the inbox until the
 * response has finished. A response ends by leaving the connection open, closing it or resetting
 * it. The `disconnected` signal frees a connection and thereby cancels its timers.
 */
#include "TestHttpServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace {

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    // Other codes get a placeholder, so 418 without a `reason` of its own goes out as "418
    // Status".
    default:
        return "Status";
    }
}

} // namespace

QByteArray TestHttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (name.compare(key, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Tells an absent header from one sent with an empty value, which header() cannot.
bool TestHttpRequest::hasHeader(QByteArrayView name) const
{
    for (const auto &entry : headers) {
        if (name.compare(entry.first, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArrayList TestHttpRequest::headerNames() const
{
    QByteArrayList names;
    for (const auto &entry : headers)
        names.append(entry.first.toLower());
    return names;
}

TestHttpResponse TestHttpResponse::page(QByteArray body, int status)
{
    TestHttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
    return response;
}

TestHttpResponse TestHttpResponse::redirect(QByteArray location, int status)
{
    TestHttpResponse response;
    response.status = status;
    // The body stays empty, so start() announces "Content-Length: 0" and the client knows the
    // response is over though the connection stays open.
    response.headers.append(qMakePair(QByteArray("Location"), std::move(location)));
    return response;
}

TestHttpResponse &TestHttpResponse::withHeader(QByteArray name, QByteArray value)
{
    // Appends without replacing: a Content-Type added to a page() response goes out as a second
    // header of that name.
    headers.append(qMakePair(std::move(name), std::move(value)));
    return *this;
}

struct TestHttpServer::Connection
{
    QTcpSocket *socket = nullptr;
    // Context of the connection's timers: goes with the connection, so no
    // timer fires for a connection that has gone.
    std::unique_ptr<QObject> guard = std::make_unique<QObject>();
    int id = 0;
    // Bytes read but not yet parsed: part of a head, or whole requests waiting for `busy` to
    // clear.
    QByteArray inbox;
    bool busy = false; // a response is under way
    // The response is chosen but waits for release(); `busy` stays true meanwhile.
    bool held = false;
    bool closeAfter = false;
    // The connection's own copy, so changing a route leaves a response under way as it was.
    TestHttpResponse response;
    qint64 sent = 0; // body bytes of the response sent so far
};

TestHttpServer::TestHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
}

TestHttpServer::~TestHttpServer()
{
    for (Connection *connection : std::as_const(m_connections)) {
        // Deleting an open socket emits `disconnected`; its handler would delete the connection
        // and change the list during this loop.
        connection->socket->disconnect(this);
        delete connection->socket;
        delete connection;
    }
}

QByteArray TestHttpServer::url(QByteArrayView target) const
{
    return "http://127.0.0.1:" + QByteArray::number(port()) + target.toByteArray();
}

void TestHttpServer::route(const QByteArray &path, TestHttpResponse response)
{
    m_routes.insert(path, [response](const TestHttpRequest &) { return response; });
}

void TestHttpServer::route(const QByteArray &path, Handler handler)
{
    m_routes.insert(path, std::move(handler));
}

void TestHttpServer::release()
{
    // Walks a copy, because a connection may leave m_connections while start() runs.
    const QList<Connection *> connections = m_connections;
    for (Connection *connection : connections) {
        if (connection->held) {
            connection->held = false;
            start(connection);
        }
    }
}

void TestHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto *connection = new Connection;
        connection->socket = socket;
        connection->id = ++m_connectionCount;
        m_connections.append(connection);
        connect(
            socket, &QTcpSocket::readyRead, this, [this, connection] { onReadyRead(connection); });
        connect(socket, &QTcpSocket::disconnected, this, [this, connection] {
            m_connections.removeOne(connection);
            // The socket is still emitting this signal, so its deletion has to wait for the event
            // loop.
            connection->socket->deleteLater();
            delete connection;
        });
    }
}

void TestHttpServer::onReadyRead(Connection *connection)
{
    connection->inbox += connection->socket->readAll();
    // A short response can finish inside answer(), which clears `busy` again, so this loop may
    // serve several requests from one read.
    while (!connection->busy) {
        const qsizetype end = connection->inbox.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = connection->inbox.first(end);
        connection->inbox.remove(0, end + 4);

        TestHttpRequest request;
        request.connection = connection->id;
        const QByteArrayList lines = head.split('\n');
        request.requestLine = lines.value(0).trimmed();
        const QByteArrayList parts = request.requestLine.split(' ');
        // value() gives an empty string for a missing part, so a malformed request line still
        // yields a request.
        request.method = parts.value(0);
        request.target = parts.value(1);
        const qsizetype query = request.target.indexOf('?');
        request.path = query < 0 ? request.target : request.target.first(query);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Splits at the first colon only: "Host: a:80" gives "Host" and "a:80". Lines without
            // a name before the colon are dropped.
            if (colon > 0)
                request.headers.append(
                    qMakePair(line.first(colon), line.sliced(colon + 1).trimmed()));
        }
        m_requests.append(request);
        // Emitted before the route lookup, so a directly connected slot can still set the route
        // for this very request.
        emit requestReceived(request);
        // The request's own body, if any, is not needed by any test.
        if (const qsizetype length = request.header("Content-Length").toLongLong(); length > 0)
            connection->inbox.remove(0, length);
        answer(connection, request);
    }
}

void TestHttpServer::answer(Connection *connection, const TestHttpRequest &request)
{
    const auto route = m_routes.constFind(request.path);
    connection->response = route != m_routes.cend()
        ? (*route)(request)
        : TestHttpResponse::page("<html>not found</html>", 404);
    // Set before start(), which may run through to finish() and clear it; set afterwards, it would
    // stay true and block the connection.
    connection->busy = true;
    connection->sent = 0;
    connection->closeAfter
        = request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;
    if (connection->response.hold)
        connection->held = true;
    else
        start(connection);
}

void TestHttpServer::start(Connection *connection)
{
    const TestHttpResponse &response = connection->response;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + (response.reason.isEmpty() ? reasonFor(response.status) : response.reason) + "\r\n";
    // Headers go out as given, before the framing header, so a Content-Length added by hand does
    // not replace the computed one.
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    switch (response.framing) {
    case TestHttpResponse::Framing::ContentLength:
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        break;
    case TestHttpResponse::Framing::Chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
    case TestHttpResponse::Framing::Close:
        head += "Connection: close\r\n";
        connection->closeAfter = true;
        break;
    }
    head += "\r\n";
    connection->socket->write(head);
    sendNextPiece(connection);
}

// Sends one piece and schedules the next. With a 10-byte body and `pieceSize` 4 the pieces are 4,
// 4 and 2 bytes; with `resetAfter` 6 they are 4 and 2, then the reset. A `resetAfter` of 0 sends
// the head alone, and one beyond the body's size has no effect.
void TestHttpServer::sendNextPiece(Connection *connection)
{
    const TestHttpResponse &response = connection->response;
    const qint64 total = response.body.size();
    qint64 size = response.pieceSize > 0 ? response.pieceSize : total;
    size = std::min(size, total - connection->sent);
    bool resetNow = false;
    if (response.resetAfter >= 0 && connection->sent + size >= response.resetAfter) {
        size = response.resetAfter - connection->sent;
        resetNow = true;
    }
    // An empty piece must not be written: in chunked framing a chunk of size 0 ends the body, and
    // finish() writes that one.
    if (size > 0) {
        const QByteArray piece = response.body.sliced(connection->sent, size);
        if (response.framing == TestHttpResponse::Framing::Chunked)
            connection->socket->write(QByteArray::number(size, 16) + "\r\n" + piece + "\r\n");
        else
            connection->socket->write(piece);
        connection->sent += size;
        // Counts body bytes over all connections, without chunk sizes and line ends.
        m_bodyBytesSent += size;
        emit bodyPieceSent(m_bodyBytesSent);
    }
    if (resetNow) {
        // `busy` stays true, so no further request is answered before the connection goes.
        reset(connection);
        return;
    }
    if (connection->sent >= total) {
        finish(connection);
        return;
    }
    // Even a pause of 0 goes through the event loop, letting a client in the same thread read
    // between pieces.
    QTimer::singleShot(response.pauseMs, connection->guard.get(),
        [this, connection] { sendNextPiece(connection); });
}

// Requests already in the inbox raise no new `readyRead`, hence the timer; a direct call could
// nest inside the onReadyRead() loop that led here.
void TestHttpServer::finish(Connection *connection)
{
    if (connection->response.framing == TestHttpResponse::Framing::Chunked)
        connection->socket->write("0\r\n\r\n");
    connection->busy = false;
    if (connection->closeAfter) {
        // Closes only after the bytes still waiting in the socket have been written.
        connection->socket->disconnectFromHost();
        return;
    }
    // Requests that came in meanwhile.
    if (!connection->inbox.isEmpty())
        QTimer::singleShot(
            0, connection->guard.get(), [this, connection] { onReadyRead(connection); });
}

void TestHttpServer::reset(Connection *connection)
{
    // abort() discards the socket's write buffer, so the bytes are pushed to the system first.
    connection->socket->flush();
    // Give the client a moment to read what was sent, then close with a
    // reset rather than an orderly end.
    QTimer::singleShot(100, connection->guard.get(), [connection] {
#ifdef Q_OS_UNIX
        // Lingering switched on with a time of 0 makes the close send a reset.
        const struct linger hard
        {
            1, 0
        };
        ::setsockopt(
            int(connection->socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
#endif
        // Emits `disconnected` before returning, which deletes `connection`; nothing may use it
        // after this call.
        connection->socket->abort();
    });
}
