/*
 * Loads text collections into a flat list of source, title and body. load walks the folders in
 * order, picks out the files of three formats by name, and hands each file not met before to the
 * reader for its format. The readers keep no state between calls: each takes a whole file into
 * memory, skips what it cannot parse and returns the rest. A file that cannot be opened reads as
 * empty and so adds no documents.
 */
#include "Corpus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <zlib.h>

namespace tarvello::services {

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// dictzip files are ordinary gzip streams; inflate the whole file at once.
QByteArray gunzip(const QByteArray &compressed)
{
    QByteArray out;
    z_stream stream {};
    // 16 added to the window bits makes zlib expect a gzip header and trailer.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    char chunk[1 << 16];
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
    }
    inflateEnd(&stream);
    // Only a stream read to its end counts. On cut-off input inflate can make no more progress and
    // returns Z_BUF_ERROR, and the partial text is dropped.
    return rc == Z_STREAM_END ? out : QByteArray();
}

// dictd writes offsets and lengths in its own base 64, most significant digit first.
qint64 decodeDictNumber(QByteArrayView text)
{
    static const QByteArray alphabet
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // "Ci" gives 2 * 64 + 34 = 162. Empty text gives 0, which readDictd refuses as a length.
    qint64 value = 0;
    for (const char c : text) {
        const qsizetype digit = alphabet.indexOf(c);
        if (digit < 0)
            return -1;
        value = value * 64 + digit;
    }
    return value;
}

QByteArray collapseBlanks(const QByteArray &text)
{
    return text.simplified();
}

} // namespace

QList<Document> Corpus::readWordNet(const QString &dataFile)
{
    QList<Document> docs;
    const QByteArray data = readAll(dataFile);
    for (const QByteArray &line : data.split('\n')) {
        // Lines of the licence header begin with blanks.
        if (line.isEmpty() || line.front() == ' ')
            continue;
        const qsizetype bar = line.indexOf("| ");
        if (bar < 0)
            continue;
        const QList<QByteArray> fields = line.first(bar).split(' ');
        if (fields.size() < 4)
            continue;
        bool ok = false;
        // The count is hexadecimal, and the words sit in every second field from index 4: 0a means
        // ten words, in fields 4 to 22, so the line needs at least 24 fields.
        const int wordCount = fields[3].toInt(&ok, 16);
        if (!ok || fields.size() < 4 + 2 * wordCount)
            continue;
        QByteArray title;
        for (int w = 0; w < wordCount; ++w) {
            QByteArray word = fields[4 + 2 * w];
            word.replace('_', ' ');
            // Adjectives may carry a marker such as "(a)" or "(p)".
            const qsizetype paren = word.indexOf('(');
            // Above 0, so that a word beginning with a parenthesis is not cut to nothing.
            if (paren > 0)
                word.truncate(paren);
            if (!title.isEmpty())
                title.append(", ");
            title.append(word);
        }
        docs.append({"wordnet", title, line.sliced(bar + 2).trimmed()});
    }
    return docs;
}

QList<Document> Corpus::readDictd(const QString &indexFile, const QString &dictFile)
{
    QList<Document> docs;
    const QByteArray index = readAll(indexFile);
    QByteArray dict = readAll(dictFile);
    if (dictFile.endsWith(QLatin1String(".dz")))
        dict = gunzip(dict);
    if (index.isEmpty() || dict.isEmpty())
        return docs;
    const QByteArray source = QFileInfo(indexFile).completeBaseName().toUtf8();
    QSet<qint64> seen;
    for (const QByteArray &line : index.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 3)
            continue;
        const QByteArray &headword = fields[0];
        if (headword.startsWith("00-database") || headword.startsWith("00database"))
            continue;
        // Both numbers count bytes of the unpacked text. Trimming the length drops a carriage
        // return, which would otherwise decode as -1.
        const qint64 offset = decodeDictNumber(fields[1]);
        const qint64 length = decodeDictNumber(fields[2].trimmed());
        if (offset < 0 || length <= 0 || offset + length > dict.size())
            continue;
        // Several headwords may point at one entry; index it once.
        if (seen.contains(offset))
            continue;
        // Noted only after the range check, so a refused line does not block a later good one. The
        // first headword of an entry becomes its title.
        seen.insert(offset);
        const QByteArray body = collapseBlanks(dict.mid(offset, length));
        if (!body.isEmpty())
            docs.append({source, headword, body});
    }
    return docs;
}

QList<Document> Corpus::readFortunes(const QString &file, const QByteArray &source)
{
    QList<Document> docs;
    const QByteArray data = readAll(file);
    QByteArray current;
    const auto flush = [&] {
        const QByteArray text = collapseBlanks(current);
        if (!text.isEmpty()) {
            QByteArray title = text.left(60);
            docs.append({source, title, text});
        }
        current.clear();
    };
    for (const QByteArray &line : data.split('\n')) {
        if (line == "%" || line == "%\r") {
            flush();
        } else {
            current.append(line);
            // Keeps the last word of one line apart from the first of the next when the blanks are
            // collapsed.
            current.append('\n');
        }
    }
    // The last fortune need not be followed by a % line. If it is, current is empty and flush adds
    // nothing.
    flush();
    return docs;
}

QList<Document> Corpus::load(const QStringList &folders, QStringList *sources)
{
    QList<Document> docs;
    QSet<QString> done;
    // Tests and records in one step, so it comes last in each condition below: a path it accepts
    // counts as read and is listed in sources. The canonical path resolves symbolic links, so one
    // file under two names loads once.
    const auto once = [&](const QString &path) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (canonical.isEmpty() || done.contains(canonical))
            return false;
        done.insert(canonical);
        if (sources)
            sources->append(path);
        return true;
    };
    for (const QString &folder : folders) {
        const QDir dir(folder);
        if (!dir.exists())
            continue;
        for (const char *part : {"data.noun", "data.verb", "data.adj", "data.adv"}) {
            const QString path = dir.filePath(QLatin1String(part));
            if (QFileInfo::exists(path) && once(path))
                docs += readWordNet(path);
        }
        const QStringList indexes = dir.entryList({"*.index"}, QDir::Files, QDir::Name);
        for (const QString &indexName : indexes) {
            // ".index" has six characters: foldoc.index gives foldoc, then foldoc.dict.dz or,
            // failing that, foldoc.dict.
            const QString base = indexName.chopped(6);
            QString dictPath = dir.filePath(base + ".dict.dz");
            if (!QFileInfo::exists(dictPath))
                dictPath = dir.filePath(base + ".dict");
            if (QFileInfo::exists(dictPath) && once(dir.filePath(indexName)))
                docs += readDictd(dir.filePath(indexName), dictPath);
        }
        const QStringList tables = dir.entryList({"*.dat"}, QDir::Files, QDir::Name);
        for (const QString &table : tables) {
            // The .dat table only leads to the text beside it and is not read itself.
            const QString base = table.chopped(4);
            QString path = dir.filePath(base + ".u8");
            if (!QFileInfo::exists(path))
                path = dir.filePath(base);
            if (QFileInfo(path).isFile() && once(path))
                docs += readFortunes(path, "fortunes");
        }
    }
    return docs;
}

} // namespace tarvello::services
