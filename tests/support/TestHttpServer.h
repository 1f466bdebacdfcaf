#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

// One request as the server received it.
struct TestHttpRequest
{
    QByteArray requestLine; // "GET /path?query HTTP/1.1"
    QByteArray method;
    QByteArray target; // path and query, exactly as sent
    QByteArray path; // target without the query
    QList<QPair<QByteArray, QByteArray>> headers; // in the order sent
    int connection = 0; // numbered from 1 in the order connections arrived

    // The first value of a header, names in any case; empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // Header names in lower case, in the order sent.
    QByteArrayList headerNames() const;
};

// What the server answers. Build one with the helpers below and adjust it.
struct TestHttpResponse
{
    enum class Framing {
        ContentLength, // a Content-Length header
        Chunked, // Transfer-Encoding: chunked, no length
        Close, // no length: the body ends when the server closes
    };

    int status = 200;
    QByteArray reason; // empty: the usual text for the status
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Framing framing = Framing::ContentLength;
    // The body goes out in pieces of this many bytes (0: all at once), with
    // `pauseMs` between the pieces (a trickle). In chunked framing each piece
    // is one chunk.
    int pieceSize = 0;
    int pauseMs = 0;
    // Sends nothing until TestHttpServer::release() is called.
    bool hold = false;
    // After this many body bytes the connection is reset (-1: never).
    qint64 resetAfter = -1;

    static TestHttpResponse page(QByteArray body, int status = 200);
    static TestHttpResponse redirect(QByteArray location, int status = 302);
    TestHttpResponse &withHeader(QByteArray name, QByteArray value);
};

// A raw HTTP/1.1 server for tests on 127.0.0.1 at a free port. Answers each
// request from its routes (exact path, query ignored), else with 404.
// Connections are kept open between requests unless a response ends them.
class TestHttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<TestHttpResponse(const TestHttpRequest &)>;

    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>" followed by `target` (which starts with '/').
    QByteArray url(QByteArrayView target) const;

    void route(const QByteArray &path, TestHttpResponse response);
    void route(const QByteArray &path, Handler handler);

    // Every request received so far, oldest first.
    const QList<TestHttpRequest> &requests() const { return m_requests; }
    qsizetype requestCount() const { return m_requests.size(); }
    int connectionCount() const { return m_connectionCount; }
    // Body bytes written to the sockets so far, over all responses.
    qint64 bodyBytesSent() const { return m_bodyBytesSent; }

    // Lets held responses go out.
    void release();

signals:
    void requestReceived(const TestHttpRequest &request);
    // A piece of a body has been handed to the socket.
    void bodyPieceSent(qint64 totalBodyBytes);

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(Connection *connection);
    void answer(Connection *connection, const TestHttpRequest &request);
    void start(Connection *connection);
    void sendNextPiece(Connection *connection);
    void finish(Connection *connection);
    void reset(Connection *connection);

    QTcpServer m_server;
    QHash<QByteArray, Handler> m_routes;
    QList<TestHttpRequest> m_requests;
    QList<Connection *> m_connections;
    int m_connectionCount = 0;
    qint64 m_bodyBytesSent = 0;
};
