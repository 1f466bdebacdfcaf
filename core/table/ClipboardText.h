#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

class KeywordTableModel;

// The rows a copy takes: the checked rows in table order, or the current row
// alone when none is checked (none when `currentRow` is not a row either).
QList<int> RowsToCopy(const KeywordTableModel &items, int currentRow);

// The rows at the given table positions as tab-separated text for a
// spreadsheet: the header line of the column captions, then one line per row
// (number text, then the texts of the other columns), each line ended by CR LF. Texts are
// shown as the table shows them (UTF-8 where valid, else Latin-1). A field
// holding a tab, a line break or a double quote goes in double quotes with
// its quotes doubled, as spreadsheets read it back.
QString TabSeparatedText(const KeywordTableModel &items, const QList<int> &rows);

// The same rows as the bytes Save Results writes for a table of just them,
// for the text/csv form of a copy.
QByteArray CsvClipboardBytes(const KeywordTableModel &items, const QList<int> &rows);

// Pastes text as phrases: its lines, cut by the rules of a keyword list file,
// appended to the table as one insertion numbered on from the row count plus
// one. Text is stored as UTF-8, as typed text is. Returns how many rows came.
int PasteLines(KeywordTableModel &items, const QString &text);
