#include "FMain.h"

#include "BrandingFiles.h"
#include "BrandingView.h"
#include "BrowserLauncher.h"
#include "DialogSupport.h"
#include "ErrorReport.h"
#include "FAddKeywords.h"
#include "FCaptcha.h"
#include "FMainKeyword.h"
#include "FSelectSearch.h"
#include "FileNames.h"
#include "JournalView.h"
#include "KeywordFile.h"
#include "LinkLabel.h"
#include "MessageBar.h"
#include "MessageBox.h"
#include "OpenedFile.h"
#include "PendingMessages.h"
#include "ProgramFolder.h"
#include "ResultsFile.h"
#include "RunProgress.h"
#include "SearchEngines.h"
#include "SkinData.h"
#include "StatusBar.h"
#include "SuggestionCommand.h"
#include "Suggestions.h"
#include "TaskbarProgress.h"
#include "WindowKeys.h"
#include "ui_FMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLayout>
#include <QScopeGuard>

#include <stdexcept>

TfrmMain *frmMain = nullptr;

static void initFormsResources()
{
    Q_INIT_RESOURCE(forms);
}

namespace {

// Distance of the second link label's right edge from its panel's right edge.
constexpr int RightLinkMargin = 18;

} // namespace

QString TfrmMain::defaultFolder()
{
    return defaultProgramFolder();
}

