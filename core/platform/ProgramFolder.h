#pragma once

#include <QString>

// The directory of the running executable, with its trailing separator.
// Every file the program uses under a fixed name lives there.
QString defaultProgramFolder();

// The folder that holds the system-wide dbconfig.dat.
inline constexpr char SystemConfigurationFolder[] = "/etc/tarvello/";

// The user's folder of the program's settings, with its trailing separator:
// "tarvello/" in $XDG_CONFIG_HOME (an absolute path), else in ~/.config.
QString userConfigurationFolder();

// The dbconfig.dat the program reads: the one in `programFolder` (so a
// branded copy keeps its own), else the user's in userConfigurationFolder(),
// else the system's in `systemFolder`. Null when there is none.
QString findConfigurationFile(
    const QString &programFolder, const QString &systemFolder = SystemConfigurationFolder);

// Whether `folder` is one where packages install programs (/usr/bin, ...):
// the program in it is an installed one.
bool isPackageFolder(const QString &folder);

// The folder an open or save dialog starts in, with its trailing separator:
// the program folder while the user can write there (a copy of the program
// in a folder of its own), else the user's documents folder, else the home
// folder. Never a folder where packages install programs.
QString dialogStartFolder(const QString &programFolder);
