#pragma once

#include "KeywordTableModel.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

// Keeps a journal of the keyword table in a folder while the table holds rows
// that are not saved, so that the rows survive a crash, a kill or a power cut
// of the program.
//
// The journal follows the model's signals: every insertion, text, check,
// removal and reset is encoded as a record into a buffer, and the buffer goes
// to the file half a second after the first change it holds (or on flush()),
// so the file is never more than a second behind the table. A reset or a sort
// writes the whole table afresh instead, and so does a journal that has grown
// well beyond the table it describes (compaction): the new file is written
// beside the old one and renamed over it.
//
// The file: the 8 bytes "TVJRNL" 0 3, then records. A record is its payload's
// length (32 bits, little endian), the payload's CRC-32C (Castagnoli; 32 bits,
// little endian) and the payload. The first record is the column layout:
//   'L' n, then n captions                                       - the columns
// and field numbers of the later records count those columns; a journal is
// restored into a table of other columns by caption. Files marked
// "TVJRNL" 0 2, written by earlier versions, have no layout record and are of
// the six columns No, Keywords, Searches, Google, Yahoo and Msn; files marked
// "TVJRNL" 0 1 are the same checked with zlib's CRC-32.
// Numbers in a payload are unsigned LEB128 varints, texts a varint length and
// the bytes. Payloads, by their first byte:
//   'I' first, n, then n rows                                     - rows inserted
//   'T' row, field (0 number text, 1 Keywords, ...), text            - a text set
//   'C' first, last, checked (1 byte)                                - checks set
//   'R' first, n                                                     - rows removed
//   'Z'                                                              - table emptied
// A row of an insertion record is a flags byte (1: checked; 2: its number
// text is its position plus one in decimal, and is left out; 4: its Searches
// and figure texts are empty and left out), then the texts left in.
// A record that is cut short, fails its CRC or names a row that is not there
// is damage: reading stops there.
//
// Each journal holds a lock file beside it (the journal's name plus ".lock")
// for as long as its owner lives, so another program never takes it for one
// left behind.
class RecoveryJournal : public QObject
{
    Q_OBJECT

public:
    // Starts a journal of `items` in `folder` (created when missing). The
    // table's rows, if it has any, are written at the first flush.
    RecoveryJournal(KeywordTableModel *items, const QString &folder, QObject *parent = nullptr);
    // Writes what is buffered and releases the lock; the journal stays, as
    // only discard() marks the rows as safe.
    ~RecoveryJournal() override;

    // The folder the program keeps its journals in: the user's cache folder.
    static QString defaultFolder();

    // The journal's path (the file exists only while it holds rows).
    QString path() const { return m_path; }
    // Why the journal could not be kept (no lock, or the last write failed;
    // the next flush then writes the whole table again); null while all is
    // well.
    QString error() const { return m_error; }

    // Writes every buffered change to the file now.
    void flush();
    // The rows are safe (saved, or the program ends cleanly): the journal file
    // goes. Later changes start a new journal of the whole table.
    void discard();

    // Delay from the first buffered change to its write; half a second.
    void setFlushDelay(int milliseconds) { m_timer.setInterval(milliseconds); }

private:
    void onRowsInserted(int first, int last);
    void onRowsRemoved(int first, int last);
    void onDataChanged(
        const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void onModelReset();
    void wholeTableChanged();

    void changed();
    char *room(qsizetype bytes);
    void clearBuffer();
    char *beginRecord(char type, qsizetype payloadRoom);
    void endRecord(char *end);
    bool putRows(int first, int last, QFileDevice *streamTo);
    void putLayout();
    bool drain(QFileDevice &file);
    bool streaming() const;
    void lostWrite();

    bool writeSnapshot();
    void removeFile();
    void fail(const QString &why);

    QPointer<KeywordTableModel> m_items;
    QString m_path;
    QLockFile m_lock;
    QTimer m_timer;
    QFile m_file; // the journal, open for appending while it exists
    QByteArray m_buffer; // records not yet written: the first m_used bytes
    qsizetype m_used = 0;
    QString m_error;
    bool m_locked = false;
    bool m_pending = false; // changes not yet written
    bool m_fileExists = false;
    bool m_needSnapshot = true;
    qint64 m_fileSize = 0;
    qint64 m_compactCheckAt = 0;
};

// What a journal file holds: the rows it describes, and whether reading
// stopped at damage before its end.
struct JournalContent
{
    QList<KeywordRow> rows; // their texts may point into storage
    bool damaged = false;
    bool dropped = false; // texts of a column the table lacks were left out
    QByteArray storage; // the journal's bytes
};

// Reads a journal file (see RecoveryJournal for the format), its rows in the
// columns of a table of `engines` (the built-in table when not given). A file
// that cannot be read, or does not start with the journal's mark, is damaged
// and holds no rows.
JournalContent ReadJournal(const QString &path, const EngineTable &engines);
JournalContent ReadJournal(const QString &path);
JournalContent ParseJournal(const QByteArray &bytes, const EngineTable &engines);
JournalContent ParseJournal(const QByteArray &bytes);

// The records' checksum, CRC-32C, with the processor's instruction where it
// has one; JournalChecksumPortable is the same sum computed without it.
quint32 JournalChecksum(QByteArrayView bytes);
quint32 JournalChecksumPortable(QByteArrayView bytes);

// The journals in a folder that were left behind by a program that did not
// end cleanly and is no longer running. Each is claimed (its lock taken) for
// as long as this object lives, so no other program restores it meanwhile;
// journals still in use by a running program are not touched. Journals that
// hold no rows are removed at once.
class LeftJournals
{
public:
    // Their rows in the columns of a table of `engines` (the built-in table
    // when not given).
    LeftJournals(const QString &folder, const EngineTable &engines);
    explicit LeftJournals(const QString &folder);
    ~LeftJournals(); // releases the claims; journals not restored nor discarded stay
    LeftJournals(const LeftJournals &) = delete;
    LeftJournals &operator=(const LeftJournals &) = delete;

    // How many rows restore() would append: the N of the question.
    int rowCount() const { return int(m_rows.size()); }
    bool isEmpty() const { return m_rows.isEmpty(); }
    // True when a journal was damaged: its rows are those up to the damage.
    bool damaged() const { return m_damaged; }
    // The question the program asks before it restores them.
    QString question() const;
    // The journal files claimed, oldest first.
    QStringList paths() const;

    // Appends the rows (oldest journal first), each with its check, number
    // text and texts, then removes the journals. `own`, the journal of
    // `items`, is flushed first, so the rows are kept by it before the old
    // files go.
    void restore(KeywordTableModel &items, RecoveryJournal *own = nullptr);
    // Removes the journals without restoring them.
    void discard();

private:
    struct Claim
    {
        QString path;
        std::unique_ptr<QLockFile> lock;
    };
    void removeClaimed();

    std::vector<Claim> m_claims;
    QList<KeywordRow> m_rows;
    QByteArrayList m_storage; // the journals' bytes, which m_rows' texts point into
    bool m_damaged = false;
};
