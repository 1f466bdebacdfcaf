// How far a Gather Data run is, in the real window: the row being fetched is
// marked and kept in view without a cell changing, and the task bar entry
// hears rows done of rows through the com.canonical.Unity.LauncherEntry
// signal, cleared at the end and on Stop. The test runs its own session bus
// (dbus-daemon on a private socket) and listens on it as a dock would.

#include "AccessibleNames.h"
#include "EngineServer.h"
#include "FMain.h"
#include "KeywordTableModel.h"
#include "KeywordTableView.h"
#include "MainWindowDriver.h"
#include "MessageBox.h"
#include "TestHttpServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr auto Interface = "com.canonical.Unity.LauncherEntry";
constexpr auto Dock = "dock";

// What the dock heard: one entry per Update signal.
struct Update
{
    QString path;
    QString appUri;
    double progress = -1;
    bool visible = false;
};

QByteArray phraseOf(const TestHttpRequest &request)
{
    QByteArray phrase = request.target.mid(request.target.indexOf('=') + 1);
    return phrase.replace("%22", "");
}

} // namespace

class TestRunProgress : public QObject
{
    Q_OBJECT

public slots:
    // The dock's end of the signal (QtDBus delivers to a slot by signature).
    void onUpdate(const QString &appUri, const QVariantMap &properties, const QDBusMessage &message)
    {
        m_updates.append({message.path(), appUri,
            properties.value(QStringLiteral("progress"), -1.0).toDouble(),
            properties.value(QStringLiteral("progress-visible")).toBool()});
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void rowsDoneOfRowsThenCleared();
    void fetchedRowIsMarkedAndKeptInViewUntilStop();

private:
    void fillRows(int rows);

    QProcess m_bus;
    QList<Update> m_updates;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<TfrmMain> m_window;
    std::unique_ptr<QTemporaryDir> m_folder;
    // The phrase whose requests the server holds (empty: none).
    QByteArray m_held;
};

void TestRunProgress::initTestCase()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    QVERIFY2(!daemon.isEmpty(), "dbus-daemon is not installed (scripts/install-deps.sh installs it)");
    m_bus.start(daemon,
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QVERIFY(m_bus.waitForStarted());
    QTRY_VERIFY(m_bus.canReadLine());
    const QByteArray address = m_bus.readLine().trimmed();
    QVERIFY2(address.startsWith("unix:"), address.constData());
    // The window reaches this bus as the session's own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QVERIFY(QDBusConnection::connectToBus(QString::fromLatin1(address), QLatin1String(Dock))
                .isConnected());
    QVERIFY(QDBusConnection(QLatin1String(Dock))
                .connect(QString(), QString(), QLatin1String(Interface), QStringLiteral("Update"),
                    this, SLOT(onUpdate(QString, QVariantMap, QDBusMessage))));
}

void TestRunProgress::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QLatin1String(Dock));
    m_bus.terminate();
    m_bus.waitForFinished();
}

