#include "AccessibleNames.h"
#include "EnginePages.h"
#include "FMain.h"
#include "FSelectSearch.h"
#include "MessageBox.h"
#include "ModalHelper.h"
#include "ProcessMemory.h"
#include "RawServer.h"
#include "support/MainWindowDriver.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

// A long run: 100 Gather Data runs in a row over 1,000 rows against a server
// that fails 0.2% of the requests at random (seeded) and answers the others
// with a figure made from the phrase it was asked for. After every run each
// figure written is the one for its row, everything after the failed request
// is untouched, and the status line tells the failure.

namespace {

// How many runs: 100 unless TARVELLO_SOAK_RUNS says otherwise (the suite
// runs a few; the full count is a manual run, see docs/reliability.md).
int runCount()
{
    bool ok = false;
    const int runs = qEnvironmentVariableIntValue("TARVELLO_SOAK_RUNS", &ok);
    return ok && runs > 0 ? runs : 100;
}
constexpr int Rows = 1000;
constexpr quint32 Seed = 20261221;
constexpr double FailureRate = 0.002;
const QByteArray Untouched = "-";

constexpr int Engines[]
    = {KeywordTableModel::ColGoogle, KeywordTableModel::ColYahoo, KeywordTableModel::ColMsn};

QByteArray phrase(int row)
{
    return "soak phrase " + QByteArray::number(row);
}

// The figure of a phrase on an engine: a number with thousands separators.
QByteArray figureFor(char engine, const QByteArray &text)
{
    const quint64 value = qHash(text, size_t(engine)) % 1000000000u;
    return QLocale(QLocale::English).toString(value).toLatin1();
}

// The result page of the engine with initial `engine`, built from its cuts.
QByteArray page(char engine, const QByteArray &figure)
{
    for (const SearchEngine &each : searchEngines()) {
        if (each.name.front() == engine)
            return enginePage(each, figure);
    }
    qFatal("no engine %c", engine);
}

QByteArray response(int status, const QByteArray &body, qint64 announced = -1)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(announced < 0 ? body.size() : announced) + "\r\n\r\n" + body;
}

} // namespace

class TestSoak : public QObject
{
    Q_OBJECT

private slots:
    void hundredRunsOverAThousandRows();
};

void TestSoak::hundredRunsOverAThousandRows()
{
    const int Runs = runCount();
    QRandomGenerator random(Seed);
    // The requests that fail in the current run, by target, so that a
    // request sent again after a broken connection would fail the same way.
    QHash<QByteArray, int> failing;
    QByteArray firstFailure; // target of the run's first failed request
    RawServer server([&](const QByteArray &head) -> RawServer::Producer {
        const QByteArray target = head.mid(4, head.indexOf(' ', 4) - 4);
        const char engine = target.startsWith("/search?q=") ? 'G'
            : target.startsWith("/search?p=")               ? 'Y'
                                                            : 'M';
        auto known = failing.constFind(target);
        if (known == failing.cend() && random.generateDouble() < FailureRate)
            known = failing.insert(target, int(random.bounded(3)));
        if (known != failing.cend()) {
            if (firstFailure.isEmpty())
                firstFailure = target;
            switch (*known) {
            case 0:
                return RawServer::fixed(response(500, "<html>error</html>"));
            case 1:
                return RawServer::fixed(response(503, page(engine, "1")));
            default: // the connection closes halfway through the body
                return RawServer::fixed(response(200, page(engine, "2"), 4096));
            }
        }
        // The phrase as asked, without the quotes of a precise search.
        const QByteArray asked
            = QByteArray::fromPercentEncoding(target.mid(target.indexOf('=') + 1).replace('+', ' '))
                  .replace('"', "");
        return RawServer::fixed(response(200, page(engine, figureFor(engine, asked))));
    });
    QVERIFY(server.isListening());
    server.setKeepHeads(false);

    QTemporaryDir folder;
    TfrmMain window(folder.path() + QLatin1Char('/'));
    setEngineHosts(window.network().hosts, server.host());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (int row = 0; row < Rows; ++row)
        window.AddKeywordRow(phrase(row), QByteArray::number(row));
    auto *gather = window.findChild<QPushButton *>(QStringLiteral("btnGatherData"));
    KeywordTableModel *items = window.items();

    const qint64 startKb = ProcessMemory::residentKb();
    QElapsedTimer clock;
    clock.start();
    int failedRuns = 0;
    int requests = 0;
    for (int run = 0; run < Runs; ++run) {
        failing.clear();
        firstFailure.clear();
        for (int row = 0; row < Rows; ++row)
            for (const int sub : Engines)
                items->setCell(row, sub, Untouched);
        const int before = server.requestCount();

        QVERIFY(MainWindowDriver::startGatherData(window, [run](TfrmSelSearch *dialog) {
            dialog->bsSkinCheckRadioBox1()->setChecked(run % 2 == 0);
        }));
        QTRY_VERIFY_WITH_TIMEOUT(!window.isCommandRunning(), 120000);
        QCOMPARE(shownCaption(gather), QStringLiteral("Gather Data"));
        requests += server.requestCount() - before;

        // Where the run had to stop: the row and engine of the first failure.
        int stopRow = Rows;
        int stopEngine = 0;
        if (!firstFailure.isEmpty()) {
            ++failedRuns;
            const QByteArray asked = QByteArray::fromPercentEncoding(
                firstFailure.mid(firstFailure.indexOf('=') + 1).replace('+', ' '))
                                         .replace("\"", "");
            stopRow = asked.mid(asked.lastIndexOf(' ') + 1).toInt();
            stopEngine = firstFailure.startsWith("/search?q=") ? 0
                : firstFailure.startsWith("/search?p=")        ? 1
                                                               : 2;
            QCOMPARE(window.MainStatusPanel->text(),
                QStringLiteral("Connection error, check if you are connected and url exists."));
            QVERIFY(window.fetchFlow()->StopRequested);
        } else {
            QCOMPARE(
                window.MainStatusPanel->text(), QStringLiteral("Process completed sucessfull!"));
        }
        QCOMPARE(items->count(), Rows);
        for (int row = 0; row < Rows; ++row) {
            QCOMPARE(items->caption(row).toByteArray(), QByteArray::number(row + 1));
            QCOMPARE(items->cell(row, KeywordTableModel::ColKeywords).toByteArray(), phrase(row));
            QCOMPARE(items->cell(row, KeywordTableModel::ColSearches).toByteArray(),
                QByteArray::number(row));
            for (int e = 0; e < 3; ++e) {
                const bool written = row < stopRow || (row == stopRow && e < stopEngine);
                const QByteArray expected = written ? figureFor("GYM"[e], phrase(row)) : Untouched;
                const QByteArray actual = items->cell(row, Engines[e]).toByteArray();
                if (actual != expected)
                    qWarning("run %d, row %d, engine %d: stop at row %d engine %d", run, row, e,
                        stopRow, stopEngine);
                QCOMPARE(actual, expected);
            }
        }
    }
    const qint64 endKb = ProcessMemory::residentKb();
    qInfo("soak: %d runs (%d ended by a failed request), %d requests in %lld ms; resident %lld kB "
          "at start, %lld kB at end",
        Runs, failedRuns, requests, clock.elapsed(), startKb, endKb);
    QVERIFY(failedRuns > Runs / 2); // the failures did happen, about once in 500 requests
    if (!ProcessMemory::sanitized() && startKb > 0)
        QVERIFY2(endKb - startKb < 16 * 1024, qPrintable(QString::number(endKb - startKb)));
}

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
