/*
 * Shows the keyword model and turns mouse, keyboard, clipboard and drag input into calls on the
 * model or signals to the window. setKeywordModel has to come before the width functions, which
 * use the model unchecked. Header clicks and file drops are passed on as signals, while copy,
 * paste and the row menu act on the model directly. The marked row and the row of the open menu
 * are kept apart: the first is a plain row number, the second is followed by a RowTracker because
 * rows can move while the menu is open.
 */
#include "KeywordTableView.h"

#include "BrowserLauncher.h"
#include "ClipboardText.h"
#include "ErrorReport.h"
#include "FileNames.h"
#include "KeywordColumns.h"
#include "KeywordTableModel.h"
#include "MessageBox.h"
#include "NoCountMarks.h"
#include "RowCompare.h"
#include "SearchEngines.h"
#include "WindowKeys.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QUrl>

#include <algorithm>

// One sort state serves the whole program rather than each view; the arrow in the header is set
// from it.
int SortColumn = -1;
bool SortAscending = true;

// The row being worked on is drawn in bold on the alternate background; a
// cell whose page had no count carries its mark.
class KeywordTableView::Delegate : public NoCountDelegate
{
public:
    explicit Delegate(KeywordTableView *view)
        : NoCountDelegate(view)
        , m_view(view)
    { }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        // The base fills the option first, as it would otherwise overwrite the brush and font set
        // below.
        NoCountDelegate::initStyleOption(option, index);
        // The mark is read at paint time, so moving it takes no more than a repaint of the rows
        // concerned. With no mark activeRow() is -1, which no cell's row equals.
        if (index.row() == m_view->activeRow()) {
            option->backgroundBrush = option->palette.brush(QPalette::AlternateBase);
            option->font.setBold(true);
        }
    }

private:
    KeywordTableView *m_view;
};

KeywordTableView::KeywordTableView(QWidget *parent)
    : QTableView(parent)
{
    // The view does not take ownership of a delegate, so the delegate gets the view as its parent.
    setItemDelegate(new Delegate(this));
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);

    // The clipboard keys work wherever the focus is in the window.
    WindowKeys::add(this, "actCopy", {QKeySequence::Copy}, &KeywordTableView::copyRows);
    WindowKeys::add(this, "actPaste", {QKeySequence::Paste}, &KeywordTableView::pasteRows);

    // Shift+F10 opens the row menu as the menu key does.
    auto *menuKey = new QAction(this);
    menuKey->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
    // The shortcut works only while the table itself has the focus, unlike the clipboard keys.
    menuKey->setShortcutContext(Qt::WidgetShortcut);
    connect(menuKey, &QAction::triggered, this, [this] {
        // The points may stay empty: for the Keyboard reason contextMenuEvent works out the place
        // from the current cell.
        QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        contextMenuEvent(&request);
    });
    addAction(menuKey);
}

KeywordTableView::~KeywordTableView() = default;

void KeywordTableView::setKeywordModel(KeywordTableModel *model, MessageBox *box)
{
    m_items = model;
    m_box = box;
    // The header sections come from the model, so it must be set before the column widths.
    setModel(model);
    const QList<KeywordColumn> &columns = model->columns();
    for (int c = 0; c < columns.size(); ++c)
        setColumnWidth(c, columns[c].width);
    QHeaderView *header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setStretchLastSection(false);
    header->setSortIndicatorShown(false);
    // A click does not sort by itself; the rows stay as they are until sortByHeaderClick is
    // called.
    connect(header, &QHeaderView::sectionClicked, this, &KeywordTableView::headerClicked);
    // Uniform row heights keep a table of a million rows responsive.
    QHeaderView *rows = verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(fontMetrics().height() + 4);

    // Any row count has at least one digit, so 0 makes the next call measure the column for the
    // new model.
    m_numberDigits = 0;
    fitNumberColumn();
    connect(model, &QAbstractItemModel::rowsInserted, this, &KeywordTableView::fitNumberColumn);
    connect(model, &QAbstractItemModel::modelReset, this, &KeywordTableView::fitNumberColumn);
    // The mark goes once its row number no longer exists: with 9 rows left (0 to 8), a mark on 9
    // is cleared.
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] {
        if (m_activeRow >= m_items->count())
            m_activeRow = -1;
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { m_activeRow = -1; });
}

