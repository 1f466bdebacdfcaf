#pragma once

// What a fuzz target does when the routine and its reference disagree: tell
// what differed, then abort so that libFuzzer keeps the input.

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzzMismatch(
    const char *what, const QByteArray &actual, const QByteArray &expected)
{
    std::fprintf(stderr, "mismatch in %s\n  actual:   %s\n  expected: %s\n", what,
        actual.toHex().constData(), expected.toHex().constData());
    std::abort();
}

inline void fuzzCheck(const char *what, const QByteArray &actual, const QByteArray &expected)
{
    if (actual != expected)
        fuzzMismatch(what, actual, expected);
}
