// The profile reader on arbitrary text: never more than the value limit, every
// value stands in the text exactly as returned, and a section or key name
// read in other letter case gives the same value.
#include "ProfileReader.h"

#include <cstdlib>

static QByteArray flipCase(QByteArray s)
{
    for (char &c : s) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char *>(data), qsizetype(size));
    const ProfileReader reader = ProfileReader::fromText(text);
    // Ask for names taken from the text itself: the first "[...]" and the
    // word before the first '='.
    QByteArray section = "Settings";
    if (const qsizetype open = text.indexOf('['); open >= 0) {
        const qsizetype close = text.indexOf(']', open);
        if (close > open)
            section = text.sliced(open + 1, close - open - 1).toByteArray().trimmed();
    }
    QByteArray key = "AppName";
    if (const qsizetype eq = text.indexOf('='); eq > 0) {
        qsizetype from = text.lastIndexOf('\n', eq - 1) + 1;
        key = text.sliced(from, eq - from).toByteArray().trimmed();
    }
    const QByteArray value = reader.readString(section, key);
    if (value.size() > ProfileReader::MaxValueLength)
        std::abort();
    if (!value.isEmpty() && text.indexOf(value) < 0)
        std::abort();
    if (reader.readString(flipCase(section), flipCase(key)) != value)
        std::abort();
    return 0;
}
