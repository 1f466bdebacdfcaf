#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class KeywordTableModel;

// The table as CSV text: a header of the column captions, then one line per
// row in display order (number text, then the texts of the other columns). Every field is in
// double quotes, a double quote inside a field is doubled, fields are joined
// by commas and every line ends with CR LF. No byte order mark.
QByteArray CsvText(const KeywordTableModel &items);

// The same text for some of the rows only: the header, then the rows at the
// given table positions in the given order.
QByteArray CsvText(const KeywordTableModel &items, const QList<int> &rows);

// Writes the table's CSV text to `path`. The text goes to a temporary file in
// the same folder, which replaces the target only once it is complete, so a
// failure never leaves a partial file or touches an existing one. Returns the
// reason of a failure, or a null string when the file was written.
QString WriteCsvFile(const QString &path, const KeywordTableModel &items);
