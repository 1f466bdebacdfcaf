#include "FMain.h"

#include "BrandingFiles.h"
#include "ClipboardText.h"
#include "CsvReader.h"
#include "CsvWriter.h"
#include "DialogSupport.h"
#include "ErrorReport.h"
#include "FAddKeywords.h"
#include "FCaptcha.h"
#include "FMainKeyword.h"
#include "FSelectSearch.h"
#include "FetchFlow.h"
#include "FileDialogs.h"
#include "GatherDataRun.h"
#include "KeywordFile.h"
#include "LinkLabel.h"
#include "MessageBar.h"
#include "MessageBox.h"
#include "PageFetcher.h"
#include "PendingMessages.h"
#include "PictureReader.h"
#include "ProgramFolder.h"
#include "RecoveryJournal.h"
#include "RegularFile.h"
#include "RowCompare.h"
#include "SearchEngines.h"
#include "SkinData.h"
#include "SuggestionCommand.h"
#include "Suggestions.h"
#include "UUtils.h"
#include "ui_FMain.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMovie>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include <limits>
#include <stdexcept>

TfrmMain *frmMain = nullptr;
int SortColumn = -1;
bool SortAscending = true;

static void initFormsResources()
{
    Q_INIT_RESOURCE(forms);
}

namespace {

// Distance of the second link label's right edge from its panel's right edge.
constexpr int RightLinkMargin = 18;

// Holds one status cell and keeps it at its own size (see createStatusBar).
class StatusCellHolder : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        for (QObject *child : children()) {
            if (child->isWidgetType())
                static_cast<QWidget *>(child)->setFixedSize(event->size());
        }
    }
};

} // namespace

QString TfrmMain::defaultFolder()
{
    return defaultProgramFolder();
}

