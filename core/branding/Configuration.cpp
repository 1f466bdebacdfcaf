/*
 * Fills a Configuration from an INI-style file in two passes. The first walks the settings table:
 * each row's text is fetched through ProfileReader and handed to a parser chosen by the type of
 * the field the row points to. The second walks the first "Services" section for keys the table
 * does not hold and stores their values as hosts. A parser writes its result only when it accepts
 * the value, so a field keeps its default after a refusal, and a notice quoting that default goes
 * into the configuration's problem list.
 */
#include "Configuration.h"

#include "ServiceHosts.h"

#include "ProfileReader.h"
#include "ProgramFolder.h"
#include "SearchEngines.h"

#include <QFileInfo>

#include <cctype>
#include <type_traits>

namespace {

// A refused value as a notice repeats it. What stands before an "@" in a
// host may be a user name and password, and is never shown.
QString shownValue(const QByteArray &value, bool host)
{
    // The last "@" is taken, so a password holding an "@" of its own is masked too:
    // "bob:a@b@example:80" is shown as "***@example:80". Values that are not hosts are shown
    // whole.
    const qsizetype at = host ? value.lastIndexOf('@') : -1;
    return QString::fromUtf8(at < 0 ? value : QByteArray("***") + value.mid(at));
}

} // namespace

bool readConfiguration(const QString &programFolder, Configuration &config)
{
    return readConfigurationFile(findConfigurationFile(programFolder), config);
}

bool readConfigurationFile(const QString &path, Configuration &config)
{
    // Tested before anything is written, so a false return leaves the configuration as it was.
    // ProfileReader would read a missing file as one without sections, which could not be told
    // from an empty file.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    const ProfileReader ini(path);
    for (const Setting &setting : settingsTable()) {
        const QByteArray value = ini.readString(setting.section, setting.key);
        if (value.isEmpty())
            continue;
        // Stays null while the value is accepted, and is tested with isNull() after the visit to
        // decide whether a notice is due.
        QString used; // the default kept, as text, when the value is bad
        // The lambda is compiled once for each kind of field pointer in the variant. The branches
        // are "if constexpr" because each parser takes a reference of a different type, so only
        // the matching call would compile.
        std::visit(
            [&](auto field) {
                // A reference into the caller's configuration: a successful parse sets the field
                // directly, and after a failed one it still reads as the earlier value, which
                // becomes the text of the notice.
                auto &target = field(config);
                using Field = std::remove_reference_t<decltype(target)>;
                if constexpr (std::is_same_v<Field, QByteArray>) {
                    // Text and host fields are both byte arrays, so here the row's type has to
                    // choose the parser. For numbers and booleans the field's own type is enough.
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
                                       path, shownValue(value, setting.type == SettingType::Host),
                                       used);
        }
    }
    // The other keys of section "Services" set the hosts of the search
    // engines that name them (SearchEngine::hostKey); the first of a name
    // counts, and a value that is not a host is told and not used.
    for (const ProfileReader::Section &section : ini.sections()) {
        if (section.name.compare("Services", Qt::CaseInsensitive) != 0)
            continue;
        // Lower-case names already met in this section. A key is recorded before its value is
        // looked at, so an empty or refused first entry still hides later ones of the same name,
        // as it does in readString.
        QByteArrayList seen;
        for (const ProfileReader::Entry &entry : section.entries) {
            const QByteArray key = entry.key.toLower();
            if (seen.contains(key))
                continue;
            seen.append(key);
            // Gives the value the same unquoting and length cut as readString, since the section
            // walk yields it as it stands on the line.
            const QByteArray value = ProfileReader::valueOf(entry.value);
            bool known = false;
            // Keys with a row in the table were dealt with in the first pass. Without this test a
            // number such as ConnectTimeoutMs would be taken for an engine's host.
            for (const Setting &setting : settingsTable())
                known = known
                    || (QByteArrayView(setting.section) == "Services"
                        && key == QByteArray(setting.key).toLower());
            if (known || value.isEmpty())
                continue;
            QByteArray host;
            if (parseSettingHost(value, host))
                config.network.hosts.setByKey(entry.key, std::move(host));
            else {
                // The default is the engine's own host (the built-in one's
                // when it is a built-in engine's key).
                QString used = QStringLiteral("the engine's own host");
                for (const SearchEngine &engine : EngineTable::builtIn())
                    if (engine.hostKey.compare(entry.key, Qt::CaseInsensitive) == 0)
                        used = QString::fromUtf8(engine.host);
                config.problems << QStringLiteral("The setting %1 of section [Services] in %2 is "
                                                  "not valid (\"%3\"); the default %4 is used.")
                                       .arg(QString::fromUtf8(entry.key), path,
                                           shownValue(value, true), used);
            }
        }
        // Later sections of the same name are ignored, which matches the lookup rule of readString
        // in the first pass.
        break;
    }
    // True means that the file was there, even if some of its values were refused.
    return true;
}

namespace {

// The field of a row, as a plain function of the configuration.
#define TARVELLO_FIELD(member)                                                                     \
    +[](Configuration & c) -> auto &                                                               \
    {                                                                                              \
        return c.member;                                                                           \
    }

// The unary plus in the macro turns each lambda into a plain function pointer, whose return type
// selects the variant's alternative and thereby the parser. A number row must give its range,
// because the defaults of 0 and 0 would accept nothing but 0.
const Setting SettingsTable[] = {
    // section     key               type                  field
    {"Services", "SuggestionHost", SettingType::Host, TARVELLO_FIELD(network.hosts.suggestion)},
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
    // The span refers to an array of static storage, so it stays valid for as long as the program
    // runs.
    return SettingsTable;
}

bool parseSettingText(QByteArrayView value, QByteArray &result)
{
    // Text cannot be refused; the bool result is there so that this and parseSettingHost can stand
    // in the same conditional expression.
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
    // Ten digits reach at most 9999999999, which fits a qint64, so the sum below cannot overflow.
    // Leading zeros count towards the ten.
    if (digits.isEmpty() || digits.size() > 10)
        return false;
    qint64 number = 0;
    for (const char c : digits) {
        // Signs, inner blanks and decimal points are refused as well, so "-5" and "+5" both fail.
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    // Compared while still 64 bits wide: with a maximum of 3600000, "3600001" is refused here.
    // Both bounds are ints, so the conversion that follows loses nothing.
    if (number < minimum || number > maximum)
        return false;
    result = int(number);
    return true;
}

bool parseSettingBoolean(QByteArrayView value, bool &result)
{
    // Blanks and letter case do not matter, so " YES " becomes "yes". A word in neither list
    // leaves the result unchanged.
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
    // The return value can be dropped, because without a file the configuration still holds its
    // defaults.
    readConfiguration(programFolder, config);
    return config;
}
