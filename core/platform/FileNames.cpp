#include "FileNames.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The length of the valid UTF-8 sequence at `at`, 0 when there is none.
int utf8Length(QByteArrayView text, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    int length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
        minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
        minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3f);
    }
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

bool isEscapedByte(QChar c)
{
    return c.unicode() >= 0xdc80 && c.unicode() <= 0xdcff;
}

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
        const int length = utf8Length(name, at);
        if (length == 0) {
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
        if (isEscapedByte(c))
            out += QStringLiteral("\\x%1").arg(c.unicode() - 0xdc00, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QStringList fileArguments(int argc, char **argv, bool withProgram)
{
    QStringList arguments;
    for (int i = withProgram ? 0 : 1; i < argc; ++i)
        arguments.append(decodeFileName(argv[i]));
    return arguments;
}

bool openForReading(QFile &file, const QString &name, QString *error)
{
    int fd = -1;
    do
        fd = ::open(encodeFileName(name).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (error)
            *error = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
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

bool isFolderName(const QString &name)
{
    struct stat status
    {
    };
    return statName(name, status) && S_ISDIR(status.st_mode);
}
