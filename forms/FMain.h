#pragma once

#include "KeywordTableModel.h"
#include "PageFetcher.h"
#include "ServiceHosts.h"
#include "WorkFile.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;
class QMovie;
class QProgressBar;
class QTimer;
class MessageBox;
class SkinData;

namespace Ui {
class TfrmMain;
}

// The main window. It owns all program state: the keyword table, the status
// cells and gauge, the message box, the skin and the fields below.
class TfrmMain : public QMainWindow
{
    Q_OBJECT

public:
    // programFolder: where the fixed-name files live, with a trailing '/'.
    explicit TfrmMain(const QString &programFolder = defaultFolder(), QWidget *parent = nullptr);
    ~TfrmMain() override;

    static QString defaultFolder();
    QString programFolder() const { return m_programFolder; }
    // The work file the last download used.
    QString workFilePath() const { return m_workFile.path(); }

    // The keyword table's rows.
    KeywordTableModel *items() const { return m_items; }

    // Appends a row numbered row count + 1; leaves the count text alone.
    void AddKeywordRow(QByteArrayView phrase, QByteArrayView searches);
    // "N items listed".
    void ShowItemCount();

    void LoadBranding();
    void LoadKeywordFile(const QString &path);
    void SaveResultsCsv();

    // Downloads one address into the work file and hands back its text.
    // False (and an empty page) on failure; false with the page untouched when
    // the stop flag is already set.
    QCoro::Task<bool> FetchPage(QByteArray address, QByteArray &page);
    // Ends the download under way at once; FetchPage resumes before this
    // returns. Set StopRequested first, so that it reads as a stop.
    void abortTransfer();
    // The program's HTTP client (IdHTTP1).
    PageFetcher *httpClient() const { return IdHTTP1.get(); }
    // Appends the phrases of a suggestion result page to the table.
    void ParseSuggestions(const QByteArray &page);
    // The Gather Data run over all rows.
    QCoro::Task<> GatherSearchCounts();

    // True while a command that awaits the network is under way.
    bool isCommandRunning() const { return m_runningCommands > 0; }

    // Program state, read and written by the commands.
    bool StopRequested = false;
    QByteArray MainKeyword;
    qint32 SearchMode = 0;
    QByteArray AffiliateId;
    QByteArray BannerUrl;
    QByteArray BannerPath;
    QByteArray Link1Url;
    QByteArray Link2Url;
    QByteArray Link1Name;
    QByteArray Link2Name;
    QByteArray IconPath;
    ServiceHosts Hosts;

    // Status line: message cell, main keyword cell, row count cell, gauge.
    QLabel *MainStatusPanel = nullptr;
    QLabel *bsSkinStatusPanel1 = nullptr;
    QLabel *SecondStatusPanel = nullptr;
    QProgressBar *MainGauge = nullptr;

    MessageBox *msgMain = nullptr;
    SkinData *bsSkinData1 = nullptr;

signals:
    // A command that awaited the network has returned (tests wait for it).
    void commandFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private slots:
    void btnMainKeywordClick();
    void btnGatherKeywordClick();
    void btnAddKeywordClick();
    void btnGatherDataClick();
    void btnSaveResultsClick();
    void btnMakeMoneyClick();
    void imgBannerClick();
    void bsSkinButton1Click();
    void bsSkinButton2Click();
    void bsSkinButton3Click();
    void bsSkinButton4Click();
    void lvwItemsColumnClick(int column);
    void IdHTTP1WorkBegin(qint64 size);
    void IdHTTP1Work(qint64 count);
    void IdHTTP1WorkEnd();

private:
    void FormCreate();
    void FormShow();
    void FormResize();
    void createStatusBar();
    void setUpTable();
    void placeRightLink();

    // Runs a command that awaits the network as a detached task; whatever it
    // throws goes to the error report.
    template<typename Body> void startCommand(Body body);

    std::unique_ptr<Ui::TfrmMain> ui;
    QString m_programFolder;
    // The work file of this program, held while the window lives.
    WorkFile m_workFile {m_programFolder};
    KeywordTableModel *m_items = nullptr;
    int m_runningCommands = 0;

    // Keyword entry, sorting, CSV
    // The save dialog bsSkinSaveDialog1 opens where the last save went (the
    // program folder the first time).
    QString m_lastSavePath;

    // Page fetcher
    std::unique_ptr<PageFetcher> createHttpClient();
    // Declared after the widgets' owners, so it goes first: a download still
    // under way ends (as aborted) while the status line and gauge exist.
    std::unique_ptr<PageFetcher> IdHTTP1 = createHttpClient();
    qint64 m_gaugeScale = 1; // bytes per gauge step, for sizes beyond int
    // While the network is in use the window repaints at most once per frame
    // of its screen; what changes in between is painted with the next frame.
    class PaintThrottle;
    int m_paintThrottles = 0;
    QElapsedTimer m_lastFrame;
    QTimer *m_frameTimer = nullptr;
    void paintFrame();

    // Suggestions and Gather Data
    QCoro::Task<> gatherKeywords();
    QCoro::Task<> gatherData();
    // One network command at a time: while one is under way the other's
    // button is disabled; the Stop button stays usable.
    void updateNetworkButtons();
    bool m_gatheringKeywords = false;
    bool m_gatheringData = false;

    // Branding
    void showStaticBanner(const QByteArray &picture, const QString &workName);
    void showAnimatedBanner(const QByteArray &animation, const QString &workName);
    void loadApplicationIcon(const QString &path);
    QMovie *m_bannerMovie = nullptr;
};

// The one main window, for code outside its own handlers.
extern TfrmMain *frmMain;

// Sort state of the keyword table: the column sorted last (-1: none yet) and
// the direction of the next sort.
extern int SortColumn;
extern bool SortAscending;