int KeywordTableView::widthBeyondBuiltInColumns() const
{
    // Columns adding up to 900 against 800 for the built-in table give 100; 700 against 800 gives
    // 0, not -100.
    int widths = 0;
    for (const KeywordColumn &column : m_items->columns())
        widths += column.width;
    for (const KeywordColumn &column : keywordColumns(EngineTable::builtIn()))
        widths -= column.width;
    return std::max(widths, 0);
}

int KeywordTableView::numberColumnWidth(int rows) const
{
    // The check box, the gaps around it and the widest number of that many
    // digits.
    const int digits = int(QString::number(std::max(rows, 1)).size());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    // A row of nines stands for the widest number: 1234 rows are measured as "9999".
    option.text = QString(digits, QLatin1Char('9'));
    // The size hint needs no real cell, so the width can be asked for a row count the table does
    // not have yet.
    const int needed = itemDelegate()->sizeHint(option, QModelIndex()).width() + 4;
    return std::max(m_items->columns()[KeywordTableModel::ColNo].width, needed);
}

void KeywordTableView::fitNumberColumn()
{
    if (!m_items)
        return;
    // The column widens when the numbers gain a digit; it never narrows
    // under the user's hand.
    const int digits = int(QString::number(std::max(m_items->count(), 1)).size());
    // Growing from 99 to 100 rows goes from 2 digits to 3 and measures again; from 100 to 999 each
    // insert returns here, which keeps adding rows cheap.
    if (digits <= m_numberDigits)
        return;
    m_numberDigits = digits;
    const int width = numberColumnWidth(m_items->count());
    if (columnWidth(KeywordTableModel::ColNo) < width)
        setColumnWidth(KeywordTableModel::ColNo, width);
}

QStringList KeywordTableView::localFiles(const QMimeData *data)
{
    const QList<QUrl> urls = data ? data->urls() : QList<QUrl>();
    // One address that is not a local file refuses the whole drop: two files and a web link give
    // an empty list.
    if (urls.isEmpty() || !std::all_of(urls.begin(), urls.end(), [](const QUrl &url) {
            return url.isLocalFile();
        }))
        return {};
    QStringList paths;
    // The names as the file system has them, not as Qt reads them.
    for (const QUrl &url : urls)
        paths << localFileName(url);
    return paths;
}

