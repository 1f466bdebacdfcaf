/*
 * Writes a corpus into one SQLite file and answers counts and excerpts from it. build() uses a
 * connection of its own to fill a docs table and three full-text tables that share its row
 * numbers. open() attaches such a file read-only to the object, and then count() and hits() turn a
 * text into a match expression and run it through a cached statement chosen by view. startBudget()
 * sets a deadline shared by the queries that follow, which SQLite checks through checkBudget()
 * while they run.
 */
#include "SearchIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace tarvello::services {

namespace {

constexpr int formatVersion = 1;

// Blanks and control bytes (NUL included) separate words.
bool isBlank(char c)
{
    // Unsigned, because with a signed char the bytes from 0x80 up would compare as below 0x20 and
    // break UTF-8 words apart.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
}

// The text say "hi" becomes "say ""hi""" with its outer quotes, which FTS5 reads as one string.
QByteArray quotedPhrase(const QByteArray &text)
{
    QByteArray phrase = text;
    phrase.replace('"', "\"\"");
    return '"' + phrase + '"';
}

// Text that is not valid UTF-8 is read as Latin-1, as the program shows it.
QByteArray asUtf8(const QByteArray &text)
{
    // Invalid bytes turn into replacement characters on the way to QString, so the round trip
    // differs from the input. A lone E9 is then read as Latin-1 and becomes C3 A9.
    if (QString::fromUtf8(text).toUtf8() == text)
        return text;
    return QString::fromLatin1(text).toUtf8();
}

// Runs the statements in sql in order and stops at the first that fails. The message is allocated
// by SQLite and must go back through sqlite3_free(), which accepts null.
bool exec(sqlite3 *db, const char *sql, QString *error)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    if (error)
        *error = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
}

// Owns one prepared statement and finalizes it on every way out of a scope. Copying is barred
// because two owners would finalize the same handle twice. Clearing the handle makes an early
// finalize() harmless to the destructor.
struct Statement
{
    sqlite3_stmt *handle = nullptr;
    Statement() = default;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement() { finalize(); }
    void finalize()
    {
        sqlite3_finalize(handle);
        handle = nullptr;
    }
};

} // namespace

namespace {

QList<QByteArray> splitWords(const QByteArray &utf8)
{
    QList<QByteArray> words;
    qsizetype start = -1;
    // Runs one step past the end and treats that as a blank, so a word that reaches the end of the
    // text is closed too. start is -1 while outside a word.
    for (qsizetype i = 0; i <= utf8.size(); ++i) {
        const bool blank = i == utf8.size() || isBlank(utf8[i]);
        if (!blank && start < 0)
            start = i;
        if (blank && start >= 0) {
            words.append(utf8.mid(start, i - start));
            start = -1;
        }
    }
    return words;
}

} // namespace

qsizetype wordCount(const QByteArray &text)
{
    // Skips asUtf8() because the conversion can't change the number of words: bytes from 0x80 up
    // become two bytes that are also from 0x80 up, and none of those is blank.
    return splitWords(text).size();
}

QByteArray matchExpression(const QByteArray &text, bool precise)
{
    const QList<QByteArray> words = splitWords(asUtf8(text));
    if (words.isEmpty())
        return {};
    // Joining with one blank makes texts that differ only in their spacing give the same
    // expression.
    if (precise)
        return quotedPhrase(words.join(' '));
    QByteArray expression;
    for (const QByteArray &word : words) {
        if (!expression.isEmpty())
            expression.append(' ');
        // FTS5 reads phrases separated by a blank as joined by AND, so red car becomes "red" "car"
        // and both must occur.
        expression.append(quotedPhrase(word));
    }
    return expression;
}

SearchIndex::SearchIndex() = default;

SearchIndex::~SearchIndex()
{
    // Statements go first, because sqlite3_close() refuses to close a connection that still has
    // some. Unused slots are null, which sqlite3_finalize() ignores.
    for (sqlite3_stmt *stmt : m_statements)
        sqlite3_finalize(stmt);
    if (m_db)
        sqlite3_close(m_db);
}

