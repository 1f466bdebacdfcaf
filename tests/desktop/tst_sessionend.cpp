// The program ended by its session (SIGTERM at a logout, SIGHUP from a closed
// terminal, SIGINT from Ctrl+C): the window closes without a question, the
// journal of its rows stays for the next start, and the work file's lock goes.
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

} // namespace

class TestSessionEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signalClosesKeepingJournal_data();
    void signalClosesKeepingJournal();
};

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
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The program in a folder of its own: its work file's lock goes there.
    const QString folder = root.filePath(QStringLiteral("program"));
    const QString cache = root.filePath(QStringLiteral("cache"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(cache));
    const QString program = QDir(folder).filePath(QStringLiteral("tarvello"));
    QVERIFY(QFile::copy(Program, program));
    const QString list = root.filePath(QStringLiteral("list.txt"));
    QFile listFile(list);
    QVERIFY(listFile.open(QIODevice::WriteOnly));
    listFile.write("first phrase\nsecond phrase\nthird phrase\n");
    listFile.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.path());
    QProcess session;
    session.setProcessEnvironment(env);
    session.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    session.start(program, {list});
    QVERIFY(session.waitForStarted());

    const QString lock = QDir(folder).filePath(QStringLiteral(".test.html.lock"));
    const auto journals = [&cache] {
        QStringList found;
        for (const QString &path : filesUnder(cache)) {
            if (path.endsWith(QLatin1String(".journal")) && QFileInfo(path).size() > 0)
                found << path;
        }
        return found;
    };
    // The list is in the table and its journal written; the lock is held.
    QTRY_VERIFY_WITH_TIMEOUT(!journals().isEmpty() && QFileInfo::exists(lock), 20000);

    QCOMPARE(::kill(pid_t(session.processId()), signalNumber), 0);
    if (!session.waitForFinished(20000)) {
        session.kill();
        session.waitForFinished();
        QFAIL("the program did not end after the signal");
    }
    QCOMPARE(session.exitStatus(), QProcess::NormalExit);
    QCOMPARE(session.exitCode(), 0);
    QVERIFY2(!QFileInfo::exists(lock), qPrintable(filesUnder(root.path()).join(' ')));

    // The journal stays, unlocked, with every row: the next start offers them.
    const QStringList left = journals();
    QCOMPARE(left.size(), 1);
    QVERIFY(!QFileInfo::exists(left.first() + QStringLiteral(".lock")));
    const LeftJournals offered(QFileInfo(left.first()).absolutePath());
    QCOMPARE(offered.rowCount(), 3);
}

QTEST_GUILESS_MAIN(TestSessionEnd)
#include "tst_sessionend.moc"
