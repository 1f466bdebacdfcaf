/*
 * Reads results files back into table rows and tells such files from keyword lists. CsvScanner
 * cuts the bytes into records; headerLayout() turns the first record into a map from field
 * position to table column, and ParseResultsCsv() places each later record's fields by that map.
 * Reading is all or nothing: one faulty record refuses the file, and rows already read are
 * dropped. AppendResultRows() is the separate step that puts parsed rows into the table.
 */
#include "CsvReader.h"

#include "RegularFile.h"

#include <QFile>

#include <cstring>

namespace {

QString lineError(int line, const QString &why)
{
    return QStringLiteral("line %1: %2").arg(line).arg(why);
}

// Cuts the text into records of fields. Line numbers count every line end of
// the file, those inside quoted fields too, so that they match what an editor
// shows.
class CsvScanner
{
public:
    explicit CsvScanner(QByteArrayView text)
        : m_p(text.data())
        , m_end(text.data() + text.size())
    { }

    bool atEnd() const { return m_p == m_end; }
    int line() const { return m_line; }
    const QString &error() const { return m_error; }
    int errorLine() const { return m_errorLine; }

    // Reads one record into `fields`; false on a fault (error() says which).
    bool record(QList<QByteArray> &fields)
    {
        // Each turn reads one field and then what ends it. "a,b" and a line feed give two fields;
        // "a," at the end of the text gives "a" and an empty field, and a blank line gives one
        // empty field.
        fields.clear();
        for (;;) {
            QByteArray field;
            if (m_p < m_end && *m_p == '"') {
                if (!quoted(field))
                    return false;
            } else if (!bare(field)) {
                return false;
            }
            fields.append(std::move(field));
            if (m_p == m_end)
                return true;
            const char c = *m_p++;
            if (c == ',')
                continue;
            if (c == '\n') {
                ++m_line;
                return true;
            }
            if (c == '\r' && m_p < m_end && *m_p == '\n') {
                ++m_p;
                ++m_line;
                return true;
            }
            // Reached by text right after a closing quote, and by a lone CR outside quotes, which
            // does not end a record.
            return fail(m_line, QStringLiteral("unexpected text after a field"));
        }
    }

private:
    // Returns false so that a caller can record the fault and leave in one statement.
    bool fail(int line, const QString &why)
    {
        m_error = lineError(line, why);
        m_errorLine = line;
        return false;
    }

    bool quoted(QByteArray &field)
    {
        // An unclosed quote runs to the end of the text, so the fault is reported at the line
        // where the field opened.
        const int start = m_line;
        ++m_p; // the opening quote
        for (;;) {
            const char *quote
                = static_cast<const char *>(std::memchr(m_p, '"', size_t(m_end - m_p)));
            if (!quote)
                return fail(start, QStringLiteral("a quoted field is not closed"));
            countLines(m_p, quote);
            field.append(m_p, quote - m_p);
            m_p = quote + 1;
            // Two quotes in a row stand for one. For "a""b" the first piece is a, a quote is
            // added, the search goes on, and the field becomes a"b.
            if (m_p < m_end && *m_p == '"') {
                field.append('"');
                ++m_p;
                continue;
            }
            return true;
        }
    }

    bool bare(QByteArray &field)
    {
        const char *begin = m_p;
        // Stops at CR without judging it; record() decides whether an LF follows.
        while (m_p < m_end && *m_p != ',' && *m_p != '\n' && *m_p != '\r') {
            if (*m_p == '"')
                return fail(m_line, QStringLiteral("a double quote inside a field without quotes"));
            ++m_p;
        }
        // Copies the bytes, so the fields do not depend on the scanned text.
        field = QByteArray(begin, m_p - begin);
        return true;
    }

    void countLines(const char *from, const char *to)
    {
        // CR LF, a lone CR and a lone LF each end one line.
        for (const char *q = from; q < to; ++q) {
            // A piece ends just before a quote, so a CR as its last byte cannot be half of a CR LF
            // and counts alone.
            if (*q == '\n')
                ++m_line;
            else if (*q == '\r' && (q + 1 == to || q[1] != '\n'))
                ++m_line;
        }
    }

    // The scanner only points into the caller's bytes, which must outlive it; m_p never passes
    // m_end.
    const char *m_p;
    const char *m_end;
    int m_line = 1;
    QString m_error;
    int m_errorLine = 0;
};

CsvTable refused(int line, const QString &error)
{
    CsvTable table;
    table.line = line;
    table.error = error;
    return table;
}

// The captions every results file starts with, as quoted fields.
QByteArray leadingHeader(const QList<KeywordColumn> &columns)
{
    QByteArray h;
    for (int c = 0; c < LeadingColumnCount; ++c) {
        if (c > 0)
            h += ',';
        h += '"' + columns[c].caption + '"';
    }
    return h;
}

// Where each field of a header goes in a table of `columns`; empty with
// `error` set when the header is not one of a results file of that table.
QList<int> headerLayout(
    const QList<QByteArray> &fields, const QList<KeywordColumn> &columns, QString &error)
{
    // The size test comes first and also guards the loop, which would otherwise read past a short
    // header.
    bool leading = fields.size() >= LeadingColumnCount;
    for (int c = 0; leading && c < LeadingColumnCount; ++c)
        leading = fields[c] == columns[c].caption;
    if (!leading) {
        error = lineError(1,
            QStringLiteral("not the header of a results file (which starts with %1)")
                .arg(QString::fromLatin1(leadingHeader(columns))));
        return {};
    }
    // Index is the field's position in the file, value its column in the table. If layout[3] is 5,
    // the fourth field of every record goes to column 5. The engines' columns may therefore come
    // in another order, or be left out.
    QList<int> layout;
    for (int c = 0; c < LeadingColumnCount; ++c)
        layout.append(c);
    for (qsizetype f = LeadingColumnCount; f < fields.size(); ++f) {
        int column = -1;
        // Captions are compared byte for byte, so case and spaces matter.
        for (int c = LeadingColumnCount; c < columns.size(); ++c)
            if (columns[c].caption == fields[f])
                column = c;
        const QString caption = KeywordTableModel::displayText(fields[f]);
        if (column < 0) {
            error = lineError(1,
                QStringLiteral("the column \"%1\" is none of the search engines' columns")
                    .arg(caption));
            return {};
        }
        if (layout.contains(column)) {
            error = lineError(1, QStringLiteral("the column \"%1\" comes twice").arg(caption));
            return {};
        }
        layout.append(column);
    }
    return layout;
}

} // namespace