TfrmMain::TfrmMain(const QString &programFolder, const QString &journalFolder, QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::TfrmMain>())
    , m_programFolder(programFolder)
    , m_engineFile(loadEngineTable(programFolder))
    , m_items(new KeywordTableModel(m_engineFile.table, this))
    , m_fetch(std::make_unique<FetchFlow>(programFolder))
    , m_journalFolder(journalFolder)
    , m_journal(journalFolder.isEmpty() ? nullptr
                                        : std::make_unique<RecoveryJournal>(m_items, journalFolder))
{
    initFormsResources();
    frmMain = this;
    ui->setupUi(this);
    m_table = ui->lvwItems;
    msgMain = new MessageBox(this);
    msgMain->setObjectName(QStringLiteral("msgMain"));
    bsSkinData1 = new SkinData(this);
    bsSkinData1->setObjectName(QStringLiteral("bsSkinData1"));
    bsSkinData1->apply(SkinData::defaultStyleSheet());

    StatusBar *status = ui->bsSkinStatusBar1;
    MainStatusPanel = status->messageCell();
    bsSkinStatusPanel1 = status->mainKeywordCell();
    SecondStatusPanel = status->countCell();
    MainGauge = status->gauge();
    ui->lvwItems->setKeywordModel(m_items, msgMain);
    ui->lvwItems->engineAddress = [this](int engine, QByteArrayView phrase) {
        return searchAddress(
            m_items->engines()[engine], network().hosts, phrase, searchMatchOf(SearchMode));
    };
    // The window is laid out for the built-in engines' columns; it grows by
    // what more engines need, and never shrinks below its own size.
    if (const int extra = ui->lvwItems->widthBeyondBuiltInColumns(); extra > 0)
        resize(width() + extra, height());
    // Above the table: engines whose pages gave no count in the last run.
    m_noCountMessage = new MessageBar(ui->bsSkinPanel3);
    m_noCountMessage->setObjectName(QStringLiteral("noCountMessage"));
    ui->tableLayout->insertWidget(0, m_noCountMessage);
    m_taskbar = new TaskbarProgress(this);
    m_progress = std::make_unique<RunProgress>(*ui->lvwItems, *m_taskbar);
    connect(ui->lvwItems, &KeywordTableView::rowsPasted, this, &TfrmMain::showTotal);
    connect(ui->lvwItems, &KeywordTableView::rowDeleted, this, &TfrmMain::ShowItemCount);
    connect(ui->lvwItems, &KeywordTableView::filesDropped, this, &TfrmMain::openFiles);
    ui->panBanner->setPictureLabels(ui->imgBanner, ui->gifBanner);
    for (const auto change : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_items, change, this, [this] { m_unsaved = m_items->count() > 0; });
    // The saved file does not hold the check boxes: ticking one leaves
    // nothing new to save.
    connect(m_items, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
            if (roles != QList<int> {Qt::CheckStateRole})
                m_unsaved = true;
        });
    connect(m_items, &QAbstractItemModel::modelReset, this,
        [this] { m_unsaved = m_items->count() > 0; });
    // Above the table: the journal's trouble is told there while it lasts.
    m_journalView
        = new JournalView(m_journal.get(), m_journalFolder, m_items, msgMain, ui->bsSkinPanel3);
    m_journalMessage = m_journalView->line();
    ui->tableLayout->insertWidget(0, m_journalMessage);
    connect(m_fetch.get(), &FetchFlow::statusText, status, &StatusBar::setMessage);
    // The status text stays as it is; what more there is to say about it
    // (the host that cannot be reached, how to start the services) is its
    // tooltip.
    connect(m_fetch.get(), &FetchFlow::statusDetail, status, &StatusBar::setMessageDetail);
    connect(m_fetch.get(), &FetchFlow::progressReset, status, &StatusBar::resetGauge);
    connect(m_fetch.get(), &FetchFlow::workBegin, this,
        ErrorReport::guardedSlot(this, &TfrmMain::IdHTTP1WorkBegin));
    connect(m_fetch.get(), &FetchFlow::work, this,
        ErrorReport::guardedSlot(this, &TfrmMain::IdHTTP1Work));
    connect(m_fetch.get(), &FetchFlow::workEnd, this,
        ErrorReport::guardedSlot(this, &TfrmMain::IdHTTP1WorkEnd));
    // The window can be resized freely: what does not fit is cut off.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    setMinimumSize(0, 0);

    const std::pair<QAbstractButton *, void (TfrmMain::*)()> buttons[] = {
        {ui->btnMainKeyword, &TfrmMain::btnMainKeywordClick},
        {ui->btnGatherKeyword, &TfrmMain::btnGatherKeywordClick},
        {ui->btnAddKeyword, &TfrmMain::btnAddKeywordClick},
        {ui->btnGatherData, &TfrmMain::btnGatherDataClick},
        {ui->btnSaveResults, &TfrmMain::btnSaveResultsClick},
        {ui->btnMakeMoney, &TfrmMain::btnMakeMoneyClick},
        {ui->bsSkinButton1, &TfrmMain::bsSkinButton1Click},
        {ui->bsSkinButton2, &TfrmMain::bsSkinButton2Click},
        {ui->bsSkinButton3, &TfrmMain::bsSkinButton3Click},
        {ui->bsSkinButton4, &TfrmMain::bsSkinButton4Click},
    };
    for (const auto &[button, handler] : buttons)
        connect(button, &QAbstractButton::clicked, this, ErrorReport::guardedSlot(this, handler));
    connect(ui->imgBanner, &ClickableLabel::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmMain::imgBannerClick));
    connect(ui->lvwItems, &KeywordTableView::headerClicked, this,
        ErrorReport::guardedSlot(this, &TfrmMain::lvwItemsColumnClick));
    fitLinkLabels();
    createKeyActions();
    // Files dropped anywhere on the window open as those dropped on the table.
    ui->lvwItems->takeFileDropsOf(this);

    FormCreate();
    // Opens in the middle of its screen, as the dialogs do.
    DialogSupport::centreOnScreen(this);
}

TfrmMain::~TfrmMain()
{
    // What runs ends here, while every widget still exists: a download under
    // way ends as stopped at once, and a command waiting elsewhere finds the
    // flow gone at its next step.
    m_fetch->requestStop();
    m_fetch.reset();
    m_progress->end();
    // The window closes normally: the table is not kept, and neither is its
    // journal (unless the session ended: its destructor writes what is
    // buffered).
    if (m_journal && !m_keepJournal) {
        m_journal->disconnect(m_journalView);
        m_journal->discard();
    }
    m_journal.reset();
    if (frmMain == this)
        frmMain = nullptr;
}

