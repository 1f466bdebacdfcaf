#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>

// co_await yieldToEventLoop(): lets the event loop handle what is pending
// and resumes the coroutine after it, in the order events were posted (the
// resumption is posted behind them). The coroutine resumes even when the
// object that started it has gone meanwhile, so it must check its QPointer.
struct YieldToEventLoop
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept { }
};

inline YieldToEventLoop yieldToEventLoop()
{
    return {};
}
