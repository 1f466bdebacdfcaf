#pragma once

// This process's memory as the kernel counts it (Linux; elsewhere -1).

#include <QByteArray>
#include <QFile>

namespace ProcessMemory {

// A "Vm..." line of /proc/self/status in kB, -1 when unknown.
inline qint64 statusKb(QByteArrayView field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field) && line.size() > field.size() && line[field.size()] == ':')
            return line.sliced(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

inline qint64 residentKb()
{
    return statusKb("VmRSS");
}

inline qint64 peakResidentKb()
{
    return statusKb("VmHWM");
}

// Starts the peak count afresh from the current size; false when the kernel
// does not allow it.
inline bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// True in a build whose allocator keeps freed memory (AddressSanitizer), where
// resident sizes say little about what the program holds.
constexpr bool sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

} // namespace ProcessMemory
