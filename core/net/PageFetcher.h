#pragma once

#include "CookieJar.h"
#include "FetchResult.h"
#include "NetworkSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <memory>
#include <vector>

class QIODevice;

// The program's HTTP client, on libcurl's multi interface, driven by the Qt
// event loop of the thread that owns it (socket notifiers and one timer; no
// thread of its own). Every GET carries exactly three headers besides Host
// (User-Agent, Accept, Content-Type), and nothing that asks for a packed body,
// so the sink gets the bytes as the server sent them. Cookies are kept for
// the life of the client and sent on later downloads and on followed
// redirects; redirects are followed over http and https only, up to
// RedirectLimit; every download has a connection of its own; the network
// settings put the rest on it (no proxy of any kind, no transfer time-out).
// The cookies are the client's own CookieJar (libcurl's cookie engine is
// not used): at most CookiesPerHost for one domain and CookieLimit in all,
// the oldest dropped first. Each redirect is followed as a request of its
// own, carrying the cookies of its address, those of the redirect reply
// included.
// One download at a time unless setMaxTransfers() allows more, all on the one
// multi handle. (A host name, unlike an IP address, is looked up
// by libcurl's resolver, which in Debian's build runs each lookup on a
// short-lived thread of libcurl's own.)
class PageFetcher : public QObject
{
    Q_OBJECT

public:
    static constexpr int RedirectLimit = 15;
    // No result page comes near this; a larger body fails the download.
    static constexpr qint64 DefaultBodyLimit = 64ll << 20;
    // The most cookies kept for one host (its domain), and in all.
    static constexpr int CookiesPerHost = CookieJar::DefaultPerDomain;
    static constexpr int CookieLimit = CookieJar::DefaultLimit;

    explicit PageFetcher(const NetworkSettings &settings = {}, QObject *parent = nullptr);
    ~PageFetcher() override;

    // The client's own settings, those get() without settings uses.
    void setSettings(const NetworkSettings &settings) { m_settings = settings; }
    const NetworkSettings &settings() const { return m_settings; }

    // Downloads `address` (sent as the caller built it, nothing escaped) into
    // `sink` (open for writing), writing the body as it arrives. The progress
    // signals fire meanwhile (the first may come before get() first waits),
    // never from inside libcurl; a slot may call abort(), start nothing else
    // on this client, or destroy it.
    QCoro::Task<FetchResult> get(QByteArray address, QIODevice *sink);
    // The same download made with `settings` (a client shared by a flow is
    // handed the flow's settings at each download).
    QCoro::Task<FetchResult> get(QByteArray address, QIODevice *sink, NetworkSettings settings);

    // Ends the download under way at once (harmless when none is). The
    // awaiting get() resumes before this returns, with Outcome::Aborted.
    // Only a sink that calls this from inside its own write sees it take
    // effect a moment later, when libcurl has returned; such a sink must not
    // destroy the client.
    void abort();

    bool isBusy() const;

    // How many downloads may run at once (1 unless set): get() refuses one
    // more with "Another download is under way". abort() ends them all; the
    // progress signals then tell of whichever download moved.
    void setMaxTransfers(int count) { m_maxTransfers = std::max(1, count); }
    int maxTransfers() const { return m_maxTransfers; }
    // Other bounds for the cookies kept (tests: the limit in all with the
    // few hosts a test has).
    void setCookieLimits(int perHost, int inAll);

    // The largest body a download takes (negative: no limit). A body
    // announced or arriving larger fails the download at that point.
    void setBodyLimit(qint64 bytes) { m_bodyLimit = bytes; }
    qint64 bodyLimit() const { return m_bodyLimit; }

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
    void finish(const std::shared_ptr<Transfer> &transfer, int curlCode);
    // Starts the next hop of a transfer whose reply was a redirect; false
    // when it was not one, or when it goes no further (the reason is then
    // the transfer's error text).
    bool followRedirect(Transfer &transfer, int curlCode);
    void resumeAwaiting(const std::shared_ptr<Transfer> &transfer);

    NetworkSettings m_settings;
    std::unique_ptr<Engine> m_engine;
    std::vector<std::shared_ptr<Transfer>> m_transfers; // the downloads under way
    int m_maxTransfers = 1;
    qint64 m_bodyLimit = DefaultBodyLimit;
};

// Where a download's work file "test.html" goes: the program folder when it
// is writable, else the user's cache folder. Empty when neither is.
QString workFilePath(const QString &programFolder);

// The page text of a work file's bytes: its lines, each followed by CR LF. A
// line ends at CR LF, a lone CR or a lone LF; a final line end adds no empty
// line; a NUL byte ends the text.
QByteArray pageText(QByteArrayView fileBytes);

// Makes page text from bytes given piece by piece, as pageText() does from
// all of them at once.
class PageTextBuilder
{
public:
    // `expectedSize`: about how many bytes will come, to size the text once.
    explicit PageTextBuilder(qsizetype expectedSize = 0);
    void append(QByteArrayView bytes);
    QByteArray finish();

private:
    QByteArray m_text;
    bool m_afterCr = false; // the last piece ended with a CR
    bool m_openLine = false; // bytes came since the last line end
    bool m_ended = false; // a NUL came
};

// The page text of `file` from its position to its end (its size, for a file
// that has one), read piece by piece so that only the text is ever held
// whole. False when reading fails.
bool readPageText(QIODevice &file, QByteArray &text);
