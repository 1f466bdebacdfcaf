/*
 * Copies the text to a new array from left to right, passing printable ASCII, tabs and the
 * permitted line ends first. Other bytes are either decoded as a whole UTF-8 sequence or escaped
 * singly, so that reading resumes at the very next byte after an invalid one.
 */
#include "TerminalText.h"

#include "Utf8Sequence.h"

#include <unistd.h>

namespace {

void appendEscaped(QByteArray &out, unsigned char byte)
{
    static constexpr char Hex[] = "0123456789abcdef";
    out += "\\x";
    out += Hex[byte >> 4];
    out += Hex[byte & 0xf];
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
        // ASCII bytes that reach this point are controls or DEL; length 0 sends them to be
        // escaped, though they are valid UTF-8.
        const int length = byte < 0x80 ? 0 : utf8SequenceLength(text, at, codePoint);
        if (length == 0) {
            // A control of C0, DEL, or a byte that is not UTF-8.
            appendEscaped(out, byte);
            ++at;
            continue;
        }
        // For example, U+009B arrives as the bytes C2 9B and is written as "\xc2\x9b".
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
