/*
 * Holds the keyword table as a list of rows, each with its texts packed into one byte block, and
 * serves it to Qt views as a flat table. Rows enter through the add and append methods, which pack
 * them where needed and announce the insertion, and leave through removeRange, compactUnchecked or
 * clear. Removals and reorderings also have to carry along two things kept beside the rows: the
 * positions held by registered trackers, and the figure ranks of one column, which cover the first
 * rows and may be fewer than the rows.
 */
#include "KeywordTableModel.h"

#include "LargePages.h"
#include "RowCompare.h"
#include "TableThreads.h"
#include "UUtils.h"

#include <QStringDecoder>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace {

// Beyond this many separate runs of checked rows, "remove checked" compacts
// the table in one pass and resets the views instead of signalling each run,
// since every signalled removal costs the views time linear in the row count.
constexpr int MaxSignalledRuns = 64;

} // namespace

KeywordTableModel::KeywordTableModel(QObject *parent)
    : KeywordTableModel(EngineTable::builtIn(), parent)
{ }

// Members are initialised in the order the class declares them, so m_columns has to be declared
// ahead of m_fieldCount, which is taken from it. Packed rows can only be read with the field count
// they were packed for.
KeywordTableModel::KeywordTableModel(const EngineTable &engines, QObject *parent)
    : QAbstractTableModel(parent)
    , m_engines(engines)
    , m_columns(keywordColumns(engines))
    , m_fieldCount(int(m_columns.size()))
{ }

// During an append batch this stays at the count from before the batch, since the views have not
// yet heard of the new rows; count() already includes them.
int KeywordTableModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return m_shownRows >= 0 ? m_shownRows : count();
}

int KeywordTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_fieldCount;
}

// Bytes that are not valid UTF-8 are shown as Latin-1, so a lone E9 byte appears as é instead of a
// replacement character. Stateless makes a sequence cut off at the end an error too, rather than
// input to be continued.
QString KeywordTableModel::displayText(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

QVariant KeywordTableModel::data(const QModelIndex &index, int role) const
{
    // checkIndex also compares the row with rowCount(), so rows of an open batch cannot be reached
    // through an index.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::AccessibleTextRole:
        return displayText(text(index.row(), index.column()));
    case RawTextRole:
        return text(index.row(), index.column()).toByteArray();
    case NoCountRole:
        return hasNoCount(index.row(), index.column());
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        if (hasNoCount(index.row(), index.column()))
            return noCountText();
        return {};
    case Qt::CheckStateRole:
        if (index.column() == ColNo)
            return m_rows[index.row()].checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::TextAlignmentRole:
        // Figures read right-aligned, as in a spreadsheet.
        if (m_columns[index.column()].kind == ColumnKind::Figure)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return {};
    default:
        return {};
    }
}

bool KeywordTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || index.column() != ColNo)
        return false;
    if (role == Qt::CheckStateRole) {
        // Anything but Checked, a partial check included, unchecks the row.
        setChecked(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
        return true;
    }
    if (role == Qt::EditRole) {
        // Typed text is stored as UTF-8; nothing checks what was typed.
        setCaption(index.row(), value.toString().toUtf8());
        return true;
    }
    return false;
}

Qt::ItemFlags KeywordTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == ColNo)
        f |= Qt::ItemIsUserCheckable | Qt::ItemIsEditable;
    return f;
}

QVariant KeywordTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section >= 0 && section < m_fieldCount
        && role == Qt::DisplayRole)
        return displayText(m_columns[section].caption);
    return QAbstractTableModel::headerData(section, orientation, role);
}

QByteArray KeywordTableModel::columnCaption(int column) const
{
    if (column < 0 || column >= m_fieldCount)
        throw std::out_of_range("no such keyword table column");
    return m_columns[column].caption;
}

// A packed row is a header of fields - 1 end offsets, 4 bytes each, then the texts without
// separators. Offsets count from the end of the header; the last field needs none because it ends
// with the block. With 4 fields and the texts "1" and "ab", the header takes 12 bytes, the offsets
// are 1, 3 and 3, and the block is 15 bytes long.
void KeywordTableModel::PackedRow::setTexts(int fields, const QByteArrayView *texts, int given)
{
    given = std::min(given, fields);
    const qsizetype header = 4 * qsizetype(fields - 1);
    qsizetype total = header;
    for (int t = 0; t < given; ++t)
        total += texts[t].size();
    blob = QByteArray(total, Qt::Uninitialized);
    char *out = blob.data() + header;
    quint32 end = 0;
    int t = 0;
    for (; t < given; ++t) {
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!texts[t].isEmpty())
            std::memcpy(out + end, texts[t].data(), size_t(texts[t].size()));
        end += quint32(texts[t].size());
        if (t < fields - 1)
            setEnd(t, end);
    }
    // Fields without a given text end where the last text ended, which makes them empty.
    for (; t < fields - 1; ++t)
        setEnd(t, end);
}

