// appendSuggestions on a table that already holds rows, against a reference
// walk of the result page: the old rows stay as they were, one new row per
// listed phrase in page order, numbered on from the old count, with empty
// engine figures, and one call of the row callback per new row.
#include "FuzzCheck.h"
#include "KeywordTableModel.h"
#include "ReferenceText.h"
#include "Suggestions.h"

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const int before = input.ConsumeIntegralInRange(0, 3);
    const QByteArray page = QByteArray::fromStdString(input.ConsumeRandomLengthString(8192));

    KeywordTableModel table;
    for (int i = 0; i < before; ++i)
        table.addKeywordRow("old " + QByteArray::number(i), QByteArray::number(i * 10));
    int calls = 0;
    const int added = appendSuggestions(page, table, [&] {
        ++calls;
        if (table.count() != before + calls)
            std::abort();
    });

    const auto expected = reference::suggestionRows(page);
    if (added != expected.size() || calls != added || table.count() != before + added)
        fuzzMismatch("row count", QByteArray::number(added), QByteArray::number(expected.size()));
    for (int i = 0; i < before; ++i) {
        fuzzCheck("old phrase", table.cell(i, KeywordTableModel::ColKeywords).toByteArray(),
            "old " + QByteArray::number(i));
        fuzzCheck("old number", table.caption(i).toByteArray(), QByteArray::number(i + 1));
    }
    for (int i = 0; i < added; ++i) {
        const int row = before + i;
        fuzzCheck("number", table.caption(row).toByteArray(), QByteArray::number(row + 1));
        fuzzCheck("phrase", table.cell(row, KeywordTableModel::ColKeywords).toByteArray(),
            expected[i].first);
        fuzzCheck("searches", table.cell(row, KeywordTableModel::ColSearches).toByteArray(),
            expected[i].second);
        for (const int engine :
            {KeywordTableModel::ColGoogle, KeywordTableModel::ColYahoo, KeywordTableModel::ColMsn})
            fuzzCheck("engine figure", table.cell(row, engine).toByteArray(), QByteArray());
        if (table.isChecked(row))
            std::abort();
    }
    return 0;
}
