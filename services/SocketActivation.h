#pragma once

#include "Services.h"

#include <QByteArray>
#include <QMap>
#include <QString>

namespace tarvello::services {

// The listening sockets systemd handed over (socket activation), each given
// to the service it belongs to: by its FileDescriptorName when that is a
// service's name ("suggestions", "google", "yahoo", "msn", "affiliate" with
// the built-in engines; see Services::namedPorts), else by its port. Empty without socket
// activation. Every socket must be a listening TCP socket on 127.0.0.1 and belong to exactly one
// service; otherwise false with *error, and every socket handed over is closed.
bool socketsFromSystemd(
    const QList<NamedPort> &services, QMap<QByteArray, int> *sockets, QString *error);

// The same for sockets named here: fds[i] with names[i] (names may be
// empty). Used by socketsFromSystemd.
bool assignSockets(const QList<int> &fds, const QList<QByteArray> &names,
    const QList<NamedPort> &services, QMap<QByteArray, int> *sockets, QString *error);

} // namespace tarvello::services
