#include "CsvWriter.h"

#include "KeywordTableModel.h"

#include <QSaveFile>

#include <algorithm>
#include <cstring>

namespace {

// Quotes, commas and line ends are written straight into a buffer sized
// beforehand: a million rows make any per-byte bookkeeping show.
class FieldWriter
{
public:
    explicit FieldWriter(char *out)
        : m_out(out)
    { }

    void field(QByteArrayView text)
    {
        *m_out++ = '"';
        const char *p = text.data();
        const char *end = p + text.size();
        while (p < end) {
            const char *quote = static_cast<const char *>(std::memchr(p, '"', size_t(end - p)));
            const char *stop = quote ? quote + 1 : end;
            std::memcpy(m_out, p, size_t(stop - p));
            m_out += stop - p;
            if (quote)
                *m_out++ = '"';
            p = stop;
        }
        *m_out++ = '"';
    }
    void put(char c) { *m_out++ = c; }
    char *position() const { return m_out; }

private:
    char *m_out;
};

// Bytes a field takes: the text, one more for each quote, two enclosing quotes.
qsizetype fieldSize(QByteArrayView text)
{
    qsizetype size = text.size() + 2;
    if (text.isEmpty())
        return size;
    const char *p = text.data();
    const char *end = p + text.size();
    while ((p = static_cast<const char *>(std::memchr(p, '"', size_t(end - p))))) {
        ++size;
        ++p;
    }
    return size;
}

// Builds the text line by line into `buffer`, handing it to `sink` whenever
// it holds more than `chunk` bytes, and once more at the end.
// `rowAt` gives the table position of the n-th line's row, for n below
// `rowCount`.
template<typename RowAt, typename Sink>
void buildCsv(const KeywordTableModel &items, int rowCount, RowAt rowAt, QByteArray &buffer,
    qsizetype chunk, Sink sink)
{
    const int columns = items.columnCount();
    qsizetype used = 0;
    auto line = [&](auto fieldAt) {
        qsizetype size = columns + 1; // commas and CR LF
        for (int c = 0; c < columns; ++c)
            size += fieldSize(fieldAt(c));
        if (used + size > buffer.size())
            buffer.resize(std::max(used + size, chunk + size));
        FieldWriter w(buffer.data() + used);
        for (int c = 0; c < columns; ++c) {
            if (c > 0)
                w.put(',');
            w.field(fieldAt(c));
        }
        w.put('\r');
        w.put('\n');
        used = w.position() - buffer.constData();
        if (used > chunk) {
            sink(QByteArrayView(buffer.constData(), used));
            used = 0;
        }
    };
    QByteArrayList captions;
    for (int c = 0; c < columns; ++c)
        captions.append(items.columnCaption(c));
    line([&](int c) { return QByteArrayView(captions[c]); });
    for (int n = 0; n < rowCount; ++n) {
        const int r = rowAt(n);
        line([&](int c) { return items.cell(r, c); });
    }
    if (used > 0)
        sink(QByteArrayView(buffer.constData(), used));
}

} // namespace

QByteArray CsvText(const KeywordTableModel &items)
{
    QByteArray out;
    QByteArray buffer;
    buildCsv(
        items, items.count(), [](int n) { return n; }, buffer, qsizetype(1) << 20,
        [&out](QByteArrayView part) { out.append(part); });
    return out;
}

QByteArray CsvText(const KeywordTableModel &items, const QList<int> &rows)
{
    QByteArray out;
    QByteArray buffer;
    buildCsv(
        items, int(rows.size()), [&rows](int n) { return rows[n]; }, buffer, qsizetype(1) << 20,
        [&out](QByteArrayView part) { out.append(part); });
    return out;
}

QString WriteCsvFile(const QString &path, const KeywordTableModel &items)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // Written a mebibyte at a time: the buffer stays in the cache and a
    // failing write stops the save at once.
    QByteArray buffer;
    bool failed = false;
    buildCsv(
        items, items.count(), [](int n) { return n; }, buffer, qsizetype(1) << 20,
        [&](QByteArrayView part) {
            if (!failed && file.write(part.data(), part.size()) != part.size())
                failed = true;
        });
    if (failed) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}
