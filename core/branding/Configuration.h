#pragma once

#include "NetworkSettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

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
    // What was read but not used, one sentence each, naming the key (a
    // service host that is not one, say); for the front end to tell.
    QStringList notices;
};

// Reads dbconfig.dat of `programFolder` (with its trailing '/') over `config`:
// each key with a non-empty value replaces the field, the others keep theirs.
// False, with `config` untouched, when the folder holds no dbconfig.dat.
bool readConfiguration(const QString &programFolder, Configuration &config);

// The configuration of `programFolder`: the defaults, overridden by its
// dbconfig.dat when there is one.
Configuration readConfiguration(const QString &programFolder);
