#pragma once

#include <QString>

class QFile;

// How OpenRegularFile opens a file.
struct RegularFileMode
{
    enum Access { Read, Write, ReadWrite };
    Access access = Read;
    bool create = false; // created when missing (when written)
    bool truncate = false; // emptied when it exists (when written)
    bool append = false; // every write goes to the end (when written)
    // The program owns the name: a symbolic link in its place is not
    // followed.
    bool noFollow = false;
    // Only its owner may read or write it (0600), whatever the umask; an
    // existing file of this user is made so too.
    bool privateFile = false;
};

// Opens a file whose name the program did not choose itself (a file the user
// names, or one found in a folder): without waiting for a writer or a device
// (O_NONBLOCK, cleared once it is open, so reads and writes then behave as
// usual) and only when it is a regular file. `file` is left closed when it
// fails. Returns a null string when `file` is open, else why not, in the words
// the notices use: "it is a folder", "it is not a regular file", or the
// system's text ("No such file or directory", "Permission denied").
QString OpenRegularFile(QFile &file, const QString &path, RegularFileMode mode = {});

// Creates `path` and any folder missing above it for this user alone (0700,
// whatever the umask); an existing folder of this user is made 0700 too. A
// null string when the folder can be used, else why not (the system's text,
// or "it is not a folder").
QString MakePrivateFolder(const QString &path);

// Makes an existing file of this user readable and writable by its owner
// alone.
void MakeFilePrivate(const QString &path);

// Whether the open `file` still has a name in its folder: false once the
// file has been removed while it is held open.
bool FileStillNamed(const QFile &file);

// Writes what the system holds of `file` to the disk (fsync). A null string
// on success, else the system's text.
QString SyncFile(QFile &file);

// Puts `from` in the place of `to` in one step, replacing it when it exists.
// A null string on success, else the system's text.
QString ReplaceFile(const QString &from, const QString &to);
