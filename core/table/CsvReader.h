#pragma once

#include "KeywordTableModel.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

// A results file as Save Results writes it, read back: the rows in file
// order, each with a text for every column of the table it is read for,
// exactly as written (the
// file keeps no check boxes, so every row comes unchecked). When the file is
// damaged or is not a results file, `rows` is empty and `error` says why;
// `line` is then the 1-based line of the file where the fault begins (0 when
// the file itself could not be read).
struct CsvTable
{
    QList<KeywordRow> rows;
    QString error;
    int line = 0;

    bool ok() const { return error.isNull(); }
};

// Reads CSV text (RFC 4180: fields in double quotes or bare, a doubled quote
// inside a quoted field, records ending with CR LF or LF, the last one
// perhaps without) whose first record is a header Save Results writes:
// "No", "Keywords", "Searches", then the captions of engines of `engines`, in
// any order. Each field goes to the column of its caption, and the columns
// the file lacks stay empty, so a file saved with other engines loads as
// long as every engine it names is in the table. Anything else is refused
// whole: a wrong header, a caption the table lacks (the error names it), an
// unterminated quote, a stray quote, a record with other than the header's
// number of fields.
CsvTable ParseResultsCsv(QByteArrayView text, const EngineTable &engines);
CsvTable ParseResultsCsv(QByteArrayView text); // for the built-in engine table

// Reads the file at `path` whole (when it is a regular file, opened with
// OpenRegularFile) and parses it as ParseResultsCsv does.
CsvTable ReadResultsCsvFile(const QString &path, const EngineTable &engines);
CsvTable ReadResultsCsvFile(const QString &path);

// Appends rows read from a results file to the table, numbered on from the
// table's row count plus one in file order (the numbers in the file are not
// kept, as a keyword list's rows are numbered on), unchecked, with their
// texts. One insertion. Returns how many rows came.
int AppendResultRows(KeywordTableModel &items, const QList<KeywordRow> &rows);

// What a file handed to the program (dropped, or named on the command line)
// is to be loaded as.
enum class OpenedFileKind {
    KeywordList, // plain text: one phrase per line
    ResultsCsv, // a CSV of results: read with ParseResultsCsv, which refuses a foreign one
    NotText, // a NUL byte in its start: a picture, an archive, a program; not loaded
};

// Tells a results CSV from a keyword list by the start of the file's bytes:
// a header line Save Results writes for `engines` (ended by CR LF, LF or the end of the
// text) makes it a results file, and so does a name ending in ".csv" in any
// case, so that a foreign CSV is refused rather than loaded as phrases. Any
// other start holding a NUL byte is not text.
OpenedFileKind KindOfOpenedFile(
    const QString &fileName, QByteArrayView head, const EngineTable &engines);
OpenedFileKind KindOfOpenedFile(const QString &fileName, QByteArrayView head);
