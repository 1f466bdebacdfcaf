#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

// The general error report: what escapes a command ends that command and is
// told here, in an error dialog and on stderr. The program goes on.
namespace ErrorReport {

void report(const QString &what);

// Test seam: route reports to a function instead of a dialog (stderr still
// gets them). An empty function restores the dialog.
void setHandler(std::function<void(const QString &)> handler);

// Runs a handler's body, sending anything it throws to the report.
template<typename F> void guarded(F &&body)
{
    try {
        body();
    } catch (const std::exception &e) {
        report(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        report(QStringLiteral("Unknown error"));
    }
}

// Runs a command's task to its end; what it threw, as the report would tell
// it (null when nothing); its catch awaits nothing.
template<typename Body> QCoro::Task<QString> failureOf(Body body)
{
    QString failure;
    try {
        co_await body();
    } catch (const std::exception &e) {
        failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    co_return failure;
}

// A slot that runs `handler` on `receiver` through guarded(): connect every
// handler of a window with it, so that nothing it throws leaves the slot.
template<typename Receiver, typename... Args>
auto guardedSlot(Receiver *receiver, void (Receiver::*handler)(Args...))
{
    return [receiver, handler](Args... args) { guarded([&] { (receiver->*handler)(args...); }); };
}

} // namespace ErrorReport
