#include "CliInputs.h"

#include "KeywordTableModel.h"

namespace {

void appendField(QByteArray &out, QByteArrayView text)
{
    out += '"';
    for (const char c : text) {
        out += c;
        if (c == '"')
            out += '"';
    }
    out += '"';
}

} // namespace

QByteArray csvHeaderLine()
{
    QByteArray line;
    for (int column = 0; column < KeywordTableModel::ColumnCount; ++column) {
        if (column > 0)
            line += ',';
        appendField(line, KeywordTableModel::columnCaption(column));
    }
    return line;
}

InputKind inputKind(QByteArrayView text)
{
    const QByteArray header = csvHeaderLine();
    if (!text.startsWith(header))
        return InputKind::KeywordList;
    const QByteArrayView rest = text.sliced(header.size());
    if (rest.isEmpty() || rest.startsWith("\r\n") || rest.startsWith('\n'))
        return InputKind::Csv;
    return InputKind::KeywordList;
}

QByteArray keywordsCsv(const KeywordTableModel &items)
{
    QByteArray out;
    appendField(out, KeywordTableModel::columnCaption(KeywordTableModel::ColKeywords));
    out += ',';
    appendField(out, KeywordTableModel::columnCaption(KeywordTableModel::ColSearches));
    out += "\r\n";
    for (int row = 0; row < items.count(); ++row) {
        appendField(out, items.cell(row, KeywordTableModel::ColKeywords));
        out += ',';
        appendField(out, items.cell(row, KeywordTableModel::ColSearches));
        out += "\r\n";
    }
    return out;
}
