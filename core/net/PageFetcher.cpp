#include "PageFetcher.h"

#include "HttpDates.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <curl/curl.h>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// How the client runs libcurl: the multi handle asks, through its socket
// and timer callbacks, to be told when a socket is ready or a time has come;
// a QSocketNotifier per socket and direction and one single-shot QTimer do
// that, and each of them hands the event to curl_multi_socket_action.
//
// Nothing of the program runs inside libcurl: the write and header callbacks
// only put the body into the sink and note what happened. The progress
// signals are sent, and a finished transfer is ended, after libcurl has
// returned, so a slot is free to call abort() (which removes the easy handle,
// something libcurl forbids from inside its callbacks), start the next
// download, or destroy the client.

namespace {

void initCurlOnce()
{
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    Q_UNUSED(done)
}

// `prefix` is written in lower case. Inline: it runs for every header line
// of every reply.
inline bool startsWithNoCase(QByteArrayView line, QByteArrayView prefix)
{
    if (line.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        const char p = prefix[i];
        const char c = p >= 'a' && p <= 'z' ? char(line[i] | 0x20) : line[i];
        if (c != p)
            return false;
    }
    return true;
}

constexpr bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The value of a "Name: value" header line, white space and line end
// trimmed.
QByteArrayView headerValue(QByteArrayView line, qsizetype nameLength)
{
    const char *begin = line.data() + nameLength;
    const char *end = line.data() + line.size();
    while (begin != end && isSpace(*begin))
        ++begin;
    while (end != begin && isSpace(end[-1]))
        --end;
    return QByteArrayView(begin, end - begin);
}

bool isConnectionFailure(int code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return true;
    default:
        return false;
    }
}

