#pragma once

// How OpenInBrowser finds the program for HTML documents on systems that
// follow the freedesktop.org rules (mimeapps.list and desktop entries).

#include <QString>
#include <QStringList>

namespace Xdg {

struct Handler
{
    // A desktop entry is registered for the type and installed.
    bool registered = false;
    // The program of its Exec line; may be empty when that line names none.
    QString program;
    QString desktopFile;
};

// The application registered for `mimeType`: [Default Applications], then
// [Added Associations] (less [Removed Associations]) of every mimeapps.list
// from most to least preferred, then the desktop database (mimeinfo.cache).
Handler findHandler(const QString &mimeType);

// Splits the value of an Exec key (already read as a desktop-entry string)
// into its arguments by the desktop-entry quoting rules. "%%" becomes "%";
// field codes stay as they are.
QStringList splitExec(const QString &exec);

// Undoes the string escapes of a desktop-entry value (\s \n \t \r \\).
QString unescapeValue(const QString &value);

} // namespace Xdg