KeywordTableModel::PackedRow KeywordTableModel::packLeading(
    QByteArrayView number, std::initializer_list<QByteArrayView> leading) const
{
    // The texts side by side on the stack: a list file's million lines pack
    // one row each.
    constexpr int Few = 4;
    // The number takes the first of the four slots, so up to three leading texts fit; a longer
    // list goes to the growing array below.
    if (leading.size() < Few) {
        std::array<QByteArrayView, Few> texts;
        texts[0] = number;
        std::copy(leading.begin(), leading.end(), texts.begin() + 1);
        return PackedRow::of(m_fieldCount, texts.data(), 1 + int(leading.size()));
    }
    QVarLengthArray<QByteArrayView, 8> texts {number};
    texts.append(leading.begin(), qsizetype(leading.size()));
    return PackedRow::of(m_fieldCount, texts.constData(), int(texts.size()));
}

KeywordTableModel::PackedRow KeywordTableModel::pack(const KeywordRow &row) const
{
    QVarLengthArray<QByteArrayView, 16> texts {row.number};
    for (int c = 1; c < m_fieldCount; ++c)
        texts.append(row.cell(c));
    PackedRow packed = PackedRow::of(m_fieldCount, texts.constData(), int(texts.size()));
    packed.checked = row.checked;
    return packed;
}

// Replaces one text inside the block and shifts the end offsets from this field on by the change
// in length. With 3 fields holding "1", "ab" and an empty text, writing "abcd" to field 1 replaces
// bytes 9 and 10, and the offsets 1 and 3 become 1 and 5. The header lies in front of the replaced
// bytes, so its offsets can still be read afterwards.
void KeywordTableModel::PackedRow::setField(int field, int fields, QByteArrayView text)
{
    const qsizetype header = 4 * qsizetype(fields - 1);
    const qsizetype begin = header + (field == 0 ? 0 : end(field - 1));
    const qsizetype stop = field == fields - 1 ? blob.size() : header + end(field);
    const qsizetype delta = text.size() - (stop - begin);
    blob.replace(begin, stop - begin, text);
    for (int i = field; i < fields - 1; ++i)
        setEnd(i, quint32(end(i) + delta));
}

void KeywordTableModel::setText(int row, int field, QByteArrayView value, bool noCount)
{
    PackedRow &r = m_rows[row];
    // Each engine column has one bit in noCount, counted from the first engine column, which gives
    // room for 16 engines. Storing a text with noCount false clears the mark an earlier one left.
    if (field >= ColFirstEngine) {
        const auto bit = quint16(1u << (field - ColFirstEngine));
        r.noCount = noCount ? quint16(r.noCount | bit) : quint16(r.noCount & ~bit);
    }
    r.setField(field, m_fieldCount, value);
    // Ranks kept for this column have to follow the new text, or they would still describe the old
    // figure. Rows beyond the kept ranks have nothing to update.
    if (field == m_rankColumn && size_t(row) < m_ranks.size())
        m_ranks[size_t(row)] = FigureRank(value);
    const QModelIndex cell = index(row, field);
    emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole, RawTextRole, NoCountRole});
}

QString KeywordTableModel::noCountText()
{
    return QStringLiteral("The page had no result count");
}

KeywordRow KeywordTableModel::row(int row) const
{
    KeywordRow out;
    out.checked = m_rows[row].checked;
    out.number = text(row, 0).toByteArray();
    out.subItems.resize(m_fieldCount - 1);
    for (int i = 0; i < m_fieldCount - 1; ++i)
        out.subItems[i] = text(row, i + 1).toByteArray();
    return out;
}

