/*
 * Parses the whole text once into sections with their entries, in file order and with duplicates
 * kept, and answers lookups by walking that list. Since the first match ends a lookup, precedence
 * is decided when reading rather than when parsing. Quotes and the length limit are likewise left
 * to valueOf, so the stored values stay as written apart from the blanks around them.
 */
#include "ProfileReader.h"

#include <QFile>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

QByteArrayView trimmed(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

ProfileReader::ProfileReader(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        parse(file.readAll());
}

ProfileReader ProfileReader::fromText(QByteArrayView text)
{
    ProfileReader reader;
    reader.parse(text);
    return reader;
}

void ProfileReader::parse(QByteArrayView text)
{
    // Editors on Windows like to start a file with a UTF-8 byte order mark;
    // it must not become part of the first section's name.
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);

    // Points at the section that receives entries; while it is null, lines before the first
    // section header are dropped.
    Section *current = nullptr;
    qsizetype pos = 0;
    int lineNumber = 0;
    while (pos < text.size()) {
        // CR LF, a lone CR and a lone LF each end one line.
        if (pos > 0 && text[pos - 1] == '\r' && text[pos] == '\n') {
            ++pos;
            continue;
        }
        // The LF of a CR LF pair is skipped above without reaching this, so such a pair counts as
        // one line.
        ++lineNumber;
        qsizetype end = pos;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        const QByteArrayView line = trimmed(text.sliced(pos, end - pos));
        pos = end + 1;

        if (line.isEmpty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // The last bracket closes the name, so "[a]b]" names "a]b", and a header without one,
            // "[abc", still names "abc".
            const qsizetype close = line.lastIndexOf(']');
            const QByteArrayView name = close > 0 ? line.sliced(1, close - 1) : line.sliced(1);
            m_sections.append(Section {trimmed(name).toByteArray(), {}, lineNumber});
            // Taken anew after each append, because growing the list may move its sections and
            // leave an older pointer dangling.
            current = &m_sections.back();
            continue;
        }
        if (!current)
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) {
            // A line without "=" becomes a key with an empty value, and can still hide a later key
            // of the same name.
            current->entries.append(Entry {line.toByteArray(), {}, lineNumber});
            continue;
        }
        // Only the first "=" splits, so "a = b = c" gives the key "a" and the value "b = c".
        current->entries.append(Entry {trimmed(line.first(equals)).toByteArray(),
            trimmed(line.sliced(equals + 1)).toByteArray(), lineNumber});
    }
}

QByteArray ProfileReader::valueOf(QByteArrayView value)
{
    // The size test keeps a lone quote character from being taken as both ends of a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
        && value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    // The cut comes after unquoting, so the enclosing quotes do not use up any of the allowed
    // length.
    return value.first(std::min(value.size(), MaxValueLength)).toByteArray();
}

QByteArray ProfileReader::readString(QByteArrayView section, QByteArrayView key) const
{
    for (const Section &s : m_sections) {
        if (!sameName(s.name, section))
            continue;
        // Only the first section of that name is searched.
        for (const Entry &e : s.entries) {
            if (!sameName(e.key, key))
                continue;
            return valueOf(e.value);
        }
        return {};
    }
    return {};
}
