#pragma once

#include "KeywordTableModel.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>

#include <cstdint>
#include <vector>

// The rows a recovery journal describes, built record by record as the
// journal is read (see RecoveryJournal for the records). Each row is packed
// as the keyword table keeps it, its texts copied once out of the record, so
// the journal's bytes can go as soon as a record is applied and a restore
// hands the rows to the table without packing them again: reading a journal
// costs about the memory of the rows it ends with, however many records
// before were superseded or removed.
//
// A removal leaves gaps where its rows were (their texts freed at once) and
// later positions skip the gaps through a count tree, so no record moves the
// rows behind it; the gaps close in one pass once they outnumber the rows.
class JournalRows
{
public:
    // Rows of the columns `captions` (at least two).
    explicit JournalRows(QByteArrayList captions = {"No", "Keywords"});

    // The first byte of a row in an insertion record.
    enum RowFlag : quint8 {
        RowChecked = 1,
        RowNumbered = 2, // the number text is the row's position plus one; not written
        RowWithoutFigures = 4, // the texts after Keywords are empty; not written
    };

    // Makes these rows of the columns a layout record ('L', n, then n
    // captions) names; false when it is none. Only while there are no rows.
    bool setLayout(QByteArrayView payload);

    const QByteArrayList &captions() const { return m_captions; }
    qsizetype size() const { return qsizetype(m_rows.size()) - m_gaps; }
    bool isEmpty() const { return size() == 0; }

    // Applies one record's payload ('I', 'T', 'C', 'R' or 'Z'); false, with
    // the rows as they were, when it is not a well-formed record for them.
    bool apply(QByteArrayView payload);

    // Puts the rows in the columns `columns`, each text under its caption,
    // and returns the captions (in the rows' order) of the columns the table
    // lacks in which some row had a text: those texts are gone.
    QByteArrayList moveTo(const QList<KeywordColumn> &columns);
    // Appends the rows of `other`, which are of the same captions, and
    // leaves it empty.
    void append(JournalRows &&other);
    // Appends the rows to `items` as one insertion, each with its check,
    // number text and texts (moved to `items`' columns by caption first
    // when they are of others), and leaves this empty.
    void appendTo(KeywordTableModel &items);

    // One row as a value, and every row so.
    KeywordRow row(qsizetype row) const;
    QList<KeywordRow> toList() const;
    void clear();

private:
    using PackedRow = KeywordTableModel::PackedRow;

    bool insert(quint64 first, quint64 n, QByteArrayView rows);
    void remove(qsizetype first, qsizetype n);
    qsizetype at(qsizetype row) const;
    void closeGaps();
    void grow(qsizetype more);
    void appendCount(int alive);
    void addCount(qsizetype physical, int delta);
    int fieldCount() const { return int(m_captions.size()); }

    QByteArrayList m_captions;
    QList<PackedRow> m_rows;
    // While rows are removed: one flag a stored row (true for a gap) and a
    // Fenwick tree of the rows that are not gaps; empty otherwise.
    std::vector<bool> m_gap;
    std::vector<std::int32_t> m_tree;
    qsizetype m_gaps = 0;
};
