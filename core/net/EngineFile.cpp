/*
 * Turns the text of an engines.ini into an EngineTable and back, and finds and reads the file.
 * loadEngineTable runs the whole path: findEngineFile picks a path, readEngineFile fetches the
 * bytes through readEngineFileText, and parseEngineFile gives them to an EngineFileParser. A
 * failure travels as a message naming the file and ends up in EngineFile::error beside a
 * default-built table, so engines read before the bad line are dropped too. engineFileText goes
 * the other way and has to write only keys that readEngine accepts.
 */
#include "EngineFile.h"

#include "FileNames.h"
#include "ProfileReader.h"
#include "ProgramFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString shown(QByteArrayView bytes)
{
    // Bytes that are not valid UTF-8 become replacement characters, so a damaged file can still be
    // quoted in its own error.
    return QString::fromUtf8(bytes);
}

// Good for one text: m_error is set by fail() and not reset by parse().
class EngineFileParser
{
public:
    explicit EngineFileParser(const QString &name)
        : m_name(name)
    { }

    // The engines; empty with error() set when the file is refused.
    QList<SearchEngine> parse(QByteArrayView text)
    {
        const ProfileReader ini = ProfileReader::fromText(text);
        QList<SearchEngine> engines;
        for (const ProfileReader::Section &section : ini.sections()) {
            // Tested before the section is read, so exactly MaxEngines engines pass and the error
            // points at the first section too many.
            if (engines.size() == EngineTable::MaxEngines)
                return fail(section.line,
                    QStringLiteral("more than %1 engines").arg(EngineTable::MaxEngines));
            SearchEngine engine;
            if (!readEngine(section, engine))
                return {};
            // Compared after readEngine has filled in a missing caption, so a section [A] without
            // one clashes with another whose caption is A. The comparison is by exact bytes: "A"
            // and "a" may stand side by side.
            for (const SearchEngine &other : std::as_const(engines))
                if (other.caption == engine.caption)
                    return fail(section.line,
                        QStringLiteral("a second engine with the caption \"%1\"")
                            .arg(shown(engine.caption)));
            engines.append(std::move(engine));
        }
        if (engines.isEmpty())
            return fail(0, QStringLiteral("no engine in the file"));
        return engines;
    }

    const QString &error() const { return m_error; }

private:
    QList<SearchEngine> fail(int line, const QString &why)
    {
        m_error = line > 0 ? QStringLiteral("%1, line %2: %3").arg(m_name).arg(line).arg(why)
                           : QStringLiteral("%1: %2").arg(m_name, why);
        return {};
    }