void KeywordTableModel::reserveFor(qsizetype more)
{
    // Grow geometrically: reserving the exact size on every append would copy
    // the whole table each time a row is added.
    const qsizetype needed = m_rows.size() + more;
    if (needed > m_rows.capacity()) {
        m_rows.reserve(std::max(needed, m_rows.capacity() * 2));
        AdviseLargePages(m_rows.data(), size_t(m_rows.capacity()) * sizeof(PackedRow));
    }
}

void KeywordTableModel::addKeywordRow(QByteArrayView phrase, QByteArrayView searches)
{
    // Packed in place: rows added one at a time (a suggestion page of
    // thousands) should cost no more than the bytes they hold.
    const int row = count();
    // The number comes from the row count alone, rows of an open batch included; the number texts
    // of existing rows are not consulted.
    const QByteArray number = QByteArray::number(row + 1);
    PackedRow packed = packLeading(number, {phrase, searches});
    if (m_shownRows >= 0) {
        // In a batch: the views hear of it when the batch ends.
        reserveFor(1);
        m_rows.append(std::move(packed));
        return;
    }
    beginInsertRows({}, row, row);
    reserveFor(1);
    m_rows.append(std::move(packed));
    endInsertRows();
}

// While a batch lives, addKeywordRow appends without signals, and the destructor reports its rows
// as one insertion. Batches cannot be nested, since m_shownRows holds a single count and a
// negative value means no batch. The batch keeps a reference, so the table has to outlive it.
KeywordTableModel::AppendBatch::AppendBatch(KeywordTableModel &table)
    : m_table(table)
{
    Q_ASSERT(table.m_shownRows < 0);
    m_table.m_shownRows = m_table.count();
}

KeywordTableModel::AppendBatch::~AppendBatch()
{
    const int shown = m_table.m_shownRows;
    // Without new rows there is no range to announce: beginInsertRows needs a last row that is not
    // before the first.
    if (shown >= m_table.count()) {
        m_table.m_shownRows = -1;
        return;
    }
    // rowCount() still gives the rows the views know of until the insertion
    // is told.
    m_table.beginInsertRows({}, shown, m_table.count() - 1);
    // Ended before endInsertRows, because views ask for the new count in answer to its signal.
    // With 10 rows shown and 3 added, rows 10 to 12 are announced.
    m_table.m_shownRows = -1;
    m_table.endInsertRows();
}

void KeywordTableModel::appendPhrases(const QList<QByteArray> &phrases)
{
    if (phrases.isEmpty())
        return;
    const int first = count();
    beginInsertRows({}, first, first + int(phrases.size()) - 1);
    reserveFor(phrases.size());
    for (qsizetype i = 0; i < phrases.size(); ++i) {
        const QByteArray number = QByteArray::number(first + i + 1);
        PackedRow packed = packLeading(number, {phrases[i]});
        m_rows.append(std::move(packed));
    }
    endInsertRows();
}

int KeywordTableModel::appendLines(QByteArrayView text)
{
    // These views point into the caller's bytes, which must stay valid until the return; the
    // packed rows hold copies.
    const QList<QByteArrayView> lines = SplitLineViews(text);
    if (lines.isEmpty())
        return 0;
    const int first = count();
    beginInsertRows({}, first, first + int(lines.size()) - 1);
    reserveFor(lines.size());
    // One allocation a row: the number is written straight into the packed
    // row, next to the phrase.
    char digits[16];
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto written = std::to_chars(digits, digits + sizeof digits, first + i + 1);
        const qsizetype numberSize = written.ptr - digits;
        PackedRow packed = packLeading(QByteArrayView(digits, numberSize), {lines[i]});
        m_rows.append(std::move(packed));
    }
    endInsertRows();
    return int(lines.size());
}

// Unlike appendPhrases and appendLines, this keeps the number text and the check that each row
// brings.
void KeywordTableModel::appendRows(const QList<KeywordRow> &rows)
{
    if (rows.isEmpty())
        return;
    const int first = count();
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    reserveFor(rows.size());
    for (const KeywordRow &r : rows)
        m_rows.append(pack(r));
    endInsertRows();
}

// Takes over rows that are already packed and leaves the caller's list empty. They must have been
// packed for this table's field count, as nothing here repacks them. An empty table just swaps the
// lists, so no row is moved.
void KeywordTableModel::appendPacked(QList<PackedRow> &rows)
{
    if (rows.isEmpty())
        return;
    const int first = count();
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    if (m_rows.isEmpty()) {
        m_rows.swap(rows);
    } else {
        reserveFor(rows.size());
        for (PackedRow &r : rows)
            m_rows.append(std::move(r));
    }
    endInsertRows();
    rows.clear();
}

