#pragma once

#include "SearchEngines.h"

#include <QByteArrayView>
#include <QString>

// engines.ini: the engine table as a file, read by the rules of dbconfig.dat
// (see ProfileReader). Each section is one engine, in the order a run asks
// them; its name is the engine's name. Keys (any letter case):
//   Caption        column header and CSV header field; the name when absent
//   Width          initial column width in pixels (20 to 1000; 104 when absent)
//   HostKey        the key of section "Services" of dbconfig.dat that sets the host
//   Host           "host" or "host:port" when dbconfig.dat sets none
//   PrecisePath    path and query key of a precise search (required)
//   PreciseQuote   what encloses the phrase in a precise search
//   BroadPath      path and query key of a broad search (required)
//   BroadQuote     what encloses the phrase in a broad search
//   CountN.CutM.Start, CountN.CutM.End
//                  the markers of cut M (1, 2, ...) of count extraction N
//                  (1, 2, ...), tried in order of N; at least one
// A value loses one enclosing pair of double quotes, so a marker that starts
// or ends with a blank is written in quotes.
//
// A damaged file is refused whole: the reader then gives the built-in table
// and one error naming the file, the line and the reason.
struct EngineFile
{
    EngineTable table; // the file's engines, or the built-in table
    QString path; // the file read; empty when none was
    QString error; // null when the file was used (or there was none)

    bool ok() const { return error.isNull(); }
};

// The largest engines.ini read.
inline constexpr qint64 MaxEngineFileSize = 1024 * 1024;

// The table as the text of an engines.ini that reads back as the same table
// (without comments). Every value is written in double quotes.
QByteArray engineFileText(const EngineTable &table);

// Reads the text of an engines.ini; `name` names it in the error.
EngineFile parseEngineFile(QByteArrayView text, const QString &name);

// Reads the bytes of the file at `path` into `text`: a regular file of at
// most MaxEngineFileSize bytes (a pipe or device is not waited on). Null, or
// why the file was refused (naming it); `text` is empty then.
QString readEngineFileText(const QString &path, QByteArray &text);

// Reads the file at `path` (readEngineFileText) and parses it.
EngineFile readEngineFile(const QString &path);

// The engines.ini the program uses: the one in `programFolder`, else the
// user's in the configuration folder ($XDG_CONFIG_HOME/tarvello/). Null when
// there is none.
QString findEngineFile(const QString &programFolder);

// The engine table of a program run: that file's, or the built-in table
// (with the file's error when it was refused).
EngineFile loadEngineTable(const QString &programFolder);
