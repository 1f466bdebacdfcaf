#include "EnginePages.h"
#include "FMain.h"
#include "MessageBox.h"
#include "RecoveryJournal.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// A session killed in the middle of a Gather Data run, and the next start of
// the program restoring its table.
class TestCrashRecovery : public QObject
{
    Q_OBJECT

private slots:
    void killedRunIsRestoredRowForRow();
};

namespace {

constexpr int Rows = 1000;
// Answers before the server holds back the rest: 400 whole rows and the
// first engine of the next.
constexpr int Answered = 3 * 400 + 1;

QByteArray phrase(int row)
{
    return "phrase " + QByteArray::number(row + 1).rightJustified(4, '0');
}

// The figure an engine's page gives for a request: the engine and the query,
// so each figure tells which phrase it was fetched for.
QByteArray figureFor(const SearchEngine &engine, QByteArrayView query)
{
    return engine.name + "-" + query.toByteArray();
}

QByteArray queryOf(const QByteArray &target)
{
    const qsizetype at = target.indexOf('=');
    return at < 0 ? QByteArray() : target.mid(at + 1);
}

} // namespace

void TestCrashRecovery::killedRunIsRestoredRowForRow()
{
    QTemporaryDir program, cache, files;
    QVERIFY(program.isValid() && cache.isValid() && files.isValid());

    // One local server plays the three engines.
    TestHttpServer server;
    QVERIFY(server.isListening());
    int answered = 0;
    const auto answer = [&answered](const TestHttpRequest &request) {
        const SearchEngine *engine = engineOf(request.target);
        if (!engine)
            return TestHttpResponse::page("", 404);
        TestHttpResponse response = TestHttpResponse::page(
            enginePage(*engine, figureFor(*engine, queryOf(request.target))));
        if (answered >= Answered)
            response.hold = true;
        else
            ++answered;
        return response;
    };
    server.route("/search", answer);
    server.route("/results.aspx", answer);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
    QFile config(program.filePath(QStringLiteral("dbconfig.dat")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Services]\r\nGoogleHost=" + host + "\r\nYahooHost=" + host
        + "\r\nMsnHost=" + host + "\r\n");
    config.close();

    QFile list(files.filePath(QStringLiteral("list.txt")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    for (int row = 0; row < Rows; ++row)
        list.write(phrase(row) + "\r\n");
    list.close();

    // The first session: the window, the list named on its command line, a
    // run from the button, then SIGKILL once the server has answered a
    // known number of requests and the journal has had time to catch up.
    QProcess session;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    session.setProcessEnvironment(environment);
    session.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    session.start(QStringLiteral(TARVELLO_JOURNAL_CHILD),
        {program.path() + QLatin1Char('/'), list.fileName()});
    QVERIFY2(session.waitForStarted(), qPrintable(session.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(session.canReadLine() || session.state() != QProcess::Running, 20000);
    QCOMPARE(session.readLine(), QByteArray("running 1000 rows\n"));
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() > Answered, 60000);
    QCOMPARE(answered, Answered);
    // Every figure is in the window before its next request goes out; the
    // journal is at most a second behind the window.
    QTest::qWait(1500);
    session.kill(); // SIGKILL: no destructor, no clean end
    QVERIFY(session.waitForFinished());
    QCOMPARE(session.exitStatus(), QProcess::CrashExit);
    server.release();

    // The next start of the program, OK to the question.
    const QString journals = RecoveryJournal::folderFor(program.path(),
        QDir(cache.path()).filePath(QStringLiteral("tarvello/journal")));
    QVERIFY2(!QDir(journals).entryList(QDir::Files).isEmpty(), qPrintable(journals));
    MessageBox::takeShownTexts();
    TfrmMain window(program.path() + QLatin1Char('/'), journals);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    MessageBox::answerNext(MessageBox::Ok);
    window.startSession({});
    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {QStringLiteral(
            "Tarvello did not close normally. Restore the 1000 rows of the last session?")});

    const KeywordTableModel &items = *window.items();
    QCOMPARE(items.count(), Rows);
    int figures = 0;
    const auto engines = searchEngines();
    for (int row = 0; row < Rows; ++row) {
        QCOMPARE(items.cell(row, KeywordTableModel::ColNo), QByteArray::number(row + 1));
        QCOMPARE(items.cell(row, KeywordTableModel::ColKeywords), phrase(row));
        QCOMPARE(items.cell(row, KeywordTableModel::ColSearches), QByteArrayView());
        for (int e = 0; e < int(engines.size()); ++e) {
            const int asked = row * 3 + int(e); // the run's order of requests
            const QByteArray expected = asked < Answered
                ? figureFor(engines[e], "%22" + QByteArray(phrase(row)).replace(' ', '+') + "%22")
                : QByteArray();
            QCOMPARE(items.cell(row, engineColumn(e)), expected);
            figures += !expected.isEmpty();
        }
    }
    QCOMPARE(figures, Answered);
    // The restored rows live in this session's journal; the old one is gone.
    QVERIFY(LeftJournals(journals).isEmpty());
}

QTEST_MAIN(TestCrashRecovery)
#include "tst_crashrecovery.moc"