TfrmMain::TfrmMain(const QString &programFolder, const QString &journalFolder, QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::TfrmMain>())
    , m_programFolder(programFolder)
    , m_items(new KeywordTableModel(this))
    , m_fetch(std::make_unique<FetchFlow>(programFolder))
    , m_journalFolder(journalFolder)
    , m_journal(journalFolder.isEmpty() ? nullptr
                                        : std::make_unique<RecoveryJournal>(m_items, journalFolder))
{
    initFormsResources();
    frmMain = this;
    ui->setupUi(this);
    msgMain = new MessageBox(this);
    msgMain->setObjectName(QStringLiteral("msgMain"));
    bsSkinData1 = new SkinData(this);
    bsSkinData1->setObjectName(QStringLiteral("bsSkinData1"));
    bsSkinData1->apply(SkinData::defaultStyleSheet());

    createStatusBar();
    setUpTable();
    placeJournalMessage();
    connect(m_fetch.get(), &FetchFlow::statusText, MainStatusPanel, &QLabel::setText);
    // The status text stays as it is; what more there is to say about it
    // (the host that cannot be reached, how to start the services) is its
    // tooltip.
    connect(m_fetch.get(), &FetchFlow::statusDetail, MainStatusPanel, &QLabel::setToolTip);
    connect(m_fetch.get(), &FetchFlow::progressReset, MainGauge, [this] {
        if (MainGauge->maximum() == 0)
            MainGauge->setRange(0, 100);
        MainGauge->setValue(0);
    });
    connect(m_fetch.get(), &FetchFlow::workBegin, this,
        ErrorReport::guardedSlot(this, &TfrmMain::IdHTTP1WorkBegin));
    connect(m_fetch.get(), &FetchFlow::work, this,
        ErrorReport::guardedSlot(this, &TfrmMain::IdHTTP1Work));
    connect(m_fetch.get(), &FetchFlow::workEnd, this,
        ErrorReport::guardedSlot(this, &TfrmMain::IdHTTP1WorkEnd));
    m_frameTimer = new QTimer(this);
    m_frameTimer->setSingleShot(true);
    m_frameTimer->setTimerType(Qt::PreciseTimer);
    connect(m_frameTimer, &QTimer::timeout, this, &TfrmMain::paintFrame);
    // The window can be resized freely: what does not fit is cut off.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    setMinimumSize(0, 0);

    connect(ui->btnMainKeyword, &QPushButton::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmMain::btnMainKeywordClick));
    connect(ui->btnGatherKeyword, &QPushButton::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmMain::btnGatherKeywordClick));
    connect(ui->btnAddKeyword, &QPushButton::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmMain::btnAddKeywordClick));
    connect(ui->btnGatherData, &QPushButton::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmMain::btnGatherDataClick));
    connect(ui->btnSaveResults, &QPushButton::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmMain::btnSaveResultsClick));
    connect(ui->btnMakeMoney, &QPushButton::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmMain::btnMakeMoneyClick));
    connect(ui->imgBanner, &ClickableLabel::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmMain::imgBannerClick));
    connect(ui->bsSkinButton1, &QPushButton::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmMain::bsSkinButton1Click));
    connect(ui->bsSkinButton2, &QPushButton::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmMain::bsSkinButton2Click));
    connect(ui->bsSkinButton3, &QPushButton::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmMain::bsSkinButton3Click));
    connect(ui->bsSkinButton4, &QPushButton::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmMain::bsSkinButton4Click));
    connect(ui->lvwItems->horizontalHeader(), &QHeaderView::sectionClicked, this,
        ErrorReport::guardedSlot(this, &TfrmMain::lvwItemsColumnClick));
    ui->bsSkinPanel4->installEventFilter(this);
    fitLinkLabels();
    createKeyActions();
    setAcceptDrops(true);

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
    // The window closes normally: the table is not kept, and neither is its
    // journal.
    if (m_journal) {
        m_journal->disconnect(this);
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

void TfrmMain::createStatusBar()
{
    QStatusBar *bar = ui->bsSkinStatusBar1;
    bar->setFixedHeight(17);
    // Each text cell sits alone in a holder that the status bar lays out, and
    // is kept at the holder's size. A label of fixed size asks for no new
    // layout when its text changes, so a new status text only repaints its
    // cell instead of laying out (and repainting) the status bar and window.
    auto cell = [this, bar](const char *name, const QString &text, int width, int stretch) {
        auto *holder = new StatusCellHolder(this);
        holder->setObjectName(QLatin1String(name) + QLatin1String("Holder"));
        auto *label = new QLabel(text, holder);
        label->setObjectName(QLatin1String(name));
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setTextFormat(Qt::PlainText);
        if (width > 0)
            holder->setFixedWidth(width);
        else
            holder->setMinimumWidth(1);
        bar->addWidget(holder, stretch);
        return label;
    };
    // A cell is named by the text it shows; its role is its description.
    MainStatusPanel = cell("MainStatusPanel", QString(), 0, 1);
    MainStatusPanel->setAccessibleDescription(QStringLiteral("Status"));
    bsSkinStatusPanel1 = cell("bsSkinStatusPanel1", QStringLiteral("Main Keyword: "), 160, 0);
    bsSkinStatusPanel1->setAccessibleDescription(QStringLiteral("Main keyword"));
    SecondStatusPanel = cell("SecondStatusPanel", QStringLiteral("0 item listed"), 82, 0);
    SecondStatusPanel->setAccessibleDescription(QStringLiteral("Row count"));
    MainGauge = new QProgressBar(this);
    MainGauge->setObjectName(QStringLiteral("MainGauge"));
    MainGauge->setAccessibleName(QStringLiteral("Download progress"));
    MainGauge->setRange(0, 100);
    MainGauge->setValue(0);
    MainGauge->setFormat(QStringLiteral("%p%"));
    MainGauge->setTextVisible(true);
    MainGauge->setAlignment(Qt::AlignCenter);
    MainGauge->setFixedWidth(130);
    bar->addWidget(MainGauge);
}

void TfrmMain::setUpTable()
{
    QTableView *view = ui->lvwItems;
    view->setModel(m_items);
    for (int c = 0; c < KeywordColumnCount; ++c)
        view->setColumnWidth(c, KeywordColumns[c].width);
    QHeaderView *header = view->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setStretchLastSection(false);
    // Uniform row heights keep a table of a million rows responsive.
    QHeaderView *rows = view->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(view->fontMetrics().height() + 4);
}

void TfrmMain::FormCreate()
{
    ui->gifBanner->setGeometry(
        ui->imgBanner->x(), ui->imgBanner->y(), ui->imgBanner->width(), ui->imgBanner->height());
    SortColumn = -1;
    SortAscending = true;
    ErrorReport::guarded([this] { LoadBranding(); });
}

void TfrmMain::FormShow()
{
    FormResize();
}

void TfrmMain::FormResize()
{
    const QWidget *panel = ui->panBanner;
    for (QWidget *picture : std::initializer_list<QWidget *> {ui->imgBanner, ui->gifBanner}) {
        picture->move(
            panel->width() / 2 - picture->width() / 2, panel->height() / 2 - picture->height() / 2);
    }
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

bool TfrmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->bsSkinPanel4 && event->type() == QEvent::Resize)
        ErrorReport::guarded([this] { placeRightLink(); });
    if (event->type() == QEvent::ContextMenu
        && (watched == ui->lvwItems || watched == ui->lvwItems->viewport())) {
        // A click opens the menu of the row under the mouse; the menu key
        // (which goes to the table itself) that of the current row.
        const auto *request = static_cast<QContextMenuEvent *>(event);
        QTableView *view = ui->lvwItems;
        int row = view->currentIndex().row();
        QPoint at = view->viewport()->mapToGlobal(view->visualRect(view->currentIndex()).center());
        if (request->reason() != QContextMenuEvent::Keyboard) {
            const QPoint inView
                = view->viewport()->mapFrom(static_cast<QWidget *>(watched), request->pos());
            row = view->indexAt(inView).row();
            at = request->globalPos();
        }
        ErrorReport::guarded([this, row, at] { showRowMenu(row, at); });
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::fitLinkLabels()
{
    // Each link is as wide as its text: nothing is cut, and the click area
    // ends where the text does.
    QLabel *first = ui->lblLink1URL;
    first->resize(first->sizeHint().width(), first->height());
    placeRightLink();
}

void TfrmMain::placeRightLink()
{
    // The second link keeps its right edge at a fixed distance from the
    // panel's right edge; its text grows to the left.
    QLabel *link = ui->lblLink2URL;
    const int width = link->sizeHint().width();
    link->setGeometry(
        ui->bsSkinPanel4->width() - RightLinkMargin - width, link->y(), width, link->height());
}

// Counts a stretch of network work during which paints wait for the next
// frame: a run makes hundreds of requests a second, each changing the status
// text and gauge twice, far more often than a screen shows.
class TfrmMain::PaintThrottle
{
public:
    explicit PaintThrottle(TfrmMain *window)
        : m_window(window)
    {
        ++window->m_paintThrottles;
    }
    ~PaintThrottle()
    {
        if (m_window)
            --m_window->m_paintThrottles;
    }
    PaintThrottle(const PaintThrottle &) = delete;
    PaintThrottle &operator=(const PaintThrottle &) = delete;

private:
    QPointer<TfrmMain> m_window;
};

template<typename Body> void TfrmMain::startCommand(CommandState state, Body body)
{
    ++m_runningCommands;
    setCommandState(state);
    [](QPointer<TfrmMain> self, Body body) -> QCoro::Task<> {
        // While the network is in use the window paints once per frame.
        const PaintThrottle throttle(self);
        QString failure;
        try {
            co_await body();
        } catch (const std::exception &e) {
            failure = QString::fromLocal8Bit(e.what());
        } catch (...) {
            failure = QStringLiteral("Unknown error");
        }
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
            ? QStringLiteral("Stop")
            : QStringLiteral("Gather Data"));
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
    SecondStatusPanel->setText(text);
    emit itemCountShown(text);
}

// ---------------------------------------------------------------------------
// Keys, clipboard and the row menu

namespace {
bool openInBrowser(const QByteArray &address);
} // namespace

void TfrmMain::createKeyActions()
{
    // The keys work wherever the focus is in the window, the table included,
    // and each does what its button does, questions and notices included.
    const auto add = [this](const QList<QKeySequence> &keys, auto handler) {
        auto *action = new QAction(this);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, ErrorReport::guardedSlot(this, handler));
        addAction(action);
        return action;
    };
    add({QKeySequence::Copy}, &TfrmMain::copyRows)->setObjectName(QStringLiteral("actCopy"));
    add({QKeySequence::Paste}, &TfrmMain::pasteRows)->setObjectName(QStringLiteral("actPaste"));
    add({QKeySequence::Delete}, &TfrmMain::bsSkinButton3Click)
        ->setObjectName(QStringLiteral("actDeleteSelected"));
    add({QKeySequence::Save}, &TfrmMain::btnSaveResultsClick)
        ->setObjectName(QStringLiteral("actSaveResults"));
    add({QKeySequence::SelectAll}, &TfrmMain::bsSkinButton1Click)
        ->setObjectName(QStringLiteral("actSelectAll"));
    m_stopAction = add({QKeySequence(Qt::Key_Escape)}, &TfrmMain::escapeKey);
    m_stopAction->setObjectName(QStringLiteral("actStop"));
    m_stopAction->setEnabled(false);

    // Shift+F10 opens the row menu as the menu key does.
    auto *menuKey = new QAction(ui->lvwItems);
    menuKey->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
    menuKey->setShortcutContext(Qt::WidgetShortcut);
    connect(menuKey, &QAction::triggered, this, [this] {
        QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        eventFilter(ui->lvwItems, &request);
    });
    ui->lvwItems->addAction(menuKey);
    ui->lvwItems->installEventFilter(this);
    ui->lvwItems->viewport()->installEventFilter(this);

    const auto tip = [](QWidget *button, const QString &what, QKeySequence::StandardKey key) {
        button->setToolTip(what + QStringLiteral(" (")
            + QKeySequence(key).toString(QKeySequence::NativeText) + QLatin1Char(')'));
    };
    tip(ui->btnSaveResults, QStringLiteral("Save the table as a CSV file"), QKeySequence::Save);
    tip(ui->bsSkinButton1, QStringLiteral("Check every row"), QKeySequence::SelectAll);
    tip(ui->bsSkinButton3, QStringLiteral("Delete the checked rows"), QKeySequence::Delete);
    ui->btnGatherData->setToolTip(
        QStringLiteral("Gather the result counts of every row (%1 stops a run)")
            .arg(QKeySequence(Qt::Key_Escape).toString(QKeySequence::NativeText)));
}

void TfrmMain::escapeKey()
{
    if (m_command == CommandState::GatheringData)
        btnGatherDataClick();
}

void TfrmMain::copyRows()
{
    const QList<int> rows = RowsToCopy(*m_items, ui->lvwItems->currentIndex().row());
    if (rows.isEmpty())
        return;
    auto *data = new QMimeData;
    data->setText(TabSeparatedText(*m_items, rows));
    data->setData(QStringLiteral("text/csv"), CsvClipboardBytes(*m_items, rows));
    QGuiApplication::clipboard()->setMimeData(data);
}

void TfrmMain::pasteRows()
{
    const QString text = QGuiApplication::clipboard()->text();
    if (PasteLines(*m_items, text) == 0)
        return;
    SecondStatusPanel->setText(QStringLiteral("Total: ") + QString::number(m_items->count()));
}

void TfrmMain::showRowMenu(int row, const QPoint &globalPos)
{
    if (row < 0 || row >= m_items->count())
        return;
    QTableView *view = ui->lvwItems;
    view->setCurrentIndex(m_items->index(row, KeywordTableModel::ColKeywords));
    m_menuRow = std::make_unique<RowTracker>(m_items, row);
    delete m_rowMenu;
    m_rowMenu = new QMenu(this);
    m_rowMenu->setObjectName(QStringLiteral("mnuItems"));
    m_rowMenu->setAttribute(Qt::WA_DeleteOnClose);
    const auto add
        = [this](const QString &text, const QString &name, std::function<void()> handler) {
              QAction *action = m_rowMenu->addAction(text);
              action->setObjectName(name);
              connect(action, &QAction::triggered, this,
                  [handler = std::move(handler)] { ErrorReport::guarded(handler); });
              return action;
          };
    // The key is shown, not bound: the window's own Copy action has it.
    add(QStringLiteral("&Copy\t")
            + QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText),
        QStringLiteral("mnuCopy"), [this] { copyRows(); });
    const bool checked = m_items->isChecked(row);
    add(checked ? QStringLiteral("Unc&heck") : QStringLiteral("C&heck"), QStringLiteral("mnuCheck"),
        [this] {
            if (const int at = menuRow(); at >= 0)
                m_items->setChecked(at, !m_items->isChecked(at));
        });
    add(QStringLiteral("&Delete"), QStringLiteral("mnuDelete"), [this] { deleteMenuRow(); });
    m_rowMenu->addSeparator();
    const auto engines = searchEngines();
    for (size_t i = 0; i < engines.size(); ++i) {
        const QString name = QString::fromLatin1(engines[i].name);
        add(QStringLiteral("Open on %1").arg(name), QStringLiteral("mnuOpen") + name,
            [this, i] { openMenuRow(int(i)); });
    }
    m_rowMenu->popup(globalPos);
}

