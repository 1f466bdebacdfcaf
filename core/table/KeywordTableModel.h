#pragma once

#include "KeywordColumns.h"
#include "LargePages.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPointer>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

// One row of the keyword table: the check box, the number text of column "No"
// and the texts of the columns after it (its sub items: Keywords, Searches
// and the engines' figures). A row taken from a table has a sub item for
// each of its columns; sub items a row lacks read as empty.
struct KeywordRow
{
    bool checked = false;
    QByteArray number;
    QList<QByteArray> subItems;

    // The text of a column; the row grows to hold it.
    QByteArray &cell(int column)
    {
        if (column == 0)
            return number;
        if (subItems.size() < column)
            subItems.resize(column);
        return subItems[column - 1];
    }
    const QByteArray &cell(int column) const
    {
        static const QByteArray None;
        if (column == 0)
            return number;
        return column - 1 < subItems.size() ? subItems[column - 1] : None;
    }
};

class KeywordTableModel;

// A row position that follows the table through removals, a reset and sorts,
// as a persistent index does, but cheaply enough for a million rows. When its
// row goes, it moves to the row that took its place and reports removed().
// Rows appended at the end do not move it.
class RowTracker
{
public:
    RowTracker(KeywordTableModel *model, int row);
    ~RowTracker();
    RowTracker(const RowTracker &) = delete;
    RowTracker &operator=(const RowTracker &) = delete;

    int row() const { return m_row; }
    bool removed() const { return m_removed; }
    void moveTo(int row)
    {
        m_row = row;
        m_removed = false;
    }

private:
    friend class KeywordTableModel;
    // The tracker may outlive its table (a run still unwinding while the
    // window closes); then it has nothing to unregister from.
    QPointer<KeywordTableModel> m_model;
    int m_row;
    bool m_removed = false;
};

// The one store of the keyword table's rows. Texts are bytes, kept exactly as
// they were read or typed; the view decodes them only for display.
//
// A row is packed into a single byte array (its texts back to back) so
// that a table of a million rows stays small.
class KeywordTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The leading columns by name; the engines' columns follow from
    // ColFirstEngine on, one for each engine of the table's engine table.
    enum Column {
        ColNo,
        ColKeywords,
        ColSearches,
        ColFirstEngine,
        // The columns of the built-in engine table's engines.
        ColGoogle = ColFirstEngine,
        ColYahoo,
        ColMsn,
    };
    static_assert(ColFirstEngine == LeadingColumnCount);

    // data() with this role gives the cell's bytes as a QByteArray.
    static constexpr int RawTextRole = Qt::UserRole + 1;
    // data() with this role is true for an engine's cell whose last page
    // answered but gave no result count (its tooltip and accessible
    // description say so too); the cell's text is empty then.
    static constexpr int NoCountRole = Qt::UserRole + 2;
    static QString noCountText();

    // A table with a column for each engine of the built-in engine table.
    explicit KeywordTableModel(QObject *parent = nullptr);
    // A table with a column for each engine of `engines`.
    explicit KeywordTableModel(const EngineTable &engines, QObject *parent = nullptr);

    const EngineTable &engines() const { return m_engines; }
    const QList<KeywordColumn> &columns() const { return m_columns; }

    // QAbstractTableModel
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Table operations.
    int count() const { return int(m_rows.size()); }
    QByteArray columnCaption(int column) const;

    // Appends one row numbered count() + 1, unchecked, with phrase and searches
    // and empty engine texts.
    void addKeywordRow(QByteArrayView phrase, QByteArrayView searches);

    // While one lives, the rows addKeywordRow adds are in the table (count()
    // and the cells have them at once) but reach the views in one insertion
    // when it ends: a page of thousands of rows is one insertion, not
    // thousands. Only rows are added while it lives.
    class AppendBatch
    {
    public:
        explicit AppendBatch(KeywordTableModel &table);
        ~AppendBatch();
        AppendBatch(const AppendBatch &) = delete;
        AppendBatch &operator=(const AppendBatch &) = delete;

    private:
        KeywordTableModel &m_table;
    };
    // Appends many rows as one insertion, numbered on from count() + 1.
    void appendPhrases(const QList<QByteArray> &phrases);
    // Appends one row per line of a keyword list's text, the lines cut as
    // SplitLines cuts them, as one insertion numbered on from count() + 1.
    // Returns how many rows came.
    int appendLines(QByteArrayView text);
    void appendRows(const QList<KeywordRow> &rows);

    KeywordRow row(int row) const;
    // The text of one cell.
    QByteArrayView cell(int row, int column) const { return text(row, column); }
    void setCell(int row, int column, QByteArrayView value) { setText(row, column, value, false); }
    // Writes engine `engine`'s figure into its column; `noCount` marks a
    // figure that is empty because the page gave no result count. Any later
    // text in the cell clears the mark.
    void setFigure(int row, int engine, QByteArrayView figure, bool noCount)
    {
        setText(row, engineColumn(engine), figure, noCount);
    }
    bool hasNoCount(int row, int column) const
    {
        return column >= ColFirstEngine && (m_rows[row].noCount >> (column - ColFirstEngine)) & 1;
    }
    // Starts fetching a row's texts into the cache, for a pass over many rows
    // that reads them a little later.
    void prefetchRow(int row) const { PrefetchLines(m_rows[row].blob.constData(), 2); }
    // The row's caption: the text of column "No".
    QByteArrayView caption(int row) const { return text(row, ColNo); }
    void setCaption(int row, QByteArrayView value) { setText(row, ColNo, value, false); }
    bool isChecked(int row) const { return m_rows[row].checked; }
    void setChecked(int row, bool checked);
    void setAllChecked(bool checked);

    // Removes every checked row; the others keep their order and numbers.
    // Returns how many rows went.
    int removeChecked();
    void removeRowAt(int row);
    void clear();

    // Reorders the rows by a strict weak "less than" on row positions; rows
    // that compare equal keep their order.
    void sortRows(const std::function<bool(int, int)> &less);
    // Puts the rows in a finished order: order[i] is the position, before the
    // call, of the row that goes to position i. Anything other than a
    // permutation of 0 .. count() - 1 changes nothing and gives false.
    bool applyOrder(const std::vector<int> &order)
    {
        return applyOrder(order.data(), order.size());
    }
    // The same for an order of `size` positions at `order`.
    bool applyOrder(const int *order, size_t size) { return applyOrder(order, size, -1, {}); }
    // The same for a figure sort of `column`, whose ranks, in the new order
    // (at most one for each row, from the first on), the table then keeps
    // for the next sort of that column; they are in place before the views
    // hear of the new order.
    bool applyOrder(const int *order, size_t size, int column, std::vector<quint32> ranks);

    // The ranks a figure sort read from one column (FigureRank of each
    // text), kept with the rows for the next sort of that column, such as a
    // second click on its header: entry i is row i's, and rows appended
    // since have none yet. A new text in that column updates its entry and
    // removed rows take theirs along; reordering the rows otherwise or
    // emptying the table drops them. One column's at a time, 4 bytes a row.
    //
    // Takes the kept ranks of `column` out of the table: none when another
    // column's, or none, are kept.
    std::vector<quint32> takeFigureRanks(int column);

    // Display form of bytes: UTF-8 where valid, otherwise Latin-1.
    static QString displayText(QByteArrayView bytes);

