#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QStringList>

// File names as the file system has them: bytes, not always valid UTF-8.
// Qt turns each byte that is not UTF-8 into U+FFFD, and a name so changed
// names another file (or none). These keep such a byte as a lone surrogate
// U+DC80 to U+DCFF in the QString and give the very bytes back, so that a
// name from the command line, a dialog or a drop opens the file it names.
//
// The bytes of `name` as a QString: valid UTF-8 decoded, each other byte b
// as U+DC00 + b.
QString decodeFileName(QByteArrayView name);
// The bytes again: decodeFileName() undone (any other text as UTF-8).
QByteArray encodeFileName(const QString &name);
// The name to show a person: each byte that is not UTF-8 as "\xHH".
QString displayFileName(const QString &name);

// The program's arguments from `argv` (after the program's own name, or
// with it when `withProgram`), each kept as decodeFileName() keeps it.
QStringList fileArguments(int argc, char **argv, bool withProgram = false);

// Opens the file `name` for reading into `file` (which then owns it). False,
// with the system's reason in `error`, when it cannot.
bool openForReading(QFile &file, const QString &name, QString *error = nullptr);

// Whether `name` is there as a regular file (links followed), as a folder.
bool fileNameExists(const QString &name);
bool isRegularFileName(const QString &name);
bool isFolderName(const QString &name);
