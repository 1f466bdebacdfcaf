#include "HttpListener.h"

#include "Pages.h"

#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tarvello::services {

namespace {

using Clock = std::chrono::steady_clock;

// Keeps log lines on one line and printable whatever the client sent.
QByteArray printable(const QByteArray &bytes)
{
    QByteArray out;
    for (const char c : bytes.left(300)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            out.append('?');
        else
            out.append(c);
    }
    if (bytes.size() > 300)
        out.append("...");
    return out;
}

Response errorResponse(int status, const QByteArray &message)
{
    return {status, "text/html; charset=utf-8", errorPage(status, message), {}};
}

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

struct HeaderField
{
    const char *key;
    size_t keySize;
    const char *value;
    size_t valueSize;
};

MHD_Result collectHeader(
    void *list, MHD_ValueKind, const char *key, size_t keySize, const char *value, size_t valueSize)
{
    static_cast<std::vector<HeaderField> *>(list)->push_back({key, keySize, value, valueSize});
    return MHD_YES;
}

bool isLineFill(char c)
{
    // What libmicrohttpd leaves between a header's value and the next line
    // once it has cut the lines in place: the line ends it overwrote, and
    // blanks.
    return c == '\0' || c == '\r' || c == '\n' || c == ' ' || c == '\t';
}

// libmicrohttpd reads header values as C strings, so "X: a\0b" would reach
// us as "a". Its lines are cut in place in the connection's buffer, one after
// the other: whatever else lies between a value's end and the next line (or
// the end of the header block) was hidden behind a NUL byte, or is a folded
// line.
bool headersHideBytes(
    const std::vector<HeaderField> &fields, const char *blockStart, const char *blockEnd)
{
    const auto inBlock = [&](const char *p) { return p >= blockStart && p <= blockEnd; };
    for (size_t i = 0; i < fields.size(); ++i) {
        const HeaderField &f = fields[i];
        if (!inBlock(f.key))
            return true; // a header libmicrohttpd rebuilt: a folded line
        const char *from
            = inBlock(f.value) && f.value >= f.key ? f.value + f.valueSize : f.key + f.keySize;
        const bool last = i + 1 == fields.size();
        const char *to = last ? blockEnd : fields[i + 1].key;
        if (!inBlock(from) || !inBlock(to) || to < from)
            return true;
        if (!last) {
            if (!std::all_of(from, to, isLineFill))
                return true;
            continue;
        }
        // The block's end may lie a few bytes further on (blank lines before
        // the request line count in its size): only a byte followed by the
        // end of a line is part of the header.
        const char *firstOther = std::find_if_not(from, to, isLineFill);
        if (firstOther != to && std::find(firstOther, to, '\0') != to)
            return true;
    }
    return false;
}

bool digitsOnly(const char *text, size_t size)
{
    return size > 0 && std::all_of(text, text + size, [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// One request on one connection, from its request line to its end.
struct HttpListener::Exchange
{
    QByteArray rawTarget; // the request target as sent
    const char *rawTargetAt = nullptr; // where libmicrohttpd keeps it
    Request request;
    Response response;
    int refusalStatus = 0;
    QByteArray refusalText;
    QList<QPair<QByteArray, QByteArray>> refusalHeaders;
    bool checked = false;
    bool dispatched = false;
    qint64 startedNs = 0;
};

// The C callbacks of libmicrohttpd, each forwarding to its listener.
struct ListenerCallbacks
{
    static void *uriSeen(void *, const char *uri, MHD_Connection *)
    {
        auto *exchange = new HttpListener::Exchange;
        exchange->rawTarget = QByteArray(uri);
        exchange->rawTargetAt = uri;
        exchange->startedNs = nowNs();
        return exchange;
    }

    static MHD_Result access(void *self, MHD_Connection *connection, const char *,
        const char *method, const char *version, const char *, size_t *uploadDataSize,
        void **context)
    {
        auto &listener = *static_cast<HttpListener *>(self);
        auto *exchange = static_cast<HttpListener::Exchange *>(*context);
        if (!exchange) {
            exchange = new HttpListener::Exchange;
            exchange->startedNs = nowNs();
            *context = exchange;
        }
        if (!exchange->checked) {
            exchange->checked = true;
            exchange->request.method = method;
            listener.check(connection, *exchange, method, version);
            if (exchange->refusalStatus != 0)
                return listener.refusal(connection, *exchange) ? MHD_YES : MHD_NO;
            // The answer is queued at the next call: one queued now, before
            // the request is complete, would end the connection.
            return MHD_YES;
        }
        if (*uploadDataSize != 0) {
            // Bodies are refused before any is read; nothing arrives here.
            *uploadDataSize = 0;
            return MHD_YES;
        }
        if (!exchange->dispatched)
            return listener.dispatch(connection, *exchange) ? MHD_YES : MHD_NO;
        return listener.answer(connection, *exchange, exchange->response, false) ? MHD_YES : MHD_NO;
    }

    static void completed(
        void *self, MHD_Connection *connection, void **context, MHD_RequestTerminationCode)
    {
        delete static_cast<HttpListener::Exchange *>(*context);
        *context = nullptr;
        static_cast<HttpListener *>(self)->requestEnded(connection);
    }

    static void notified(
        void *self, MHD_Connection *connection, void **, MHD_ConnectionNotificationCode what)
    {
        auto &listener = *static_cast<HttpListener *>(self);
        if (what == MHD_CONNECTION_NOTIFY_STARTED)
            listener.connectionStarted(connection);
        else
            listener.connectionClosed(connection);
    }

    static void logged(void *self, const char *format, va_list arguments)
    {
        static_cast<HttpListener *>(self)->libraryMessage(format, arguments);
    }
};

HttpListener::HttpListener(QByteArray name, Handler handler, bool log, ListenerLimits limits)
    : m_name(std::move(name))
    , m_handler(std::move(handler))
    , m_log(log)
    , m_limits(limits)
{
    m_workers.setMaxThreadCount(std::max(1, m_limits.workers));
}

HttpListener::~HttpListener()
{
    close();
}

quint16 HttpListener::listen(const QHostAddress &address, quint16 port)
{
    if (m_daemon || address.protocol() != QAbstractSocket::IPv4Protocol)
        return 0;
    sockaddr_in in {};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(address.toIPv4Address());
    if (!start(-1, &in))
        return 0;
    const MHD_DaemonInfo *info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : 0;
}

quint16 HttpListener::listenOn(int fd)
{
    sockaddr_in in {};
    socklen_t length = sizeof in;
    if (m_daemon || ::getsockname(fd, reinterpret_cast<sockaddr *>(&in), &length) != 0
        || in.sin_family != AF_INET || !start(fd, nullptr)) {
        ::close(fd);
        return 0;
    }
    return ntohs(in.sin_port);
}

bool HttpListener::start(int listenFd, const sockaddr_in *address)
{
    const unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL
        | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    // One more than the cap, so that a newcomer can be seen and make room by
    // closing the connection idle the longest (libmicrohttpd itself stops
    // accepting at its limit).
    const auto connectionLimit
        = static_cast<unsigned int>(std::max(1, m_limits.maxConnections) + 1);
    const auto timeoutSeconds
        = static_cast<unsigned int>(std::max(1, (m_limits.idleTimeoutMs + 999) / 1000));
    MHD_OptionItem where[] = {
        listenFd >= 0
            ? MHD_OptionItem {MHD_OPTION_LISTEN_SOCKET, listenFd, nullptr}
            : MHD_OptionItem {MHD_OPTION_SOCK_ADDR, 0, const_cast<sockaddr_in *>(address)},
        {MHD_OPTION_END, 0, nullptr},
    };
    m_daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &ListenerCallbacks::access, this,
        MHD_OPTION_EXTERNAL_LOGGER, &ListenerCallbacks::logged, this, MHD_OPTION_ARRAY, where,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, connectionMemory, MHD_OPTION_CONNECTION_LIMIT,
        connectionLimit,
        // Every client of a service on 127.0.0.1 has the same address.
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, connectionLimit, MHD_OPTION_CONNECTION_TIMEOUT,
        timeoutSeconds, MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_LISTEN_BACKLOG_SIZE, 128u,
        MHD_OPTION_URI_LOG_CALLBACK, &ListenerCallbacks::uriSeen, this, MHD_OPTION_NOTIFY_COMPLETED,
        &ListenerCallbacks::completed, this, MHD_OPTION_NOTIFY_CONNECTION,
        &ListenerCallbacks::notified, this, MHD_OPTION_END);
    return m_daemon != nullptr;
}

void HttpListener::close()
{
    if (!m_daemon)
        return;
    const MHD_socket listenFd = MHD_quiesce_daemon(m_daemon);
    {
        // No answer starts after this: the suspended connections are all
        // resumed before the daemon stops.
        const std::lock_guard lock(m_dispatchLock);
        m_closing = true;
    }
    m_workers.waitForDone();
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
    if (listenFd != MHD_INVALID_SOCKET)
        ::close(listenFd);
}

void HttpListener::check(
    MHD_Connection *connection, Exchange &exchange, const char *method, const char *version)
{
    const auto refuse = [&](int status, const QByteArray &text) {
        exchange.refusalStatus = status;
        exchange.refusalText = text;
    };
    const QByteArray verb(method);
    if (verb != "GET" && verb != "HEAD") {
        exchange.refusalHeaders.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD")));
        return refuse(405, "Method Not Allowed");
    }
    if (std::strcmp(version, MHD_HTTP_VERSION_1_1) != 0
        && std::strcmp(version, MHD_HTTP_VERSION_1_0) != 0)
        return refuse(505, "HTTP Version Not Supported");

    // The request line lies in libmicrohttpd's buffer as method, target and
    // version, each cut at its end: anything between them was behind a NUL.
    const size_t methodSize = std::strlen(method);
    if (exchange.rawTargetAt
        && (exchange.rawTargetAt != method + methodSize + 1
            || exchange.rawTargetAt + exchange.rawTarget.size() + 1 != version))
        return refuse(400, "Malformed request line");
    const qsizetype requestLine = qsizetype(methodSize) + 1 + exchange.rawTarget.size() + 1
        + qsizetype(std::strlen(version));
    if (requestLine > maxRequestLine)
        return refuse(414, "Request line too long");

    std::vector<HeaderField> fields;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &collectHeader, &fields);
    if (int(fields.size()) > maxHeaderCount)
        return refuse(431, "Request headers too large");
    qsizetype headerBytes = 2;
    int lengths = 0;
    const HeaderField *length = nullptr;
    bool chunked = false;
    for (const HeaderField &f : fields) {
        const qsizetype line = qsizetype(f.keySize + 2 + f.valueSize);
        if (line > maxHeaderLine)
            return refuse(431, "Request headers too large");
        headerBytes += line + 2;
        const QByteArray key = QByteArray(f.key, qsizetype(f.keySize)).toLower();
        if (key == "content-length") {
            ++lengths;
            length = &f;
        } else if (key == "transfer-encoding") {
            chunked = true;
        }
    }
    if (headerBytes > maxHeaderBytes)
        return refuse(431, "Request headers too large");
    const MHD_ConnectionInfo *size
        = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (!size || headersHideBytes(fields, method, method + size->header_size))
        return refuse(400, "Malformed header");
    // Where a body ends must be beyond doubt, or its bytes could be read as
    // the next request.
    if (lengths > 1 || (length && !digitsOnly(length->value, length->valueSize))
        || (lengths > 0 && chunked))
        return refuse(400, "Malformed Content-Length");
    if (chunked
        || (length && QByteArray(length->value, qsizetype(length->valueSize)).toLongLong() != 0))
        return refuse(413, "Request bodies are not taken");

    exchange.request.host
        = QByteArray(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host"));
    exchange.request.cookie
        = QByteArray(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Cookie"));
}

bool HttpListener::refusal(MHD_Connection *connection, Exchange &exchange)
{
    Response response = errorResponse(exchange.refusalStatus, exchange.refusalText);
    response.headers = exchange.refusalHeaders;
    return answer(connection, exchange, response, true);
}

bool HttpListener::dispatch(MHD_Connection *connection, Exchange &exchange)
{
    const QUrl url = QUrl::fromEncoded(exchange.rawTarget);
    exchange.request.path = url.path(QUrl::FullyEncoded).toLatin1();
    exchange.request.rawQuery = url.query(QUrl::FullyEncoded).toLatin1();
    if (exchange.request.path.size() + exchange.request.rawQuery.size() > maxTargetLength)
        return answer(connection, exchange, errorResponse(400, "Request too long"), false);
    if (m_queued.fetch_add(1) >= m_limits.maxQueued) {
        m_queued.fetch_sub(1);
        return answer(connection, exchange, errorResponse(503, "Too many requests at once"), false);
    }
    const std::lock_guard lock(m_dispatchLock);
    if (m_closing) {
        m_queued.fetch_sub(1);
        return answer(connection, exchange, errorResponse(503, "Shutting down"), true);
    }
    exchange.dispatched = true;
    requestBegun(connection);
    MHD_suspend_connection(connection);
    Exchange *pending = &exchange;
    m_workers.start([this, connection, pending] {
        Response response;
        try {
            response = m_handler(pending->request);
        } catch (const std::exception &e) {
            response = errorResponse(500, "Internal Server Error");
            std::fprintf(stderr, "%s: error: %s\n", m_name.constData(), e.what());
        } catch (...) {
            response = errorResponse(500, "Internal Server Error");
        }
        pending->response = std::move(response);
        m_queued.fetch_sub(1);
        // The exchange belongs to the daemon again from here on.
        MHD_resume_connection(connection);
    });
    return true;
}

bool HttpListener::answer(
    MHD_Connection *connection, Exchange &exchange, const Response &response, bool close)
{
    MHD_Response *reply = MHD_create_response_from_buffer(size_t(response.body.size()),
        const_cast<char *>(response.body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!reply)
        return false;
    MHD_add_response_header(reply, MHD_HTTP_HEADER_CONTENT_TYPE, response.contentType.constData());
    MHD_add_response_header(reply, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    for (const auto &header : response.headers)
        MHD_add_response_header(reply, header.first.constData(), header.second.constData());
    if (close)
        MHD_add_response_header(reply, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, unsigned(response.status), reply);
    MHD_destroy_response(reply);

    if (m_log) {
        const double ms = double(nowNs() - exchange.startedNs) / 1e6;
        const QByteArray target = exchange.dispatched || exchange.refusalStatus == 0
            ? exchange.request.path
                + (exchange.request.rawQuery.isEmpty() ? "" : "?" + exchange.request.rawQuery)
            : exchange.rawTarget;
        char peer[INET6_ADDRSTRLEN] = "-";
        const MHD_ConnectionInfo *info
            = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (info && info->client_addr && info->client_addr->sa_family == AF_INET)
            ::inet_ntop(AF_INET,
                &reinterpret_cast<const sockaddr_in *>(info->client_addr)->sin_addr, peer,
                sizeof peer);
        std::fprintf(stderr, "%s %s %s %s %d %lld bytes %.2f ms\n", m_name.constData(), peer,
            printable(exchange.request.method).constData(), printable(target).constData(),
            response.status, static_cast<long long>(response.body.size()), ms);
    }
    return queued == MHD_YES;
}

void HttpListener::connectionStarted(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info
        = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    Peer &peer = m_peers[connection];
    peer.fd = info ? info->connect_fd : -1;
    peer.idleSince = Clock::now();
    m_connectionCount.store(int(m_peers.size()));
    if (int(m_peers.size()) > m_limits.maxConnections)
        closeOldestIdle(); // the newcomer itself when every other one is busy
}

void HttpListener::connectionClosed(MHD_Connection *connection)
{
    m_peers.erase(connection);
    m_connectionCount.store(int(m_peers.size()));
}

void HttpListener::requestBegun(MHD_Connection *connection)
{
    const auto it = m_peers.find(connection);
    if (it != m_peers.end())
        it->second.busy = true;
}

void HttpListener::requestEnded(MHD_Connection *connection)
{
    const auto it = m_peers.find(connection);
    if (it != m_peers.end()) {
        it->second.busy = false;
        it->second.idleSince = Clock::now();
    }
}

bool HttpListener::closeOldestIdle()
{
    auto oldest = m_peers.end();
    for (auto it = m_peers.begin(); it != m_peers.end(); ++it) {
        const Peer &peer = it->second;
        if (peer.busy || peer.closing || peer.fd < 0)
            continue;
        if (oldest == m_peers.end() || peer.idleSince < oldest->second.idleSince)
            oldest = it;
    }
    if (oldest == m_peers.end())
        return false;
    // The daemon sees the end of the connection and closes it itself; the
    // descriptor stays its own until then.
    oldest->second.closing = true;
    ::shutdown(oldest->second.fd, SHUT_RDWR);
    return true;
}

void HttpListener::libraryMessage(const char *format, va_list arguments)
{
    const int error = errno;
    if (std::strstr(format, "resource limit")) {
        // Out of descriptors most likely: libmicrohttpd stops accepting
        // until a connection ends, so the ones that hold a descriptor for
        // nothing end now.
        const auto now = Clock::now();
        if (now - m_lastAcceptFailure > std::chrono::seconds(1))
            std::fprintf(stderr, "%s: cannot accept a connection: %s\n", m_name.constData(),
                std::strerror(error == 0 ? EMFILE : error));
        m_lastAcceptFailure = now;
        for (int i = 0; i < 8 && closeOldestIdle(); ++i) { }
        return;
    }
    if (!m_log)
        return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    QByteArray message(text);
    while (message.endsWith('\n'))
        message.chop(1);
    std::fprintf(stderr, "%s: %s\n", m_name.constData(), printable(message).constData());
}

} // namespace tarvello::services
