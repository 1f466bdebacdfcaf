/*
 * Turns table rows into clipboard text and pasted text into rows. A copy first picks its rows with
 * RowsToCopy() and passes those positions to TabSeparatedText() or CsvClipboardBytes(), so both
 * forms can hold the same rows. The positions are not checked again, so the table must not change
 * in between.
 */
#include "ClipboardText.h"

#include "CsvWriter.h"
#include "KeywordTableModel.h"

namespace {

void appendField(QString &out, QByteArrayView bytes)
{
    const QString text = KeywordTableModel::displayText(bytes);
    // A comma needs no quotes here, since tabs part the fields. The text a"b becomes "a""b", while
    // a,b stays as it is.
    const bool quote = text.contains(QLatin1Char('\t')) || text.contains(QLatin1Char('\n'))
        || text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('"'));
    if (!quote) {
        out += text;
        return;
    }
    out += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            out += QLatin1Char('"');
        out += c;
    }
    out += QLatin1Char('"');
}

} // namespace

QList<int> RowsToCopy(const KeywordTableModel &items, int currentRow)
{
    QList<int> rows;
    for (int r = 0; r < items.count(); ++r)
        if (items.isChecked(r))
            rows.append(r);
    // With nothing checked and a current row of -1, or one past the end, the list stays empty.
    if (rows.isEmpty() && currentRow >= 0 && currentRow < items.count())
        rows.append(currentRow);
    return rows;
}

QString TabSeparatedText(const KeywordTableModel &items, const QList<int> &rows)
{
    QString out;
    for (int c = 0; c < items.columnCount(); ++c) {
        if (c > 0)
            out += QLatin1Char('\t');
        appendField(out, items.columnCaption(c));
    }
    out += QLatin1String("\r\n");
    for (const int r : rows) {
        for (int c = 0; c < items.columnCount(); ++c) {
            if (c > 0)
                out += QLatin1Char('\t');
            appendField(out, items.cell(r, c));
        }
        out += QLatin1String("\r\n");
    }
    return out;
}

QByteArray CsvClipboardBytes(const KeywordTableModel &items, const QList<int> &rows)
{
    return CsvText(items, rows);
}

int PasteLines(KeywordTableModel &items, const QString &text)
{
    // The same cut as a keyword list file loaded from disk.
    return items.appendLines(text.toUtf8());
}
