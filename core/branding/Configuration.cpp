#include "Configuration.h"

#include "ServiceHosts.h"

#include "ProfileReader.h"
#include "ProgramFolder.h"

#include <QFileInfo>

#include <cctype>
#include <type_traits>

bool readConfiguration(const QString &programFolder, Configuration &config)
{
    return readConfigurationFile(findConfigurationFile(programFolder), config);
}

bool readConfigurationFile(const QString &path, Configuration &config)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    const ProfileReader ini(path);
    for (const Setting &setting : settingsTable()) {
        const QByteArray value = ini.readString(setting.section, setting.key);
        if (value.isEmpty())
            continue;
        QString used; // the default kept, as text, when the value is bad
        std::visit(
            [&](auto field) {
                auto &target = field(config);
                using Field = std::remove_reference_t<decltype(target)>;
                if constexpr (std::is_same_v<Field, QByteArray>) {
                    const bool ok = setting.type == SettingType::Host
                        ? parseSettingHost(value, target)
                        : parseSettingText(value, target);
                    if (!ok)
                        used = QString::fromUtf8(target);
                } else if constexpr (std::is_same_v<Field, int>) {
                    if (!parseSettingNumber(value, setting.minimum, setting.maximum, target))
                        used = QString::number(target);
                } else {
                    if (!parseSettingBoolean(value, target))
                        used = target ? QStringLiteral("yes") : QStringLiteral("no");
                }
            },
            setting.field);
        if (!used.isNull()) {
            config.problems << QStringLiteral("The setting %1 of section [%2] in %3 is not valid "
                                              "(\"%4\"); the default %5 is used.")
                                   .arg(QLatin1String(setting.key), QLatin1String(setting.section),
                                       path, QString::fromUtf8(value), used);
        }
    }
    return true;
}

namespace {

// The field of a row, as a plain function of the configuration.
#define TARVELLO_FIELD(member)                                                                     \
    +[](Configuration & c) -> auto &                                                               \
    {                                                                                              \
        return c.member;                                                                           \
    }

const Setting SettingsTable[] = {
    // section     key               type                  field
    {"Services", "SuggestionHost", SettingType::Host, TARVELLO_FIELD(network.hosts.suggestion)},
    {"Services", "GoogleHost", SettingType::Host, TARVELLO_FIELD(network.hosts.google)},
    {"Services", "YahooHost", SettingType::Host, TARVELLO_FIELD(network.hosts.yahoo)},
    {"Services", "MsnHost", SettingType::Host, TARVELLO_FIELD(network.hosts.msn)},
    {"Services", "AffiliateHost", SettingType::Host, TARVELLO_FIELD(network.hosts.affiliate)},
    {"Services", "ConnectTimeoutMs", SettingType::Number, TARVELLO_FIELD(network.connectTimeoutMs),
        0, 3600000},
    {"Settings", "AppName", SettingType::Text, TARVELLO_FIELD(AppName)},
    {"Settings", "AfiliateID", SettingType::Text, TARVELLO_FIELD(AffiliateId)},
    {"Settings", "BannerURL", SettingType::Text, TARVELLO_FIELD(BannerUrl)},
    {"Settings", "BannerPath", SettingType::Text, TARVELLO_FIELD(BannerPath)},
    {"Settings", "Link1URL", SettingType::Text, TARVELLO_FIELD(Link1Url)},
    {"Settings", "Link1Name", SettingType::Text, TARVELLO_FIELD(Link1Name)},
    {"Settings", "Link2URL", SettingType::Text, TARVELLO_FIELD(Link2Url)},
    {"Settings", "Link2Name", SettingType::Text, TARVELLO_FIELD(Link2Name)},
    {"Settings", "IconPath", SettingType::Text, TARVELLO_FIELD(IconPath)},
};

#undef TARVELLO_FIELD

} // namespace

std::span<const Setting> settingsTable()
{
    return SettingsTable;
}

bool parseSettingText(QByteArrayView value, QByteArray &result)
{
    result = value.toByteArray();
    return true;
}

bool parseSettingHost(QByteArrayView value, QByteArray &result)
{
    // "host", "host:port", "[v6]" or "[v6]:port" and nothing else: no user,
    // path, query, fragment or blank (see isServiceHost).
    if (!isServiceHost(value))
        return false;
    result = value.toByteArray();
    return true;
}

bool parseSettingNumber(QByteArrayView value, int minimum, int maximum, int &result)
{
    const QByteArrayView digits = value.trimmed();
    if (digits.isEmpty() || digits.size() > 10)
        return false;
    qint64 number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    if (number < minimum || number > maximum)
        return false;
    result = int(number);
    return true;
}

bool parseSettingBoolean(QByteArrayView value, bool &result)
{
    const QByteArray word = value.trimmed().toByteArray().toLower();
    for (const char *yes : {"1", "true", "yes", "on"}) {
        if (word == yes) {
            result = true;
            return true;
        }
    }
    for (const char *no : {"0", "false", "no", "off"}) {
        if (word == no) {
            result = false;
            return true;
        }
    }
    return false;
}

Configuration readConfiguration(const QString &programFolder)
{
    Configuration config;
    readConfiguration(programFolder, config);
    return config;
}
