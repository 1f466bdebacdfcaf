#pragma once

#include "SearchEngines.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

class KeywordTableModel;

// An input of counts is a CSV written by Save Results or by this program
// when its first line is a header of a table of `engines`; anything else is
// a keyword list, one phrase a line.
enum class InputKind { KeywordList, Csv };
InputKind inputKind(QByteArrayView text, const EngineTable &engines = EngineTable::builtIn());

// The CSV header line of a table of `engines`, without its line end.
QByteArray csvHeaderLine(const EngineTable &engines = EngineTable::builtIn());

// A phrase and its search volume, as suggest writes them.
struct Suggestion
{
    QByteArray phrase;
    QByteArray searches;
};

// Whether `text` starts with the header keywordsCsv() writes (then ended by a
// line end or the end of the text).
bool isKeywordsCsv(QByteArrayView text);

// Reads what keywordsCsv() writes back: the header, then records of two
// fields, bare or in double quotes (a doubled quote inside), ending with
// CR LF or LF. False, with `error` naming the 1-based line, for anything
// else.
bool parseKeywordsCsv(QByteArrayView text, QList<Suggestion> &rows, QString &error);

// The suggestions as CSV: the Keywords and Searches columns of the table's
// CSV layout (every field quoted, a quote inside doubled, CR LF line ends).
QByteArray keywordsCsv(const KeywordTableModel &items);
