// The program ended by its session (SIGTERM at a logout, SIGHUP from a closed
// terminal, SIGINT from Ctrl+C): the window closes without a question, the
// journal of its rows stays for the next start, and the work file's lock goes.
// Each copy of the program keeps its journal apart: another copy in another
// folder offers only its own rows.
#include "RecoveryJournal.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace {

const QString Program = QStringLiteral(TARVELLO_PROGRAM);

QStringList filesUnder(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// The journals with rows under `folder`.
QStringList journalsUnder(const QString &folder)
{
    QStringList found;
    for (const QString &path : filesUnder(folder)) {
        if (path.endsWith(QLatin1String(".journal")) && QFileInfo(path).size() > 0)
            found << path;
    }
    return found;
}

} // namespace

class TestSessionEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void signalClosesKeepingJournal_data();
    void signalClosesKeepingJournal();
    void eachCopyOffersOnlyItsOwnRows();

private:
    // A copy of the program in `name` under the root folder.
    QString programIn(const QString &name);
    // Runs `program` with a list of `lines` until its journal and work-file
    // lock are there, then sends it `signalNumber` and waits for its end.
    void runUntilSignal(const QString &program, const QByteArray &lines, int signalNumber);

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_cache;
};

void TestSessionEnd::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_cache = m_root->filePath(QStringLiteral("cache"));
    QVERIFY(QDir().mkpath(m_cache));
}

QString TestSessionEnd::programIn(const QString &name)
{
    const QString folder = m_root->filePath(name);
    if (!QDir().mkpath(folder))
        return {};
    const QString program = QDir(folder).filePath(QStringLiteral("tarvello"));
    return QFile::copy(Program, program) ? program : QString();
}

void TestSessionEnd::runUntilSignal(
    const QString &program, const QByteArray &lines, int signalNumber)
{
    const QString folder = QFileInfo(program).absolutePath();
    const QString list = QDir(folder).filePath(QStringLiteral("list.txt"));
    QFile listFile(list);
    QVERIFY(listFile.open(QIODevice::WriteOnly));
    listFile.write(lines);
    listFile.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_cache);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root->path());
    QProcess session;
    session.setProcessEnvironment(env);
    session.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    session.start(program, {list});
    QVERIFY(session.waitForStarted());

    const QString lock = QDir(folder).filePath(QStringLiteral(".test.html.lock"));
    const QString journals = RecoveryJournal::folderFor(folder, m_cache + "/tarvello/journal");
    // The list is in the table and its journal written; the lock is held.
    QTRY_VERIFY_WITH_TIMEOUT(!journalsUnder(journals).isEmpty() && QFileInfo::exists(lock), 20000);

    QCOMPARE(::kill(pid_t(session.processId()), signalNumber), 0);
    if (!session.waitForFinished(20000)) {
        session.kill();
        session.waitForFinished();
        QFAIL("the program did not end after the signal");
    }
    QCOMPARE(session.exitStatus(), QProcess::NormalExit);
    QCOMPARE(session.exitCode(), 0);
    QVERIFY2(!QFileInfo::exists(lock), qPrintable(filesUnder(folder).join(' ')));
}

void TestSessionEnd::signalClosesKeepingJournal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestSessionEnd::signalClosesKeepingJournal()
{
    QFETCH(int, signalNumber);
    const QString program = programIn(QStringLiteral("program"));
    QVERIFY(!program.isEmpty());
    runUntilSignal(program, "first phrase\nsecond phrase\nthird phrase\n", signalNumber);
    if (QTest::currentTestFailed())
        return;

    // The journal stays, unlocked, with every row: the next start offers them.
    const QStringList left = journalsUnder(m_cache);
    QCOMPARE(left.size(), 1);
    QVERIFY(!QFileInfo::exists(left.first() + QStringLiteral(".lock")));
    const LeftJournals offered(QFileInfo(left.first()).absolutePath());
    QCOMPARE(offered.rowCount(), 3);
}

void TestSessionEnd::eachCopyOffersOnlyItsOwnRows()
{
    const QString first = programIn(QStringLiteral("first copy"));
    const QString second = programIn(QStringLiteral("second copy"));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    runUntilSignal(first, "one\ntwo\nthree\n", SIGTERM);
    if (QTest::currentTestFailed())
        return;
    const QString base = m_cache + QStringLiteral("/tarvello/journal");
    const QString firstJournals = RecoveryJournal::folderFor(QFileInfo(first).absolutePath(), base);
    const QString secondJournals
        = RecoveryJournal::folderFor(QFileInfo(second).absolutePath(), base);
    QVERIFY(firstJournals != secondJournals);
    // The second copy finds none of the first copy's rows.
    QCOMPARE(LeftJournals(secondJournals).rowCount(), 0);

    runUntilSignal(second, "four\nfive\n", SIGTERM);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(LeftJournals(secondJournals).rowCount(), 2);
    QCOMPARE(LeftJournals(firstJournals).rowCount(), 3);
    // The same folder named with or without its trailing '/' is one copy.
    QCOMPARE(RecoveryJournal::folderFor(QFileInfo(first).absolutePath() + '/', base),
        firstJournals);
}

QTEST_GUILESS_MAIN(TestSessionEnd)
#include "tst_sessionend.moc"