bool SearchIndex::build(
    const QString &path, const QList<Document> &documents, const Progress &progress, QString *error)
{
    // The temporary file lies beside the target, so the final rename stays within one directory.
    // One left by an interrupted build is removed first, since its tables would make the CREATE
    // statements fail.
    const QString temporary = path + QStringLiteral(".part");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(temporary);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(temporary).constData(), &db,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(db));
        // A failed open can still leave a handle, which holds the error text and has to be closed.
        sqlite3_close(db);
        return false;
    }
    // Keeps a message that is already set; an empty argument asks for SQLite's own, read before
    // the connection closes. sqlite3_close_v2() is used because the insert statements may still be
    // alive here: it lets the connection go once their destructors have finalized them.
    const auto fail = [&](const QString &message) {
        if (error && error->isEmpty())
            *error = message.isEmpty() ? QString::fromUtf8(sqlite3_errmsg(db)) : message;
        sqlite3_close_v2(db);
        QFile::remove(temporary);
        return false;
    };
    QString localError;
    QString *err = error ? error : &localError;
    err->clear();
    // Without a journal nothing can be rolled back, so a failed build discards the whole file. The
    // page size has to be set before the first table exists. The full-text tables are contentless
    // (content=''): they hold the index but not the text, which has to be read from docs. BEGIN
    // puts all inserts into one transaction, ended by the COMMIT after the meta rows.
    if (!exec(db,
            "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA page_size=8192;"
            "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
            "CREATE TABLE docs(id INTEGER PRIMARY KEY, source TEXT, title TEXT, body TEXT);"
            "CREATE VIRTUAL TABLE google USING fts5(title, body, content='',"
            " tokenize='unicode61 remove_diacritics 2');"
            "CREATE VIRTUAL TABLE yahoo USING fts5(title, body, content='',"
            " tokenize='porter unicode61 remove_diacritics 2');"
            "CREATE VIRTUAL TABLE msn USING fts5(title, body, content='',"
            " tokenize='unicode61 remove_diacritics 0');"
            "BEGIN;",
            err))
        return fail(*err);

    Statement insertDoc, insertGoogle, insertYahoo, insertMsn;
    const auto prepare = [&](Statement &stmt, const char *sql) {
        return sqlite3_prepare_v2(db, sql, -1, &stmt.handle, nullptr) == SQLITE_OK;
    };
    if (!prepare(insertDoc, "INSERT INTO docs(id, source, title, body) VALUES(?1, ?2, ?3, ?4)")
        || !prepare(insertGoogle, "INSERT INTO google(rowid, title, body) VALUES(?1, ?2, ?3)")
        || !prepare(insertYahoo, "INSERT INTO yahoo(rowid, title, body) VALUES(?1, ?2, ?3)")
        || !prepare(insertMsn, "INSERT INTO msn(rowid, title, body) VALUES(?1, ?2, ?3)"))
        return fail({});

    const qint64 total = documents.size();
    // Binds the document's own buffers without a copy (SQLITE_STATIC), which works because doc
    // outlives the step. With the source, the title is parameter 3 and the body 4; without it they
    // are 2 and 3.
    const auto run = [&](sqlite3_stmt *stmt, qint64 id, const Document &doc, bool withSource) {
        sqlite3_reset(stmt);
        sqlite3_bind_int64(stmt, 1, id);
        int column = 2;
        if (withSource)
            sqlite3_bind_text(
                stmt, column++, doc.source.constData(), int(doc.source.size()), SQLITE_STATIC);
        sqlite3_bind_text(
            stmt, column++, doc.title.constData(), int(doc.title.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, column, doc.body.constData(), int(doc.body.size()), SQLITE_STATIC);
        return sqlite3_step(stmt) == SQLITE_DONE;
    };
    for (qint64 i = 0; i < total; ++i) {
        const Document &doc = documents[i];
        // Numbers start at 1 and serve as docs.id and as the rowid of the full-text tables. hits()
        // joins on them, and the odd and even views filter by them.
        const qint64 id = i + 1;
        // Multiples of 3 are left out of msn: of six documents it gets 1, 2, 4 and 5.
        if (!run(insertDoc.handle, id, doc, true) || !run(insertGoogle.handle, id, doc, false)
            || !run(insertYahoo.handle, id, doc, false)
            || (id % 3 != 0 && !run(insertMsn.handle, id, doc, false)))
            return fail({});
        // With 4500 documents this reports at 2000, 4000 and 4500.
        if (progress && (id % 2000 == 0 || id == total))
            progress(id, total, "indexing");
    }
    if (progress)
        progress(total, total, "optimizing");
    // The special 'optimize' insert adds no row; it makes FTS5 merge the pieces of its index into
    // one, which later queries read faster.
    if (!exec(db,
            "INSERT INTO google(google) VALUES('optimize');"
            "INSERT INTO yahoo(yahoo) VALUES('optimize');"
            "INSERT INTO msn(msn) VALUES('optimize');",
            err))
        return fail(*err);
    // The version row is written last, together with the COMMIT, so a file that has it also has
    // its documents. open() refuses a file without it.
    const QByteArray meta = "INSERT INTO meta VALUES('version', '"
        + QByteArray::number(formatVersion) + "'), ('documents', '" + QByteArray::number(total)
        + "'); COMMIT;";
    if (!exec(db, meta.constData(), err))
        return fail(*err);
    // These would otherwise live until the function returns, and sqlite3_close() fails while a
    // statement is open.
    for (Statement *stmt : {&insertDoc, &insertGoogle, &insertYahoo, &insertMsn})
        stmt->finalize();
    if (sqlite3_close(db) != SQLITE_OK) {
        if (error)
            *error = QStringLiteral("cannot close the new index");
        QFile::remove(temporary);
        return false;
    }
    db = nullptr;
    // QFile::rename() does not overwrite, so an earlier index has to be removed first.
    QFile::remove(path);
    if (!QFile::rename(temporary, path)) {
        if (error)
            *error = QStringLiteral("cannot move the new index to %1").arg(path);
        QFile::remove(temporary);
        return false;
    }
    return true;
}

