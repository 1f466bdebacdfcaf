#pragma once

#include "FetchResult.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

class QIODevice;
class QNetworkAccessManager;

// The program's HTTP client: one network manager with an in-memory cookie
// jar kept for the program's run, redirects followed, no proxy of any kind
// and no transfer time-out. Every GET carries exactly the three headers
// below, and asks for its connection to be closed when the reply is done, so
// no connection outlives its download. One download at a time.
class PageFetcher : public QObject
{
    Q_OBJECT

public:
    static constexpr int RedirectLimit = 15;

    explicit PageFetcher(QObject *parent = nullptr);
    ~PageFetcher() override;

    QNetworkAccessManager *manager() const { return m_manager; }

    // The request for one address, with the three headers.
    static QNetworkRequest makeRequest(const QUrl &url);

    // Downloads `address` (sent as the caller built it, nothing escaped) into
    // `sink` (open for writing), writing the body as it arrives; redirects are
    // followed up to RedirectLimit, past which the download fails. The progress signals fire
    // meanwhile; a slot may call abort() from any of them.
    QCoro::Task<FetchResult> get(QByteArray address, QIODevice *sink);

    // Ends the download under way at once (harmless when none is). The
    // awaiting get() resumes before this returns, with Outcome::Aborted.
    void abort();

    bool isBusy() const { return m_reply != nullptr; }

signals:
    // The reply's headers are in; `size` is the announced body size, -1 when
    // none was announced.
    void workBegin(qint64 size);
    // `count` body bytes have arrived so far.
    void work(qint64 count);
    void workEnd();

private:
    struct Download;

    QNetworkAccessManager *m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    std::shared_ptr<Download> m_download;
};

// Where a download's work file "test.html" goes: the program folder when it
// is writable, else the user's cache folder. Empty when neither is.
QString workFilePath(const QString &programFolder);

// The page text of a work file's bytes: its lines, each followed by CR LF. A
// line ends at CR LF, a lone CR or a lone LF; a final line end adds no empty
// line; a NUL byte ends the text.
QByteArray pageText(QByteArrayView fileBytes);
