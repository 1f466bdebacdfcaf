#include "FMain.h"

#include "ErrorReport.h"
#include "LinkLabel.h"
#include "MessageBox.h"
#include "PendingMessages.h"
#include "ProgramFolder.h"
#include "SkinData.h"
#include "ui_FMain.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QResizeEvent>
#include <QStatusBar>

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
    auto cell = [this](const char *name, const QString &text, int width) {
        auto *label = new QLabel(text, this);
        label->setObjectName(QLatin1String(name));
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setTextFormat(Qt::PlainText);
        label->setAccessibleName(QLatin1String(name));
        if (width > 0)
            label->setFixedWidth(width);
        return label;
    };
    MainStatusPanel = cell("MainStatusPanel", QString(), 0);
    MainStatusPanel->setAccessibleName(QStringLiteral("Status"));
    MainStatusPanel->setMinimumWidth(1);
    bsSkinStatusPanel1 = cell("bsSkinStatusPanel1", QStringLiteral("Main Keyword: "), 160);
    bsSkinStatusPanel1->setAccessibleName(QStringLiteral("Main keyword"));
    SecondStatusPanel = cell("SecondStatusPanel", QStringLiteral("0 item listed"), 82);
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
    bar->addWidget(MainStatusPanel, 1);
    bar->addWidget(bsSkinStatusPanel1);
    bar->addWidget(SecondStatusPanel);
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

void TfrmMain::btnMainKeywordClick() { }

void TfrmMain::btnAddKeywordClick() { }

void TfrmMain::LoadKeywordFile(const QString &path)
{
    Q_UNUSED(path);
}

// ---------------------------------------------------------------------------
// Sorting

void TfrmMain::lvwItemsColumnClick(int column)
{
    Q_UNUSED(column);
}

// ---------------------------------------------------------------------------
// CSV export

void TfrmMain::btnSaveResultsClick()
{
    SaveResultsCsv();
}

void TfrmMain::SaveResultsCsv() { }

// ---------------------------------------------------------------------------
// Page fetcher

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

void TfrmMain::btnGatherKeywordClick() { }

// ---------------------------------------------------------------------------
// Gather Data

void TfrmMain::btnGatherDataClick() { }

// ---------------------------------------------------------------------------
// Branding and outbound links

void TfrmMain::LoadBranding() { }

void TfrmMain::btnMakeMoneyClick() { }

void TfrmMain::imgBannerClick() { }
