#pragma once

#include "FetchResult.h"
#include "NetworkSettings.h"
#include "WorkFile.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

class PageFetcher;
class QFile;

// The command that starts the stand-in services of an installed program.
inline constexpr char InstalledServicesCommand[]
    = "systemctl --user enable --now tarvello-services.socket";

// What to say when `address` could not be reached at all (no reply came):
// its host and port, and for a host of this machine how to start the
// stand-in services: with systemctl for an installed program (one in a
// folder where packages install programs), else from the source tree.
QString unreachableDetail(QByteArrayView address, const QString &programFolder);

// The page fetch of the commands: downloads one address into the work file
// "test.html" and hands back its page text, telling how it goes by signals
// (the status text, the gauge) and knowing no window. It owns the program's
// HTTP client, and with it the session's cookies, and the stop flag that
// every command tests.
class FetchFlow : public QObject
{
    Q_OBJECT

public:
    // programFolder: where the work file goes when that folder is writable.
    explicit FetchFlow(
        QString programFolder, NetworkSettings settings = {}, QObject *parent = nullptr);
    // Ends what runs: a download under way ends as stopped.
    ~FetchFlow() override;

    // Set to end the command under way at its next step; a new command
    // clears it before it starts.
    bool StopRequested = false;

    // Downloads `address` into the work file and hands back its text. False
    // (and an empty page) on failure, which also sets the stop flag; false
    // with the page untouched when the stop flag is already set. Throws when
    // no work file can be written.
    QCoro::Task<bool> fetchPage(QByteArray address, QByteArray &page);

    // While one lives, the flow keeps its work file open from one fetch to
    // the next instead of opening and closing it for every page (a run
    // fetches hundreds of pages a second). Each fetch still writes it over
    // from its start and cuts it to its own page when it ends; a work file
    // removed meanwhile is made again at the next fetch.
    class WorkFileHold
    {
    public:
        explicit WorkFileHold(FetchFlow *flow);
        ~WorkFileHold();
        WorkFileHold(const WorkFileHold &) = delete;
        WorkFileHold &operator=(const WorkFileHold &) = delete;

    private:
        QPointer<FetchFlow> m_flow;
    };
    bool holdsWorkFile() const { return m_heldWorkFile != nullptr; }

    // Sets the stop flag, then ends the download under way at once; the
    // awaiting fetchPage() resumes before this returns.
    void requestStop();
    // Ends the download under way at once. Set StopRequested first, so that
    // it reads as a stop rather than a broken connection.
    void abortTransfer();

    // The settings of the session, owned by the flow: the commands read the
    // hosts from them at every address, and every download hands them to the
    // HTTP client as they are at that moment, so a change counts from the
    // next download on.
    const NetworkSettings &settings() const { return m_settings; }
    NetworkSettings &settings() { return m_settings; }
    void setSettings(NetworkSettings settings);

    QString programFolder() const { return m_programFolder; }
    // The work file the last fetch wrote; empty before the first.
    QString workFilePath() const { return m_workFile.path(); }
    PageFetcher *httpClient() const { return m_client.get(); }

signals:
    // The text for the status line ("Getting URL: ...", "Process completed
    // sucessfull!", ...).
    void statusText(const QString &text);
    // Sent after each statusText(): what more there is to say about it (the
    // host that could not be reached and how to start the services), or an
    // empty text.
    void statusDetail(const QString &detail);
    // A fetch is about to send its request: the gauge starts again from 0.
    void progressReset();
    // The reply's headers are in; `size` is the announced body size, -1 when
    // none was announced.
    void workBegin(qint64 size);
    // `count` body bytes have arrived so far.
    void work(qint64 count);
    // The download has ended.
    void workEnd();
    // A request went out to `address` and ended as `result` (the status of
    // the answer, or why none came).
    void answered(const QByteArray &address, const FetchResult &result);

private:
    // The work file for the next fetch, at its start: the held one, else one
    // opened now (held when a WorkFileHold lives). Throws when none can be.
    std::shared_ptr<QFile> openWorkFile();
    // Cuts the work file to what the fetch wrote. False when it cannot.
    static bool cutWorkFile(QFile &file);

    void clientWork(qint64 count);
    void setStatus(const QString &text, const QString &detail = {});

    QString m_programFolder;
    // The work file of this program, held for the flow's life.
    WorkFile m_workFile {m_programFolder};
    int m_workFileHolds = 0;
    std::shared_ptr<QFile> m_heldWorkFile; // open while held, between fetches
    NetworkSettings m_settings;
    std::unique_ptr<PageFetcher> m_client;
};