NetworkSettings &TfrmMain::network()
{
    return m_fetch->settings();
}

void TfrmMain::FormCreate()
{
    ui->lvwItems->resetSortState();
    ErrorReport::guarded([this] { LoadBranding(); });
}

void TfrmMain::FormShow()
{
    FormResize();
}

void TfrmMain::FormResize()
{
    ui->panBanner->centrePictures();
}

void TfrmMain::closeKeepingJournal()
{
    m_keepJournal = true;
    m_fetch->requestStop();
    if (m_journal)
        m_journal->flush();
    close();
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    if (!m_keepJournal && m_unsaved && m_items->count() > 0) {
        const int answer = msgMain->saveQuestion(
            QStringLiteral("Save the %1 rows before closing?").arg(m_items->count()));
        if (answer == MessageBox::Cancel || (answer == MessageBox::Save && !saveResults())) {
            event->ignore();
            return;
        }
        if (answer == MessageBox::Discard && m_journal)
            m_journal->discard();
    }
    QMainWindow::closeEvent(event);
}

void TfrmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    ErrorReport::guarded([this] { FormShow(); });
}

void TfrmMain::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    ErrorReport::guarded([this] { FormResize(); });
}

void TfrmMain::fitLinkLabels()
{
    ui->lblLink1URL->fitToText();
    ui->lblLink2URL->keepRightEdge(RightLinkMargin);
}

template<typename Body> void TfrmMain::startCommand(CommandState state, Body body)
{
    ++m_runningCommands;
    setCommandState(state);
    [](QPointer<TfrmMain> self, Body body) -> QCoro::Task<> {
        // While the network is in use the window paints once per frame.
        const StatusBar::Throttle throttle(self ? self->ui->bsSkinStatusBar1 : nullptr);
        const QString failure = co_await ErrorReport::failureOf(std::move(body));
        // A run that fails keeps its Stop button, as its handler left it; the
        // next click on it gives the button back.
        if (self && (failure.isNull() || self->m_command != CommandState::GatheringData))
            self->setCommandState(CommandState::None);
        if (!failure.isNull())
            ErrorReport::report(failure);
        if (self) {
            --self->m_runningCommands;
            emit self->commandFinished();
        }
    }(QPointer<TfrmMain>(this), std::move(body));
}

void TfrmMain::setCommandState(CommandState state)
{
    m_command = state;
    m_stopAction->setEnabled(state == CommandState::GatheringData);
    ui->btnGatherKeyword->setEnabled(state == CommandState::None);
    ui->btnGatherData->setEnabled(
        state == CommandState::None || state == CommandState::GatheringData);
    ui->btnGatherData->setText(state == CommandState::GatheringData
            ? QStringLiteral("&Stop")
            : QStringLiteral("&Gather Data"));
    ui->lvwItems->horizontalHeader()->setSectionsClickable(state != CommandState::GatheringData);
}

// ---------------------------------------------------------------------------
// Keyword table

void TfrmMain::AddKeywordRow(QByteArrayView phrase, QByteArrayView searches)
{
    m_items->addKeywordRow(phrase, searches);
}

void TfrmMain::ShowItemCount()
{
    const QString text = QString::number(m_items->count()) + QStringLiteral(" items listed");
    ui->bsSkinStatusBar1->setCount(text);
    emit itemCountShown(text);
}

void TfrmMain::showTotal()
{
    ui->bsSkinStatusBar1->setCount(QStringLiteral("Total: ") + QString::number(m_items->count()));
}

// ---------------------------------------------------------------------------
// Keys, clipboard and the row menu

