#pragma once

// A server on 127.0.0.1 that answers every request with bytes a test makes
// up as it goes: any response head, well-formed or not, and a body produced
// piece by piece while the client keeps up, so a body of any size never sits
// in memory whole. The connection closes after each response.

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

class RawServer : public QObject
{
public:
    // The bytes of one response from `offset` on, at most about `room` of
    // them; an empty piece ends the response.
    using Producer = std::function<QByteArray(qint64 offset, qint64 room)>;
    // Called with the request head ("GET /... HTTP/1.1\r\n..."); gives the
    // producer of its response.
    using Script = std::function<Producer(const QByteArray &head)>;

    explicit RawServer(Script script)
        : m_script(std::move(script))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool isListening() const { return m_server.isListening(); }
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(m_server.serverPort()); }
    int requestCount() const { return m_requestCount; }
    // The head of every request received, oldest first (unless not kept).
    const QByteArrayList &requestHeads() const { return m_heads; }
    // A long run keeps no heads, so that the server's memory stays flat.
    void setKeepHeads(bool keep) { m_keepHeads = keep; }
    qint64 bytesSent() const { return m_sent; }

    // The whole response given at once.
    static Producer fixed(QByteArray bytes)
    {
        return [bytes](qint64 offset, qint64 room) { return bytes.mid(offset, room); };
    }

private:
    static constexpr qint64 Window = 1 << 20;

    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            auto head = std::make_shared<QByteArray>();
            auto producer = std::make_shared<Producer>();
            auto offset = std::make_shared<qint64>(0);
            auto pump = [this, socket, producer, offset] {
                while (socket->bytesToWrite() < Window) {
                    const QByteArray piece = (*producer)(*offset, Window);
                    if (piece.isEmpty()) {
                        socket->disconnectFromHost();
                        return;
                    }
                    socket->write(piece);
                    *offset += piece.size();
                    m_sent += piece.size();
                }
            };
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head, producer, pump] {
                if (*producer) {
                    socket->readAll();
                    return;
                }
                *head += socket->readAll();
                if (!head->contains("\r\n\r\n"))
                    return;
                ++m_requestCount;
                if (m_keepHeads)
                    m_heads.append(*head);
                *producer = m_script(*head);
                pump();
            });
            connect(socket, &QTcpSocket::bytesWritten, socket, [producer, pump] {
                if (*producer)
                    pump();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    QTcpServer m_server;
    Script m_script;
    QByteArrayList m_heads;
    int m_requestCount = 0;
    bool m_keepHeads = true;
    qint64 m_sent = 0;
};
