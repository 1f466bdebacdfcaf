/*
 * Converts between raw bytes and form encoding, and splits a query string into decoded pairs.
 * QueryParams::parse() cuts at the separators first and decodes afterwards with formDecode(),
 * which relies on hexValue(). The pairs keep their order and duplicates, and lookups scan them
 * from the front.
 */
#include "QueryString.h"

namespace tarvello::services {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<QByteArray> formDecode(QByteArrayView encoded)
{
    QByteArray out;
    out.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '+') {
            out.append(' ');
        } else if (c == '%') {
            // Both digits must lie inside the input: in "a%4" the "%" is at 1, and 1 + 2 reaches
            // the size 3, so the value is malformed.
            if (i + 2 >= encoded.size())
                return std::nullopt;
            const int high = hexValue(encoded[i + 1]);
            const int low = hexValue(encoded[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            // "%41" gives 4 * 16 + 1 = 65, the letter A. Decoded bytes are not read again, so
            // "%2541" becomes "%41".
            out.append(char(high * 16 + low));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

QByteArray formEncode(QByteArrayView bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // Unsigned, so that u >> 4 stays within 0 to 15 as an index for bytes from 0x80 up: 0xE9
        // gives "%E9".
        const auto u = static_cast<unsigned char>(c);
        if (c == ' ') {
            out.append('+');
        } else if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || c == '-' || c == '_' || c == '.' || c == '~') {
            out.append(c);
        } else {
            out.append('%');
            out.append(digits[u >> 4]);
            out.append(digits[u & 15]);
        }
    }
    return out;
}

std::optional<QueryParams> QueryParams::parse(QByteArrayView rawQuery)
{
    QueryParams params;
    qsizetype start = 0;
    // start may equal the size, which covers an empty query or a trailing "&"; the empty item is
    // then skipped.
    while (start <= rawQuery.size()) {
        qsizetype end = rawQuery.indexOf('&', start);
        if (end < 0)
            end = rawQuery.size();
        const QByteArrayView item = rawQuery.sliced(start, end - start);
        if (!item.isEmpty()) {
            // Only the first "=" separates, so "a=b=c" has the value "b=c". An item without one
            // becomes a key with an empty value.
            const qsizetype eq = item.indexOf('=');
            const auto key = formDecode(eq < 0 ? item : item.first(eq));
            const auto value = formDecode(eq < 0 ? QByteArrayView() : item.sliced(eq + 1));
            if (!key || !value)
                return std::nullopt;
            params.m_items.append({*key, *value});
        }
        start = end + 1;
    }
    return params;
}

// Tells a missing key from one with an empty value, which value() cannot do.
bool QueryParams::contains(QByteArrayView key) const
{
    for (const auto &item : m_items) {
        if (item.first == key)
            return true;
    }
    return false;
}

QByteArray QueryParams::value(QByteArrayView key) const
{
    for (const auto &item : m_items) {
        if (item.first == key)
            return item.second;
    }
    return {};
}

} // namespace tarvello::services
