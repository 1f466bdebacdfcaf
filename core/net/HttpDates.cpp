/*
 * Turns HTTP date and Retry-After text into numbers, leaving date parsing to libcurl; -1 marks
 * text it cannot use.
 */
#include "HttpDates.h"

#include <QByteArray>

#include <algorithm>
#include <curl/curl.h>

namespace {

constexpr qint64 DayMs = 24ll * 3600 * 1000;

} // namespace

qint64 httpDateSeconds(QByteArrayView text)
{
    // The copy gives curl_getdate the terminating NUL that a view may lack.
    const QByteArray date = text.trimmed().toByteArray();
    if (date.isEmpty())
        return -1;
    const time_t when = curl_getdate(date.constData(), nullptr);
    return when == -1 ? -1 : qint64(when);
}

qint64 retryAfterDelayMs(QByteArrayView value, qint64 nowMs)
{
    bool ok = false;
    const qint64 seconds = value.trimmed().toLongLong(&ok);
    // Capped before multiplying, so a huge count cannot overflow; 90 gives 90000.
    if (ok)
        return seconds >= 0 ? std::min<qint64>(seconds, DayMs / 1000) * 1000 : -1;
    const qint64 when = httpDateSeconds(value);
    if (when < 0)
        return -1;
    return std::clamp<qint64>(when * 1000 - nowMs, 0, DayMs);
}
