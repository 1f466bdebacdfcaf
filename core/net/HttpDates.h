#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// The time an HTTP date gives, in seconds since 1970 (UTC), in any of the
// three forms a server may send: "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994". -1 when
// the text is no date. Cookies' Expires and Retry-After are both read so.
qint64 httpDateSeconds(QByteArrayView text);

// What a Retry-After value asks the client to wait, in milliseconds, at
// most a day: a number of seconds, or an HTTP date (a date gone by asks for
// no wait). `nowMs` is the time now in milliseconds since 1970. -1 when the
// value is neither.
qint64 retryAfterDelayMs(QByteArrayView value, qint64 nowMs);