void TestRunProgress::init()
{
    MessageBox::takeShownTexts();
    m_updates.clear();
    m_held.clear();
    m_folder = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<TestHttpServer>();
    routeEngineTable(*m_server, EngineTable::builtIn(),
        [this](const SearchEngine &engine, const TestHttpRequest &request) {
            TestHttpResponse response
                = TestHttpResponse::page(enginePage(engine, engine.caption + "-1"));
            response.hold = !m_held.isEmpty() && phraseOf(request) == m_held;
            return response;
        });
    m_window = std::make_unique<TfrmMain>(m_folder->path() + QLatin1Char('/'), QString());
    setEngineHosts(m_window->network().hosts, "127.0.0.1:" + QByteArray::number(m_server->port()));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestRunProgress::cleanup()
{
    if (m_server)
        m_server->release();
    m_window.reset();
    m_server.reset();
    m_folder.reset();
    QCOMPARE(MessageBox::pendingAnswers(), 0);
}

void TestRunProgress::fillRows(int rows)
{
    for (int i = 0; i < rows; ++i)
        m_window->AddKeywordRow("k" + QByteArray::number(i), "");
}

void TestRunProgress::rowsDoneOfRowsThenCleared()
{
    fillRows(3);
    QVERIFY(MainWindowDriver::startGatherData(*m_window));
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isCommandRunning(), 10000);
    QCOMPARE(m_window->items()->cell(2, engineColumn(2)), QByteArrayView("Msn-1"));
    // The signals arrive over the bus after the run.
    QTRY_VERIFY_WITH_TIMEOUT(!m_updates.isEmpty() && !m_updates.last().visible, 5000);

    const QList<double> expected {0.0, 1.0 / 3, 2.0 / 3, 1.0};
    QCOMPARE(m_updates.size(), expected.size() + 1);
    for (int i = 0; i < m_updates.size(); ++i) {
        const Update &u = m_updates[i];
        QCOMPARE(u.appUri, QStringLiteral("application://tarvello.desktop"));
        QVERIFY2(u.path.startsWith(QLatin1String("/com/canonical/unity/launcherentry/")),
            qPrintable(u.path));
        QCOMPARE(u.path, m_updates.first().path);
        if (i < expected.size()) {
            QVERIFY2(u.visible, qPrintable(QString::number(i)));
            QVERIFY2(qAbs(u.progress - expected[i]) < 1e-9,
                qPrintable(QStringLiteral("update %1: %2").arg(i).arg(u.progress)));
        }
    }
    QVERIFY(!m_updates.last().visible);
    auto *view = m_window->findChild<KeywordTableView *>(QStringLiteral("lvwItems"));
    QCOMPARE(view->activeRow(), -1);
}

void TestRunProgress::fetchedRowIsMarkedAndKeptInViewUntilStop()
{
    const int rows = 200;
    fillRows(rows);
    m_held = "k150";
    auto *view = m_window->findChild<KeywordTableView *>(QStringLiteral("lvwItems"));
    view->scrollToTop();
    QVERIFY(MainWindowDriver::startGatherData(*m_window));
    // The run waits on the first request of row 150.
    QTRY_VERIFY_WITH_TIMEOUT(!m_server->requests().isEmpty()
            && phraseOf(m_server->requests().last()) == m_held,
        20000);
    QCOMPARE(view->activeRow(), 150);
    const QModelIndex active = m_window->items()->index(150, KeywordTableModel::ColKeywords);
    QTRY_VERIFY(view->viewport()->rect().contains(view->visualRect(active)));
    // The mark changes no cell: the row reads as before, figures still to come.
    QCOMPARE(active.data().toString(), QStringLiteral("k150"));
    for (int engine = 0; engine < 3; ++engine)
        QVERIFY(m_window->items()->cell(150, engineColumn(engine)).isEmpty());
    QCOMPARE(m_window->items()->cell(149, engineColumn(2)), QByteArrayView("Msn-1"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_updates.isEmpty() && qAbs(m_updates.last().progress - 0.75) < 1e-9,
        5000);
    QVERIFY(m_updates.last().visible);
    // Rows done never go back.
    for (int i = 1; i < m_updates.size(); ++i)
        QVERIFY(m_updates[i].progress >= m_updates[i - 1].progress);

    // Stop: the progress goes at once, before the stopped run has returned.
    const int before = int(m_updates.size());
    QTest::mouseClick(MainWindowDriver::button(*m_window, "btnGatherData"), Qt::LeftButton);
    QCOMPARE(view->activeRow(), -1);
    QTRY_VERIFY_WITH_TIMEOUT(m_updates.size() > before, 5000);
    QVERIFY(!m_updates.last().visible);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isCommandRunning(), 10000);
    // Nothing the stopped run still reports brings it back.
    QTest::qWait(200);
    QVERIFY(!m_updates.last().visible);
    QCOMPARE(shownCaption(MainWindowDriver::button(*m_window, "btnGatherData")),
        QStringLiteral("Gather Data"));
}

QTEST_MAIN(TestRunProgress)
#include "tst_runprogress.moc"
