#pragma once

#include "NetworkSettings.h"

#include <QByteArray>
#include <QString>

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
};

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
