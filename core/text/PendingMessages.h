#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>

// "Process pending messages once" inside a command: `co_await
// processPendingMessages();` lets the event loop handle what is already
// queued (repaints, clicks) and resumes after it, in the order the events were
// posted. Check a QPointer to the window after it, as after any co_await.
struct ProcessPendingMessages
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept { }
};

inline ProcessPendingMessages processPendingMessages()
{
    return {};
}