int TfrmMain::menuRow() const
{
    // The menu's row is followed while the menu and its question are open:
    // a sort moves it, a deletion ends it.
    if (!m_menuRow || m_menuRow->removed() || m_menuRow->row() >= m_items->count())
        return -1;
    return m_menuRow->row();
}

void TfrmMain::deleteMenuRow()
{
    if (menuRow() < 0)
        return;
    if (msgMain->question(
            QStringLiteral("Are you sure do you want to delete the selected keywords?"))
        != MessageBox::Ok)
        return;
    if (const int at = menuRow(); at >= 0)
        m_items->removeRowAt(at);
    ShowItemCount();
}

void TfrmMain::openMenuRow(int engine)
{
    const int at = menuRow();
    if (at < 0)
        return;
    const QByteArrayView phrase = m_items->cell(at, KeywordTableModel::ColKeywords);
    openInBrowser(searchAddress(
        searchEngines()[size_t(engine)], network().hosts, phrase, phraseQuote(SearchMode)));
}

// ---------------------------------------------------------------------------
// Opening files and the recovery journal

void TfrmMain::startSession(const QStringList &files)
{
    ErrorReport::guarded([this] { offerRecovery(); });
    ErrorReport::guarded([this, &files] { openFiles(files); });
}

void TfrmMain::placeJournalMessage()
{
    // Above the table: the journal's trouble is told there while it lasts.
    m_journalMessage = new MessageBar(ui->bsSkinPanel3);
    ui->tableLayout->insertWidget(0, m_journalMessage);
    if (!m_journal)
        return;
    connect(m_journal.get(), &RecoveryJournal::errorChanged, this, [this] {
        const QString error = m_journal->error();
        if (error.isNull())
            m_journalMessage->clear();
        else
            m_journalMessage->showMessage(QStringLiteral(
                "The recovery journal cannot be written: %1. Save the table to keep it.")
                                              .arg(error));
    });
}