bool isRedirectStatus(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// One download from get() to its end. Held by the coroutine and, while it
// runs, by the client.
struct PageFetcher::Transfer
{
    CURL *easy = nullptr;
    QIODevice *sink = nullptr;
    qint64 bodyLimit = -1; // negative: none
    FetchResult result;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The reply whose headers are coming in (each redirect is a reply).
    qint64 replyLength = -1;
    bool replyChunked = false;
    bool replyHasLocation = false;
    qint64 replyRetryAfter = -1;
    bool skipBody = false; // a redirect's own body is no part of the page
    bool headEnded = false; // the final reply's headers came to their end
    bool badHead = false;

    // The cookies: the jar the replies' Set-Cookie lines go to, where this
    // hop's request went (its origin worked out only when a cookie needs
    // it), and when its reply came (seconds).
    CookieJar *jar = nullptr;
    QByteArray address;
    CookieJar::Origin origin;
    bool originKnown = false;
    qint64 replyTime = 0;
    // The Set-Cookie values of the reply coming in, taken into the jar
    // together once its headers have ended.
    std::string cookieLines;
    std::vector<std::pair<size_t, qsizetype>> cookieSpans;
    int redirects = 0; // redirects followed so far

    const CookieJar::Origin &cookieOrigin()
    {
        if (!originKnown) {
            origin = CookieJar::Origin::of(address);
            originKnown = true;
        }
        return origin;
    }

    // libcurl's line is gone once the header callback returns: the value
    // is copied to the end of the reply's one buffer.
    void keepCookieLine(QByteArrayView value)
    {
        if (cookieLines.capacity() < 8 * 1024)
            cookieLines.reserve(8 * 1024);
        cookieSpans.emplace_back(cookieLines.size(), value.size());
        cookieLines.append(value.data(), size_t(value.size()));
    }

    void takeCookies()
    {
        if (cookieSpans.empty())
            return;
        std::vector<QByteArrayView> lines;
        lines.reserve(cookieSpans.size());
        for (const auto &[at, size] : cookieSpans)
            lines.emplace_back(cookieLines.data() + at, size);
        jar->setCookies(lines, cookieOrigin(), replyTime);
        // The room stays for the next reply of the transfer.
        cookieSpans.clear();
        cookieLines.clear();
    }

    qint64 announced = -1;
    bool beginDue = false;
    bool begun = false;
    bool workDue = false;
    bool tooLarge = false;
    QString writeError;
    bool aborted = false;
    bool finished = false;
    std::coroutine_handle<> waiter;
};

struct PageFetcher::Completion
{
    Transfer *transfer;
    bool await_ready() const noexcept { return transfer->finished; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { transfer->waiter = handle; }
    void await_resume() const noexcept { }
};

struct PageFetcher::Engine
{
    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    PageFetcher *client;
    CURLM *multi = nullptr;
    curl_slist *headers = nullptr;
    QTimer *timer = nullptr;
    // An easy handle of an ended download, reset, for the next one: making
    // and freeing one (with its receive buffer) for every download costs
    // more than clearing its options. Its connection is gone with the
    // download, so the next one still opens its own.
    CURL *spareEasy = nullptr;
    std::unordered_map<curl_socket_t, Watch> sockets;
    // Notifiers of closed sockets, disabled, kept for the next socket: every
    // download has a new connection, and a notifier made and deleted for
    // each would cost the event loop two more wake-ups a download.
    std::vector<QSocketNotifier *> spare[2]; // by QSocketNotifier::Type (Read, Write)
    // How many of the engine's own notifier and timer slots are on the stack:
    // a notifier or the timer is then not deleted at once, since its signal
    // may be the one being delivered.
    int dispatching = 0;
    // The time libcurl last asked to be woken in (-1: never).
    long timeoutMs = -1;
    // How deep the client is inside libcurl.
    int inCurl = 0;
    // The client's cookies: its own jar, as libcurl's cookie engine reads
    // every Set-Cookie line against all of a site's cookies.
    CookieJar jar {CookiesPerHost, CookieLimit};

    explicit Engine(PageFetcher *owner)
        : client(owner)
    {
        initCurlOnce();
        multi = curl_multi_init();
        // The request's only headers besides Host. curl's own "Accept: */*"
        // gives way to the one given here; it adds no others to a GET.
        for (const char *header : {"User-Agent: Mozilla/3.0 (compatible; Indy Library)",
                 "Accept: text/html, */*", "Content-Type: text/html", "Expect:"})
            headers = curl_slist_append(headers, header);

        timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(
            timer, &QTimer::timeout, timer, [this] { onEvent(CURL_SOCKET_TIMEOUT, 0); });

        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Engine::socketCallback);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Engine::timerCallback);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    }

    ~Engine()
    {
        // Every easy handle has been removed by now (the client aborts first).
        if (spareEasy)
            curl_easy_cleanup(spareEasy);
        curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
        for (auto &[socket, watch] : sockets) {
            dispose(watch.read);
            dispose(watch.write);
        }
        for (const std::vector<QSocketNotifier *> &notifiers : spare)
            for (QSocketNotifier *notifier : notifiers)
                dispose(notifier);
        timer->stop();
        dispose(timer);
    }

    CURL *takeEasy()
    {
        if (CURL *easy = std::exchange(spareEasy, nullptr))
            return easy;
        return curl_easy_init();
    }

    // Keeps an ended download's handle, its options cleared, or frees it.
    void keepEasy(CURL *easy)
    {
        if (spareEasy) {
            curl_easy_cleanup(easy);
            return;
        }
        curl_easy_reset(easy);
        spareEasy = easy;
    }

    void dispose(QObject *object) const
    {
        if (!object)
            return;
        if (dispatching > 0)
            object->deleteLater();
        else
            delete object;
    }

    void configure(Transfer *transfer, const QByteArray &address, const NetworkSettings &settings)
    {
        CURL *easy = transfer->easy;
        settings.applyTo(easy);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
        pointAt(transfer, address);
        // The address goes out as built: no dot segments taken out.
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Redirects are followed by the client (followRedirect), so that
        // each hop's cookies are those of its own address, taken from the
        // replies before it.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // Each download on a connection of its own, closed when it ends.
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        // The body as the server sent it: nothing asked for packed, nothing
        // unpacked. Chunked framing is still taken off.
        curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Engine::headerCallback);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Engine::writeCallback);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
    }

    // Sets the address of the transfer's next request, and the cookies of
    // that address (none: no Cookie header).
    void pointAt(Transfer *transfer, const QByteArray &address)
    {
        CURL *easy = transfer->easy;
        curl_easy_setopt(easy, CURLOPT_URL, address.constData());
        transfer->jar = &jar;
        transfer->address = address;
        transfer->originKnown = false;
        const QByteArray cookies
            = jar.isEmpty() ? QByteArray() : jar.cookieHeader(transfer->cookieOrigin(), now());
        // libcurl keeps a copy.
        curl_easy_setopt(easy, CURLOPT_COOKIE, cookies.isEmpty() ? nullptr : cookies.constData());
    }

    static qint64 now() { return QDateTime::currentSecsSinceEpoch(); }

    void onEvent(curl_socket_t socket, int events)
    {
        const QPointer<PageFetcher> alive(client);
        ++dispatching;
        int running = 0;
        ++inCurl;
        curl_multi_socket_action(multi, socket, events, &running);
        --inCurl;
        client->afterCurl();
        // The client (and this engine) may be gone: a slot may destroy it.
        if (alive)
            --dispatching;
    }

    void watch(
        QSocketNotifier *&notifier, curl_socket_t socket, QSocketNotifier::Type type, bool wanted)
    {
        if (!wanted) {
            if (notifier)
                notifier->setEnabled(false);
            return;
        }
        if (!notifier) {
            std::vector<QSocketNotifier *> &kept = spare[type == QSocketNotifier::Read ? 0 : 1];
            if (!kept.empty()) {
                notifier = kept.back();
                kept.pop_back();
                notifier->setSocket(qintptr(socket));
            } else {
                notifier = new QSocketNotifier(qintptr(socket), type);
                const int events
                    = type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
                QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                    [this, events](QSocketDescriptor which) {
                        onEvent(curl_socket_t(qintptr(which)), events);
                    });
            }
        }
        notifier->setEnabled(true);
    }

    static int socketCallback(CURL *, curl_socket_t socket, int what, void *data, void *)
    {
        auto *engine = static_cast<Engine *>(data);
        if (what == CURL_POLL_REMOVE) {
            const auto it = engine->sockets.find(socket);
            if (it != engine->sockets.end()) {
                for (QSocketNotifier *notifier : {it->second.read, it->second.write}) {
                    if (!notifier)
                        continue;
                    notifier->setEnabled(false);
                    std::vector<QSocketNotifier *> &kept
                        = engine->spare[notifier->type() == QSocketNotifier::Read ? 0 : 1];
                    if (kept.size() < 4)
                        kept.push_back(notifier);
                    else
                        engine->dispose(notifier);
                }
                engine->sockets.erase(it);
            }
            return 0;
        }
        Watch &watch = engine->sockets[socket];
        engine->watch(watch.read, socket, QSocketNotifier::Read,
            what == CURL_POLL_IN || what == CURL_POLL_INOUT);
        engine->watch(watch.write, socket, QSocketNotifier::Write,
            what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
        return 0;
    }

    static int timerCallback(CURLM *, long timeoutMs, void *data)
    {
        auto *engine = static_cast<Engine *>(data);
        engine->timeoutMs = timeoutMs;
        // Never run libcurl from inside libcurl: even "now" waits for the
        // event loop.
        if (timeoutMs < 0)
            engine->timer->stop();
        else
            engine->timer->start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
        return 0;
    }

    static size_t headerCallback(char *data, size_t size, size_t count, void *userData)
    {
        auto *transfer = static_cast<Transfer *>(userData);
        const size_t bytes = size * count;
        const QByteArrayView line(data, qsizetype(bytes));
        // Most lines of a reply are none the client reads: passed over by
        // their first letter, which also says the one name to look for.
        switch (bytes > 0 ? data[0] | 0x20 : 0) {
        case 'h':
            if (startsWithNoCase(line, "http/")) {
                transfer->replyLength = -1;
                transfer->replyChunked = false;
                transfer->replyHasLocation = false;
                transfer->replyRetryAfter = -1;
                transfer->replyTime = now();
            }
            return bytes;
        case 'c':
            if (startsWithNoCase(line, "content-length:")) {
                bool ok = false;
                const qint64 length = headerValue(line, 15).toLongLong(&ok);
                // Two lengths that differ leave the body's end open to doubt.
                if (transfer->replyLength >= 0 && (!ok || length != transfer->replyLength)) {
                    transfer->badHead = true;
                    return 0;
                }
                transfer->replyLength = ok && length >= 0 ? length : -1;
            }
            return bytes;
        case 's':
            if (startsWithNoCase(line, "set-cookie:"))
                transfer->keepCookieLine(headerValue(line, 11));
            return bytes;
        case 't':
            if (startsWithNoCase(line, "transfer-encoding:"))
                transfer->replyChunked = headerValue(line, 18).contains("chunked");
            return bytes;
        case 'r':
            if (startsWithNoCase(line, "retry-after:"))
                transfer->replyRetryAfter
                    = retryAfterDelayMs(headerValue(line, 12), QDateTime::currentMSecsSinceEpoch());
            return bytes;
        case 'l':
            if (startsWithNoCase(line, "location:"))
                transfer->replyHasLocation = !headerValue(line, 9).isEmpty();
            return bytes;
        case '\r' | 0x20:
        case '\n' | 0x20:
        case ' ':
        case '\t' | 0x20:
        case 0:
            break;
        default:
            return bytes;
        }
        if (line.trimmed().isEmpty()) {
            // The end of a reply's headers.
            transfer->takeCookies();
            long status = 0;
            curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 100 && status < 200)
                return bytes; // an interim reply; the real one follows
            // A redirect with a place to go is followed (or, past the limit
            // or to another scheme, fails) once it has ended: not the final
            // reply.
            transfer->skipBody = isRedirectStatus(status) && transfer->replyHasLocation;
            if (transfer->skipBody)
                return bytes;
            transfer->announced = transfer->replyChunked ? -1 : transfer->replyLength;
            if (transfer->bodyLimit >= 0 && transfer->announced > transfer->bodyLimit) {
                transfer->tooLarge = true;
                return 0; // ends the transfer
            }
            transfer->headEnded = true;
            transfer->beginDue = true;
        }
        return bytes;
    }

    static size_t writeCallback(char *data, size_t size, size_t count, void *userData)
    {
        auto *transfer = static_cast<Transfer *>(userData);
        const size_t bytes = size * count;
        if (transfer->skipBody)
            return bytes;
        if (transfer->aborted || bytes == 0)
            return 0;
        if (transfer->bodyLimit >= 0
            && transfer->result.bytesReceived + qint64(bytes) > transfer->bodyLimit) {
            transfer->tooLarge = true;
            return 0;
        }
        // A device may take part of a piece; what it refuses is an error.
        for (qint64 done = 0; done < qint64(bytes);) {
            const qint64 written = transfer->sink->write(data + done, qint64(bytes) - done);
            if (written <= 0) {
                transfer->writeError = transfer->sink->errorString();
                return 0;
            }
            done += written;
            transfer->result.bytesReceived += written;
            transfer->workDue = true;
        }
        return bytes;
    }
};