void TfrmMain::createKeyActions()
{
    // The keys work wherever the focus is in the window, the table included,
    // and each does what its button does, questions and notices included.
    WindowKeys::add(
        this, "actDeleteSelected", {QKeySequence::Delete}, &TfrmMain::bsSkinButton3Click);
    WindowKeys::add(this, "actSaveResults", {QKeySequence::Save}, &TfrmMain::btnSaveResultsClick);
    WindowKeys::add(this, "actSelectAll", {QKeySequence::SelectAll}, &TfrmMain::bsSkinButton1Click);
    m_stopAction = WindowKeys::add(this, "actStop", {Qt::Key_Escape}, &TfrmMain::escapeKey);
    m_stopAction->setEnabled(false);
    WindowKeys::setToolTip(
        ui->btnSaveResults, QStringLiteral("Save the table as a CSV file"), QKeySequence::Save);
    WindowKeys::setToolTip(
        ui->bsSkinButton1, QStringLiteral("Check every row"), QKeySequence::SelectAll);
    WindowKeys::setToolTip(
        ui->bsSkinButton3, QStringLiteral("Delete the checked rows"), QKeySequence::Delete);
    ui->btnGatherData->setToolTip(
        QStringLiteral("Gather the result counts of every row (%1 stops a run)")
            .arg(QKeySequence(Qt::Key_Escape).toString(QKeySequence::NativeText)));
}

void TfrmMain::escapeKey()
{
    if (m_command == CommandState::GatheringData)
        btnGatherDataClick();
}

// ---------------------------------------------------------------------------
// Opening files and the recovery journal

void TfrmMain::startSession(const QStringList &files)
{
    if (!m_engineFile.ok())
        ErrorReport::guarded([this] {
            msgMain->notice(
                m_engineFile.error + QStringLiteral(". The built-in search engines are used."));
        });
    // A setting that could not be used is told once; its default counts.
    if (!m_config.problems.isEmpty())
        msgMain->notice(m_config.problems.join(QLatin1Char('\n')));
    ErrorReport::guarded([this] { offerRecovery(); });
    ErrorReport::guarded([this, &files] { openFiles(files); });
}

void TfrmMain::offerRecovery()
{
    m_journalView->offerRecovery([this] { showTotal(); });
}

void TfrmMain::openFiles(const QStringList &paths)
{
    for (const QString &path : paths)
        ErrorReport::guarded([this, &path] { openFile(path); });
}

void TfrmMain::openFile(const QString &path)
{
    int added = 0;
    if (const QString why = AppendOpenedFile(*m_items, path, added); !why.isNull()) {
        msgMain->notice(QStringLiteral("The file %1 could not be opened: %2")
                            .arg(QDir::toNativeSeparators(fileNameText(path)), why));
        return;
    }
    if (added > 0)
        showTotal();
}

void TfrmMain::bsSkinButton1Click()
{
    m_items->setAllChecked(true);
}

void TfrmMain::bsSkinButton2Click()
{
    m_items->setAllChecked(false);
}

void TfrmMain::bsSkinButton3Click()
{
    if (msgMain->question(
            QStringLiteral("Are you sure do you want to delete the selected keywords?"))
        == MessageBox::Ok)
        m_items->removeChecked();
    ShowItemCount();
}

void TfrmMain::bsSkinButton4Click()
{
    if (msgMain->question(QStringLiteral("Are you sure do you want to delete all?"))
        == MessageBox::Ok)
        m_items->clear();
    ShowItemCount();
}

// ---------------------------------------------------------------------------
// Keyword entry

void TfrmMain::btnMainKeywordClick()
{
    ErrorReport::guarded([this] {
        TfrmMainKeyword dialog(this, msgMain);
        if (dialog.exec() != DialogSupport::Ok)
            return;
        MainKeyword = dialog.keyword().toUtf8();
        ui->bsSkinStatusBar1->setMainKeyword(
            QStringLiteral("Main Keyword: ") + KeywordTableModel::displayText(MainKeyword));
        ui->bsSkinStatusBar1->setMessage(QString());
        ui->bsSkinStatusBar1->setMessageDetail(QString());
    });
}

