#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <QTableView>

#include <functional>
#include <memory>

class KeywordTableModel;
class MessageBox;
class RowTracker;

// The keyword table as the user meets it: its columns fitted to their texts,
// figures right-aligned, the sort arrow on the sorted column, the row menu,
// the clipboard keys, dropped files and tooltips for texts that are cut off.
// The window only wires it to the rest of the program.
class KeywordTableView : public QTableView
{
    Q_OBJECT

public:
    explicit KeywordTableView(QWidget *parent = nullptr);
    ~KeywordTableView() override;

    // The rows shown, and the box that asks before a row menu deletion.
    void setKeywordModel(KeywordTableModel *model, MessageBox *box);
    KeywordTableModel *keywordModel() const { return m_items; }

    // The address "Open on" an engine opens for a phrase (set by the window,
    // which knows the hosts and the search mode).
    std::function<QByteArray(int engine, QByteArrayView phrase)> engineAddress;

    // The clipboard: the checked rows (or the current row) as text and CSV;
    // the clipboard's lines appended as phrases.
    void copyRows();
    void pasteRows();

    // The row menu for `row`, at `globalPos`; the open menu (null when none).
    void showRowMenu(int row, const QPoint &globalPos);
    QMenu *rowMenu() const { return m_rowMenu; }

    // A click on a column's header: sorts by it (again: the other way) and
    // puts the sort arrow on it. The sort state is SortColumn/SortAscending.
    void sortByHeaderClick(int column);
    // Clears the sort state and the arrow (a new session).
    void resetSortState();

    // Marks `row` as the one being worked on and keeps it in view; -1 clears
    // the mark.
    void setActiveRow(int row);
    int activeRow() const { return m_activeRow; }

    // How much wider the model's columns are than those of the built-in
    // engine table (0 when not wider): what the window grows by.
    int widthBeyondBuiltInColumns() const;

    // The width the No column needs for the row numbers of `rows` rows.
    int numberColumnWidth(int rows) const;

    // Files dropped on `window` (outside the table too) are taken as those
    // dropped on the table (filesDropped).
    void takeFileDropsOf(QWidget *window);

    // Local files among dropped data (empty: not a drop of files only).
    static QStringList localFiles(const QMimeData *data);

signals:
    // Rows came from the clipboard ("Total: N" follows).
    void rowsPasted();
    // The row menu deleted a row.
    void rowDeleted();
    // Local files were dropped on the table.
    void filesDropped(const QStringList &paths);
    // A header was clicked while sorting is allowed.
    void headerClicked(int column);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    class Delegate;
    int menuRow() const;
    void deleteMenuRow();
    void openMenuRow(int engine);
    void fitNumberColumn();
    bool cellIsCut(const QModelIndex &index) const;

    KeywordTableModel *m_items = nullptr;
    MessageBox *m_box = nullptr;
    QPointer<QMenu> m_rowMenu;
    std::unique_ptr<RowTracker> m_menuRow;
    int m_numberDigits = 0;
    int m_activeRow = -1;
    QPointer<QWidget> m_dropWindow;
};

// Sort state of the keyword table: the column sorted last (-1: none yet) and
// the direction of the next sort.
extern int SortColumn;
extern bool SortAscending;
