#pragma once

#include "NetworkSettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <span>
#include <variant>

// What dbconfig.dat in the program folder sets: the branding of the main
// window (section "Settings") and the network settings (section "Services").
// Read once, then applied by whoever shows it.
struct Configuration
{
    QByteArray AppName;
    QByteArray AffiliateId; // key "AfiliateID"
    QByteArray BannerUrl;
    QByteArray BannerPath;
    QByteArray Link1Url;
    QByteArray Link1Name;
    QByteArray Link2Url;
    QByteArray Link2Name;
    QByteArray IconPath;
    NetworkSettings network;

    // What was wrong with the values read, one text per bad value naming its
    // key and the default used instead (told once, in a notice).
    QStringList problems;
};

// What a setting holds; its value is parsed and checked by its type.
enum class SettingType {
    Text, // any bytes, kept as they stand
    Host, // "host" or "host:port"
    Number, // a whole number in decimal within the row's range
    Boolean, // 1/0, true/false, yes/no, on/off
};

// One setting of dbconfig.dat: where it is, what it holds and the field it
// sets. Its default is the field's value in a Configuration made with no
// file. A setting whose value is empty or missing keeps the default; a value
// its type does not take keeps it too, and is told in `problems`.
struct Setting
{
    const char *section;
    const char *key;
    SettingType type;
    std::variant<QByteArray &(*)(Configuration &), int &(*)(Configuration &),
        bool &(*)(Configuration &)>
        field;
    int minimum = 0; // the range of a number
    int maximum = 0;
};

// Every setting the program reads. Adding a setting is a row here and its
// use where it counts.
std::span<const Setting> settingsTable();

// Parses `value` by `type` (numbers within [minimum, maximum]); false when
// the type does not take it.
bool parseSettingText(QByteArrayView value, QByteArray &result);
bool parseSettingHost(QByteArrayView value, QByteArray &result);
bool parseSettingNumber(QByteArrayView value, int minimum, int maximum, int &result);
bool parseSettingBoolean(QByteArrayView value, bool &result);

// Reads the dbconfig.dat of `programFolder` (with its trailing '/') over
// `config`, or where there is none the user's or the system's
// (findConfigurationFile): each key with a non-empty value replaces the
// field, the others keep theirs. False, with `config` untouched, when there
// is no dbconfig.dat at all.
bool readConfiguration(const QString &programFolder, Configuration &config);

// Reads the dbconfig.dat at `path` over `config`, as above.
bool readConfigurationFile(const QString &path, Configuration &config);

// The configuration of `programFolder`: the defaults, overridden by the
// dbconfig.dat it reads when there is one.
Configuration readConfiguration(const QString &programFolder);