void TfrmMain::btnAddKeywordClick()
{
    ErrorReport::guarded([this] {
        TfrmAddKeywords dialog(this, msgMain, m_programFolder);
        if (dialog.exec() != DialogSupport::Ok)
            return;
        if (!dialog.phrase().isEmpty()) {
            AddKeywordRow(dialog.phrase().toUtf8(), "");
            ShowItemCount();
        } else {
            LoadKeywordFile(dialog.listPath());
        }
    });
}

void TfrmMain::LoadKeywordFile(const QString &path)
{
    const KeywordFile file = ReadKeywordFile(path);
    if (file.status == KeywordFile::Missing)
        return;
    if (file.status == KeywordFile::Failed) {
        throw std::runtime_error(QStringLiteral("Cannot read the keyword list file %1: %2")
                                     .arg(fileNameText(path), file.error)
                                     .toStdString());
    }
    // The rows already in the table stay; the new ones go in as one batch,
    // numbered on from the row count.
    if (m_items->appendLines(file.text) == 0)
        return;
    showTotal();
}

// ---------------------------------------------------------------------------
// Sorting

void TfrmMain::lvwItemsColumnClick(int column)
{
    ErrorReport::guarded([this, column] { ui->lvwItems->sortByHeaderClick(column); });
}

// ---------------------------------------------------------------------------
// CSV export

void TfrmMain::btnSaveResultsClick()
{
    ErrorReport::guarded([this] { SaveResultsCsv(); });
}

void TfrmMain::SaveResultsCsv()
{
    saveResults();
}

bool TfrmMain::saveResults()
{
    if (m_items->count() == 0) {
        msgMain->notice(QStringLiteral("You don't have any data to save."));
        return false;
    }
    if (!saveResultsFile(
            this, *m_items, *msgMain, dialogStartFolder(m_programFolder), m_lastSavePath))
        return false;
    // The rows are safe in the file; the journal starts again with the
    // table's next change.
    if (m_journal)
        m_journal->discard();
    m_unsaved = false;
    return true;
}

// ---------------------------------------------------------------------------
// Page fetcher

QCoro::Task<bool> TfrmMain::FetchPage(QByteArray address, QByteArray &page)
{
    const StatusBar::Throttle throttle(ui->bsSkinStatusBar1);
    co_return co_await m_fetch->fetchPage(std::move(address), page);
}

void TfrmMain::IdHTTP1WorkBegin(qint64 size)
{
    ui->bsSkinStatusBar1->beginWork(size);
}

void TfrmMain::IdHTTP1Work(qint64 count)
{
    ui->bsSkinStatusBar1->work(count);
}

void TfrmMain::IdHTTP1WorkEnd()
{
    ui->bsSkinStatusBar1->endWork();
}

// ---------------------------------------------------------------------------
// Suggestions

void TfrmMain::btnGatherKeywordClick()
{
    if (m_command != CommandState::None)
        return;
    m_fetch->StopRequested = false;
    if (MainKeyword.isEmpty()) {
        msgMain->notice(QStringLiteral("Please enter a main keyword before gather keywords."));
        return;
    }
    startCommand(CommandState::GatheringKeywords, [this]() -> QCoro::Task<> {
        SuggestionQuestions questions;
        questions.securityImageAnswer
            = [this](QByteArray page) { return askSecurityImage(std::move(page)); };
        questions.confirm = [this](QString question) { return askQuestion(std::move(question)); };
        co_await gatherKeywords(
            *m_fetch, *m_items, MainKeyword, std::move(questions), [this] { ShowItemCount(); });
    });
}

QCoro::Task<std::optional<QByteArray>> TfrmMain::askSecurityImage(QByteArray page)
{
    co_return TfrmCaptcha::askAnswer(network(), this, msgMain, std::move(page));
}

