#include "FetchFlow.h"

#include "AddressParts.h"
#include "KeywordTableModel.h"
#include "PageFetcher.h"
#include "PendingMessages.h"
#include "ProgramFolder.h"
#include "RegularFile.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <optional>
#include <stdexcept>

namespace {

// Writes a download into the work file and makes the page text of a small
// page from the same bytes as they pass, so that its text need not be read
// back from the file: the page is what the file holds when the fetch ends. A
// larger page is read back from the file, so that a download never holds
// more than a little of its body in memory while it comes in.
class PageTee : public QIODevice
{
public:
    static constexpr qint64 TextLimit = 16 * 1024;

    explicit PageTee(QFile *file)
        : m_file(file)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    // The page text when the page was small enough to be kept; else none.
    std::optional<QByteArray> takeText()
    {
        if (m_tooLarge)
            return std::nullopt;
        return m_text.finish();
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        const qint64 written = m_file->write(data, size);
        if (written < 0) {
            setErrorString(m_file->errorString());
            return -1;
        }
        m_kept += written;
        if (!m_tooLarge && m_kept > TextLimit) {
            m_tooLarge = true;
            m_text = PageTextBuilder();
        }
        if (!m_tooLarge)
            m_text.append(QByteArrayView(data, written));
        return written;
    }

private:
    QFile *m_file;
    PageTextBuilder m_text {4096};
    qint64 m_kept = 0;
    bool m_tooLarge = false;
};

} // namespace

QString unreachableDetail(QByteArrayView address, const QString &programFolder)
{
    AddressParts parts = addressParts(address);
    if (parts.host.isEmpty() || !parts.portValid)
        return {};
    if (parts.port < 0)
        parts.port = parts.scheme == "https" ? 443 : 80;
    const QString host = QString::fromUtf8(parts.host);
    const QString where = QString::fromUtf8(parts.hostAndPort());
    QString detail = QStringLiteral("Cannot reach %1.").arg(where);
    const bool local = host == u"localhost" || host == u"::1" || host.startsWith(u"127.");
    if (!local)
        return detail;
    if (isPackageFolder(programFolder))
        return detail
            + QStringLiteral(" Start the services with: %1")
                  .arg(QLatin1String(InstalledServicesCommand));
    return detail + QStringLiteral(" Start the services with ./scripts/run.sh in the source tree.");
}

FetchFlow::FetchFlow(QString programFolder, NetworkSettings settings, QObject *parent)
    : QObject(parent)
    , m_programFolder(std::move(programFolder))
    , m_settings(std::move(settings))
    , m_client(std::make_unique<PageFetcher>())
{
    connect(m_client.get(), &PageFetcher::workBegin, this, &FetchFlow::workBegin);
    connect(m_client.get(), &PageFetcher::work, this, &FetchFlow::clientWork);
    connect(m_client.get(), &PageFetcher::workEnd, this, &FetchFlow::workEnd);
}

FetchFlow::~FetchFlow()
{
    requestStop();
}

void FetchFlow::setSettings(NetworkSettings settings)
{
    m_settings = std::move(settings);
}

void FetchFlow::requestStop()
{
    // The flag comes first: ending the transfer resumes the fetch at once,
    // and it must find the flag set.
    StopRequested = true;
    abortTransfer();
}

void FetchFlow::abortTransfer()
{
    if (m_client)
        m_client->abort();
}

FetchFlow::WorkFileHold::WorkFileHold(FetchFlow *flow)
    : m_flow(flow)
{
    if (flow)
        ++flow->m_workFileHolds;
}

FetchFlow::WorkFileHold::~WorkFileHold()
{
    // A fetch under way with the file closes it when it ends.
    if (m_flow && --m_flow->m_workFileHolds == 0)
        m_flow->m_heldWorkFile.reset();
}

