#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QStringList>

class QUrl;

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
// The name as the window shows it, by the rule of all text it shows: its
// bytes read as UTF-8 when they are valid UTF-8, else as Latin-1.
QString fileNameText(const QString &name);

// The file a local "file:" address names, kept as decodeFileName() keeps
// it: the address's percent-encoded bytes, not Qt's reading of them as
// UTF-8 (which changes a byte that is not UTF-8 into U+FFFD). Empty when the
// address is not a local file.
QString localFileName(const QUrl &url);

// A name as Qt's own file dialogs and models give it, each byte of the file
// system's name that is not UTF-8 turned into U+FFFD, back to the name on
// disk: each part of the path that is not there is looked for in its folder
// among the entries that read so. A part that no entry or more than one
// entry matches, and a name that is there as it is, stay as they are.
QString fileNameOnDisk(const QString &name);

// The program's arguments from `argv` (after the program's own name, or
// with it when `withProgram`), each kept as decodeFileName() keeps it.
QStringList fileArguments(int argc, char **argv, bool withProgram = false);

// Whether `name` is there as a regular file (links followed), as a folder.
bool fileNameExists(const QString &name);
bool isRegularFileName(const QString &name);
bool isFolderName(const QString &name);
// Whether anything is there under `name`, a link that leads nowhere included.
bool fileNameTaken(const QString &name);
