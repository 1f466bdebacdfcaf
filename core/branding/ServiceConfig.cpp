/*
 * Overlays the service hosts named in an INI file on those the caller passes in, leaving a host
 * alone where its key is missing or empty.
 */
#include "ServiceConfig.h"

#include "ProfileReader.h"

#include <QFileInfo>

void applyServiceHosts(const ProfileReader &ini, ServiceHosts &hosts)
{
    const auto host = [&ini](const char *key, QByteArray &value) {
        const QByteArray configured = ini.readString("Services", key);
        if (!configured.isEmpty())
            value = configured;
    };
    host("SuggestionHost", hosts.suggestion);
    host("GoogleHost", hosts.google);
    host("YahooHost", hosts.yahoo);
    host("MsnHost", hosts.msn);
    host("AffiliateHost", hosts.affiliate);
}

ServiceHosts readServiceHosts(const QString &folder)
{
    // Starts with the default hosts, which are returned unchanged when the folder has no regular
    // file of that name.
    ServiceHosts hosts;
    const QString path = folder + QLatin1String("dbconfig.dat");
    if (QFileInfo(path).isFile())
        applyServiceHosts(ProfileReader(path), hosts);
    return hosts;
}
