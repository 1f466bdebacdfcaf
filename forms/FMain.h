#pragma once

#include "CommandState.h"
#include "Configuration.h"
#include "EngineFile.h"
#include "FetchFlow.h"
#include "GatherDataRun.h"
#include "KeywordTableModel.h"
#include "KeywordTableView.h"
#include "PageFetcher.h"
#include "RecoveryJournal.h"

#include <QByteArray>
#include <QMainWindow>
#include <QPoint>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class MessageBar;
class MessageBox;
class RunProgress;
class SkinData;
class TaskbarProgress;

namespace Ui {
class TfrmMain;
}

// The main window: shows the keyword table, the status line and the branding,
// and hands its commands to the core (the fetch flow, the suggestion command,
// the Gather Data run), wiring their reports to its widgets.
class TfrmMain : public QMainWindow
{
    Q_OBJECT

public:
    // programFolder: where the fixed-name files live, with a trailing '/'.
    // journalFolder: where the recovery journal of the table is kept (empty:
    // none is kept, for the benchmarks that compare against it); by default
    // the program folder's own under the cache folder.
    explicit TfrmMain(const QString &programFolder = defaultFolder(),
        const QString &journalFolder = RecoveryJournal::folderFor(defaultFolder()),
        QWidget *parent = nullptr);
    ~TfrmMain() override;

    static QString defaultFolder();
    QString programFolder() const { return m_programFolder; }
    // The work file the last download used.
    QString workFilePath() const { return m_fetch->workFilePath(); }

    // The keyword table's rows.
    KeywordTableModel *items() const { return m_items; }
    // The message above the table after a run with pages without a count.
    MessageBar *noCountMessage() const { return m_noCountMessage; }
    // The page fetch of the commands, with the stop flag (StopRequested) and
    // the program's HTTP client.
    FetchFlow *fetchFlow() const { return m_fetch.get(); }
    // The journal that keeps the table's rows until they are saved (null when
    // the window keeps none).
    RecoveryJournal *journal() const { return m_journal.get(); }
    // The line above the table that says while the journal cannot be
    // written.
    MessageBar *journalMessage() const { return m_journalMessage; }
    QString journalFolder() const { return m_journalFolder; }

    // What the program does once the window is shown: offers to restore
    // the rows a session that did not end cleanly left in the journal
    // folder, then opens the files named on the command line.
    void startSession(const QStringList &files);
    // The session ends (a logout, a closed terminal): the window closes
    // without a question, the running download stops, and the journal
    // stays, so the next start offers the rows again.
    void closeKeepingJournal();
    // Asks whether to restore the rows left by sessions that did not end
    // cleanly, if there are any, and restores or forgets them.
    void offerRecovery();
    // Opens files handed to the program, in order: a keyword list is
    // appended as Add Keywords loads one, a results CSV appends its rows with
    // their figures; anything else gets a notice and loads nothing.
    void openFiles(const QStringList &paths);
    void openFile(const QString &path);

    // The clipboard: the checked rows (or the current row) as text and CSV;
    // the clipboard's lines appended as phrases.
    void copyRows();
    void pasteRows();

    // The row menu of the keyword table, for `row`, at `globalPos`.
    void showRowMenu(int row, const QPoint &globalPos);
    // The open row menu (null when none is open).
    QMenu *rowMenu() const;

    // The network settings of the session (the service hosts among them).
    NetworkSettings &network();
    // What dbconfig.dat set, as LoadBranding read it.
    const Configuration &configuration() const { return m_config; }
    Configuration &configuration() { return m_config; }

    // Appends a row numbered row count + 1; leaves the count text alone.
    void AddKeywordRow(QByteArrayView phrase, QByteArrayView searches);
    // "N items listed".
    void ShowItemCount();

    void LoadBranding();
    void LoadKeywordFile(const QString &path);
    void SaveResultsCsv();

    // Downloads one address into the work file and hands back its text
    // (FetchFlow::fetchPage, with the window's status line and gauge).
    QCoro::Task<bool> FetchPage(QByteArray address, QByteArray &page);
    // Ends the download under way at once (FetchFlow::abortTransfer).
    void abortTransfer();
    // The program's HTTP client (IdHTTP1).
    PageFetcher *httpClient() const;
    // Appends the phrases of a suggestion result page to the table.
    void ParseSuggestions(const QByteArray &page);
    // The Gather Data run over all rows (gatherSearchCounts).
    QCoro::Task<> GatherSearchCounts();

    // Test seam: what the banner and "Make Money" open their addresses with
    // (OpenInBrowser when empty).
    static void setBrowserLauncher(std::function<bool(const QByteArray &)> launcher);

    // True while a command that awaits the network is under way.
    bool isCommandRunning() const { return m_runningCommands > 0; }
    CommandState commandState() const { return m_command; }

    // What the commands are given: the main keyword of Gather Keywords and
    // the search mode of Gather Data (0 precise, 1 broad).
    QByteArray MainKeyword;
    qint32 SearchMode = 0;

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
    // ShowItemCount has written `text` to the status line.
    void itemCountShown(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;
    // Rows changed since the last save are not lost: the user is asked to
    // save them, to discard them or to keep the window.
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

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
    void createKeyActions();
    void escapeKey();
    void FormCreate();
    void FormShow();
    void FormResize();
    void placeJournalMessage();
    void fitLinkLabels();
    void showTotal();
    // Save Results; false when the table was not written.
    bool saveResults();

    // Runs a command that awaits the network as a detached task in `state`;
    // whatever it throws goes to the error report. The state is None again
    // on every way out.
    template<typename Body> void startCommand(CommandState state, Body body);
    // The one place the command state changes; the buttons and the header
    // follow it.
    void setCommandState(CommandState state);

    std::unique_ptr<Ui::TfrmMain> ui;
    QString m_programFolder;
    // engines.ini of the program folder (or the user's), or the built-in
    // table; the notice of a refused file is shown when the session starts.
    EngineFile m_engineFile;
    KeywordTableModel *m_items = nullptr;
    // The gather data run's counts of pages without a result count.
    GatherDataTally m_tally;
    MessageBar *m_noCountMessage = nullptr;
    std::unique_ptr<FetchFlow> m_fetch;
    Configuration m_config;
    CommandState m_command = CommandState::None;
    int m_runningCommands = 0;
    QString m_journalFolder;
    std::unique_ptr<RecoveryJournal> m_journal;
    MessageBar *m_journalMessage = nullptr;
    QAction *m_stopAction = nullptr;
    // The mark of the row being fetched and the task bar's figure.
    TaskbarProgress *m_taskbar = nullptr;
    std::unique_ptr<RunProgress> m_progress;

    // The save dialog bsSkinSaveDialog1 opens where the last save went (the
    // program folder the first time).
    QString m_lastSavePath;
    // The table has changed since it was last saved (or was never saved).
    bool m_unsaved = false;
    // closeKeepingJournal() is closing the window.
    bool m_keepJournal = false;

    // Suggestions and Gather Data
    QCoro::Task<> gatherData();
    // The questions of Gather Keywords, asked with the security image dialog
    // and the message box.
    QCoro::Task<std::optional<QByteArray>> askSecurityImage(QByteArray page);
    QCoro::Task<bool> askQuestion(QString question);
};

// The one main window, for code outside its own handlers.
extern TfrmMain *frmMain;
