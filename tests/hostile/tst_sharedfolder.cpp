#include "TestHttpServer.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Two programs run from one program folder at the same time, each fetching
// pages that differ by phrase: every page a program reads is the one its own
// download wrote, never the other program's.

class TestSharedFolder : public QObject
{
    Q_OBJECT

private slots:
    void twoProgramsNeverReadEachOthersPages();
};

static QByteArray pageOf(const QByteArray &phrase)
{
    QByteArray page;
    for (int line = 0; line < 200; ++line)
        page += phrase + ' ' + QByteArray::number(line) + '\n';
    return page;
}

void TestSharedFolder::twoProgramsNeverReadEachOthersPages()
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("program"));
    const QString cache = dir.filePath(QStringLiteral("cache"));
    QVERIFY(QDir().mkpath(program));
    TestHttpServer server;
    server.route("/p", [](const TestHttpRequest &request) {
        const qsizetype q = request.target.indexOf("?q=");
        return TestHttpResponse::page(pageOf(request.target.mid(q + 3)));
    });

    constexpr int Pages = 300;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    std::vector<std::unique_ptr<QProcess>> workers;
    for (const char *tag : {"alpha", "beta"}) {
        auto worker = std::make_unique<QProcess>();
        worker->setProcessEnvironment(env);
        worker->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        worker->start(QStringLiteral(TARVELLO_FETCH_WORKER),
            {program + '/', QString::fromLatin1(server.url("/p")), QString::fromLatin1(tag),
                QString::number(Pages)});
        QVERIFY(worker->waitForStarted());
        workers.push_back(std::move(worker));
    }
    // Both windows stand (and hold what they hold) before either fetches.
    for (auto &worker : workers) {
        QVERIFY(QTest::qWaitFor([&] { return worker->canReadLine(); }, 20000));
        QCOMPARE(worker->readLine(), QByteArray("ready\n"));
    }
    for (auto &worker : workers)
        worker->write("go\n");

    QStringList used;
    for (auto &worker : workers) {
        QVERIFY(QTest::qWaitFor([&] { return worker->state() == QProcess::NotRunning; }, 120000));
        QCOMPARE(worker->exitCode(), 0);
        const QList<QByteArray> fields = worker->readAll().trimmed().split('\t');
        QCOMPARE(fields.size(), 2);
        used.append(QString::fromLocal8Bit(fields[0]));
        QCOMPARE(fields[1], QByteArray("0")); // wrong pages
    }
    QCOMPARE(server.requestCount(), 2 * Pages);
    // One program had the folder's work file, the other one of the cache.
    used.sort();
    QVERIFY2(used[0].startsWith(cache + '/'), qPrintable(used.join(' ')));
    QCOMPARE(used[1], program + QStringLiteral("/test.html"));
}

QTEST_GUILESS_MAIN(TestSharedFolder)
#include "tst_sharedfolder.moc"
