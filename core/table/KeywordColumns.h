#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// The keyword table's columns, in their order on screen and in the CSV file.
// The model's column enum, the view's widths, the CSV header, the sort
// comparisons and the search engines' result columns all follow from this one
// table; adding a column starts here.

enum class ColumnKind {
    Number, // the row number, with the row's check box
    Phrase, // the keyword phrase, sorted by the collation of the locale
    Figure, // a count as a service writes it ("1,234"), sorted by its value
};

struct KeywordColumn
{
    std::string_view caption; // header text and CSV header field
    int width; // initial width in the view, in pixels
    ColumnKind kind;
    int engine; // index into searchEngines() whose figure the column holds; NoEngine if none
};

inline constexpr int NoEngine = -1;

inline constexpr KeywordColumn KeywordColumns[] = {
    {"No", 49, ColumnKind::Number, NoEngine},
    {"Keywords", 132, ColumnKind::Phrase, NoEngine},
    {"Searches", 132, ColumnKind::Figure, NoEngine},
    {"Google", 104, ColumnKind::Figure, 0},
    {"Yahoo", 104, ColumnKind::Figure, 1},
    {"Msn", 104, ColumnKind::Figure, 2},
};

inline constexpr int KeywordColumnCount = int(std::size(KeywordColumns));

// How many search engines have a column: the engine table must have as many.
inline constexpr int EngineColumnCount = [] {
    int n = 0;
    for (const KeywordColumn &column : KeywordColumns)
        n += column.engine != NoEngine;
    return n;
}();

// The column that holds engine `engine`'s figure; -1 when none does.
constexpr int engineColumn(int engine)
{
    for (int c = 0; c < KeywordColumnCount; ++c) {
        if (KeywordColumns[c].engine == engine)
            return c;
    }
    return -1;
}

// Every engine from 0 to EngineColumnCount - 1 has exactly one column.
static_assert(
    [] {
        for (int e = 0; e < EngineColumnCount; ++e) {
            int columns = 0;
            for (const KeywordColumn &column : KeywordColumns)
                columns += column.engine == e;
            if (columns != 1)
                return false;
        }
        return true;
    }(),
    "each search engine needs exactly one column");
