/*
 * Edits the text of an engines file line by line instead of writing it anew from the parsed table.
 * The text is parsed once to check the request and learn the engine's earlier extractions, then
 * cut into views of lines, which classify() sorts into section headers, count keys and the rest.
 * The file and the lone section are both put together from those lines by the same two lambdas, so
 * they agree. A second parse compares the outcome with the expected table, and the texts are
 * handed out only when they match. The views point into the caller's text, which must outlive the
 * call.
 */
#include "EngineFileEdit.h"

#include "EngineFile.h"

#include <QRegularExpression>

#include <optional>
#include <vector>

namespace {

// The reader's blanks (see ProfileReader).
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// One line of the file as it stands, and the line end after it.
struct Line
{
    QByteArrayView text;
    QByteArrayView end;
};

// Joining text and end of all lines gives back the input byte for byte. "a\r\nb" gives {"a",
// "\r\n"} and {"b", ""}; a final line end adds no empty line, and empty text gives no lines.
std::vector<Line> linesOf(QByteArrayView text)
{
    std::vector<Line> lines;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        qsizetype next = end;
        if (next < text.size())
            next += (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ? 2 : 1;
        lines.push_back({text.sliced(pos, end - pos), text.sliced(end, next - end)});
        pos = next;
    }
    return lines;
}

// What a line is to the reader.
enum class Kind { Other, Section, CountKey };

struct Classified
{
    Kind kind = Kind::Other;
    int count = 0; // CountKey: the extraction's number
    qsizetype numberAt = 0; // CountKey: where that number stands in the line
    qsizetype numberSize = 0;
};

// Anything that is neither a header nor a well-formed count key stays Other and is copied
// unchanged, such as Count0 or Count100, which the pattern does not take.
Classified classify(QByteArrayView line, bool first)
{
    static const QRegularExpression CutKey(
        QStringLiteral("^count([1-9][0-9]?)\\.cut[1-9][0-9]?\\.(start|end)$"),
        QRegularExpression::CaseInsensitiveOption);
    // A byte order mark would hide a header on the first line. Skipping it shifts the offsets, but
    // count keys are only looked up below a header, so never on that line.
    if (first && line.startsWith("\xEF\xBB\xBF"))
        line = line.sliced(3);
    const QByteArrayView text = trimmed(line);
    Classified result;
    if (text.isEmpty() || text.front() == ';')
        return result;
    if (text.front() == '[') {
        result.kind = Kind::Section;
        return result;
    }
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return result;
    const QByteArrayView key = trimmed(text.first(equals));
    const QRegularExpressionMatch match = CutKey.match(QString::fromLatin1(key));
    if (!match.hasMatch())
        return result;
    result.kind = Kind::CountKey;
    result.count = match.captured(1).toInt();
    // trimmed() returns a view into the same bytes, so the pointers can be subtracted, and Latin-1
    // gives one character per byte. In "  Count12.Cut1.Start=x" the key is at 2 and the number at
    // 5 within it: numberAt is 7, numberSize 2.
    result.numberAt = (key.data() - line.data()) + match.capturedStart(1);
    result.numberSize = match.capturedLength(1);
    return result;
}

// Nothing is escaped: a marker that the reader would take differently is caught by the comparison
// at the end.
QByteArray quoted(const QByteArray &value)
{
    return '"' + value + '"';
}

} // namespace

