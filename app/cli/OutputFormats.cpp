/*
 * Builds the TSV and JSON Lines forms of a keyword table as one byte array in memory. Both take
 * the columns in the caller's order, use the captions as headings or keys, and pass each field
 * through an escaping helper so that a row stays on one line.
 */
#include "OutputFormats.h"

#include "KeywordTableModel.h"

namespace {

void appendTsvField(QByteArray &out, QByteArrayView text)
{
    // Going byte by byte is fine for UTF-8, whose multi-byte characters contain no ASCII bytes;
    // other bytes pass through unchanged.
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
}

void appendJsonString(QByteArray &out, QByteArrayView bytes)
{
    static const char Hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : KeywordTableModel::displayText(bytes).toUtf8()) {
        // A plain char may be signed, and bytes from 0x80 up would then count as below 0x20 and be
        // escaped.
        const uchar u = uchar(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7f) {
            out += "\\u00";
            out += Hex[u >> 4];
            out += Hex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

} // namespace

QList<int> allColumns(const KeywordTableModel &items)
{
    QList<int> columns;
    for (int column = 0; column < items.columnCount(); ++column)
        columns.append(column);
    return columns;
}

QByteArray tsvText(const KeywordTableModel &items, const QList<int> &columns)
{
    QByteArray out;
    // Shared by header and rows, which therefore have the same number of fields; a table without
    // rows still gives the header.
    const auto line = [&](auto field) {
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out += '\t';
            appendTsvField(out, field(columns[i]));
        }
        out += '\n';
    };
    line([&items](int column) { return items.columnCaption(column); });
    for (int row = 0; row < items.count(); ++row)
        line([&](int column) { return items.cell(row, column); });
    return out;
}

QByteArray jsonLinesText(const KeywordTableModel &items, const QList<int> &columns)
{
    QByteArray out;
    for (int row = 0; row < items.count(); ++row) {
        out += '{';
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out += ',';
            appendJsonString(out, items.columnCaption(columns[i]));
            out += ':';
            appendJsonString(out, items.cell(row, columns[i]));
        }
        out += "}\n";
    }
    return out;
}
