#pragma once

// A minimal HTTP server on 127.0.0.1 for benchmarks of a client: one thread
// of plain blocking sockets that reads a request's head, writes the bytes
// its reply function gives for the path, and closes the connection. Replies
// are made before the timed loop (or patched in place), so the server's own
// CPU stays small beside the client's; cpuSeconds() says how small.

#include <QByteArray>
#include <QByteArrayView>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <functional>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

class ReplyServer
{
public:
    // Called on the server's thread with the request's path; the bytes it
    // gives stay valid until its next call.
    using Reply = std::function<QByteArrayView(QByteArrayView path)>;

    explicit ReplyServer(Reply reply)
        : m_reply(std::move(reply))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listener, 128) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            qFatal("ReplyServer: no socket on 127.0.0.1");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
        m_clock = [this] {
            clockid_t clock {};
            pthread_getcpuclockid(m_thread.native_handle(), &clock);
            return clock;
        }();
    }
    ~ReplyServer()
    {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR); // wakes accept()
        m_thread.join();
        ::close(m_listener);
    }
    ReplyServer(const ReplyServer &) = delete;
    ReplyServer &operator=(const ReplyServer &) = delete;

    // "127.0.0.1:port"
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(m_port); }
    int connections() const { return m_connections.load(); }
    // CPU seconds the server's thread has used.
    double cpuSeconds() const
    {
        timespec used {};
        clock_gettime(m_clock, &used);
        return double(used.tv_sec) + double(used.tv_nsec) * 1e-9;
    }

private:
    void serve()
    {
        QByteArray head;
        head.reserve(8192);
        char buffer[8192];
        while (!m_stopping) {
            const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            ++m_connections;
            head.clear();
            qsizetype end = -1;
            while (end < 0) {
                const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                head.append(buffer, got);
                end = head.indexOf("\r\n\r\n");
            }
            if (end >= 0) {
                // "GET /path HTTP/1.1"
                const qsizetype from = head.indexOf(' ') + 1;
                const qsizetype to = head.indexOf(' ', from);
                const QByteArrayView reply
                    = m_reply(QByteArrayView(head).sliced(from, std::max<qsizetype>(0, to - from)));
                for (qsizetype sent = 0; sent < reply.size();) {
                    const ssize_t wrote
                        = ::send(socket, reply.data() + sent, size_t(reply.size() - sent), MSG_NOSIGNAL);
                    if (wrote <= 0)
                        break;
                    sent += wrote;
                }
            }
            ::close(socket);
        }
    }

    Reply m_reply;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping {false};
    std::atomic<int> m_connections {0};
    std::thread m_thread;
    clockid_t m_clock {};
};
