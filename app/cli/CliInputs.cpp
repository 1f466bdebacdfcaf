/*
 * Writes and reads the CSV of keyword suggestions, and tells a results CSV from a keyword list.
 * The writers quote through appendField, and parseKeywordsCsv undoes that quoting. Recognition
 * rests on the header: isKeywordsCsv compares the start of the text with the captions of the
 * built-in engine table, and parseKeywordsCsv reads no record until that test has passed.
 */
#include "CliInputs.h"

#include "CsvReader.h"
#include "KeywordTableModel.h"

namespace {

// Quotes the field whatever it holds, so commas and line breaks inside need no care: say "hi"
// becomes "say ""hi""".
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

QByteArray csvHeaderLine(const EngineTable &engines)
{
    QByteArray line;
    const QList<KeywordColumn> columns = keywordColumns(engines);
    for (qsizetype column = 0; column < columns.size(); ++column) {
        if (column > 0)
            line += ',';
        appendField(line, columns[column].caption);
    }
    return line;
}

InputKind inputKind(QByteArrayView text, const EngineTable &engines)
{
    return KindOfOpenedFile(QString(), text, engines) == OpenedFileKind::ResultsCsv
        ? InputKind::Csv
        : InputKind::KeywordList;
}

QByteArray keywordsCsv(const KeywordTableModel &items)
{
    QByteArray out;
    appendField(out, items.columnCaption(KeywordTableModel::ColKeywords));
    out += ',';
    appendField(out, items.columnCaption(KeywordTableModel::ColSearches));
    out += "\r\n";
    for (int row = 0; row < items.count(); ++row) {
        appendField(out, items.cell(row, KeywordTableModel::ColKeywords));
        out += ',';
        appendField(out, items.cell(row, KeywordTableModel::ColSearches));
        out += "\r\n";
    }
    return out;
}

namespace {

QByteArray keywordsHeader()
{
    QByteArray header;
    const QList<KeywordColumn> columns = keywordColumns(EngineTable::builtIn());
    appendField(header, columns[KeywordTableModel::ColKeywords].caption);
    header += ',';
    appendField(header, columns[KeywordTableModel::ColSearches].caption);
    return header;
}

} // namespace

bool isKeywordsCsv(QByteArrayView text)
{
    const QByteArray header = keywordsHeader();
    if (!text.startsWith(header))
        return false;
    // A wider table can begin with the same two captions. Its header goes on with a comma, so rest
    // starts with neither line end and the text is refused.
    const QByteArrayView rest = text.sliced(header.size());
    return rest.isEmpty() || rest.startsWith("\r\n") || rest.startsWith('\n');
}

bool parseKeywordsCsv(QByteArrayView text, QList<Suggestion> &rows, QString &error)
{
    rows.clear();
    qsizetype at = 0;
    int line = 1;
    auto fail = [&](const char *why) {
        // Records read before the mistake are dropped, so a failed call leaves no partial list.
        rows.clear();
        error = QStringLiteral("line %1: %2").arg(line).arg(QLatin1String(why));
        return false;
    };
    // One field from `at`, left just past it.
    auto readField = [&](QByteArray &field) {
        field.clear();
        // In "a""b" the second quote has another after it, so one quote is kept and the field goes
        // on; the last quote stands alone and ends it, giving a"b. What follows the closing quote
        // is for the caller to check.
        if (at < text.size() && text[at] == '"') {
            for (++at;; ++at) {
                if (at >= text.size())
                    return false; // unterminated
                if (text[at] == '"') {
                    if (at + 1 < text.size() && text[at + 1] == '"') {
                        field += '"';
                        ++at;
                        continue;
                    }
                    ++at;
                    return true;
                }
                // A line break inside quotes is part of the field but still counts, so that error
                // names the line of the text and not the number of the record.
                if (text[at] == '\n')
                    ++line;
                field += text[at];
            }
        }
        while (at < text.size() && text[at] != ',' && text[at] != '\r' && text[at] != '\n') {
            if (text[at] == '"')
                return false;
            field += text[at++];
        }
        return true;
    };
    // The end of the text closes a record as well, so the last one needs no line end.
    auto endOfRecord = [&] {
        if (at >= text.size())
            return true;
        if (text.sliced(at).startsWith("\r\n"))
            at += 2;
        else if (text[at] == '\n')
            ++at;
        else
            return false;
        ++line;
        return true;
    };
    if (!isKeywordsCsv(text))
        return fail("not the header of a suggestions CSV");
    at = keywordsHeader().size();
    endOfRecord();
    // A text of only the header gives no rows and succeeds. An empty line fails, because no comma
    // follows its empty phrase.
    while (at < text.size()) {
        Suggestion row;
        if (!readField(row.phrase) || at >= text.size() || text[at] != ',')
            return fail("a record of other than two fields");
        ++at;
        if (!readField(row.searches) || !endOfRecord())
            return fail("a record of other than two fields");
        rows.append(row);
    }
    error.clear();
    return true;
}