CsvTable ParseResultsCsv(QByteArrayView text)
{
    return ParseResultsCsv(text, EngineTable::builtIn());
}

CsvTable ParseResultsCsv(QByteArrayView text, const EngineTable &engines)
{
    const QList<KeywordColumn> columns = keywordColumns(engines);
    CsvScanner scanner(text);
    QList<QByteArray> fields;
    fields.reserve(columns.size());

    QString error;
    QList<int> layout;
    // A first record that cannot be scanned gets the same message as a wrong header, not the
    // scanner's own.
    if (scanner.atEnd() || !scanner.record(fields))
        error = lineError(1,
            QStringLiteral("not the header of a results file (which starts with %1)")
                .arg(QString::fromLatin1(leadingHeader(columns))));
    else
        layout = headerLayout(fields, columns, error);
    if (layout.isEmpty())
        return refused(1, error);

    CsvTable table;
    while (!scanner.atEnd()) {
        // Taken before the record is read: line breaks inside quoted fields move the scanner on,
        // and the message should name the line where the record starts.
        const int line = scanner.line();
        if (!scanner.record(fields))
            return refused(scanner.errorLine(), scanner.error());
        if (fields.size() != layout.size())
            return refused(line,
                lineError(line,
                    QStringLiteral("%1 fields where the header has %2")
                        .arg(fields.size())
                        .arg(layout.size())));
        KeywordRow row;
        // One less than the columns, because the row holds its number apart. Columns the header
        // does not name stay empty.
        row.subItems.resize(columns.size() - 1);
        for (qsizetype f = 0; f < fields.size(); ++f)
            row.cell(layout[f]) = std::move(fields[f]);
        table.rows.append(std::move(row));
    }
    return table;
}

CsvTable ReadResultsCsvFile(const QString &path)
{
    return ReadResultsCsvFile(path, EngineTable::builtIn());
}

CsvTable ReadResultsCsvFile(const QString &path, const EngineTable &engines)
{
    QFile file;
    if (const QString why = OpenRegularFile(file, path); !why.isNull())
        return refused(0, why);
    // readAll() has no failure result of its own and may return only part of the file, so the
    // error state is checked before parsing.
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return refused(0, file.errorString());
    return ParseResultsCsv(text, engines);
}

int AppendResultRows(KeywordTableModel &items, const QList<KeywordRow> &rows)
{
    QList<KeywordRow> numbered = rows;
    const int first = items.count();
    for (qsizetype i = 0; i < numbered.size(); ++i) {
        // Numbers from the file are replaced so that they run on from the table: with 3 rows
        // there, the new ones become 4, 5 and so on.
        numbered[i].number = QByteArray::number(first + i + 1);
        numbered[i].checked = false;
    }
    items.appendRows(numbered);
    return int(numbered.size());
}

OpenedFileKind KindOfOpenedFile(const QString &fileName, QByteArrayView head)
{
    return KindOfOpenedFile(fileName, head, EngineTable::builtIn());
}

OpenedFileKind KindOfOpenedFile(
    const QString &fileName, QByteArrayView head, const EngineTable &engines)
{
    // The first line, whole, must be the header of a results file of these
    // engines.
    qsizetype lineEnd = head.indexOf('\n');
    // Without a line feed the whole of `head` is taken as the line, so a header cut off in the
    // middle of a caption is not recognised here.
    QByteArrayView first = lineEnd < 0 ? head : head.first(lineEnd);
    if (first.endsWith('\r'))
        first.chop(1);
    const QByteArray leading = leadingHeader(keywordColumns(engines));
    // This quick test wants the leading captions in quotes, as leadingHeader() builds them, though
    // the parser also takes bare ones.
    if (first.startsWith(leading) && !first.contains('\r') && !first.contains('\0')) {
        CsvScanner scanner(first);
        QList<QByteArray> fields;
        QString error;
        if (scanner.record(fields) && scanner.atEnd()
            && !headerLayout(fields, keywordColumns(engines), error).isEmpty())
            return OpenedFileKind::ResultsCsv;
    }
    // Comes before the name test, so a ".csv" file with a NUL byte in `head` is not text unless
    // its first line was a full results header.
    if (head.contains('\0'))
        return OpenedFileKind::NotText;
    // The name alone decides here, whatever the first line says; ParseResultsCsv() still checks
    // the header and gives the reason if it refuses.
    if (fileName.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return OpenedFileKind::ResultsCsv;
    return OpenedFileKind::KeywordList;
}