PageFetcher::PageFetcher(const NetworkSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_engine(std::make_unique<Engine>(this))
{ }

PageFetcher::~PageFetcher()
{
    // A download still awaited resumes now, as aborted, rather than never.
    abort();
}

void PageFetcher::setCookieLimits(int perHost, int inAll)
{
    m_engine->jar.setLimits(perHost, inAll);
}

bool PageFetcher::isBusy() const
{
    return !m_transfers.empty();
}

QCoro::Task<FetchResult> PageFetcher::get(QByteArray address, QIODevice *sink)
{
    return get(std::move(address), sink, m_settings);
}

QCoro::Task<FetchResult> PageFetcher::get(
    QByteArray address, QIODevice *sink, NetworkSettings settings)
{
    if (m_transfers.size() >= size_t(m_maxTransfers)) {
        FetchResult busy;
        busy.errorText = QStringLiteral("Another download is under way");
        co_return busy;
    }
    if (!sink) {
        FetchResult nowhere;
        nowhere.errorText = QStringLiteral("Cannot write the work file: no file given");
        co_return nowhere;
    }
    const auto transfer = std::make_shared<Transfer>();
    transfer->sink = sink;
    transfer->bodyLimit = m_bodyLimit;
    transfer->easy = m_engine->takeEasy();
    if (!transfer->easy) {
        transfer->result.errorText = QStringLiteral("Cannot start a transfer");
        co_return transfer->result;
    }
    m_engine->configure(transfer.get(), address, settings);
    if (curl_multi_add_handle(m_engine->multi, transfer->easy) != CURLM_OK) {
        m_engine->keepEasy(transfer->easy);
        transfer->result.errorText = QStringLiteral("Cannot start a transfer");
        co_return transfer->result;
    }
    m_transfers.push_back(transfer);
    // libcurl wants to start the download at once. Unless this is called
    // from the client's own events (a download resumed from its end starts
    // the next), start it here rather than in another turn of the event
    // loop; the progress signals may then come before this returns.
    if (m_engine->timeoutMs == 0 && m_engine->dispatching == 0) {
        const QPointer<PageFetcher> alive(this);
        m_engine->timer->stop();
        m_engine->onEvent(CURL_SOCKET_TIMEOUT, 0);
        if (!alive)
            co_return transfer->result; // ended as aborted when the client went
    }

    co_await Completion {transfer.get()};
    // `this` is still here: the client ends its download before it goes.
    if (transfer->begun)
        emit workEnd();
    co_return transfer->result;
}

void PageFetcher::abort()
{
    if (m_transfers.empty())
        return;
    for (const std::shared_ptr<Transfer> &transfer : m_transfers)
        transfer->aborted = true;
    // Called from inside libcurl (a sink that calls back into the program):
    // the transfers stop at their next write and end when libcurl returns.
    if (m_engine->inCurl > 0)
        return;
    // Only those under way now: a resumed caller may start another.
    const QPointer<PageFetcher> alive(this);
    const std::vector<std::shared_ptr<Transfer>> ending = m_transfers;
    for (const std::shared_ptr<Transfer> &transfer : ending) {
        if (!alive)
            return;
        if (std::find(m_transfers.begin(), m_transfers.end(), transfer) != m_transfers.end())
            finish(transfer, CURLE_ABORTED_BY_CALLBACK);
    }
}

void PageFetcher::afterCurl()
{
    const QPointer<PageFetcher> alive(this);
    // Each download's progress, in the order they began; a slot may end any
    // of them, or the client.
    const std::vector<std::shared_ptr<Transfer>> transfers = m_transfers;
    for (const std::shared_ptr<Transfer> &transfer : transfers) {
        const auto stillRunning = [&] {
            return alive
                && std::find(m_transfers.begin(), m_transfers.end(), transfer) != m_transfers.end();
        };
        if (!stillRunning())
            continue;
        if (transfer->aborted) {
            finish(transfer, CURLE_ABORTED_BY_CALLBACK);
            continue;
        }
        if (transfer->beginDue && !transfer->begun) {
            transfer->begun = true;
            emit workBegin(transfer->announced);
            if (!stillRunning())
                continue;
        }
        if (transfer->workDue) {
            transfer->workDue = false;
            emit work(transfer->result.bytesReceived);
        }
    }
    if (!alive)
        return;
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_engine->multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        const auto it = std::find_if(m_transfers.begin(), m_transfers.end(),
            [&](const std::shared_ptr<Transfer> &t) { return t->easy == message->easy_handle; });
        if (it == m_transfers.end())
            continue;
        const int code = message->data.result;
        finish(*it, code);
        // The resumed code may have destroyed the client; messages of
        // downloads it ended are gone with their handles.
        if (!alive)
            return;
    }
}

