#include "FMain.h"

#include "BrandingFiles.h"
#include "CsvWriter.h"
#include "DialogSupport.h"
#include "ErrorReport.h"
#include "FAddKeywords.h"
#include "FCaptcha.h"
#include "FMainKeyword.h"
#include "FSelectSearch.h"
#include "FileDialogs.h"
#include "KeywordFile.h"
#include "LinkLabel.h"
#include "MessageBox.h"
#include "PendingMessages.h"
#include "ProfileReader.h"
#include "ProgramFolder.h"
#include "RowCompare.h"
#include "SearchEngines.h"
#include "ServiceConfig.h"
#include "SkinData.h"
#include "Suggestions.h"
#include "UUtils.h"
#include "ui_FMain.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMovie>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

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

TfrmMain::TfrmMain(const QString &programFolder, QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::TfrmMain>())
    , m_programFolder(programFolder)
    , m_items(new KeywordTableModel(this))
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
    m_frameTimer = new QTimer(this);
    m_frameTimer->setSingleShot(true);
    m_frameTimer->setTimerType(Qt::PreciseTimer);
    connect(m_frameTimer, &QTimer::timeout, this, &TfrmMain::paintFrame);
    // The window can be resized freely: what does not fit is cut off.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    setMinimumSize(0, 0);

    connect(ui->btnMainKeyword, &QPushButton::clicked, this, &TfrmMain::btnMainKeywordClick);
    connect(ui->btnGatherKeyword, &QPushButton::clicked, this, &TfrmMain::btnGatherKeywordClick);
    connect(ui->btnAddKeyword, &QPushButton::clicked, this, &TfrmMain::btnAddKeywordClick);
    connect(ui->btnGatherData, &QPushButton::clicked, this, &TfrmMain::btnGatherDataClick);
    connect(ui->btnSaveResults, &QPushButton::clicked, this, &TfrmMain::btnSaveResultsClick);
    connect(ui->btnMakeMoney, &QPushButton::clicked, this, &TfrmMain::btnMakeMoneyClick);
    connect(ui->imgBanner, &ClickableLabel::clicked, this, &TfrmMain::imgBannerClick);
    connect(ui->bsSkinButton1, &QPushButton::clicked, this, &TfrmMain::bsSkinButton1Click);
    connect(ui->bsSkinButton2, &QPushButton::clicked, this, &TfrmMain::bsSkinButton2Click);
    connect(ui->bsSkinButton3, &QPushButton::clicked, this, &TfrmMain::bsSkinButton3Click);
    connect(ui->bsSkinButton4, &QPushButton::clicked, this, &TfrmMain::bsSkinButton4Click);
    connect(ui->lvwItems->horizontalHeader(), &QHeaderView::sectionClicked, this,
        &TfrmMain::lvwItemsColumnClick);
    ui->bsSkinPanel4->installEventFilter(this);

    FormCreate();
}

TfrmMain::~TfrmMain()
{
    // A command still awaiting the network must end at its next step.
    StopRequested = true;
    if (frmMain == this)
        frmMain = nullptr;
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
        label->setAccessibleName(QLatin1String(name));
        if (width > 0)
            holder->setFixedWidth(width);
        else
            holder->setMinimumWidth(1);
        bar->addWidget(holder, stretch);
        return label;
    };
    MainStatusPanel = cell("MainStatusPanel", QString(), 0, 1);
    MainStatusPanel->setAccessibleName(QStringLiteral("Status"));
    bsSkinStatusPanel1 = cell("bsSkinStatusPanel1", QStringLiteral("Main Keyword: "), 160, 0);
    bsSkinStatusPanel1->setAccessibleName(QStringLiteral("Main keyword"));
    SecondStatusPanel = cell("SecondStatusPanel", QStringLiteral("0 item listed"), 82, 0);
    SecondStatusPanel->setAccessibleName(QStringLiteral("Row count"));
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
    static constexpr int Widths[KeywordTableModel::ColumnCount] = {49, 132, 132, 104, 104, 104};
    for (int c = 0; c < KeywordTableModel::ColumnCount; ++c)
        view->setColumnWidth(c, Widths[c]);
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
    FormShow();
}