bool SearchIndex::open(const QString &path, QString *error)
{
    if (!QFileInfo(path).isFile()) {
        if (error)
            *error = QStringLiteral("no index at %1").arg(path);
        return false;
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return false;
    }
    Statement meta;
    // Stays 0 when the meta table is missing or has no version row, and such a file is refused
    // below.
    int version = 0;
    qint64 documents = 0;
    if (sqlite3_prepare_v2(db, "SELECT key, value FROM meta", -1, &meta.handle, nullptr)
        == SQLITE_OK) {
        while (sqlite3_step(meta.handle) == SQLITE_ROW) {
            const QByteArray key
                = reinterpret_cast<const char *>(sqlite3_column_text(meta.handle, 0));
            const qint64 value = sqlite3_column_int64(meta.handle, 1);
            if (key == "version")
                version = int(value);
            else if (key == "documents")
                documents = value;
        }
    }
    meta.finalize();
    if (version != formatVersion) {
        if (error)
            *error = QStringLiteral("%1 is not an index of this version").arg(path);
        sqlite3_close(db);
        return false;
    }
    // Members are set only after all checks have passed, so a failed open() leaves the object as
    // it was.
    m_db = db;
    m_documents = documents;
    // SQLite calls checkBudget() about every 1000 steps of its virtual machine. It keeps the this
    // pointer, so the object must stay at its address while the connection is open.
    sqlite3_progress_handler(m_db, 1000, &SearchIndex::checkBudget, this);
    return true;
}

// The time is shared, not given anew to each query: after a budget of 500 ms, a count() that takes
// 400 leaves 100 for hits(). With 0 the deadline is still set but ignored.
void SearchIndex::startBudget(std::chrono::milliseconds budget)
{
    m_budgeted = budget.count() > 0;
    m_deadline = std::chrono::steady_clock::now() + budget;
    m_timedOut = false;
}

// A nonzero result makes SQLite interrupt the running step. m_timedOut holds until the next
// startBudget(), so later queries are stopped at their first check as well.
int SearchIndex::checkBudget(void *self)
{
    auto *index = static_cast<SearchIndex *>(self);
    if (index->m_budgeted && std::chrono::steady_clock::now() >= index->m_deadline)
        index->m_timedOut = true;
    return index->m_timedOut ? 1 : 0;
}

// Prepares a slot's statement on first use and hands out the same one afterwards, without looking
// at sql again, so a slot must go with one fixed text. The index keeps ownership. A failed prepare
// leaves the slot null, and the next call tries again.
sqlite3_stmt *SearchIndex::statement(int slot, const char *sql)
{
    if (!m_db)
        return nullptr;
    if (!m_statements[slot]
        && sqlite3_prepare_v3(
               m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_statements[slot], nullptr)
            != SQLITE_OK) {
        m_statements[slot] = nullptr;
        return nullptr;
    }
    sqlite3_reset(m_statements[slot]);
    sqlite3_clear_bindings(m_statements[slot]);
    return m_statements[slot];
}