bool PageFetcher::followRedirect(Transfer &transfer, int curlCode)
{
    // Those of a reply cut off inside its headers too.
    transfer.takeCookies();
    // Only a redirect reply that came whole, its body passed over.
    if (curlCode != CURLE_OK || !transfer.skipBody || transfer.aborted || transfer.tooLarge
        || transfer.badHead || !transfer.writeError.isNull())
        return false;
    char *next = nullptr;
    curl_easy_getinfo(transfer.easy, CURLINFO_REDIRECT_URL, &next);
    const QByteArray address(next);
    const QByteArrayView scheme
        = QByteArrayView(address).first(std::max<qsizetype>(0, address.indexOf("://")));
    if (transfer.redirects >= RedirectLimit) {
        transfer.result.errorText
            = QStringLiteral("Maximum (%1) redirects followed").arg(RedirectLimit);
        return false;
    }
    if (scheme.compare("http", Qt::CaseInsensitive) != 0
        && scheme.compare("https", Qt::CaseInsensitive) != 0) {
        transfer.result.errorText = QStringLiteral("A redirect to other than http or https");
        return false;
    }
    curl_multi_remove_handle(m_engine->multi, transfer.easy);
    ++transfer.redirects;
    transfer.skipBody = false;
    m_engine->pointAt(&transfer, address);
    if (curl_multi_add_handle(m_engine->multi, transfer.easy) != CURLM_OK) {
        transfer.result.errorText = QStringLiteral("Cannot start a transfer");
        return false;
    }
    return true;
}