void TfrmMain::offerRecovery()
{
    if (m_journalFolder.isEmpty())
        return;
    if (m_journal && !m_journal->usable()) {
        msgMain->notice(
            QStringLiteral("The recovery journal cannot be kept in the folder %1: %2. Save the "
                           "table to keep it.")
                .arg(QDir::toNativeSeparators(m_journalFolder), m_journal->error()));
        return;
    }
    LeftJournals left(m_journalFolder);
    if (const QString kept = left.keptAsideNotice(); !kept.isNull())
        msgMain->notice(kept);
    if (left.isEmpty())
        return;
    if (msgMain->question(left.question()) != MessageBox::Ok) {
        left.discard();
        return;
    }
    left.restore(*m_items, m_journal.get());
    SecondStatusPanel->setText(QStringLiteral("Total: ") + QString::number(m_items->count()));
    if (left.damaged())
        msgMain->notice(QStringLiteral("The journal of the last session was damaged: the rows up "
                                       "to the damage were restored."));
}

void TfrmMain::openFiles(const QStringList &paths)
{
    for (const QString &path : paths)
        ErrorReport::guarded([this, &path] { openFile(path); });
}

void TfrmMain::openFile(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    const auto refuse = [this, &shown](const QString &why) {
        msgMain->notice(QStringLiteral("The file %1 could not be opened: %2").arg(shown, why));
    };
    const QFileInfo info(path);
    // A pipe or device is never waited on, nor read.
    QFile file;
    if (const QString why = OpenRegularFile(file, path); !why.isNull())
        return refuse(why);
    const QByteArray head = file.read(4096);
    file.close();
    const OpenedFileKind kind = KindOfOpenedFile(info.fileName(), head);
    if (kind == OpenedFileKind::NotText)
        return refuse(QStringLiteral("it is not a text file"));
    if (kind == OpenedFileKind::ResultsCsv) {
        const CsvTable table = ReadResultsCsvFile(path);
        if (!table.ok())
            return refuse(table.error);
        if (AppendResultRows(*m_items, table.rows) == 0)
            return;
    } else {
        const KeywordFile list = ReadKeywordFile(path);
        if (list.status == KeywordFile::Missing)
            return refuse(QStringLiteral("it does not exist"));
        if (list.status == KeywordFile::Failed)
            return refuse(list.error);
        if (m_items->appendLines(list.text) == 0)
            return;
    }
    SecondStatusPanel->setText(QStringLiteral("Total: ") + QString::number(m_items->count()));
}