void TfrmMain::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->bsSkinPanel4 && event->type() == QEvent::Resize)
        placeRightLink();
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::placeRightLink()
{
    // The second link keeps its right edge at a fixed distance from the
    // panel's right edge; its text grows to the left.
    QLabel *link = ui->lblLink2URL;
    const int width = std::max(link->sizeHint().width(), 100);
    link->setGeometry(
        ui->bsSkinPanel4->width() - RightLinkMargin - width, link->y(), width, link->height());
}

template<typename Body> void TfrmMain::startCommand(Body body)
{
    ++m_runningCommands;
    [](QPointer<TfrmMain> self, Body body) -> QCoro::Task<> {
        QString failure;
        try {
            co_await body();
        } catch (const std::exception &e) {
            failure = QString::fromLocal8Bit(e.what());
        } catch (...) {
            failure = QStringLiteral("Unknown error");
        }
        if (!failure.isNull())
            ErrorReport::report(failure);
        if (self) {
            --self->m_runningCommands;
            emit self->commandFinished();
        }
    }(QPointer<TfrmMain>(this), std::move(body));
}

// ---------------------------------------------------------------------------
// Keyword table

void TfrmMain::AddKeywordRow(QByteArrayView phrase, QByteArrayView searches)
{
    m_items->addKeywordRow(phrase, searches);
}

void TfrmMain::ShowItemCount()
{
    SecondStatusPanel->setText(QString::number(m_items->count()) + QStringLiteral(" items listed"));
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
        m_lastSavePath.isEmpty() ? m_programFolder : m_lastSavePath,
        QStringLiteral("CSV files (*.csv)"));
    if (chosen.isEmpty())
        return;
    m_lastSavePath = chosen;
    QString path = chosen;
    if (!path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        path += QLatin1String(".csv");
    const QString failure = WriteCsvFile(path, *m_items);
    if (!failure.isNull())
        msgMain->notice(QStringLiteral("The file %1 could not be saved: %2")
                            .arg(QDir::toNativeSeparators(path), failure));
}

// ---------------------------------------------------------------------------
// Page fetcher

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

std::unique_ptr<PageFetcher> TfrmMain::createHttpClient()
{
    auto client = std::make_unique<PageFetcher>();
    connect(client.get(), &PageFetcher::workBegin, this, &TfrmMain::IdHTTP1WorkBegin);
    connect(client.get(), &PageFetcher::work, this, &TfrmMain::IdHTTP1Work);
    connect(client.get(), &PageFetcher::workEnd, this, &TfrmMain::IdHTTP1WorkEnd);
    return client;
}

void TfrmMain::abortTransfer()
{
    IdHTTP1->abort();
}

