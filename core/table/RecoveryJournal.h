#pragma once

#include "JournalRows.h"
#include "KeywordTableModel.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QList>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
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
// beside the old one (its name plus ".new"), synced to the disk and renamed
// over it, so the old journal stays whole until its replacement is.
//
// A write that fails (a full disk, a file size limit) is tried again after
// half a second, then after twice as long each time, up to a minute; the
// records that did not fit wait in memory (a file cut short is cut back to
// its last whole record), and when the table was to be written whole and the
// disk had no room, the next attempt first measures the table and writes
// nothing unless the disk has room for it. error() tells why meanwhile, and
// errorChanged() is emitted when a failure begins and when a write succeeds
// again.
//
// The folder is made this user's alone (0700) and the journal and its lock
// file too (0600), whatever the umask.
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
    // The journal folder of the copy of the program in `programFolder`: a
    // folder of its own under `base`, named by a hash of that folder's path,
    // so another copy elsewhere (branded differently) offers only its own
    // rows.
    static QString folderFor(const QString &programFolder, const QString &base = defaultFolder());

    // The journal's path (the file exists only while it holds rows).
    QString path() const { return m_path; }
    // False when the folder cannot be used (or the lock not taken): no
    // journal is kept at all, and error() says why.
    bool usable() const { return m_locked; }
    // Why the journal cannot be kept: the system's text ("No space left on
    // device") while writes fail, or why the folder cannot be used; null
    // while all is well.
    QString error() const { return m_error; }

    // Writes every buffered change to the file now, however recently a
    // write failed.
    void flush();
    // What the journal's timer runs: flush() when a write is due, that is,
    // unless the last one failed and its pause has not yet passed.
    void flushDue();
    // The rows are safe (saved, or the program ends cleanly): the journal file
    // goes. Later changes start a new journal of the whole table.
    void discard();

    // A journal whose rows this one took into its table but could not yet
    // write: it is removed (and its lock released) once this journal holds
    // them on the disk, or no longer needs to.
    void replaces(const QString &path, std::unique_ptr<QLockFile> lock);

    // Delay from the first buffered change to its write; half a second.
    void setFlushDelay(int milliseconds) { m_flushDelay = milliseconds; }

    // Test seam: the clock the pauses after a failed write are measured by
    // (milliseconds; a steady clock by default).
    void setClock(std::function<qint64()> milliseconds) { m_clock = std::move(milliseconds); }
    // The pause after the last failed write (0 while writes succeed).
    int retryDelay() const { return m_retryDelay; }
    // Attempts to write the file, and the bytes the system took, since the
    // journal began.
    int writeAttempts() const { return m_attempts; }
    qint64 bytesWritten() const { return m_bytesWritten; }

signals:
    // error() went from null to a text or back.
    void errorChanged();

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
    bool putRows(int first, int last, QIODevice *streamTo);
    void putLayout();
    bool drain(QIODevice &file);
    bool streaming() const;
    void lostWrite();

    bool appendBuffered();
    bool writeSnapshot();
    bool snapshotFits();
    void settle(bool written);
    qint64 now() const;
    void removeFile();
    void fail(const QFileDevice &file);
    void fail(const QString &why);

    QPointer<KeywordTableModel> m_items;
    QString m_path;
    QLockFile m_lock;
    QTimer m_timer;
    QFile m_file; // the journal, open for appending while it exists
    QByteArray m_buffer; // records not yet written: the first m_used bytes
    qsizetype m_used = 0;
    QString m_error;
    QString m_writeError; // why the last write failed
    std::function<qint64()> m_clock;
    int m_flushDelay = 500;
    int m_retryDelay = 0;
    qint64 m_retryAt = 0;
    int m_attempts = 0;
    qint64 m_bytesWritten = 0;
    bool m_noRoom = false; // the last whole table did not fit on the disk
    bool m_locked = false;
    bool m_pending = false; // changes not yet written
    bool m_fileExists = false;
    bool m_needSnapshot = true;
    qint64 m_fileSize = 0;
    qint64 m_compactCheckAt = 0;
    std::vector<std::pair<QString, std::unique_ptr<QLockFile>>> m_replaced;
};

// What a journal file holds: the rows it describes, and whether reading
// stopped at damage before its end.
struct JournalContent
{
    QList<KeywordRow> rows;
    bool damaged = false;
    // The captions of the journal's columns that the table lacks and in
    // which some row had a text: those texts were left out.
    QByteArrayList dropped;
    QString error; // why it is damaged ("it is not a regular file", ...)
    qint64 bytesRead = 0; // what was read of the file to find the rows
};

// The same, the rows packed for the table (what a restore takes).
struct JournalRowsRead
{
    JournalRows rows;
    bool damaged = false;
    QByteArrayList dropped;
    QString error;
    qint64 bytesRead = 0;
};

// Reads a journal file (see RecoveryJournal for the format). The file is
// opened without following a link or waiting on a pipe, and read only when
// it is a regular file; its mark is checked first, then each record as it
// comes, through a buffer of about a megabyte, so nothing past what its
// records claim is read, a record claiming more than the file holds stops
// the reading, and the memory it takes is about that of the rows it ends
// with. A file that cannot be read, does not start with the journal's mark,
// or needs more memory than there is, is damaged and holds no rows.
// The rows come in the columns of a table of `engines` (the built-in table
// when not given), each text under its caption.
JournalRowsRead ReadJournalRows(const QString &path, const EngineTable &engines);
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
// hold no rows are removed at once; journals that cannot be read at all are
// never removed: each is renamed to its name plus ".damaged", where no later
// start looks for journals.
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
    // Where the journals that could not be read were put, and the one
    // notice that says so (null when there were none).
    QStringList keptAside() const { return m_keptAside; }
    QString keptAsideNotice() const;
    // What was read of the journals' files to find their rows.
    qint64 bytesRead() const { return m_bytesRead; }
    // The one notice, for after a restore, that names the journals' columns
    // the table lacks whose texts restore() leaves out (null when none).
    QString droppedNotice() const;

    // Appends the rows (oldest journal first), each with its check, number
    // text and texts, then removes the journals. `own`, the journal of
    // `items`, is flushed first, so the rows are kept by it before the old
    // files go; when it cannot be written yet, `own` removes them once it is
    // (see RecoveryJournal::replaces).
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
    void keepAside(const QString &path);

    std::vector<Claim> m_claims;
    QStringList m_keptAside;
    qint64 m_bytesRead = 0;
    JournalRows m_rows;
    QByteArrayList m_dropped;
    bool m_damaged = false;
};
