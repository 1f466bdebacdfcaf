/*
 * Matches listening sockets handed over by systemd to the services that should answer on them.
 * socketsFromSystemd() collects the descriptors and their names, and assignSockets() checks each
 * one and finds its service. It is all or nothing: one unsuitable socket closes the whole set,
 * while on success the open descriptors pass to the caller in the map.
 */
#include "SocketActivation.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace tarvello::services {

bool assignSockets(const QList<int> &fds, const QList<QByteArray> &names,
    const QList<NamedPort> &services, QMap<QByteArray, int> *sockets, QString *error)
{
    QMap<QByteArray, int> found;
    // Closes all of fds, including those already matched; *sockets is not written on this path, so
    // no closed descriptor gets out.
    const auto fail = [&](const QString &why) {
        for (const int fd : fds)
            ::close(fd);
        if (error)
            *error = why;
        return false;
    };
    for (qsizetype i = 0; i < fds.size(); ++i) {
        const int fd = fds[i];
        sockaddr_in in {};
        socklen_t length = sizeof in;
        // The 1 asks for a listening socket and the 0 accepts any port. The IPv4 check comes first
        // so that the address is sure to fit sockaddr_in.
        if (sd_is_socket_inet(fd, AF_INET, SOCK_STREAM, 1, 0) <= 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&in), &length) != 0)
            return fail(QStringLiteral("socket %1 handed over is not a listening TCP socket on "
                                       "IPv4")
                            .arg(fd));
        const quint16 port = ntohs(in.sin_port);
        if (ntohl(in.sin_addr.s_addr) != INADDR_LOOPBACK)
            return fail(QStringLiteral("socket %1 handed over (port %2) is not on 127.0.0.1")
                            .arg(fd)
                            .arg(port));
        const QByteArray name = i < names.size() ? names[i] : QByteArray();
        QByteArray service;
        for (const NamedPort &named : services)
            if (named.name == name)
                service = named.name;
        // The name outranks the port: a socket named "yahoo" on port 9000 goes to yahoo, while an
        // unnamed one goes to the service planned for its port. A service planned on port 0 can be
        // matched by name only.
        if (service.isEmpty())
            for (const NamedPort &named : services)
                if (named.port == port)
                    service = named.name;
        if (service.isEmpty())
            return fail(QStringLiteral("socket %1 handed over (port %2) belongs to no service")
                            .arg(fd)
                            .arg(port));
        if (found.contains(service))
            return fail(
                QStringLiteral("two sockets handed over for %1").arg(QString::fromLatin1(service)));
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        found.insert(service, fd);
    }
    *sockets = found;
    return true;
}

bool socketsFromSystemd(
    const QList<NamedPort> &services, QMap<QByteArray, int> *sockets, QString *error)
{
    sockets->clear();
    char **names = nullptr;
    // The 1 removes systemd's variables from the environment, so child processes do not take the
    // sockets for theirs. Without socket activation count is 0, and the result is true with an
    // empty map.
    const int count = sd_listen_fds_with_names(1, &names);
    if (count < 0) {
        if (error)
            *error = QStringLiteral("cannot read the sockets handed over by systemd");
        return false;
    }
    QList<int> fds;
    QList<QByteArray> fdNames;
    for (int i = 0; i < count; ++i) {
        // Descriptors are numbered in a row from 3: a count of 2 means 3 and 4.
        fds.append(SD_LISTEN_FDS_START + i);
        fdNames.append(names && names[i] ? QByteArray(names[i]) : QByteArray());
    }
    // The library allocates the array and each string in it, and ends the array with a null. The
    // names were copied above.
    if (names) {
        for (int i = 0; names[i]; ++i)
            std::free(names[i]);
        std::free(names);
    }
    return assignSockets(fds, fdNames, services, sockets, error);
}

} // namespace tarvello::services
