/*
 * Converts file names between the system's bytes and QString, and asks the file system about them.
 * decodeFileName() keeps a byte that is not part of valid UTF-8 as a code unit of its own, and
 * encodeFileName() turns such units into bytes again. Names from fileArguments() and
 * localFileName() come in decoded, and the tests on disk encode them before each system call.
 * fileNameOnDisk() handles names in which such bytes have already become replacement characters.
 */
#include "FileNames.h"

#include "KeywordTableModel.h"
#include "Utf8Sequence.h"

#include <QUrl>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isEscapedByte(QChar c)
{
    return c.unicode() >= 0xdc80 && c.unicode() <= 0xdcff;
}

// False for an empty name and for any failure of stat(), not only a missing file. stat() follows
// links, so a link whose target is gone does not exist here.
bool statName(const QString &name, struct stat &status)
{
    return !name.isEmpty() && ::stat(encodeFileName(name).constData(), &status) == 0;
}

} // namespace

QString decodeFileName(QByteArrayView name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype at = 0; at < name.size();) {
        char32_t codePoint = 0;
        const int length = utf8SequenceLength(name, at, codePoint);
        if (length == 0) {
            // A lone byte 0xe9 becomes the unit 0xdce9, and taking 0xdc00 off gives 0xe9 back.
            // Only this byte is passed over, so decoding picks up at the very next one.
            out += QChar(char16_t(0xdc00 + static_cast<unsigned char>(name[at])));
            ++at;
            continue;
        }
        out += QString::fromUtf8(name.sliced(at, length));
        at += length;
    }
    return out;
}

QByteArray encodeFileName(const QString &name)
{
    QByteArray out;
    out.reserve(name.size());
    qsizetype start = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (!isEscapedByte(name[i]))
            continue;
        out += QStringView(name).sliced(start, i - start).toUtf8();
        out += char(name[i].unicode() - 0xdc00);
        start = i + 1;
    }
    out += QStringView(name).sliced(start).toUtf8();
    return out;
}

QString displayFileName(const QString &name)
{
    QString out;
    for (const QChar c : name) {
        // The unit 0xdce9 is shown as \xe9, always with two hex digits.
        if (isEscapedByte(c))
            out += QStringLiteral("\\x%1").arg(c.unicode() - 0xdc00, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString fileNameText(const QString &name)
{
    return KeywordTableModel::displayText(encodeFileName(name));
}

QString localFileName(const QUrl &url)
{
    if (!url.isLocalFile())
        return {};
#ifdef Q_OS_WIN
    return url.toLocalFile();
#else
    // A host ("file://server/share") is Qt's to make a name of.
    if (!url.host().isEmpty())
        return url.toLocalFile();
    // Taken percent-encoded, so that the bytes are decoded here and not by QUrl: "%E9" gives the
    // byte 0xe9, which decodeFileName() can keep. The encoded path is plain ASCII, so toLatin1()
    // loses nothing.
    const QByteArray bytes
        = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return decodeFileName(bytes);
#endif
}

QString fileNameOnDisk(const QString &name)
{
    static constexpr QChar Replacement(0xfffd);
    // Most of the work is skipped for a name without a replacement character, or one that really
    // has it on disk.
    if (!name.contains(Replacement) || fileNameExists(name))
        return name;
    const QStringList parts = name.split(QLatin1Char('/'));
    QString path; // the parts so far, each as it is on disk where found
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const auto within
            = [&](const QString &part) { return i == 0 ? part : path + QLatin1Char('/') + part; };
        QString part = parts[i];
        if (part.contains(Replacement) && !fileNameExists(within(part))) {
            // An absolute name splits into an empty first part, so an empty `path` after it means
            // the root. A relative name's first part is looked for in the current folder.
            const QString folder = i == 0 ? QStringLiteral(".")
                : path.isEmpty()          ? QStringLiteral("/")
                                          : path;
            QString found;
            int matches = 0;
            if (DIR *dir = ::opendir(encodeFileName(folder).constData())) {
                while (const dirent *entry = ::readdir(dir)) {
                    // Entries are read the lossy way for the comparison: a byte 0xe9 on disk turns
                    // into the same replacement character that `part` holds. The match is then
                    // kept in its decoded form, with the byte.
                    if (QString::fromUtf8(entry->d_name) == part) {
                        found = decodeFileName(entry->d_name);
                        ++matches;
                    }
                }
                ::closedir(dir);
            }
            // Two entries that differ only in their bad bytes read the same, so neither is chosen.
            // The part then stays as given, as it does when nothing matches or the folder cannot
            // be opened.
            if (matches == 1)
                part = found;
        }
        path = within(part);
    }
    return path;
}

QStringList fileArguments(int argc, char **argv, bool withProgram)
{
    QStringList arguments;
    for (int i = withProgram ? 0 : 1; i < argc; ++i)
        arguments.append(decodeFileName(argv[i]));
    return arguments;
}

bool fileNameExists(const QString &name)
{
    struct stat status
    {
    };
    return statName(name, status);
}

bool isRegularFileName(const QString &name)
{
    struct stat status
    {
    };
    return statName(name, status) && S_ISREG(status.st_mode);
}

bool fileNameTaken(const QString &name)
{
    struct stat status
    {
    };
    // lstat() looks at the link itself, so a link without a target still takes the name, though
    // fileNameExists() says false for it.
    return !name.isEmpty() && ::lstat(encodeFileName(name).constData(), &status) == 0;
}

bool isFolderName(const QString &name)
{
    struct stat status
    {
    };
    return statName(name, status) && S_ISDIR(status.st_mode);
}
