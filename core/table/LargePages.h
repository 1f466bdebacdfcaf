#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// The arrays of a whole-table operation at a million rows (a sort's keys,
// the rows gathered into their new order) are tens of megabytes, read and
// written all over: on large pages their accesses miss the address cache far
// less, and fresh memory is faulted in a few dozen times rather than once
// every 4 KiB. This is a hint to the system, given before the memory is first
// written, and harmless where it is refused or unknown.
inline void AdviseLargePages([[maybe_unused]] void *data, [[maybe_unused]] std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t Large = std::size_t(2) << 20;
    if (bytes < 2 * Large)
        return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + Large - 1) & ~(Large - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(Large - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// Asks the processor to start reading `lines` cache lines from `data` on,
// ahead of a read that would otherwise wait for memory.
inline void PrefetchLines([[maybe_unused]] const void *data, [[maybe_unused]] int lines)
{
#if defined(__GNUC__)
    for (int i = 0; i < lines; ++i)
        __builtin_prefetch(static_cast<const char *>(data) + 64 * i);
#endif
}

// An uninitialised array of `n` trivial values for such an operation, on
// large pages where the system gives them.
template<typename T> class LargeArray
{
public:
    explicit LargeArray(std::size_t n)
        : m_size(n)
    {
        constexpr std::size_t Align = std::size_t(2) << 20;
        const std::size_t bytes = std::max<std::size_t>(1, n * sizeof(T));
        void *p = bytes >= 2 * Align
            ? std::aligned_alloc(Align, (bytes + Align - 1) / Align * Align)
            : std::malloc(bytes);
        if (!p)
            throw std::bad_alloc();
        AdviseLargePages(p, bytes);
        m_data.reset(static_cast<T *>(p));
    }

    T *data() { return m_data.get(); }
    const T *data() const { return m_data.get(); }
    T &operator[](std::size_t i) { return m_data.get()[i]; }
    const T &operator[](std::size_t i) const { return m_data.get()[i]; }
    T *begin() { return data(); }
    T *end() { return data() + m_size; }
    const T *begin() const { return data(); }
    const T *end() const { return data() + m_size; }
    std::size_t size() const { return m_size; }
    void swap(LargeArray &other) noexcept
    {
        m_data.swap(other.m_data);
        std::swap(m_size, other.m_size);
    }

private:
    struct Free
    {
        void operator()(T *p) const { std::free(p); }
    };
    std::unique_ptr<T, Free> m_data;
    std::size_t m_size;
};