    // Keys may come in any order, so the loop only collects them and what is required is checked
    // afterwards. False means fail() has set the error; `engine` may then be half filled and is
    // thrown away.
    bool readEngine(const ProfileReader::Section &section, SearchEngine &engine)
    {
        // Both numbers run from 1 to 99 without a leading zero, so subtracting 1 gives a valid
        // index and a key cannot make the lists grow past 99. "Count0.Cut1.Start" does not match
        // and ends as an unknown key.
        static const QRegularExpression CutKey(
            QStringLiteral("^count([1-9][0-9]?)\\.cut([1-9][0-9]?)\\.(start|end)$"),
            QRegularExpression::CaseInsensitiveOption);
        engine.name = section.name;
        if (engine.name.isEmpty()) {
            fail(section.line, QStringLiteral("a section without a name"));
            return false;
        }
        bool precise = false, broad = false, host = false;
        QByteArrayList seen;
        // extraction -> cut -> {start, end, start line, end line}
        struct CutText
        {
            QByteArray start, end;
            // 0 means the marker's key was not given. The text alone could not tell: an empty end
            // marker is accepted, a missing one is refused.
            int startLine = 0, endLine = 0;
        };
        QList<QList<CutText>> counts;
        for (const ProfileReader::Entry &entry : section.entries) {
            const QByteArray key = entry.key.toLower();
            if (seen.contains(key)) {
                fail(entry.line, QStringLiteral("the key %1 a second time").arg(shown(entry.key)));
                return false;
            }
            seen.append(key);
            const QByteArray value = ProfileReader::valueOf(entry.value);
            if (key == "caption") {
                engine.caption = value;
            } else if (key == "width") {
                bool ok = false;
                engine.width = value.toInt(&ok);
                if (!ok || engine.width < 20 || engine.width > 1000) {
                    fail(entry.line, QStringLiteral("Width is not a width from 20 to 1000 pixels"));
                    return false;
                }
            } else if (key == "hostkey") {
                engine.hostKey = value;
                // Either key is enough, so an empty HostKey after a filled Host does not undo it.
                // The paths below likewise count as given only when not empty.
                host = host || !value.isEmpty();
            } else if (key == "host") {
                engine.host = value;
                host = host || !value.isEmpty();
            } else if (key == "precisepath") {
                engine.precise.path = value;
                precise = !value.isEmpty();
            } else if (key == "precisequote") {
                engine.precise.quote = value;
            } else if (key == "broadpath") {
                engine.broad.path = value;
                broad = !value.isEmpty();
            } else if (key == "broadquote") {
                engine.broad.quote = value;
            } else if (const auto m = CutKey.match(QString::fromLatin1(key)); m.hasMatch()) {
                const int count = m.captured(1).toInt();
                const int cut = m.captured(2).toInt();
                if (value.size() > EngineTable::MaxMarker) {
                    fail(entry.line,
                        QStringLiteral("a marker over %1 bytes").arg(EngineTable::MaxMarker));
                    return false;
                }
                // If Count2.Cut3.End comes first, the outer list grows to 2 and its second list to
                // 3 cuts, and the text goes to [1][2]. The places skipped stay blank until their
                // own keys arrive; those still blank are refused after the loop.
                if (counts.size() < count)
                    counts.resize(count);
                if (counts[count - 1].size() < cut)
                    counts[count - 1].resize(cut);
                // Taken only after both resizes, which may move the elements and leave an earlier
                // reference dangling.
                CutText &text = counts[count - 1][cut - 1];
                if (m.captured(3).compare(QLatin1String("start"), Qt::CaseInsensitive) == 0) {
                    text.start = value;
                    text.startLine = entry.line;
                } else {
                    text.end = value;
                    text.endLine = entry.line;
                }
            } else {
                fail(entry.line, QStringLiteral("unknown key %1").arg(shown(entry.key)));
                return false;
            }
        }
        // Has to come before the check below, so that a section [No] without a caption is refused
        // as well.
        if (engine.caption.isEmpty())
            engine.caption = engine.name;
        for (const char *leading : {"No", "Keywords", "Searches"}) {
            if (engine.caption == leading) {
                fail(section.line,
                    QStringLiteral("the caption \"%1\" is a column of its own")
                        .arg(shown(leading)));
                return false;
            }
        }
        // When both paths are missing, the precise one is reported.
        if (!precise || !broad) {
            fail(section.line,
                QStringLiteral("no address for a %1 search (%2)")
                    .arg(precise ? QStringLiteral("broad") : QStringLiteral("precise"),
                        precise ? QStringLiteral("BroadPath") : QStringLiteral("PrecisePath")));
            return false;
        }
        if (!host) {
            fail(section.line, QStringLiteral("no host (HostKey or Host)"));
            return false;
        }
        if (counts.isEmpty()) {
            fail(section.line, QStringLiteral("no count extraction (Count1.Cut1.Start and End)"));
            return false;
        }
        // Numbers must run without gaps: with only Count2 keys in the section, counts[0] is empty
        // and extraction 1 is reported as missing.
        for (qsizetype n = 0; n < counts.size(); ++n) {
            if (counts[n].isEmpty()) {
                fail(section.line, QStringLiteral("no count extraction %1").arg(n + 1));
                return false;
            }
            CountExtraction extraction;
            for (qsizetype c = 0; c < counts[n].size(); ++c) {
                const CutText &text = counts[n][c];
                // The error points at the marker that is there, or at the section when the cut has
                // neither. With only Cut2 given, cut 1 is reported as lacking its start marker, at
                // the section's line.
                if (text.startLine == 0 || text.endLine == 0) {
                    fail(text.startLine    ? text.startLine
                            : text.endLine ? text.endLine
                                           : section.line,
                        QStringLiteral("cut %2 of count extraction %1 lacks its %3 marker")
                            .arg(n + 1)
                            .arg(c + 1)
                            .arg(text.startLine == 0 ? QStringLiteral("start")
                                                     : QStringLiteral("end")));
                    return false;
                }
                if (text.start.isEmpty()) {
                    fail(text.startLine, QStringLiteral("an empty start marker"));
                    return false;
                }
                extraction.cuts.append({text.start, text.end});
            }
            engine.extractions.append(std::move(extraction));
        }
        return true;
    }

    QString m_name;
    QString m_error;
};

EngineFile refused(const QString &path, const QString &error)
{
    EngineFile file;
    file.path = path;
    file.error = error;
    return file;
}

} // namespace

