#pragma once

#include "NetworkSettings.h"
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
// jar kept for the program's run, redirects followed, set up by the network
// settings (no proxy of any kind, no transfer time-out). Every GET carries exactly the three
// headers below, and asks for its connection to be closed when the reply is done, so no connection
// outlives its download. One download at a time.
class PageFetcher : public QObject
{
    Q_OBJECT

public:
    static constexpr int RedirectLimit = 15;
    // No result page comes near this; a larger body fails the download.
    static constexpr qint64 DefaultBodyLimit = 64ll << 20;

    explicit PageFetcher(const NetworkSettings &settings = {}, QObject *parent = nullptr);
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

    // The largest body a download takes (negative: no limit). A body
    // announced or arriving larger fails the download at that point.
    void setBodyLimit(qint64 bytes) { m_bodyLimit = bytes; }
    qint64 bodyLimit() const { return m_bodyLimit; }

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

// The page text of `file` from its position to its end, read piece by piece
// so that only the text is ever held whole. False when reading fails.
bool readPageText(QIODevice &file, QByteArray &text);
