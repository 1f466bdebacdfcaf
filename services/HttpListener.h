#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QList>
#include <QPair>

#include <functional>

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

// One listening HTTP service. Every request goes to the handler; the listener
// answers methods other than GET and HEAD itself, turns an exception from the
// handler into a 500 page, and logs one line per request on stderr.
class HttpListener : public QAbstractHttpServer
{
    Q_OBJECT

public:
    using Handler = std::function<Response(const Request &)>;

    HttpListener(QByteArray name, Handler handler, bool log, QObject *parent = nullptr);

    // Longest path plus query accepted; longer requests get 400.
    static constexpr qsizetype maxTargetLength = 4096;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    QByteArray m_name;
    Handler m_handler;
    bool m_log;
};

} // namespace tarvello::services