void PageFetcher::finish(const std::shared_ptr<Transfer> &ending, int curlCode)
{
    if (followRedirect(*ending, curlCode))
        return;
    const std::shared_ptr<Transfer> transfer = ending;
    m_transfers.erase(
        std::remove(m_transfers.begin(), m_transfers.end(), transfer), m_transfers.end());
    FetchResult &result = transfer->result;
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    result.status = int(status);
    if (transfer->headEnded || status > 0)
        result.retryAfterMs = transfer->replyRetryAfter;

    if (transfer->aborted) {
        result.outcome = FetchResult::Outcome::Aborted;
    } else if (transfer->tooLarge) {
        result.errorText
            = QStringLiteral("The page is larger than %1 bytes").arg(transfer->bodyLimit);
    } else if (transfer->badHead) {
        result.errorText = QStringLiteral("The reply gives two different body lengths");
    } else if (!transfer->writeError.isNull()) {
        result.errorText = QStringLiteral("Cannot write the work file: ") + transfer->writeError;
    } else if (!result.errorText.isEmpty()) {
        // A redirect that is not followed: followRedirect() told why.
    } else if (curlCode != CURLE_OK) {
        result.connectionFailed = isConnectionFailure(curlCode);
        result.errorText = QString::fromUtf8(transfer->errorBuffer[0] != '\0'
                ? transfer->errorBuffer
                : curl_easy_strerror(CURLcode(curlCode)));
    } else if (!transfer->headEnded) {
        // libcurl takes a reply cut off inside its headers as a reply.
        result.connectionFailed = true;
        result.errorText = QStringLiteral("The reply ended inside its headers");
    } else if (status < 200 || status > 299) {
        result.errorText = QStringLiteral("HTTP status %1").arg(status);
    } else {
        result.outcome = FetchResult::Outcome::Completed;
    }

    // Closes the connection when it is still open.
    curl_multi_remove_handle(m_engine->multi, transfer->easy);
    m_engine->keepEasy(transfer->easy);
    transfer->easy = nullptr;
    transfer->finished = true;
    resumeAwaiting(transfer);
    // Nothing more here: the resumed code may have destroyed the client.
}