void KeywordTableModel::setChecked(int row, bool checked)
{
    if (m_rows[row].checked == checked)
        return;
    m_rows[row].checked = checked;
    const QModelIndex cell = index(row, ColNo);
    emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

void KeywordTableModel::setAllChecked(bool checked)
{
    if (m_rows.isEmpty())
        return;
    for (PackedRow &r : m_rows)
        r.checked = checked;
    emit dataChanged(index(0, ColNo), index(count() - 1, ColNo), {Qt::CheckStateRole});
}

// The first pass counts the checked rows and their runs, which decides how to remove them. With
// rows 1, 2 and 5 checked there are two runs: row 5 goes first, then rows 1 to 2, and 3 is
// returned.
int KeywordTableModel::removeChecked()
{
    int runs = 0;
    int checked = 0;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (!m_rows[i].checked)
            continue;
        ++checked;
        if (i == 0 || !m_rows[i - 1].checked)
            ++runs;
    }
    if (runs > MaxSignalledRuns) {
        compactUnchecked();
        return checked;
    }
    // Remove the runs from the bottom up, so that the positions of the rows
    // above each run stay valid.
    int end = count();
    while (end > 0) {
        while (end > 0 && !m_rows[end - 1].checked)
            --end;
        if (end == 0)
            break;
        int begin = end - 1;
        while (begin > 0 && m_rows[begin - 1].checked)
            --begin;
        removeRange(begin, end - 1);
        end = begin;
    }
    return checked;
}

void KeywordTableModel::compactUnchecked()
{
    beginResetModel();
    // Trackers are placed before any row moves, while the checks can still be read at their old
    // positions. A tracker's new position is the number of unchecked rows above it: with rows 1
    // and 2 of five checked, one on row 4 goes to 2, and one on row 2 goes to 1 and is marked
    // removed.
    for (RowTracker *t : std::as_const(m_trackers)) {
        int kept = 0;
        for (int i = 0; i < t->m_row && i < count(); ++i)
            kept += m_rows[i].checked ? 0 : 1;
        if (t->m_row < count() && m_rows[t->m_row].checked)
            t->m_removed = true;
        t->m_row = kept;
    }
    qsizetype w = 0;
    size_t ranked = 0;
    for (qsizetype r = 0; r < m_rows.size(); ++r) {
        if (m_rows[r].checked)
            continue;
        // The ranks of kept rows close up in step with the rows, so they go on describing the
        // first rows of the table.
        if (size_t(r) < m_ranks.size())
            m_ranks[ranked++] = m_ranks[size_t(r)];
        if (w != r)
            m_rows[w] = std::move(m_rows[r]);
        ++w;
    }
    m_rows.resize(w);
    m_ranks.resize(ranked);
    endResetModel();
}

// Trackers and ranks are adjusted before the removal is signalled, so slots already find them in
// their new state. Removing rows 3 to 5 moves a tracker from row 8 to row 5; one on row 4 goes to
// row 3 and is marked removed.
void KeywordTableModel::removeRange(int first, int last)
{
    const int n = last - first + 1;
    for (RowTracker *t : std::as_const(m_trackers)) {
        if (t->m_row > last) {
            t->m_row -= n;
        } else if (t->m_row >= first) {
            t->m_row = first;
            t->m_removed = true;
        }
    }
    // The ranks may end inside the removed range, hence the clamped end.
    if (size_t(first) < m_ranks.size())
        m_ranks.erase(
            m_ranks.begin() + first, m_ranks.begin() + std::min(size_t(last) + 1, m_ranks.size()));
    beginRemoveRows({}, first, last);
    m_rows.remove(first, n);
    endRemoveRows();
}

void KeywordTableModel::removeRowAt(int row)
{
    removeRange(row, row);
}

void KeywordTableModel::clear()
{
    for (RowTracker *t : std::as_const(m_trackers)) {
        // A tracker that stood past the last row lost no row, so it is not marked; an earlier mark
        // stays.
        t->m_removed = t->m_removed || t->m_row < count();
        t->m_row = 0;
    }
    beginResetModel();
    m_rows.clear();
    m_rows.squeeze();
    takeFigureRanks(m_rankColumn);
    endResetModel();
}