void TfrmMain::dragEnterEvent(QDragEnterEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty()
        && std::all_of(urls.begin(), urls.end(), [](const QUrl &url) { return url.isLocalFile(); }))
        event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent *event)
{
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    openFiles(paths);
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
        TfrmMainKeyword dialog(this);
        if (dialog.exec() != DialogSupport::Ok)
            return;
        MainKeyword = dialog.keyword().toUtf8();
        bsSkinStatusPanel1->setText(
            QStringLiteral("Main Keyword: ") + KeywordTableModel::displayText(MainKeyword));
        MainStatusPanel->setText(QString());
        MainStatusPanel->setToolTip(QString());
    });
}

void TfrmMain::btnAddKeywordClick()
{
    ErrorReport::guarded([this] {
        TfrmAddKeywords dialog(this);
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
                                     .arg(path, file.error)
                                     .toStdString());
    }
    // The rows already in the table stay; the new ones go in as one batch,
    // numbered on from the row count.
    if (m_items->appendLines(file.text) == 0)
        return;
    SecondStatusPanel->setText(QStringLiteral("Total: ") + QString::number(m_items->count()));
}

// ---------------------------------------------------------------------------
// Sorting

void TfrmMain::lvwItemsColumnClick(int column)
{
    ErrorReport::guarded([this, column] {
        if (column == SortColumn)
            SortAscending = !SortAscending;
        else
            SortColumn = column;
        SortKeywordRows(*m_items, column, SortAscending);
    });
}

