#include "TerminalText.h"

#include <unistd.h>

namespace {

void appendEscaped(QByteArray &out, unsigned char byte)
{
    static constexpr char Hex[] = "0123456789abcdef";
    out += "\\x";
    out += Hex[byte >> 4];
    out += Hex[byte & 0xf];
}

// The length of the valid UTF-8 sequence at `at` (1 to 4), its code point
// in `codePoint`; 0 when the bytes there are not valid UTF-8 (overlong,
// a surrogate, past U+10FFFF, cut short).
int utf8Sequence(QByteArrayView text, qsizetype at, char32_t &codePoint)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    int length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        codePoint = lead & 0x1f;
        minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        codePoint = lead & 0x0f;
        minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xc0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3f);
    }
    if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;
    return length;
}

} // namespace

QByteArray escapeForTerminal(QByteArrayView text, bool keepLineEnds)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x7f) {
            out += char(byte);
            ++at;
            continue;
        }
        if (byte == '\t') {
            out += '\t';
            ++at;
            continue;
        }
        if (keepLineEnds && byte == '\n') {
            out += '\n';
            ++at;
            continue;
        }
        if (keepLineEnds && byte == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            out += "\r\n";
            at += 2;
            continue;
        }
        char32_t codePoint = 0;
        const int length = byte < 0x80 ? 0 : utf8Sequence(text, at, codePoint);
        if (length == 0) {
            // A control of C0, DEL, or a byte that is not UTF-8.
            appendEscaped(out, byte);
            ++at;
            continue;
        }
        if (codePoint >= 0x80 && codePoint <= 0x9f) {
            for (int i = 0; i < length; ++i)
                appendEscaped(out, static_cast<unsigned char>(text[at + i]));
        } else {
            out += text.sliced(at, length);
        }
        at += length;
    }
    return out;
}

bool isTerminal(int fd)
{
    return ::isatty(fd) == 1;
}