// The comparison gets current row positions and may read the table, since no row moves until the
// order is complete. Rows that compare equal keep their order.
void KeywordTableModel::sortRows(const std::function<bool(int, int)> &less)
{
    if (m_rows.size() < 2)
        return;
    std::vector<int> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), less);
    applyOrder(order);
}

// Hands the kept ranks to the caller and forgets them, so later changes of text no longer update
// them. Asking for another column returns nothing and leaves them in place.
std::vector<quint32> KeywordTableModel::takeFigureRanks(int column)
{
    if (column != m_rankColumn)
        return {};
    m_rankColumn = -1;
    return std::exchange(m_ranks, {});
}

// Puts row order[i] at position i. An order that is not a permutation of all rows is refused with
// false before anything changes. The ranks, if a column is named, must already be in the new
// order, since they are stored as given.
bool KeywordTableModel::applyOrder(
    const int *order, size_t size, int column, std::vector<quint32> ranks)
{
    const size_t n = size_t(m_rows.size());
    if (size != n)
        return false;
    {
        // One bit a row: at a million rows the check stays in the cache.
        std::vector<bool> seen(n);
        // With as many entries as rows, all in range and none repeated, every row is taken exactly
        // once. The threads below rely on this: no two of them move from the same row.
        for (size_t i = 0; i < n; ++i) {
            const int from = order[i];
            if (from < 0 || size_t(from) >= n || seen[size_t(from)])
                return false;
            seen[size_t(from)] = true;
        }
    }
    if (n < 2)
        return true;
    takeFigureRanks(m_rankColumn);

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read only after layoutAboutToBeChanged, because views may create persistent indexes while
    // handling that signal.
    const QModelIndexList before = persistentIndexList();
    // Where each row goes, only when something follows the rows.
    std::vector<int> newPosition;
    if (!before.isEmpty() || !m_trackers.isEmpty()) {
        // The inverse of the order: {2, 0, 1} gives {1, 2, 0}, so what stood on row 0 is now found
        // on row 1.
        newPosition.resize(n);
        for (size_t i = 0; i < n; ++i)
            newPosition[size_t(order[i])] = int(i);
    }
    // Gathered into a new table: the reads of the old rows do not wait for
    // one another, as they would when following the permutation's cycles,
    // and a big table's rows are gathered on a few threads, each writing its
    // own run of the new table (a row is moved by the one run it goes to).
    QList<PackedRow> sorted;
    sorted.reserve(m_rows.size());
    // Placed between reserve and resize, so the advice comes before the new rows are first
    // written.
    AdviseLargePages(sorted.data(), n * sizeof(PackedRow));
    sorted.resize(m_rows.size());
    // A non-const data() detaches a shared list, so both pointers are taken before the threads
    // start and stay valid while they run.
    PackedRow *const from = m_rows.data();
    PackedRow *const to = sorted.data();
    const int parts = threadsFor(int(n));
    runParts(parts, [&](int part) {
        constexpr size_t Ahead = 48;
        const size_t end = size_t(partBegin(int(n), parts, part + 1));
        for (size_t i = size_t(partBegin(int(n), parts, part)); i < end; ++i) {
#if defined(__GNUC__)
            // The bound keeps the look-ahead inside this part's share of the order.
            if (i + Ahead < end)
                __builtin_prefetch(from + order[i + Ahead]);
#endif
            to[i] = std::move(from[order[i]]);
        }
    });
    m_rows = std::move(sorted);
    if (column >= 0) {
        ranks.resize(std::min(ranks.size(), n));
        m_rankColumn = column;
        m_ranks = std::move(ranks);
    }
    // A tracker past the last row has no entry in newPosition and stays where it is.
    for (RowTracker *t : std::as_const(m_trackers))
        if (t->m_row < count())
            t->m_row = newPosition[size_t(t->m_row)];
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &old : before)
        after.append(index(newPosition[size_t(old.row())], old.column()));
    // Must come before layoutChanged, so that views find their selection and current index on the
    // moved rows.
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return true;
}

// The model stores a plain pointer to the tracker and writes new positions through it, so the
// tracker has to stay at its address until its destructor takes it off the list.
RowTracker::RowTracker(KeywordTableModel *model, int row)
    : m_model(model)
    , m_row(row)
{
    m_model->m_trackers.append(this);
}

RowTracker::~RowTracker()
{
    if (m_model)
        m_model->m_trackers.removeOne(this);
}