std::shared_ptr<QFile> FetchFlow::openWorkFile()
{
    if (m_heldWorkFile) {
        if (FileStillNamed(*m_heldWorkFile) && m_heldWorkFile->seek(0))
            return m_heldWorkFile;
        m_heldWorkFile.reset();
    }
    auto file = std::make_shared<QFile>();
    if (QString error; !m_workFile.open(*file, &error))
        throw std::runtime_error(error.toStdString());
    if (m_workFileHolds > 0)
        m_heldWorkFile = file;
    return file;
}

bool FetchFlow::cutWorkFile(QFile &file)
{
    // size() writes out what is buffered first, so the file holds the page
    // whether or not it stays open.
    return file.size() == file.pos() || file.resize(file.pos());
}

void FetchFlow::setStatus(const QString &text, const QString &detail)
{
    emit statusText(text);
    emit statusDetail(detail);
}

void FetchFlow::clientWork(qint64 count)
{
    if (StopRequested) {
        abortTransfer();
        return;
    }
    emit work(count);
}

QCoro::Task<bool> FetchFlow::fetchPage(QByteArray address, QByteArray &page)
{
    if (StopRequested)
        co_return false;
    page.clear();

    // Not caught here: a work file that cannot be created ends the command.
    // The work file is written over from its start and cut to what this
    // download wrote when it ends, on every path. Emptying it up front would
    // make ext4 flush it at every close, the slowest step of a small page.
    const std::shared_ptr<QFile> workFile = openWorkFile();
    // The flow may be gone when the fetch ends; a file it no longer holds
    // is closed.
    const auto closeUnlessHeld = [&workFile](const QPointer<FetchFlow> &flow) {
        if (!flow || flow->m_heldWorkFile != workFile)
            workFile->close();
    };
    const auto release = [&](const QPointer<FetchFlow> &flow) {
        cutWorkFile(*workFile);
        closeUnlessHeld(flow);
    };

    setStatus(QStringLiteral("Getting URL: ") + KeywordTableModel::displayText(address)
        + QStringLiteral("..."));
    const QByteArray asked = address;
    emit progressReset();
    const QPointer<FetchFlow> self(this);
    co_await processPendingMessages();
    if (!self) {
        release(self);
        co_return false;
    }

    FetchResult result;
    PageTee tee(workFile.get());
    if (StopRequested) {
        // Stopped before the request went out: none is made.
        result.outcome = FetchResult::Outcome::Aborted;
    } else {
        const QPointer<PageFetcher> client(m_client.get());
        // The client is handed the settings as they are now.
        result = co_await client->get(std::move(address), &tee, m_settings);
        if (!self || !client) {
            release(self);
            co_return false;
        }
        emit answered(asked, result);
    }

    // A transfer ended by abort() without a stop request is a broken one.
    bool failed = result.outcome == FetchResult::Outcome::Failed
        || (result.outcome == FetchResult::Outcome::Aborted && !StopRequested);
    if (!failed && StopRequested) {
        release(self);
        setStatus(QStringLiteral("Process aborted!"));
        co_return false;
    }
    if (failed) {
        release(self);
    } else {
        // The file holds what was written, and the text is made of the same
        // bytes (no connection to close: every request asked for its own to
        // end).
        failed = !cutWorkFile(*workFile);
        if (!failed) {
            if (std::optional<QByteArray> text = tee.takeText())
                page = std::move(*text);
            else
                failed = !workFile->seek(0) || !readPageText(*workFile, page);
        }
        closeUnlessHeld(self);
    }
    if (failed) {
        StopRequested = true;
        // No reply at all: the host is down or not there.
        const bool unreachable
            = result.outcome == FetchResult::Outcome::Failed && result.status == 0;
        setStatus(QStringLiteral("Connection error, check if you are connected and url exists."),
            unreachable ? unreachableDetail(asked, m_programFolder) : QString());
        page.clear();
        co_return false;
    }
    setStatus(QStringLiteral("Process completed sucessfull!"));
    co_return true;
}
