#pragma once

#include <QString>
#include <QtGlobal>

// How one download ended.
struct FetchResult
{
    enum class Outcome {
        Completed, // the whole body arrived with a success status
        Aborted, // ended by abort()
        Failed, // connection or protocol error, or a status that is not a success
    };

    Outcome outcome = Outcome::Failed;
    int status = 0; // HTTP status of the last reply, 0 when none came
    QString errorText; // why it failed, for a log or a test; empty otherwise
    qint64 bytesReceived = 0; // body bytes written to the sink
    // The connection failed (refused, reset, timed out, no reply), as opposed
    // to a reply the program refused.
    bool connectionFailed = false;
    // What the final reply's Retry-After header asks for, in milliseconds;
    // -1 when it has none or none that can be read.
    qint64 retryAfterMs = -1;

    bool completed() const { return outcome == Outcome::Completed; }
};
