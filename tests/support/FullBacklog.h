/*
 * Ties up a loopback TCP port so that a client's connection attempt hangs. The constructor does
 * all the work: it listens without ever accepting, then opens connections of its own until one
 * stays pending. The url() is of use only when isFull() is true.
 */
#pragma once

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// A listening socket on 127.0.0.1 whose backlog is full: a further
// connection attempt stays unanswered (the kernel drops its SYN).
class FullBacklog
{
public:
    FullBacklog()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Binding port 0 lets the kernel pick a free port; getsockname writes it back into
        // address, which the fillers then connect to.
        if (m_listener < 0
            || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // If none of the 16 attempts hangs, m_full stays false.
        for (int i = 0; i < 16; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
            // The non-blocking connect returns at once, so poll decides: 0 means 300 ms passed
            // with no outcome.
            pollfd wait {filler, POLLOUT, 0};
            if (::poll(&wait, 1, 300) == 0) {
                ::close(filler); // this one hung: the backlog is full
                m_full = true;
                return;
            }
            m_fillers.push_back(filler);
        }
    }
    ~FullBacklog()
    {
        for (const int filler : m_fillers)
            ::close(filler);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    bool isFull() const { return m_full; }
    QByteArray url() const { return "http://127.0.0.1:" + QByteArray::number(m_port) + "/p"; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    bool m_full = false;
    std::vector<int> m_fillers;
};