void KeywordTableView::takeFileDropsOf(QWidget *window)
{
    m_dropWindow = window;
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

bool KeywordTableView::eventFilter(QObject *watched, QEvent *event)
{
    // Other watched objects and other events still go to the base class, which filters events for
    // its own needs.
    if (watched != m_dropWindow
        || (event->type() != QEvent::DragEnter && event->type() != QEvent::Drop))
        return QTableView::eventFilter(watched, event);
    // QDragEnterEvent derives from QDropEvent, so the cast holds for both event types let through
    // above.
    auto *drop = static_cast<QDropEvent *>(event);
    const QStringList paths = localFiles(drop->mimeData());
    if (!paths.isEmpty())
        drop->acceptProposedAction();
    if (!paths.isEmpty() && event->type() == QEvent::Drop)
        emit filesDropped(paths);
    // Both events stop here, even without local files, so the window's own drop handlers do not
    // see them.
    return true;
}

void KeywordTableView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

// The base class would judge each position by the model and the drag mode. Here the dragged data
// alone decides, so files can also be dropped over the empty part of the table.
void KeywordTableView::dragMoveEvent(QDragMoveEvent *event)
{
    if (!localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void KeywordTableView::dropEvent(QDropEvent *event)
{
    const QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit filesDropped(paths);
}

void KeywordTableView::copyRows()
{
    if (!m_items)
        return;
    const QList<int> rows = RowsToCopy(*m_items, currentIndex().row());
    if (rows.isEmpty())
        return;
    // The clipboard takes ownership of this object, so it is not deleted here. Both formats travel
    // in it together, and the program that pastes picks one.
    auto *data = new QMimeData;
    data->setText(TabSeparatedText(*m_items, rows));
    data->setData(QStringLiteral("text/csv"), CsvClipboardBytes(*m_items, rows));
    QGuiApplication::clipboard()->setMimeData(data);
}

void KeywordTableView::pasteRows()
{
    if (!m_items)
        return;
    // When PasteLines returns 0 no signal goes out.
    if (PasteLines(*m_items, QGuiApplication::clipboard()->text()) > 0)
        emit rowsPasted();
}

void KeywordTableView::contextMenuEvent(QContextMenuEvent *event)
{
    // A click opens the menu of the row under the mouse; the menu key that
    // of the current row.
    int row = currentIndex().row();
    QPoint at = viewport()->mapToGlobal(visualRect(currentIndex()).center());
    if (event->reason() != QContextMenuEvent::Keyboard) {
        // The event position is in viewport coordinates, as indexAt expects. A click below the
        // last row gives row -1, which showRowMenu turns away.
        row = indexAt(event->pos()).row();
        at = event->globalPos();
    }
    event->accept();
    ErrorReport::guarded([this, row, at] { showRowMenu(row, at); });
}

void KeywordTableView::showRowMenu(int row, const QPoint &globalPos)
{
    if (!m_items || row < 0 || row >= m_items->count())
        return;
    setCurrentIndex(m_items->index(row, KeywordTableModel::ColKeywords));
    // The handlers run after this function has returned, so they ask menuRow() for the row instead
    // of keeping the number given here.
    m_menuRow = std::make_unique<RowTracker>(m_items, row);
    // Closes a menu that is still open. A menu that closed by itself deletes itself, and the
    // QPointer is then null, which makes this a no-op.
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
    // The key is shown, not bound: the Copy action has it.
    add(QStringLiteral("&Copy\t")
            + QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText),
        QStringLiteral("mnuCopy"), [this] { copyRows(); });
    const bool checked = m_items->isChecked(row);
    add(checked ? QStringLiteral("Unc&heck") : QStringLiteral("C&heck"), QStringLiteral("mnuCheck"),
        [this] {
            // The row is looked up at the moment of the click; if it has gone meanwhile, nothing
            // is changed.
            if (const int at = menuRow(); at >= 0)
                m_items->setChecked(at, !m_items->isChecked(at));
        });
    add(QStringLiteral("&Delete"), QStringLiteral("mnuDelete"), [this] { deleteMenuRow(); });
    m_rowMenu->addSeparator();
    const EngineTable &engines = m_items->engines();
    for (int i = 0; i < engines.size(); ++i) {
        const QString name = KeywordTableModel::displayText(engines[i].name);
        // The engine's index is captured by value, since the loop variable is gone when the action
        // fires.
        add(QStringLiteral("Open on %1").arg(name), QStringLiteral("mnuOpen") + name,
            [this, i] { openMenuRow(i); });
    }
    // popup returns at once and leaves the menu open, so rows can change before an action is
    // chosen.
    m_rowMenu->popup(globalPos);
}

// Gives -1 when there is no row to act on. A result holds only until other code can run, so
// callers ask again after a question.
int KeywordTableView::menuRow() const
{
    // The menu's row is followed while the menu and its question are open:
    // a sort moves it, a deletion ends it.
    if (!m_menuRow || m_menuRow->removed() || m_menuRow->row() >= m_items->count())
        return -1;
    return m_menuRow->row();
}

void KeywordTableView::deleteMenuRow()
{
    if (menuRow() < 0)
        return;
    if (m_box->question(QStringLiteral("Are you sure do you want to delete the selected keywords?"))
        != MessageBox::Ok)
        return;
    // The row is asked for again because the table may have changed during the question: if a sort
    // moved it from 5 to 2, row 2 is removed.
    if (const int at = menuRow(); at >= 0)
        m_items->removeRowAt(at);
    emit rowDeleted();
}

void KeywordTableView::openMenuRow(int engine)
{
    const int at = menuRow();
    // Calling an empty std::function throws, so the action does nothing until the window has set
    // engineAddress.
    if (at < 0 || !engineAddress)
        return;
    BrowserLauncher::open(engineAddress(engine, m_items->cell(at, KeywordTableModel::ColKeywords)));
}

void KeywordTableView::sortByHeaderClick(int column)
{
    if (!m_items)
        return;
    // The direction flips on a repeated column and carries over to a new one. After a reset,
    // clicking column 2 sorts ascending, clicking it again descending, and clicking column 3 then
    // sorts descending too.
    if (column == SortColumn)
        SortAscending = !SortAscending;
    else
        SortColumn = column;
    SortKeywordRows(*m_items, column, SortAscending);
    QHeaderView *header = horizontalHeader();
    header->setSortIndicatorShown(true);
    header->setSortIndicator(column, SortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void KeywordTableView::resetSortState()
{
    // No column is -1, so the next click takes the branch that keeps the direction and sorts
    // ascending. The rows stay in their present order.
    SortColumn = -1;
    SortAscending = true;
    horizontalHeader()->setSortIndicatorShown(false);
}

void KeywordTableView::setActiveRow(int row)
{
    const int before = m_activeRow;
    // A row outside the table counts as -1, so the mark cannot be set on a missing row.
    m_activeRow = m_items && row >= 0 && row < m_items->count() ? row : -1;
    const auto repaintRow = [this](int at) {
        if (at >= 0)
            viewport()->update(
                QRect(0, rowViewportPosition(at), viewport()->width(), rowHeight(at)));
    };
    // The old row has to lose its bold text as the new one gains it.
    repaintRow(before);
    repaintRow(m_activeRow);
    if (m_activeRow < 0)
        return;
    // Rows just added may not be laid out yet.
    executeDelayedItemsLayout();
    // A row out of view comes to the middle, so that the run goes on through
    // half a screen of rows before the table scrolls again (scrolling on
    // each row would paint the whole table on each row).
    const QModelIndex index = m_items->index(m_activeRow, KeywordTableModel::ColKeywords);
    // The rectangle is in viewport coordinates. In a viewport 400 high, a row from 380 to 399 is
    // in view and stays put; one from 390 to 409 is partly hidden and is centred.
    const QRect at = visualRect(index);
    if (at.top() < 0 || at.bottom() >= viewport()->height())
        scrollTo(index, QAbstractItemView::PositionAtCenter);
}

bool KeywordTableView::cellIsCut(const QModelIndex &index) const
{
    // The text is cut when it is wider than the part of its cell the style
    // gives it, less the margins the style keeps on each side.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.text = index.data(Qt::DisplayRole).toString();
    option.features |= QStyleOptionViewItem::HasDisplay;
    // A check box takes room from the text, so the style has to know of it before it gives the
    // text's rectangle.
    if (index.data(Qt::CheckStateRole).isValid())
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect textRect = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    // With a margin of 3, a text 90 wide needs 96: it is cut in a space of 95 and fits in one of
    // 96.
    return option.fontMetrics.horizontalAdvance(option.text) + 2 * margin > textRect.width();
}

bool KeywordTableView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // A text that is cut off shows whole in its tooltip.
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid() && cellIsCut(index)) {
            QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(),
                viewport(), visualRect(index));
        } else {
            // Takes away the tooltip of a cell the mouse has left.
            QToolTip::hideText();
        }
        // The event ends here, so the base class does not show a tooltip of its own.
        return true;
    }
    return QTableView::viewportEvent(event);
}
