#include "HttpListener.h"

#include "Pages.h"

#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QUrl>

#include <cstdio>
#include <exception>

namespace tarvello::services {

namespace {

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    default:
        return "OTHER";
    }
}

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

} // namespace

HttpListener::HttpListener(QByteArray name, Handler handler, bool log, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_name(std::move(name))
    , m_handler(std::move(handler))
    , m_log(log)
{ }

bool HttpListener::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QElapsedTimer timer;
    timer.start();
    const QUrl url = request.url();
    Request req;
    req.method = methodName(request.method());
    req.path = url.path(QUrl::FullyEncoded).toLatin1();
    req.rawQuery = url.query(QUrl::FullyEncoded).toLatin1();
    req.host = request.value("Host");
    req.cookie = request.value("Cookie");

    Response response;
    if (req.method != "GET" && req.method != "HEAD") {
        response.status = 405;
        response.body = errorPage(405, "Method Not Allowed");
        response.headers.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD")));
    } else if (req.path.size() + req.rawQuery.size() > maxTargetLength) {
        response.status = 400;
        response.body = errorPage(400, "Request too long");
    } else {
        try {
            response = m_handler(req);
        } catch (const std::exception &e) {
            response
                = {500, "text/html; charset=utf-8", errorPage(500, "Internal Server Error"), {}};
            std::fprintf(stderr, "%s: error: %s\n", m_name.constData(), e.what());
        } catch (...) {
            response
                = {500, "text/html; charset=utf-8", errorPage(500, "Internal Server Error"), {}};
        }
    }

    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(response.status));
    responder.writeHeader("Content-Type", response.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
    responder.writeHeader("Cache-Control", "no-store");
    for (const auto &header : std::as_const(response.headers))
        responder.writeHeader(header.first, header.second);
    if (req.method == "HEAD")
        responder.writeBody(QByteArray());
    else
        responder.writeBody(response.body);

    if (m_log) {
        const QByteArray target = req.path + (req.rawQuery.isEmpty() ? "" : "?" + req.rawQuery);
        std::fprintf(stderr, "%s %s %s %s %d %s %lld bytes %.2f ms\n", m_name.constData(),
            request.remoteAddress().toString().toLatin1().constData(), req.method.constData(),
            printable(target).constData(), response.status,
            reasonPhrase(response.status).constData(), static_cast<long long>(response.body.size()),
            double(timer.nsecsElapsed()) / 1e6);
    }
    return true;
}

void HttpListener::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // handleRequest() answers every request; this is only reached if Qt ever
    // skips it.
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.write(errorPage(404, "Not Found"), "text/html; charset=utf-8",
        QHttpServerResponder::StatusCode::NotFound);
}

} // namespace tarvello::services
