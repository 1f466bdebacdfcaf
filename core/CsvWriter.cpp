/*
 * Turns the keyword table into CSV text and saves it. CsvText writes a line of column captions and
 * then a line per row, passing each value through appendField so that it comes out quoted;
 * WriteCsvFile saves that text so that the target is replaced only once everything is written.
 */
#include "CsvWriter.h"

#include "KeywordTableModel.h"

#include <QSaveFile>

namespace {

void appendField(QByteArray &out, QByteArrayView field)
{
    out.append('"');
    // Each piece copied runs up to and including the next quote, which is then doubled: a"b comes
    // out as "a""b".
    qsizetype start = 0;
    for (qsizetype quote = field.indexOf('"'); quote >= 0; quote = field.indexOf('"', start)) {
        out.append(field.sliced(start, quote + 1 - start));
        out.append('"');
        start = quote + 1;
    }
    out.append(field.sliced(start));
    out.append('"');
}

} // namespace

QByteArray CsvText(const KeywordTableModel &items)
{
    const int columns = items.columnCount();
    const int rows = items.count();

    // Quotes, commas and CR LF add three bytes a field; size it in one go.
    qsizetype size = 0;
    for (int c = 0; c < columns; ++c)
        size += KeywordTableModel::columnCaption(c).size() + 3;
    for (int r = 0; r < rows; ++r) {
        size += items.caption(r).size() + 3;
        for (int i = 0; i < columns - 1; ++i)
            size += items.subItem(r, i).size() + 3;
    }

    QByteArray out;
    out.reserve(size);
    for (int c = 0; c < columns; ++c) {
        if (c > 0)
            out.append(',');
        appendField(out, KeywordTableModel::columnCaption(c));
    }
    out.append("\r\n");
    for (int r = 0; r < rows; ++r) {
        appendField(out, items.caption(r));
        // The row's caption fills column 0, so the other columns are sub-items 0 to columns - 2.
        for (int i = 0; i < columns - 1; ++i) {
            out.append(',');
            appendField(out, items.subItem(r, i));
        }
        out.append("\r\n");
    }
    return out;
}

QString WriteCsvFile(const QString &path, const KeywordTableModel &items)
{
    // QSaveFile writes to a temporary file until commit(), so a failure before that leaves an
    // existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray text = CsvText(items);
    if (file.write(text) != text.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    // An empty string means success.
    return {};
}