QCoro::Task<bool> TfrmMain::askQuestion(QString question)
{
    co_return msgMain->question(question) == MessageBox::Ok;
}

void TfrmMain::ParseSuggestions(const QByteArray &page)
{
    appendSuggestions(page, *m_items, [this] { ShowItemCount(); });
}

// ---------------------------------------------------------------------------
// Gather Data

void TfrmMain::btnGatherDataClick()
{
    if (m_items->count() == 0) {
        msgMain->notice(
            QStringLiteral("You need add keywords to gather data from search engines."));
        return;
    }
    if (m_command == CommandState::GatheringData) {
        // Stop: the run ends at its next step (at once, when it awaits a
        // download). The click ends here, so returning to the event loop is
        // its "process pending messages once".
        QPointer<TfrmMain> self(this);
        m_progress->end();
        m_fetch->requestStop();
        if (self && m_command == CommandState::GatheringData)
            setCommandState(isCommandRunning() ? CommandState::Stopping : CommandState::None);
        return;
    }
    if (m_command != CommandState::None)
        return;

    const std::optional<qint32> mode = TfrmSelSearch::askSearchMode(this);
    if (!mode)
        return;
    SearchMode = *mode;

    m_fetch->StopRequested = false;
    startCommand(CommandState::GatheringData, [this]() -> QCoro::Task<> {
        const QPointer<TfrmMain> self(this);
        co_await GatherSearchCounts();
        if (self)
            co_await processPendingMessages();
    });
}

QCoro::Task<> TfrmMain::GatherSearchCounts()
{
    const StatusBar::Throttle throttle(ui->bsSkinStatusBar1);
    const QPointer<TfrmMain> self(this);
    m_noCountMessage->clear();
    GatherDataHooks hooks = m_progress->start(m_items->count());
    hooks.tally = &m_tally;
    // However the run ends, its progress goes with it.
    const auto ended = qScopeGuard([self] {
        if (self)
            self->m_progress->end();
    });
    co_await gatherSearchCounts(*m_fetch, *m_items, searchMatchOf(SearchMode), hooks);
    if (!self)
        co_return;
    // Pages that answered but gave no count: the engine may have changed its
    // page. Said once, above the table, without a box.
    if (const QStringList lines = m_tally.messages(m_items->engines()); !lines.isEmpty())
        m_noCountMessage->showMessage(lines.join(QLatin1Char('\n')));
}

// ---------------------------------------------------------------------------
// Branding and outbound links

void TfrmMain::LoadBranding()
{
    const QString folder = programFolder();
    if (!readConfiguration(folder, m_config))
        return;
    // The service hosts count whenever the file exists, whatever happens to
    // the branding below.
    m_fetch->setSettings(m_config.network);

    if (!m_config.AppName.isEmpty())
        setWindowTitle(KeywordTableModel::displayText(m_config.AppName));

    if (!m_config.BannerUrl.isEmpty())
        ui->panBanner->makeStillClickable(ui->btnMakeMoney, ui->lvwItems);

    ui->panBanner->showBanner(readBannerPicture(folder, m_config.BannerPath));

    ui->lblLink1URL->setLink(m_config.Link1Name, m_config.Link1Url);
    ui->lblLink2URL->setLink(m_config.Link2Name, m_config.Link2Url);
    bsSkinData1->loadProgramSkin(folder);
    if (const auto icon = readIconPicture(folder, m_config.IconPath))
        QApplication::setWindowIcon(BrandingView::decodeIcon(*icon));
}

void TfrmMain::setBrowserLauncher(std::function<bool(const QByteArray &)> launcher)
{
    BrowserLauncher::set(std::move(launcher));
}

void TfrmMain::btnMakeMoneyClick()
{
    BrowserLauncher::open("http://" + network().hosts.affiliate + "/" + m_config.AffiliateId);
}

void TfrmMain::imgBannerClick()
{
    if (!m_config.BannerUrl.isEmpty())
        BrowserLauncher::open(m_config.BannerUrl);
}
