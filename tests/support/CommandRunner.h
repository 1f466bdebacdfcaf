#pragma once

// Runs the commands' coroutines for the tests, with or without a window.

#include "EnginePages.h"
#include "FetchFlow.h"
#include "NetworkSettings.h"
#include "TestHttpServer.h"

#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

// The texts the page fetch shows on the status line.
namespace FetchTexts {
inline const QString Completed = QStringLiteral("Process completed sucessfull!");
inline const QString Aborted = QStringLiteral("Process aborted!");
inline const QString ConnectionError
    = QStringLiteral("Connection error, check if you are connected and url exists.");
} // namespace FetchTexts

// Network settings whose every service host is `server`.
inline NetworkSettings settingsFor(const TestHttpServer &server)
{
    const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
    NetworkSettings settings;
    settings.hosts.suggestion = settings.hosts.affiliate = host;
    setEngineHosts(settings.hosts, host);
    return settings;
}

// What a command test runs in: a program folder of its own, a local server
// standing for every service, and a fetch flow on both.
struct CommandSession
{
    QTemporaryDir folder;
    TestHttpServer server;
    FetchFlow flow {folder.path() + QLatin1Char('/'), settingsFor(server)};

    bool isReady() const { return folder.isValid() && server.isListening(); }
};

// How a page fetch ended: its answer, or the text of what it threw.
struct FetchOutcome
{
    std::optional<bool> answer;
    QString exception;
    bool done() const { return answer.has_value() || !exception.isNull(); }
};

// Fills `out` when `fetch` (a running fetchPage or FetchPage) ends.
inline QCoro::Task<> collect(QCoro::Task<bool> fetch, FetchOutcome *out)
{
    try {
        out->answer = co_await std::move(fetch);
    } catch (const std::exception &e) {
        out->exception = QString::fromUtf8(e.what());
    }
}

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