namespace {

// The table and the document filter of each view, in the order of IndexView.
struct ViewQuery
{
    const char *count;
    const char *hits;
};
// Indexed by int(view), so the rows must follow the enum. ?1 is the match expression and ?2 the
// limit. The inner SELECT applies the limit before the join, so text is read from docs for those
// rows alone. The msn rows need no filter, as build() has already left documents out.
constexpr ViewQuery viewQueries[IndexViewCount] = {
    {"SELECT count(*) FROM google WHERE google MATCH ?1",
        "SELECT d.source, d.title, d.body FROM docs d JOIN (SELECT rowid AS id FROM google"
        " WHERE google MATCH ?1 LIMIT ?2) m ON d.id = m.id"},
    {"SELECT count(*) FROM yahoo WHERE yahoo MATCH ?1",
        "SELECT d.source, d.title, d.body FROM docs d JOIN (SELECT rowid AS id FROM yahoo"
        " WHERE yahoo MATCH ?1 LIMIT ?2) m ON d.id = m.id"},
    {"SELECT count(*) FROM msn WHERE msn MATCH ?1",
        "SELECT d.source, d.title, d.body FROM docs d JOIN (SELECT rowid AS id FROM msn"
        " WHERE msn MATCH ?1 LIMIT ?2) m ON d.id = m.id"},
    {"SELECT count(*) FROM google WHERE google MATCH ?1 AND rowid % 2 = 1",
        "SELECT d.source, d.title, d.body FROM docs d JOIN (SELECT rowid AS id FROM google"
        " WHERE google MATCH ?1 AND rowid % 2 = 1 LIMIT ?2) m ON d.id = m.id"},
    {"SELECT count(*) FROM yahoo WHERE yahoo MATCH ?1 AND rowid % 2 = 0",
        "SELECT d.source, d.title, d.body FROM docs d JOIN (SELECT rowid AS id FROM yahoo"
        " WHERE yahoo MATCH ?1 AND rowid % 2 = 0 LIMIT ?2) m ON d.id = m.id"},
};

} // namespace

std::optional<qint64> SearchIndex::count(IndexView view, const QByteArray &text, bool precise)
{
    const QByteArray expression = matchExpression(text, precise);
    // A text without words has a known answer, 0, which is kept apart from nullopt for a query
    // that could not be run.
    if (expression.isEmpty())
        return 0;
    const int slot = int(view);
    sqlite3_stmt *stmt = statement(slot, viewQueries[slot].count);
    if (!stmt)
        return std::nullopt;
    // SQLite must copy the expression (SQLITE_TRANSIENT), because the cached statement keeps its
    // binding after this local array is gone.
    sqlite3_bind_text(stmt, 1, expression.constData(), int(expression.size()), SQLITE_TRANSIENT);
    std::optional<qint64> result;
    // An interrupted or failed step gives no row, so result stays empty.
    if (sqlite3_step(stmt) == SQLITE_ROW)
        result = sqlite3_column_int64(stmt, 0);
    sqlite3_reset(stmt);
    return result;
}

QList<SearchHit> SearchIndex::hits(IndexView view, const QByteArray &text, bool precise, int limit)
{
    QList<SearchHit> found;
    const QByteArray expression = matchExpression(text, precise);
    if (expression.isEmpty() || limit <= 0)
        return found;
    // Slots 0 to 4 belong to count() and 5 to 9 to hits(); view 3 uses slot 8 here.
    const int slot = IndexViewCount + int(view);
    sqlite3_stmt *stmt = statement(slot, viewQueries[int(view)].hits);
    if (!stmt)
        return found;
    sqlite3_bind_text(stmt, 1, expression.constData(), int(expression.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 2, limit);
    // Copies the bytes, since SQLite's pointer is valid only until the next step. The explicit
    // length keeps text that contains a NUL whole.
    const auto column = [stmt](int i) {
        return QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)),
            sqlite3_column_bytes(stmt, i));
    };
    // Ends on the last row and also on an error or a timeout, so a short list does not prove that
    // nothing else matches; timedOut() tells whether the budget ran out.
    while (sqlite3_step(stmt) == SQLITE_ROW)
        found.append({column(0), column(1), column(2)});
    sqlite3_reset(stmt);
    return found;
}

} // namespace tarvello::services
