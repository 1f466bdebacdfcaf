#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

class KeywordTableModel;

// An input of counts is a CSV written by Save Results or by this program
// when its first line is the table's header; anything else is a keyword
// list, one phrase a line.
enum class InputKind { KeywordList, Csv };
InputKind inputKind(QByteArrayView text);

// The table's CSV header line, without its line end.
QByteArray csvHeaderLine();

// The suggestions as CSV: the Keywords and Searches columns of the table's
// CSV layout (every field quoted, a quote inside doubled, CR LF line ends).
QByteArray keywordsCsv(const KeywordTableModel &items);