// ---------------------------------------------------------------------------
// CSV export

void TfrmMain::btnSaveResultsClick()
{
    ErrorReport::guarded([this] { SaveResultsCsv(); });
}

void TfrmMain::SaveResultsCsv()
{
    if (m_items->count() == 0) {
        msgMain->notice(QStringLiteral("You don't have any data to save."));
        return;
    }
    const QString chosen = FileDialogs::saveFile(this, QStringLiteral("Save file"),
        m_lastSavePath.isEmpty() ? dialogStartFolder(m_programFolder) : m_lastSavePath,
        QStringLiteral("CSV files (*.csv)"));
    if (chosen.isEmpty())
        return;
    m_lastSavePath = chosen;
    QString path = chosen;
    if (!path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        path += QLatin1String(".csv");
    const QString failure = WriteCsvFile(path, *m_items);
    if (!failure.isNull()) {
        msgMain->notice(QStringLiteral("The file %1 could not be saved: %2")
                            .arg(QDir::toNativeSeparators(path), failure));
        return;
    }
    // The rows are safe in the file; the journal starts again with the
    // table's next change.
    if (m_journal)
        m_journal->discard();
}

// ---------------------------------------------------------------------------
// Page fetcher

bool TfrmMain::event(QEvent *event)
{
    // Qt asks the window to paint what is dirty with an UpdateRequest, posted
    // after an update() and sent at once by a repaint() (the gauge repaints
    // itself on every value). Within a frame of the last paint the request
    // is held back; the dirty parts stay marked and are painted when the
    // frame is due.
    if (event->type() == QEvent::UpdateRequest && m_paintThrottles > 0) {
        const QScreen *display = screen();
        const qreal rate = display && display->refreshRate() >= 1 ? display->refreshRate() : 60;
        const qint64 frame = qint64(1000 / rate);
        if (m_lastFrame.isValid() && m_lastFrame.elapsed() < frame) {
            if (!m_frameTimer->isActive())
                m_frameTimer->start(int(std::max<qint64>(frame - m_lastFrame.elapsed(), 1)));
            return true;
        }
        m_lastFrame.start();
    }
    return QMainWindow::event(event);
}

void TfrmMain::paintFrame()
{
    m_lastFrame.start();
    QEvent request(QEvent::UpdateRequest);
    QMainWindow::event(&request);
}

PageFetcher *TfrmMain::httpClient() const
{
    return m_fetch->httpClient();
}

void TfrmMain::abortTransfer()
{
    m_fetch->abortTransfer();
}

QCoro::Task<bool> TfrmMain::FetchPage(QByteArray address, QByteArray &page)
{
    const PaintThrottle throttle(this);
    co_return co_await m_fetch->fetchPage(std::move(address), page);
}

void TfrmMain::IdHTTP1WorkBegin(qint64 size)
{
    m_gaugeScale = 1;
    if (size < 0) {
        // No size announced: a busy gauge until the end.
        MainGauge->setRange(0, 0);
        return;
    }
    while (size / m_gaugeScale > std::numeric_limits<int>::max())
        m_gaugeScale *= 1024;
    MainGauge->setRange(0, int(size / m_gaugeScale));
    MainGauge->setValue(0);
}

void TfrmMain::IdHTTP1Work(qint64 count)
{
    // A stop request has already ended the transfer in the fetch flow.
    if (MainGauge->maximum() > 0)
        MainGauge->setValue(int(std::min<qint64>(count / m_gaugeScale, MainGauge->maximum())));
}

void TfrmMain::IdHTTP1WorkEnd()
{
    if (MainGauge->maximum() == 0)
        MainGauge->setRange(0, 1);
    MainGauge->setValue(MainGauge->maximum());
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
    const QPointer<TfrmMain> self(this);
    QPointer<TfrmCaptcha> dialog = new TfrmCaptcha(network(), this);
    dialog->PageText = std::move(page);
    dialog->exec(); // whatever it closes with, its answer goes back
    if (!self || !dialog)
        co_return std::nullopt;
    const QByteArray answer = dialog->edtPassword()->text().toUtf8();
    delete dialog;
    co_return answer;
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
        m_fetch->requestStop();
        if (self && m_command == CommandState::GatheringData)
            setCommandState(isCommandRunning() ? CommandState::Stopping : CommandState::None);
        return;
    }
    if (m_command != CommandState::None)
        return;

    QPointer<TfrmMain> self(this);
    QPointer<TfrmSelSearch> dialog = new TfrmSelSearch(this);
    const int result = dialog->exec();
    if (!self)
        return;
    if (!dialog)
        return;
    if (result != TfrmSelSearch::ResultOk) {
        delete dialog;
        return;
    }
    SearchMode = dialog->bsSkinCheckRadioBox1()->isChecked() ? 0 : 1;
    delete dialog;

    m_fetch->StopRequested = false;
    startCommand(CommandState::GatheringData, [this]() -> QCoro::Task<> { co_await gatherData(); });
}

