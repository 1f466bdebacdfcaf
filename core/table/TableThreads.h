#pragma once

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

// A whole-table step over a big table is shared out among up to four
// threads, one for each RowsPerThread rows, each over its own run of rows
// (reading the rows, or moving each row it owns, never one of another
// run's), and the step ends when all have.
inline constexpr int RowsPerThread = 50'000;

// Above 0, the number of cores the steps take the machine to have (set by
// tests, so that they share the work on any machine).
inline std::atomic<int> forcedThreads {0};

inline int threadsFor(int rows)
{
    const int forced = forcedThreads.load(std::memory_order_relaxed);
    const int cores = forced > 0 ? forced : std::max(1, int(std::thread::hardware_concurrency()));
    return std::clamp(std::min(cores, rows / RowsPerThread), 1, 4);
}

// The first row of part `part` of `rows` rows cut into `parts` runs.
inline int partBegin(int rows, int parts, int part)
{
    return int(qint64(rows) * part / parts);
}

// Runs work(part) for every part from 0 to parts - 1, the first on the
// calling thread and each other one on a thread of its own (or on the calling
// thread too when no thread can be started). What a part throws is thrown
// here once every part has ended.
template<typename Work> void runParts(int parts, const Work &work)
{
    std::vector<std::exception_ptr> failures(size_t(std::max(parts, 1)));
    auto run = [&work, &failures](int part) {
        try {
            work(part);
        } catch (...) {
            failures[size_t(part)] = std::current_exception();
        }
    };
    // Room for every part first: growing these after a thread has started
    // could throw past running threads.
    std::vector<std::thread> workers;
    workers.reserve(size_t(std::max(parts, 1)));
    std::vector<int> here;
    here.reserve(size_t(std::max(parts, 1)));
    here.push_back(0);
    for (int part = 1; part < parts; ++part) {
        try {
            workers.emplace_back(run, part);
        } catch (const std::system_error &) {
            here.push_back(part);
        }
    }
    for (const int part : here)
        run(part);
    for (std::thread &worker : workers)
        worker.join();
    for (const std::exception_ptr &failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}