void PageFetcher::resumeAwaiting(const std::shared_ptr<Transfer> &transfer)
{
    if (const std::coroutine_handle<> waiter = std::exchange(transfer->waiter, nullptr))
        waiter.resume();
}

QString workFilePath(const QString &programFolder)
{
    static const QString Name = QStringLiteral("test.html");
    const QFileInfo folder(programFolder);
    if (folder.isDir() && folder.isWritable())
        return QDir(programFolder).filePath(Name);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cache.isEmpty() && QDir().mkpath(cache) && QFileInfo(cache).isWritable())
        return QDir(cache).filePath(Name);
    return {};
}

QByteArray pageText(QByteArrayView fileBytes)
{
    PageTextBuilder builder(fileBytes.size());
    builder.append(fileBytes);
    return builder.finish();
}

PageTextBuilder::PageTextBuilder(qsizetype expectedSize)
{
    // Room for a CR added to every LF of a text of short lines.
    m_text.reserve(expectedSize + expectedSize / 16 + 2);
}

void PageTextBuilder::append(QByteArrayView bytes)
{
    if (m_ended)
        return;
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0) {
        bytes = bytes.first(nul);
        m_ended = true;
    }
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    // The LF of a CR LF split between two pieces.
    if (m_afterCr && n > 0 && bytes[0] == '\n')
        i = 1;
    if (n > 0)
        m_afterCr = false;
    qsizetype start = i;
    for (; i < n; ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n')
            continue;
        m_text.append(bytes.sliced(start, i - start));
        m_text.append("\r\n");
        m_openLine = false;
        if (c == '\r') {
            if (i + 1 < n && bytes[i + 1] == '\n')
                ++i;
            else if (i + 1 == n)
                m_afterCr = true;
        }
        start = i + 1;
    }
    if (start < n) {
        m_text.append(bytes.sliced(start));
        m_openLine = true;
    }
}

QByteArray PageTextBuilder::finish()
{
    if (m_openLine)
        m_text.append("\r\n");
    m_openLine = false;
    m_afterCr = false;
    m_ended = true;
    return std::move(m_text);
}

bool readPageText(QIODevice &file, QByteArray &text)
{
    const qint64 remaining = std::max<qint64>(0, file.size() - file.pos());
    PageTextBuilder builder {qsizetype(remaining)};
    // A small page is read in one piece of its own size. A file reads to its
    // size; a device with no size, to its end.
    const bool sized = !file.isSequential() && remaining > 0;
    QByteArray piece(qsizetype(std::clamp<qint64>(remaining, 4096, 1 << 20)), Qt::Uninitialized);
    for (qint64 left = remaining; !sized || left > 0;) {
        const qint64 n
            = file.read(piece.data(), sized ? std::min<qint64>(left, piece.size()) : piece.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        builder.append(QByteArrayView(piece.constData(), n));
        left -= n;
    }
    text = builder.finish();
    return true;
}
