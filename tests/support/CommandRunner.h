#pragma once

// Runs a command's coroutine to its end in the event loop, for the tests that
// drive the commands without a window.

#include <QTest>
#include <qcoro/qcorotask.h>

#include <optional>

// The task's result once it has finished; fails the test when it has not
// finished within ten seconds.
template<typename T> T finish(QCoro::Task<T> task)
{
    std::optional<T> result;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T> *out, bool *over) -> QCoro::Task<> {
        *out = co_await std::move(t);
        *over = true;
    }(std::move(task), &result, &done);
    if (!QTest::qWaitFor([&done] { return done; }, 10000))
        QTest::qFail("the task did not finish", __FILE__, __LINE__);
    return result.value_or(T());
}

inline void finish(QCoro::Task<> task)
{
    bool done = false;
    [](QCoro::Task<> t, bool *over) -> QCoro::Task<> {
        co_await std::move(t);
        *over = true;
    }(std::move(task), &done);
    if (!QTest::qWaitFor([&done] { return done; }, 10000))
        QTest::qFail("the task did not finish", __FILE__, __LINE__);
}
