#pragma once

#include "FetchResult.h"

#include <QByteArray>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <memory>

class QIODevice;

// The program's HTTP client on libcurl's multi interface, driven by the Qt
// event loop of the thread that owns it (socket notifiers and one timer; no
// thread of its own). Every GET carries exactly three headers besides Host,
// and nothing that asks for a packed body, so the sink gets the bytes as the
// server sent them. Cookies are kept for the life of the client and sent on
// later downloads and on followed redirects; redirects are followed over
// http and https only, up to RedirectLimit; every download has a connection
// of its own; no proxy is used, whatever the environment says; no time-out
// ends a transfer. One download at a time. (A host name, unlike an IP
// address, is looked up by libcurl's resolver, which in Debian's build runs
// each lookup on a short-lived thread of libcurl's own.)
class CurlHttpClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int RedirectLimit = 15;

    explicit CurlHttpClient(QObject *parent = nullptr);
    ~CurlHttpClient() override;

    // Downloads `address` (sent as the caller built it, nothing escaped) into
    // `sink` (open for writing), writing the body as it arrives. The progress
    // signals fire meanwhile, never from inside libcurl; a slot may call
    // abort(), start nothing else on this client, or destroy it.
    QCoro::Task<FetchResult> get(QByteArray address, QIODevice *sink);

    // Ends the download under way at once (harmless when none is). The
    // awaiting get() resumes before this returns, with Outcome::Aborted.
    // Only a sink that calls this from inside its own write sees it take
    // effect a moment later, when libcurl has returned; such a sink must not
    // destroy the client.
    void abort();

    bool isBusy() const;

    // A body larger than this fails the download once the size is announced
    // or reached; 0 (the default) sets no limit.
    void setMaxBodySize(qint64 bytes) { m_maxBodySize = bytes; }
    qint64 maxBodySize() const { return m_maxBodySize; }

signals:
    // The final reply's headers are in; `size` is the announced body size,
    // -1 when none was announced.
    void workBegin(qint64 size);
    // `count` body bytes have arrived so far, and are in the sink.
    void work(qint64 count);
    void workEnd();

private:
    struct Engine;
    struct Transfer;
    struct Completion;

    // After libcurl has run: tells the progress and ends a finished transfer.
    void afterCurl();
    void finish(int curlCode);
    void resumeAwaiting(const std::shared_ptr<Transfer> &transfer);

    std::unique_ptr<Engine> m_engine;
    std::shared_ptr<Transfer> m_transfer;
    qint64 m_maxBodySize = 0;
};