EngineFileEdit putExtractionFirst(
    QByteArrayView fileText, int engine, const CountExtraction &extraction, const QString &name)
{
    EngineFileEdit edit;
    const EngineFile before = parseEngineFile(fileText, name);
    if (!before.ok()) {
        edit.error = before.error;
        return edit;
    }
    if (engine < 0 || engine >= before.table.size() || extraction.cuts.isEmpty()) {
        edit.error = QStringLiteral("%1: no such engine").arg(name);
        return edit;
    }
    const QList<CountExtraction> &earlier = before.table[engine].extractions;
    const qsizetype same = earlier.indexOf(extraction); // dropped; -1 when none
    // With 99 earlier extractions a new one makes 100 and is refused, but one equal to an earlier
    // one replaces it and stays at 99.
    if (earlier.size() - (same >= 0 ? 1 : 0) + 1 > 99) {
        edit.error = QStringLiteral("%1: the engine %2 has 99 count extractions; remove one first")
                         .arg(name, QString::fromUtf8(before.table[engine].name));
        return edit;
    }
    // Extraction n (1-based) of the file becomes this one: 0 when dropped.
    const auto renumbered = [same](int n) {
        // With same == 1, the second extraction, 1 becomes 2, 2 is dropped and 3 stays 3, since
        // the dropped one makes room. With none dropped, every number goes up by one.
        if (same >= 0 && n == same + 1)
            return 0;
        return same >= 0 && n > same + 1 ? n : n + 1;
    };

    const std::vector<Line> lines = linesOf(fileText);
    // New lines take the first line end found in the file; "\n" serves a file that has none.
    QByteArray lineEnd = "\n";
    for (const Line &line : lines) {
        if (!line.end.isEmpty()) {
            lineEnd = line.end.toByteArray();
            break;
        }
    }
    // The engine's section: from its header to the next header.
    qsizetype header = -1;
    qsizetype sectionEnd = qsizetype(lines.size());
    int sections = 0;
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        if (classify(lines[i].text, i == 0).kind != Kind::Section)
            continue;
        if (header >= 0) {
            sectionEnd = i;
            break;
        }
        // Counts headers from zero, so the engine's table index must match the order of the
        // headers.
        if (sections++ == engine)
            header = i;
    }
    if (header < 0) {
        edit.error = QStringLiteral("%1: no section for the engine").arg(name);
        return edit;
    }
    // Where the new lines go: before the first count line, else after the
    // section's last key.
    qsizetype insertAt = -1;
    // Starting at the header puts the new lines right below it when the section has no keys.
    qsizetype lastKey = header;
    for (qsizetype i = header + 1; i < sectionEnd; ++i) {
        const Classified line = classify(lines[i].text, false);
        if (line.kind == Kind::CountKey && insertAt < 0)
            insertAt = i;
        // Trailing blanks and comments do not count, so new lines go above a comment that leads
        // into the next section.
        if (!trimmed(lines[i].text).isEmpty() && !trimmed(lines[i].text).startsWith(';'))
            lastKey = i;
    }
    if (insertAt < 0)
        insertAt = lastKey + 1;

    QByteArray learned;
    for (qsizetype c = 0; c < extraction.cuts.size(); ++c) {
        const QByteArray prefix = "Count1.Cut" + QByteArray::number(c + 1);
        learned += prefix + ".Start=" + quoted(extraction.cuts[c].start) + lineEnd;
        learned += prefix + ".End=" + quoted(extraction.cuts[c].end) + lineEnd;
    }

    // A line as it goes out: renumbered when it is a count line of the
    // section; nothing when its extraction is dropped.
    const auto render = [&](qsizetype i) -> std::optional<QByteArray> {
        const Line &line = lines[i];
        QByteArray text = line.text.toByteArray();
        if (i > header && i < sectionEnd) {
            const Classified key = classify(line.text, false);
            if (key.kind == Kind::CountKey) {
                const int n = renumbered(key.count);
                if (n == 0)
                    return std::nullopt;
                // Only the digits change, so the key's spelling and spacing stay; going from 9 to
                // 10 makes the line one byte longer.
                text.replace(key.numberAt, key.numberSize, QByteArray::number(n));
            }
        }
        return text + line.end.toByteArray();
    };
    // The new lines, after a line end even where the line before lacks one.
    const auto inserted = [&] {
        // Only the file's last line can lack an end, so this applies when the new lines go at the
        // very end.
        const bool afterUnended = insertAt > 0 && lines[insertAt - 1].end.isEmpty();
        return afterUnended ? lineEnd + learned : learned;
    };

    QByteArray out;
    out.reserve(fileText.size() + learned.size() + 64);
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        if (i == insertAt)
            out += inserted();
        if (const std::optional<QByteArray> text = render(i))
            out += *text;
    }
    // The loop stops before this index, so an insertion after the last line is made here.
    if (insertAt == qsizetype(lines.size()))
        out += inserted();

    QByteArray section;
    for (qsizetype i = header; i <= lastKey; ++i) {
        if (i == insertAt)
            section += inserted();
        if (const std::optional<QByteArray> text = render(i))
            section += *text;
    }
    // insertAt is at most lastKey + 1, so the new lines are added either in the loop or here,
    // never twice.
    if (insertAt == lastKey + 1)
        section += inserted();
    if (!section.endsWith('\n') && !section.endsWith('\r'))
        section += lineEnd;

    // Read back: only this engine's extractions differ, as asked.
    const EngineFile after = parseEngineFile(out, name);
    QList<CountExtraction> expected {extraction};
    for (qsizetype n = 0; n < earlier.size(); ++n) {
        if (n != same)
            expected.append(earlier[n]);
    }
    bool sameTable = after.ok() && after.table.size() == before.table.size();
    // The checks before the loop keep `e` within both tables: a failed parse or a different engine
    // count skips it.
    for (int e = 0; sameTable && e < before.table.size(); ++e) {
        SearchEngine wanted = before.table[e];
        if (e == engine)
            wanted.extractions = expected;
        sameTable = after.table[e] == wanted;
    }
    if (!sameTable) {
        edit.error = after.ok() ? QStringLiteral("%1: the changed section does not read back")
                                      .arg(name)
                                : after.error;
        return edit;
    }
    edit.fileText = out;
    edit.sectionText = section;
    return edit;
}
