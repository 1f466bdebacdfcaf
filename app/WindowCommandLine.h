#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the window's command line asks for: files to open, or an exit status
// with the text to print (help and version on standard output, errors on
// standard error).
struct WindowArguments
{
    std::optional<QStringList> files;
    int exitStatus = 0;
    QString output;
    QString error;
};

// Reads `arguments` (the program name first, Qt's own options already taken
// out by the application object): --help, --version and FILE....
WindowArguments parseWindowArguments(const QStringList &arguments);

// Whether the arguments ask only for --help or --version, so they can be
// answered before any display is opened.
bool asksForHelpOrVersion(const QStringList &arguments);

// The line printed when the window has no display to open.
inline constexpr char NoDisplayMessage[]
    = "tarvello: no display: set DISPLAY or WAYLAND_DISPLAY, or run it under xvfb-run\n";

// Whether a window can be opened at all: a platform named (QT_QPA_PLATFORM
// or -platform), or a display (DISPLAY, WAYLAND_DISPLAY) in the environment.
bool displayAvailable(const QStringList &arguments);
