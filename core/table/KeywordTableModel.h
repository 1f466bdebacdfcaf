#pragma once

#include "KeywordColumns.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPointer>

#include <array>
#include <functional>
#include <vector>

// One row of the keyword table: the check box, the number text of column "No"
// and the texts of the columns after it (its sub items: Keywords, Searches
// and the engines' figures).
struct KeywordRow
{
    bool checked = false;
    QByteArray number;
    std::array<QByteArray, KeywordColumnCount - 1> subItems;

    // The text of a column of KeywordColumns.
    QByteArray &cell(int column) { return column == 0 ? number : subItems[size_t(column - 1)]; }
    const QByteArray &cell(int column) const
    {
        return column == 0 ? number : subItems[size_t(column - 1)];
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
    // The columns of KeywordColumns, by name.
    enum Column { ColNo, ColKeywords, ColSearches, ColGoogle, ColYahoo, ColMsn, ColumnCount };

    // data() with this role gives the cell's bytes as a QByteArray.
    static constexpr int RawTextRole = Qt::UserRole + 1;

    explicit KeywordTableModel(QObject *parent = nullptr);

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
    static QByteArray columnCaption(int column);

    // Appends one row numbered count() + 1, unchecked, with phrase and searches
    // and three empty engine texts.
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
    void setCell(int row, int column, QByteArrayView value) { setText(row, column, value); }
    // The row's caption: the text of column "No".
    QByteArrayView caption(int row) const { return text(row, ColNo); }
    void setCaption(int row, QByteArrayView value) { setText(row, ColNo, value); }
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
    bool applyOrder(const std::vector<int> &order);

    // Display form of bytes: UTF-8 where valid, otherwise Latin-1.
    static QString displayText(QByteArrayView bytes);

private:
    friend class RowTracker;
    // The journal encodes whole tables straight from the packed rows.
    friend class RecoveryJournal;
    static_assert(ColumnCount == KeywordColumnCount, "the column enum names every column");
    static_assert(KeywordColumns[ColNo].kind == ColumnKind::Number);
    static_assert(KeywordColumns[ColKeywords].kind == ColumnKind::Phrase);
    static_assert(KeywordColumns[ColSearches].caption == "Searches");
    static_assert(KeywordColumns[ColGoogle].caption == "Google");
    static_assert(KeywordColumns[ColYahoo].caption == "Yahoo");
    static_assert(KeywordColumns[ColMsn].caption == "Msn");

    void reserveFor(qsizetype more);
    void removeRange(int first, int last);
    void compactUnchecked();

    struct PackedRow
    {
        QByteArray blob; // the texts back to back
        std::array<quint32, ColumnCount - 1>
            ends {}; // end offsets of all texts but the last, which ends at blob.size()
        bool checked = false;
    };

    static PackedRow pack(const KeywordRow &row);
    // Inline: saving, copying and the recovery journal read every text of
    // every row.
    QByteArrayView text(int row, int field) const
    {
        const PackedRow &r = m_rows[row];
        const qsizetype begin = field == 0 ? 0 : r.ends[field - 1];
        const qsizetype end = field == ColumnCount - 1 ? r.blob.size() : r.ends[field];
        return QByteArrayView(r.blob.constData() + begin, end - begin);
    }
    void setText(int row, int field, QByteArrayView text);

    QList<PackedRow> m_rows;
    QList<RowTracker *> m_trackers;
    // The rows the views know of while an AppendBatch lives; -1 otherwise.
    int m_shownRows = -1;
};
