// FormEncode: only the allowed bytes come out, and decoding gives back the input.
#include "UUtils.h"

#include <cstdlib>

// Knows capital digits only, so "%2F" decodes while "%2f" ends in the abort below; -1 marks a byte
// that is no digit.
static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray value(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray encoded = FormEncode(value);
    QByteArray decoded;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            decoded += c;
        } else if (c == '+') {
            // A plus stands for a space, so a plus in the input has to arrive as "%2B": 2 * 16 +
            // 11 = 43, the code of '+'.
            decoded += ' ';
        } else if (c == '%' && i + 2 < encoded.size() && hexValue(encoded[i + 1]) >= 0
            && hexValue(encoded[i + 2]) >= 0) {
            decoded += char(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
            // Moves to the second digit; the loop's own step then goes past it.
            i += 2;
        } else {
            std::abort();
        }
    }
    if (decoded != value)
        std::abort();
    return 0;
}