private:
    friend class RowTracker;
    // The journal encodes whole tables straight from the packed rows, and
    // its reader builds them.
    friend class RecoveryJournal;
    friend class JournalRows;
    void reserveFor(qsizetype more);
    void removeRange(int first, int last);
    void compactUnchecked();

    // A row's texts in one allocation: first the end offsets of every text
    // but the last (32 bits each, counted from the end of the offsets), then
    // the texts back to back; the last text ends at the blob's end. A table
    // of F columns keeps F - 1 offsets in each row.
    struct PackedRow
    {
        QByteArray blob;
        bool checked = false;
        quint16 noCount = 0; // one bit for each engine, from ColFirstEngine on

        quint32 end(int field) const
        {
            quint32 value;
            std::memcpy(&value, blob.constData() + 4 * field, 4);
            return value;
        }
        void setEnd(int field, quint32 value) { std::memcpy(blob.data() + 4 * field, &value, 4); }
        // The texts of a row of `fields` columns.
        QByteArrayView field(int field, int fields) const
        {
            const qsizetype header = 4 * (fields - 1);
            const qsizetype begin = header + (field == 0 ? 0 : end(field - 1));
            const qsizetype stop = field == fields - 1 ? blob.size() : header + end(field);
            return QByteArrayView(blob.constData() + begin, stop - begin);
        }
        // Replaces a text of a row of `fields` columns.
        void setField(int field, int fields, QByteArrayView text);
        // Makes the texts those of a row of `fields` columns whose first
        // `given` texts are `texts`, in column order (the number text
        // first), the others empty.
        void setTexts(int fields, const QByteArrayView *texts, int given);
        static PackedRow of(int fields, const QByteArrayView *texts, int given)
        {
            PackedRow row;
            row.setTexts(fields, texts, given);
            return row;
        }
    };

    // Packs the first texts of a row (the rest empty): the number, then
    // `leading` more.
    PackedRow packLeading(
        QByteArrayView number, std::initializer_list<QByteArrayView> leading) const;
    PackedRow pack(const KeywordRow &row) const;
    // Appends rows packed for this table's columns as one insertion, and
    // leaves `rows` empty.
    void appendPacked(QList<PackedRow> &rows);
    // Inline: saving, copying and the recovery journal read every text of
    // every row.
    QByteArrayView text(int row, int field) const { return m_rows[row].field(field, m_fieldCount); }
    void setText(int row, int field, QByteArrayView text, bool noCount);

    EngineTable m_engines;
    QList<KeywordColumn> m_columns;
    int m_fieldCount = 0;
    QList<PackedRow> m_rows;
    QList<RowTracker *> m_trackers;
    int m_rankColumn = -1;
    std::vector<quint32> m_ranks;
    // The rows the views know of while an AppendBatch lives; -1 otherwise.
    int m_shownRows = -1;
};