QCoro::Task<> TfrmMain::gatherData()
{
    const QPointer<TfrmMain> self(this);
    co_await GatherSearchCounts();
    if (!self)
        co_return;
    co_await processPendingMessages();
}

QCoro::Task<> TfrmMain::GatherSearchCounts()
{
    const PaintThrottle throttle(this);
    co_await gatherSearchCounts(*m_fetch, *m_items, SearchMode);
}

// ---------------------------------------------------------------------------
// Branding and outbound links

namespace {

[[noreturn]] void fail(const QString &why)
{
    throw std::runtime_error(why.toStdString());
}

bool isRegularFile(const QString &path)
{
    return QFileInfo(path).isFile();
}

QByteArray readWholeFile(const QString &path, const QString &what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot open the %1 %2: %3").arg(what, path, file.errorString()));
    return file.readAll();
}

// Gives the banner picture its work name, whose extension tells its format,
// and gives dbimg.dat its own name back when the banner step ends on any
// path, a failed load included.
class BannerWorkName
{
public:
    BannerWorkName(QString storedName, QString workName)
        : m_storedName(std::move(storedName))
        , m_workName(std::move(workName))
    {
        // A rename that fails (a file of the work name exists, say) is not
        // an error: whatever carries the work name is then shown.
        m_renamed = QFile::rename(m_storedName, m_workName);
    }
    ~BannerWorkName()
    {
        if (m_renamed)
            QFile::rename(m_workName, m_storedName);
    }
    BannerWorkName(const BannerWorkName &) = delete;
    BannerWorkName &operator=(const BannerWorkName &) = delete;

    // The file to show: the work file, or dbimg.dat itself when the folder
    // would not let it be renamed and no file has the work name.
    QString source() const
    {
        if (m_renamed || isRegularFile(m_workName))
            return m_workName;
        return m_storedName;
    }

private:
    QString m_storedName;
    QString m_workName;
    bool m_renamed = false;
};

} // namespace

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

    if (!m_config.BannerUrl.isEmpty()) {
        ui->imgBanner->setCursor(Qt::PointingHandCursor);
        ui->imgBanner->setFocusPolicy(Qt::TabFocus);
        setTabOrder(ui->btnMakeMoney, ui->imgBanner);
        setTabOrder(ui->imgBanner, ui->lvwItems);
    }

    showBanner(folder);

    const auto setLink = [](LinkLabel *label, const QByteArray &name, const QByteArray &address) {
        label->setTextFormat(Qt::PlainText);
        label->setText(KeywordTableModel::displayText(name));
        label->setAddress(address);
    };
    setLink(ui->lblLink1URL, m_config.Link1Name, m_config.Link1Url);
    setLink(ui->lblLink2URL, m_config.Link2Name, m_config.Link2Url);
    fitLinkLabels();

    if (const QString skin = folder + QLatin1String("dbskin.dat"); isRegularFile(skin)) {
        QString why;
        QStringList dropped;
        if (!bsSkinData1->loadCompressedFile(skin, folder, &why, &dropped))
            fail(QStringLiteral("The skin file %1 is damaged: %2").arg(skin, why));
        // The skin is used without them; the branding goes on.
        if (!dropped.isEmpty()) {
            ErrorReport::report(
                QStringLiteral("The skin file %1 names files outside the program folder or that "
                               "are not regular files; they are not used: %2")
                    .arg(skin, dropped.join(QLatin1String(", "))));
        }
    }

    if (const QByteArray namePart = fileNamePart(m_config.IconPath); !namePart.isEmpty()) {
        if (const QString icon = folder + QFile::decodeName(namePart); isRegularFile(icon))
            loadApplicationIcon(icon);
    }
}