// Reading takes one pair of quotes off each value, so the pair added here preserves blanks at the
// ends and quotes that belong to the value.
QByteArray engineFileText(const EngineTable &table)
{
    QByteArray text;
    const auto put = [&text](QByteArrayView key, QByteArrayView value) {
        text.append(key).append("=\"").append(value).append("\"\n");
    };
    for (const SearchEngine &engine : table) {
        if (!text.isEmpty())
            text.append('\n');
        text.append('[').append(engine.name).append("]\n");
        put("Caption", engine.caption);
        put("Width", QByteArray::number(engine.width));
        if (!engine.hostKey.isEmpty())
            put("HostKey", engine.hostKey);
        if (!engine.host.isEmpty())
            put("Host", engine.host);
        put("PrecisePath", engine.precise.path);
        put("PreciseQuote", engine.precise.quote);
        put("BroadPath", engine.broad.path);
        put("BroadQuote", engine.broad.quote);
        for (qsizetype n = 0; n < engine.extractions.size(); ++n) {
            const QList<CountCut> &cuts = engine.extractions[n].cuts;
            for (qsizetype c = 0; c < cuts.size(); ++c) {
                // Indexes from 0 become key numbers from 1: extractions[0].cuts[1] is written as
                // Count1.Cut2.
                const QByteArray key
                    = "Count" + QByteArray::number(n + 1) + ".Cut" + QByteArray::number(c + 1);
                put(key + ".Start", cuts[c].start);
                put(key + ".End", cuts[c].end);
            }
        }
    }
    return text;
}

EngineFile parseEngineFile(QByteArrayView text, const QString &name)
{
    EngineFileParser parser(name);
    QList<SearchEngine> engines = parser.parse(text);
    if (engines.isEmpty())
        return refused(name, parser.error());
    EngineFile file;
    file.table = EngineTable(std::move(engines), name);
    file.path = name;
    return file;
}

// Success is a null string, which callers test with isNull(). `text` is cleared first so that
// every early return leaves it empty.
QString readEngineFileText(const QString &path, QByteArray &text)
{
    text.clear();
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("%1: not a regular file").arg(path);
    if (info.size() > MaxEngineFileSize)
        return QStringLiteral("%1: the file is over 1 MiB").arg(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    text = file.read(MaxEngineFileSize + 1);
#else
    // Not waited on when it is a pipe or a device.
    const int fd = ::open(encodeFileName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
    // The word struct is needed because a function named stat exists too; the empty braces zero
    // the fields.
    struct stat st
    {
    };
    // Asks the open descriptor, not the path, so the file checked is the file read even if the
    // path is replaced meanwhile. Directories can be opened read-only and are turned away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return QStringLiteral("%1: not a regular file").arg(path);
    }
    if (st.st_size > MaxEngineFileSize) {
        ::close(fd);
        return QStringLiteral("%1: the file is over 1 MiB").arg(path);
    }
    QFile file;
    // Once this succeeds, QFile closes the descriptor on every return below; until then each
    // return has to close it.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    }
    // One byte more than allowed is requested, so a file that grew after the size check, or
    // reports a size of 0 as those in /proc do, is still caught below: 1048576 bytes pass, 1048577
    // do not.
    text = file.read(MaxEngineFileSize + 1);
#endif
    // A failed read may have delivered part of the file, which must not reach the parser.
    if (file.error() != QFileDevice::NoError) {
        text.clear();
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    }
    if (text.size() > MaxEngineFileSize) {
        text.clear();
        return QStringLiteral("%1: the file is over 1 MiB").arg(path);
    }
    return {};
}

EngineFile readEngineFile(const QString &path)
{
    QByteArray text;
    if (const QString why = readEngineFileText(path, text); !why.isNull())
        return refused(path, why);
    return parseEngineFile(text, path);
}

QString findEngineFile(const QString &programFolder)
{
    for (const QString &folder : {programFolder, userConfigurationFolder()}) {
        // Without this an empty folder would turn into "/engines.ini" at the root.
        if (folder.isEmpty())
            continue;
        QString path = folder;
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += QStringLiteral("engines.ini");
        // exists() follows links and is false for a dangling one. Counting the link as found makes
        // reading it fail with an error, instead of passing on silently to the next folder.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            return path;
    }
    return {};
}

// Without a file the result has an empty path and a null error, so ok() is true. A refused file in
// the program folder does not lead to the user's file being tried.
EngineFile loadEngineTable(const QString &programFolder)
{
    const QString path = findEngineFile(programFolder);
    if (path.isNull())
        return {};
    return readEngineFile(path);
}