QCoro::Task<bool> TfrmMain::FetchPage(QByteArray address, QByteArray &page)
{
    if (StopRequested)
        co_return false;
    const PaintThrottle throttle(this);
    page.clear();

    // Not caught here: a work file that cannot be created ends the command.
    const QString path = workFilePath(m_programFolder);
    if (path.isEmpty()) {
        throw std::runtime_error(
            "No folder to write the work file test.html in: neither the program folder "
            + QDir::toNativeSeparators(m_programFolder).toStdString()
            + " nor the cache folder is writable");
    }
    // The work file is written over from its start and cut to what this
    // download wrote when it ends, on every path. Emptying it up front would
    // make ext4 flush it at every close, the slowest step of a small page.
    QFile workFile(path);
    auto closeWorkFile = [&workFile] {
        const bool cut = workFile.resize(workFile.pos());
        workFile.close();
        return cut;
    };
    if (!workFile.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        throw std::runtime_error("Cannot create the work file "
            + QDir::toNativeSeparators(path).toStdString() + ": "
            + workFile.errorString().toStdString());
    }

    MainStatusPanel->setText(QStringLiteral("Getting URL: ")
        + KeywordTableModel::displayText(address) + QStringLiteral("..."));
    if (MainGauge->maximum() == 0)
        MainGauge->setRange(0, 100);
    MainGauge->setValue(0);
    const QPointer<TfrmMain> self(this);
    const QPointer<PageFetcher> client(IdHTTP1.get());
    co_await processPendingMessages();
    if (!self || !client) {
        closeWorkFile();
        co_return false;
    }

    FetchResult result;
    if (StopRequested) {
        // Stopped before the request went out: none is made.
        result.outcome = FetchResult::Outcome::Aborted;
    } else {
        result = co_await client->get(std::move(address), &workFile);
        if (!self || !client) {
            closeWorkFile();
            co_return false;
        }
    }

    // A transfer ended by abort() without a stop request is a broken one.
    bool failed = result.outcome == FetchResult::Outcome::Failed
        || (result.outcome == FetchResult::Outcome::Aborted && !StopRequested);
    if (!failed && StopRequested) {
        closeWorkFile();
        MainStatusPanel->setText(QStringLiteral("Process aborted!"));
        co_return false;
    }
    if (failed) {
        closeWorkFile();
    } else {
        // Read back what was written (no connection to close: every request
        // asked for its own to end).
        QByteArray bytes;
        failed = !workFile.resize(workFile.pos()) || !workFile.seek(0);
        if (!failed) {
            bytes = workFile.readAll();
            failed = workFile.error() != QFileDevice::NoError;
        }
        workFile.close();
        if (!failed)
            page = pageText(bytes);
    }
    if (failed) {
        StopRequested = true;
        MainStatusPanel->setText(
            QStringLiteral("Connection error, check if you are connected and url exists."));
        page.clear();
        co_return false;
    }
    MainStatusPanel->setText(QStringLiteral("Process completed sucessfull!"));
    co_return true;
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
    if (StopRequested) {
        abortTransfer();
        return;
    }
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

namespace {

// Sets a flag for as long as a command runs and tells the window's buttons,
// on every way out of the command.
class RunningFlag
{
public:
    RunningFlag(TfrmMain *window, bool TfrmMain::*flag, void (TfrmMain::*changed)())
        : m_window(window)
        , m_flag(flag)
        , m_changed(changed)
    {
        (window->*flag) = true;
        (window->*changed)();
    }
    ~RunningFlag()
    {
        if (m_window) {
            (m_window->*m_flag) = false;
            (m_window->*m_changed)();
        }
    }
    RunningFlag(const RunningFlag &) = delete;
    RunningFlag &operator=(const RunningFlag &) = delete;

private:
    QPointer<TfrmMain> m_window;
    bool TfrmMain::*m_flag;
    void (TfrmMain::*m_changed)();
};

} // namespace

void TfrmMain::updateNetworkButtons()
{
    ui->btnGatherKeyword->setEnabled(!m_gatheringKeywords && !m_gatheringData);
    // Between a Stop click and the return of the stopped run the button reads
    // "Gather Data" again but must not start a second run.
    const bool stopping = m_gatheringData && ui->btnGatherData->text() == u"Gather Data";
    ui->btnGatherData->setEnabled(!m_gatheringKeywords && !stopping);
}

void TfrmMain::btnGatherKeywordClick()
{
    if (m_gatheringKeywords || m_gatheringData)
        return;
    StopRequested = false;
    if (MainKeyword.isEmpty()) {
        msgMain->notice(QStringLiteral("Please enter a main keyword before gather keywords."));
        return;
    }
    startCommand([this]() -> QCoro::Task<> { co_await gatherKeywords(); });
}

QCoro::Task<> TfrmMain::gatherKeywords()
{
    QPointer<TfrmMain> self(this);
    RunningFlag running(this, &TfrmMain::m_gatheringKeywords, &TfrmMain::updateNetworkButtons);
    QByteArray page;
    const bool fetched = co_await FetchPage(suggestionAddress(Hosts.suggestion, MainKeyword), page);
    if (!self || !fetched)
        co_return;
    for (;;) {
        if (!asksForSecurityImage(page)) {
            ParseSuggestions(page);
            co_return;
        }
        // A dialog opens from the event loop, not from inside the signal that
        // resumed this command.
        co_await processPendingMessages();
        if (!self)
            co_return;
        QPointer<TfrmCaptcha> dialog = new TfrmCaptcha(this);
        dialog->PageText = page;
        dialog->exec(); // whatever it closes with, its answer goes back
        if (!self || !dialog)
            co_return;
        const QByteArray answer = dialog->edtPassword()->text().toUtf8();
        const QByteArray seed = dialog->SeedValue;
        const QByteArray random = dialog->RandomValue;
        delete dialog;

        // After a failed request the page is empty and nothing is added.
        co_await FetchPage(answerAddress(Hosts.suggestion, answer, random, seed), page);
        if (!self)
            co_return;
        if (asksForSecurityImage(page)) {
            co_await processPendingMessages();
            if (!self)
                co_return;
            const int again
                = msgMain->question(QStringLiteral("Wrong password. Do you want try again?"));
            if (!self || again != MessageBox::Ok)
                co_return;
        }
    }
}

void TfrmMain::ParseSuggestions(const QByteArray &page)
{
    appendSuggestions(page, *m_items, [this] { ShowItemCount(); });
}

// ---------------------------------------------------------------------------
// Gather Data

namespace {

// The rows a run visits: from `next` up to (not including) `end`, both
// following the table as rows are removed. Rows appended during the run lie
// at or after `end`.
class RunRows
{
public:
    RunRows(KeywordTableModel *table, int count)
        : m_next(table, 0)
        , m_end(table, count)
    { }

    bool atEnd() const { return m_next.row() >= m_end.row(); }
    int row() const { return m_next.row(); }
    // The row went while it was being visited.
    bool rowRemoved() const { return m_next.removed(); }
    // On to the following row. When the current row went, the following one
    // has already moved into its place.
    void advance() { m_next.moveTo(m_next.removed() ? m_next.row() : m_next.row() + 1); }

private:
    RowTracker m_next;
    RowTracker m_end;
};

} // namespace

void TfrmMain::btnGatherDataClick()
{
    if (m_items->count() == 0) {
        msgMain->notice(
            QStringLiteral("You need add keywords to gather data from search engines."));
        return;
    }
    QHeaderView *header = ui->lvwItems->horizontalHeader();
    if (ui->btnGatherData->text() != u"Gather Data") {
        // Stop. The flag comes first: ending the transfer resumes the run at
        // once, and it must find the flag set.
        QPointer<TfrmMain> self(this);
        StopRequested = true;
        abortTransfer();
        if (!self)
            return;
        ui->btnGatherData->setText(QStringLiteral("Gather Data"));
        header->setSectionsClickable(true);
        updateNetworkButtons();
        // The click ends here, so returning to the event loop is its
        // "process pending messages once".
        return;
    }
    if (m_gatheringKeywords || m_gatheringData)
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

    header->setSectionsClickable(false);
    StopRequested = false;
    ui->btnGatherData->setText(QStringLiteral("Stop"));
    startCommand([this]() -> QCoro::Task<> { co_await gatherData(); });
}

QCoro::Task<> TfrmMain::gatherData()
{
    QPointer<TfrmMain> self(this);
    RunningFlag running(this, &TfrmMain::m_gatheringData, &TfrmMain::updateNetworkButtons);
    co_await GatherSearchCounts();
    if (!self)
        co_return;
    ui->btnGatherData->setText(QStringLiteral("Gather Data"));
    co_await processPendingMessages();
    if (!self)
        co_return;
    ui->lvwItems->horizontalHeader()->setSectionsClickable(true);
}

QCoro::Task<> TfrmMain::GatherSearchCounts()
{
    QPointer<TfrmMain> self(this);
    const PaintThrottle throttle(this);
    const QByteArray quote = phraseQuote(SearchMode).toByteArray();
    const int count = m_items->count();
    if (count == 0)
        co_return;
    RunRows rows(m_items, count);
    while (!rows.atEnd()) {
        if (StopRequested)
            co_return;
        for (const SearchEngine &engine : searchEngines()) {
            // The phrase is read afresh for every engine.
            const QByteArray address = searchAddress(
                engine, Hosts, m_items->subItem(rows.row(), KeywordTableModel::Keywords), quote);
            QByteArray page;
            const bool fetched = co_await FetchPage(address, page);
            if (!self)
                co_return;
            if (rows.rowRemoved())
                break; // its figure belongs to no row now
            if (!fetched)
                continue; // the failed request set the stop flag
            m_items->setSubItem(rows.row(), engine.subItem, extractResultCount(engine, page));
            co_await processPendingMessages();
            if (!self || StopRequested)
                co_return;
            if (rows.rowRemoved())
                break;
        }
        rows.advance();
    }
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
    if (!isRegularFile(folder + QLatin1String("dbconfig.dat")))
        return;
    const ProfileReader ini(folder + QLatin1String("dbconfig.dat"));
    const auto setting = [&ini](const char *key) { return ini.readString("Settings", key); };

    // The service hosts count whenever the file exists, whatever happens to
    // the branding below.
    applyServiceHosts(ini, Hosts);

    if (const QByteArray name = setting("AppName"); !name.isEmpty())
        setWindowTitle(KeywordTableModel::displayText(name));

    if (const QByteArray id = setting("AfiliateID"); !id.isEmpty())
        AffiliateId = id;

    if (const QByteArray url = setting("BannerURL"); !url.isEmpty()) {
        BannerUrl = url;
        ui->imgBanner->setCursor(Qt::PointingHandCursor);
        ui->imgBanner->setFocusPolicy(Qt::TabFocus);
        setTabOrder(ui->btnMakeMoney, ui->imgBanner);
        setTabOrder(ui->imgBanner, ui->lvwItems);
    }

    if (const QByteArray path = setting("BannerPath"); path.isEmpty()) {
        ui->panBanner->hide();
    } else {
        BannerPath = path;
        const QString storedName = folder + QLatin1String("dbimg.dat");
        if (!isRegularFile(storedName)) {
            ui->panBanner->hide();
        } else {
            const QByteArray namePart = fileNamePart(BannerPath);
            if (namePart.isEmpty())
                fail(QStringLiteral("The banner setting names no file: %1")
                         .arg(QString::fromUtf8(BannerPath)));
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
    }

    const auto setLink = [](LinkLabel *label, const QByteArray &name, const QByteArray &address,
                             const QString &role) {
        label->setTextFormat(Qt::PlainText);
        label->setText(KeywordTableModel::displayText(name));
        label->setAddress(address);
        label->setAccessibleName(name.isEmpty() ? role : label->text());
    };
    if (const QByteArray url = setting("Link1URL"); !url.isEmpty())
        Link1Url = url;
    if (const QByteArray name = setting("Link1Name"); !name.isEmpty())
        Link1Name = name;
    setLink(ui->lblLink1URL, Link1Name, Link1Url, QStringLiteral("First link"));
    if (const QByteArray url = setting("Link2URL"); !url.isEmpty())
        Link2Url = url;
    if (const QByteArray name = setting("Link2Name"); !name.isEmpty())
        Link2Name = name;
    setLink(ui->lblLink2URL, Link2Name, Link2Url, QStringLiteral("Second link"));
    placeRightLink();

    if (const QString skin = folder + QLatin1String("dbskin.dat"); isRegularFile(skin)) {
        QString why;
        if (!bsSkinData1->loadCompressedFile(skin, &why))
            fail(QStringLiteral("The skin file %1 is damaged: %2").arg(skin, why));
    }

    if (const QByteArray icon = setting("IconPath"); !icon.isEmpty())
        IconPath = icon;
    if (const QByteArray namePart = fileNamePart(IconPath); !namePart.isEmpty()) {
        if (const QString icon = folder + QFile::decodeName(namePart); isRegularFile(icon))
            loadApplicationIcon(icon);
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

    QBuffer buffer;
    buffer.setData(picture);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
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
    QBuffer probe;
    probe.setData(animation);
    probe.open(QIODevice::ReadOnly);
    QImageReader reader(&probe, "gif");
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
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

    QBuffer buffer;
    buffer.setData(readWholeFile(path, QStringLiteral("icon")));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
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

void TfrmMain::btnMakeMoneyClick()
{
    OpenInBrowser("http://" + Hosts.affiliate + "/" + AffiliateId);
}

void TfrmMain::imgBannerClick()
{
    if (!BannerUrl.isEmpty())
        OpenInBrowser(BannerUrl);
}
