#include "PageFetcher.h"

#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QUrl>
#include <qcoro/qcoronetworkreply.h>

#include <memory>

// What one download shares between the coroutine and the reply's signal
// handlers. Held by both, so a handler never touches a finished download.
struct PageFetcher::Download
{
    QIODevice *sink = nullptr;
    FetchResult result;
    QString writeError;
    qint64 bodyLimit = -1;
    bool tooLarge = false;
    bool begun = false;
    bool aborted = false;
    bool finished = false;
};

namespace {

constexpr qint64 ReadBufferSize = 1 << 20;

qint64 announcedSize(const QNetworkReply *reply)
{
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() ? length.toLongLong() : -1;
}

// Where a redirect reply sends the client; invalid for any other reply. Only
// http and https addresses are followed.
QUrl redirectTarget(const QNetworkReply *reply)
{
    switch (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        break;
    default:
        return {};
    }
    const QByteArray location = reply->rawHeader("Location");
    if (location.isEmpty())
        return {};
    const QUrl target = reply->url().resolved(QUrl::fromEncoded(location));
    if (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https"))
        return {};
    return target;
}

} // namespace

PageFetcher::PageFetcher(const NetworkSettings &settings, QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
{
    settings.applyTo(*m_manager);
    // The session's cookies, kept for the life of the client.
    m_manager->setCookieJar(new QNetworkCookieJar(m_manager));
    m_manager->setAutoDeleteReplies(false);
    // No cache is installed, so every GET goes to the network (and no cache
    // control headers are added to the request).
}

PageFetcher::~PageFetcher()
{
    // A download still awaited resumes now, as aborted, rather than never.
    abort();
}

QNetworkRequest PageFetcher::makeRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "Mozilla/3.0 (compatible; Indy Library)");
    request.setRawHeader("Accept", "text/html, */*");
    request.setRawHeader("Content-Type", "text/html");
    // Each download has its own connection, closed when it ends. This takes
    // the place of the "Connection: Keep-Alive" that Qt would send.
    request.setRawHeader("Connection", "close");
    // Redirects are followed by get() itself: Qt's own following drops the
    // Content-Type header from the next request.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setTransferTimeout(0);
    return request;
}

QCoro::Task<FetchResult> PageFetcher::get(QByteArray address, QIODevice *sink)
{
    if (m_reply) {
        FetchResult busy;
        busy.errorText = QStringLiteral("Another download is under way");
        co_return busy;
    }
    auto download = std::make_shared<Download>();
    download->sink = sink;
    download->bodyLimit = m_bodyLimit;
    m_download = download;
    FetchResult &result = download->result;

    QUrl url = QUrl::fromEncoded(address);
    for (int redirects = 0;; ++redirects) {
        QNetworkReply *reply = m_manager->get(makeRequest(url));
        // The body waits in the network layer no longer than it takes to
        // write it, whatever its size.
        reply->setReadBufferSize(ReadBufferSize);
        m_reply = reply;

        // Writes what has arrived and tells the progress. Nothing may touch
        // the download after a signal is emitted: a slot may abort, and then
        // the coroutine has resumed and possibly finished before emit returns.
        auto drain = [this, download, reply] {
            if (download->finished || download->aborted || download->tooLarge)
                return;
            // No reply headers, no transfer: a connection that was refused
            // or never opened reports no progress at all.
            if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
                return;
            if (redirectTarget(reply).isValid()) {
                reply->readAll(); // a redirect's own body is no part of the page
                return;
            }
            const qint64 limit = download->bodyLimit;
            if (!download->begun) {
                if (limit >= 0 && announcedSize(reply) > limit) {
                    download->tooLarge = true;
                    reply->abort();
                    return;
                }
                download->begun = true;
                emit workBegin(announcedSize(reply));
                if (download->finished || download->aborted)
                    return;
            }
            const QByteArray data = reply->readAll();
            if (data.isEmpty())
                return;
            if (limit >= 0 && download->result.bytesReceived + data.size() > limit) {
                download->tooLarge = true;
                reply->abort();
                return;
            }
            if (download->sink->write(data) != data.size()) {
                download->writeError = download->sink->errorString();
                reply->abort();
                return;
            }
            download->result.bytesReceived += data.size();
            emit work(download->result.bytesReceived);
        };
        const QMetaObject::Connection readyRead
            = connect(reply, &QNetworkReply::readyRead, this, drain);

        if (!reply->isFinished())
            co_await reply;
        // Data that came with the end of the reply.
        drain();
        disconnect(readyRead);
        reply->deleteLater();
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

        if (download->aborted) {
            result.outcome = FetchResult::Outcome::Aborted;
        } else if (download->tooLarge) {
            result.errorText
                = QStringLiteral("The page is larger than %1 bytes").arg(download->bodyLimit);
        } else if (!download->writeError.isNull()) {
            result.errorText
                = QStringLiteral("Cannot write the work file: ") + download->writeError;
        } else if (reply->error() != QNetworkReply::NoError) {
            result.errorText = reply->errorString();
        } else if (const QUrl next = redirectTarget(reply); next.isValid()) {
            if (redirects < RedirectLimit) {
                url = next;
                continue;
            }
            result.errorText = QStringLiteral("Too many redirects");
        } else if (result.status < 200 || result.status > 299) {
            result.errorText = QStringLiteral("HTTP status %1").arg(result.status);
        } else {
            result.outcome = FetchResult::Outcome::Completed;
        }
        break;
    }
    download->finished = true;
    m_reply = nullptr;
    m_download.reset();
    if (download->begun)
        emit workEnd();
    co_return result;
}

void PageFetcher::abort()
{
    if (!m_reply || !m_download)
        return;
    m_download->aborted = true;
    // Emits finished at once: the awaiting get() runs on before this returns.
    m_reply->abort();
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
    // A small page is read in one piece of its own size (and one read that
    // finds the end).
    QByteArray piece(
        qsizetype(std::clamp<qint64>(remaining + 1, 4096, 1 << 20)), Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(piece.data(), piece.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        builder.append(QByteArrayView(piece.constData(), n));
    }
    text = builder.finish();
    return true;
}
