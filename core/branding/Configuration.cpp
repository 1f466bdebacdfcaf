#include "Configuration.h"

#include "ProfileReader.h"
#include "ProgramFolder.h"

#include <QFileInfo>

bool readConfiguration(const QString &programFolder, Configuration &config)
{
    return readConfigurationFile(findConfigurationFile(programFolder), config);
}

bool readConfigurationFile(const QString &path, Configuration &config)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    const ProfileReader ini(path);
    const auto read = [&ini](const char *section, const char *key, QByteArray &field) {
        if (QByteArray value = ini.readString(section, key); !value.isEmpty())
            field = std::move(value);
    };
    for (const ServiceHostKey &host : ServiceHostKeys)
        read("Services", host.key, config.network.hosts.*host.host);
    read("Settings", "AppName", config.AppName);
    read("Settings", "AfiliateID", config.AffiliateId);
    read("Settings", "BannerURL", config.BannerUrl);
    read("Settings", "BannerPath", config.BannerPath);
    read("Settings", "Link1URL", config.Link1Url);
    read("Settings", "Link1Name", config.Link1Name);
    read("Settings", "Link2URL", config.Link2Url);
    read("Settings", "Link2Name", config.Link2Name);
    read("Settings", "IconPath", config.IconPath);
    return true;
}

Configuration readConfiguration(const QString &programFolder)
{
    Configuration config;
    readConfiguration(programFolder, config);
    return config;
}
