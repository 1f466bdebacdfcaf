#pragma once

#include "CliOptions.h"

#include <QByteArray>
#include <QList>

class KeywordTableModel;

// The rows of `items` for scripts, the given columns in order, each headed
// by its caption from the column table:
//   Tsv:   a header line, then one line a row, fields separated by tabs,
//          lines ended by LF; a backslash, tab, LF or CR inside a field is
//          written as \\, \t, \n or \r.
//   Jsonl: one JSON object a row ({"Keywords":"golf","Searches":"14"}),
//          keyed by the captions, every value the field's text as written;
//          a field that is not valid UTF-8 is read as Latin-1, as the window
//          shows it.
// Csv is not written here: each command has its own CSV.
QByteArray tsvText(const KeywordTableModel &items, const QList<int> &columns);
QByteArray jsonLinesText(const KeywordTableModel &items, const QList<int> &columns);

// Every column of the table, in order.
QList<int> allColumns(const KeywordTableModel &items);