void TfrmMain::showBanner(const QString &folder)
{
    if (m_config.BannerPath.isEmpty()) {
        ui->panBanner->hide();
        return;
    }
    const QString storedName = folder + QLatin1String("dbimg.dat");
    if (!isRegularFile(storedName)) {
        ui->panBanner->hide();
        return;
    }
    const QByteArray namePart = fileNamePart(m_config.BannerPath);
    if (namePart.isEmpty())
        fail(QStringLiteral("The banner setting names no file: %1")
                 .arg(QString::fromUtf8(m_config.BannerPath)));
    const QString workName = folder + QFile::decodeName(namePart);
    const BannerWorkName rename(storedName, workName);
    const QByteArray picture = readWholeFile(rename.source(), QStringLiteral("banner"));
    if (workName.toLower().contains(QLatin1String(".gif"))) {
        ui->imgBanner->hide();
        ui->gifBanner->show();
        showAnimatedBanner(picture, workName);
        ui->panBanner->setFixedHeight(ui->gifBanner->height() + 10);
    } else {
        ui->gifBanner->hide();
        ui->imgBanner->show();
        showStaticBanner(picture, workName);
        ui->panBanner->setFixedHeight(ui->imgBanner->height() + 10);
    }
}

void TfrmMain::showStaticBanner(const QByteArray &picture, const QString &workName)
{
    // The extension alone tells the format; the content is not sniffed.
    const QString extension = QFileInfo(workName).suffix().toLower();
    QByteArray format;
    if (extension == QLatin1String("bmp"))
        format = "bmp";
    else if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        format = "jpeg";
    else if (extension == QLatin1String("ico"))
        format = "ico";
    else
        fail(QStringLiteral("unsupported picture format"));

    PictureReader pictures(picture, format);
    QImageReader &reader = pictures.reader();
    QImage image;
    if (!reader.read(&image))
        fail(QStringLiteral("The banner picture %1 is damaged: %2")
                 .arg(QFileInfo(workName).fileName(), reader.errorString()));
    ui->imgBanner->setPixmap(QPixmap::fromImage(image));
    ui->imgBanner->resize(image.size());
}

void TfrmMain::showAnimatedBanner(const QByteArray &animation, const QString &workName)
{
    // The first frame must decode, or the animation is damaged.
    PictureReader frames(animation, "gif");
    QImageReader &reader = frames.reader();
    if (QImage first; !reader.read(&first))
        fail(QStringLiteral("The banner animation %1 is damaged: %2")
                 .arg(QFileInfo(workName).fileName(), reader.errorString()));

    // The movie reads its frames as it plays, from a copy in memory: the
    // file itself gets its stored name back right away.
    delete m_bannerMovie;
    m_bannerMovie = new QMovie(this);
    auto *data = new QBuffer(m_bannerMovie);
    data->setData(animation);
    data->open(QIODevice::ReadOnly);
    m_bannerMovie->setDevice(data);
    m_bannerMovie->setFormat("gif");
    m_bannerMovie->setCacheMode(QMovie::CacheAll);
    ui->gifBanner->setMovie(m_bannerMovie);
    m_bannerMovie->start();
    ui->gifBanner->resize(m_bannerMovie->currentPixmap().size());
}

void TfrmMain::loadApplicationIcon(const QString &path)
{
    // An icon file holds one picture per size. Formats other than ICO are
    // taken when the extension names one that Qt reads.
    QByteArray format = "ico";
    const QByteArray extension = QFileInfo(path).suffix().toLower().toLatin1();
    if (!extension.isEmpty() && QImageReader::supportedImageFormats().contains(extension))
        format = extension;

    PictureReader pictures(readWholeFile(path, QStringLiteral("icon")), format);
    QImageReader &reader = pictures.reader();
    QIcon icon;
    const int count = std::max(reader.imageCount(), 1);
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        QImage image;
        if (!reader.read(&image))
            break;
        icon.addPixmap(QPixmap::fromImage(image));
    }
    if (icon.isNull())
        fail(QStringLiteral("The icon file %1 is damaged: %2").arg(path, reader.errorString()));
    QApplication::setWindowIcon(icon);
}

namespace {

std::function<bool(const QByteArray &)> &browserLauncher()
{
    static std::function<bool(const QByteArray &)> launcher;
    return launcher;
}

bool openInBrowser(const QByteArray &address)
{
    return browserLauncher() ? browserLauncher()(address) : OpenInBrowser(address);
}

} // namespace

void TfrmMain::setBrowserLauncher(std::function<bool(const QByteArray &)> launcher)
{
    browserLauncher() = std::move(launcher);
}

void TfrmMain::btnMakeMoneyClick()
{
    openInBrowser("http://" + network().hosts.affiliate + "/" + m_config.AffiliateId);
}

void TfrmMain::imgBannerClick()
{
    if (!m_config.BannerUrl.isEmpty())
        openInBrowser(m_config.BannerUrl);
}
