#pragma once

#include "SearchEngines.h"

#include <QByteArray>
#include <QList>

// The keyword table's columns, in their order on screen and in the CSV file:
// the three leading columns, then one figure column for each engine of the
// engine table, in its order. The model, the view's widths, the CSV header,
// the sort comparisons, the journal and the search engines' result columns
// all follow from this list.

enum class ColumnKind {
    Number, // the row number, with the row's check box
    Phrase, // the keyword phrase, sorted by the collation of the locale
    Figure, // a count as a service writes it ("1,234"), sorted by its value
};

struct KeywordColumn
{
    QByteArray caption; // header text and CSV header field
    int width; // initial width in the view, in pixels
    ColumnKind kind;
    int engine; // index into the engine table whose figure the column holds; NoEngine if none
};

inline constexpr int NoEngine = -1;

// The columns before the engines' figures.
inline constexpr int LeadingColumnCount = 3;

// The columns of a table of `engines`.
inline QList<KeywordColumn> keywordColumns(const EngineTable &engines)
{
    QList<KeywordColumn> columns = {
        {"No", 49, ColumnKind::Number, NoEngine},
        {"Keywords", 132, ColumnKind::Phrase, NoEngine},
        {"Searches", 132, ColumnKind::Figure, NoEngine},
    };
    for (int e = 0; e < engines.size(); ++e)
        columns.append({engines[e].caption, engines[e].width, ColumnKind::Figure, e});
    return columns;
}

// The column that holds engine `engine`'s figure.
constexpr int engineColumn(int engine)
{
    return LeadingColumnCount + engine;
}
