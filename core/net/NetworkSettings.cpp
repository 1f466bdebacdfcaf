#include "NetworkSettings.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>

void NetworkSettings::applyTo(QNetworkAccessManager &manager) const
{
    manager.setProxy(QNetworkProxy::NoProxy);
    manager.setTransferTimeout(0);
}
