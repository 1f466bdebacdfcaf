// The program end to end against the real stand-in services: the five
// services run in this process on ephemeral ports of 127.0.0.1, answering from
// an index of the services' test corpus, and the program finds them through
// the [Services] section of its dbconfig.dat. Everything goes through the
// program's own windows: its buttons, dialogs, message box and save dialog.
#include "AccessibleNames.h"
#include "EngineFile.h"
#include "EnginePages.h"
#include "FCaptcha.h"
#include "FMain.h"
#include "FSelectSearch.h"
#include "FileDialogs.h"
#include "KeywordColumns.h"
#include "MessageBox.h"
#include "ModalHelper.h"
#include "Services.h"
#include "support/MainWindowDriver.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using tarvello::services::IndexView;
using tarvello::services::ServicePorts;
using tarvello::services::Services;
using tarvello::services::thousands;

namespace {

const QString WrongAnswerQuestion = QStringLiteral("Wrong password. Do you want try again?");

// What one security image dialog showed and was answered with.
struct CaptchaSeen
{
    QByteArray random;
    QByteArray imageUrl;
    bool loaded = false; // the image area got a picture
    QImage shown; // that picture
    QImage served; // the same address fetched by another client
    QByteArray typed;
};

QImage fetchImage(const QByteArray &address)
{
    QNetworkAccessManager net;
    net.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply *reply = net.get(QNetworkRequest(QUrl::fromEncoded(address)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    QImage image;
    if (reply->isFinished() && reply->error() == QNetworkReply::NoError)
        image.loadFromData(reply->readAll(), "PNG");
    delete reply;
    return image;
}

QByteArray host(quint16 port)
{
    return "127.0.0.1:" + QByteArray::number(port);
}

// The [Services] section of a dbconfig.dat that points the program at
// `services`: the suggestion and affiliate services, and each engine by its
// host key.
QByteArray servicesSection(const Services &services)
{
    const ServicePorts ports = services.ports();
    QByteArray section = "[Services]\r\nSuggestionHost=" + host(ports.suggestions)
        + "\r\nAffiliateHost=" + host(ports.affiliate) + "\r\n";
    for (int i = 0; i < services.engines().size(); ++i)
        section += services.engines()[i].hostKey + '=' + host(services.enginePort(i)) + "\r\n";
    return section;
}

QByteArray csvField(QByteArrayView text)
{
    QByteArray field = text.toByteArray();
    field.replace('"', "\"\"");
    return '"' + field + '"';
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hostsComeFromConfig();
    void searchCounts_data();
    void searchCounts();
    void keywordsDataAndCsv();
    void everyEngineOfTheTable_data();
    void everyEngineOfTheTable();

private:
    QPushButton *button(const char *name) const
    {
        return m_window->findChild<QPushButton *>(QLatin1String(name));
    }
    QByteArray cell(int row, int column) const
    {
        return m_window->items()->cell(row, column).toByteArray();
    }
    void setMainKeyword(const QString &keyword);
    // Clicks Gather Data and answers the search type dialog.
    void gatherData(bool precise);
    void waitForCommandEnd();
    // Answers the security image dialog `modal` with the right characters or
    // with wrong ones, after noting what it shows.
    void answerCaptcha(QWidget *modal, bool right, QList<CaptchaSeen> *seen);

    QTemporaryDir m_indexDir;
    QTemporaryDir m_folder;
    Services m_services;
    std::unique_ptr<TfrmMain> m_window;
};

void TestEndToEnd::initTestCase()
{
    QVERIFY(m_indexDir.isValid() && m_folder.isValid());
    const QString index = m_indexDir.filePath(QStringLiteral("index.sqlite"));
    QString error;
    QVERIFY2(Services::prepareIndex(
                 index, {TARVELLO_SERVICES_TEST_DATA "/corpus"}, false, false, &error),
        qPrintable(error));
    QVERIFY2(m_services.start(index, ServicePorts::anyFree(), false, &error), qPrintable(error));

    // The program folder names the services the way the demo folder does.
    QFile config(m_folder.filePath(QStringLiteral("dbconfig.dat")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Settings]\r\nAppName=Tarvello End to End\r\n" + servicesSection(m_services));
}

void TestEndToEnd::init()
{
    MessageBox::takeShownTexts();
    FileDialogs::takeRequests();
    m_window = std::make_unique<TfrmMain>(m_folder.path() + QLatin1Char('/'));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestEndToEnd::cleanup()
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isCommandRunning(), 10000);
    m_window.reset();
    QCOMPARE(MessageBox::pendingAnswers(), 0);
    QCOMPARE(FileDialogs::pendingAnswers(), 0);
}

void TestEndToEnd::setMainKeyword(const QString &keyword)
{
    bool typed = false;
    whenModalAppears([&](QWidget *modal) {
        auto *edit = modal->findChild<QLineEdit *>(QStringLiteral("edtMainKeyword"));
        if (edit) {
            QTest::keyClicks(edit, keyword);
            typed = true;
        }
        QTest::mouseClick(modal->findChild<QPushButton *>(QStringLiteral("btnOk")), Qt::LeftButton);
    });
    QTest::mouseClick(button("btnMainKeyword"), Qt::LeftButton);
    QVERIFY(typed);
}

void TestEndToEnd::gatherData(bool precise)
{
    QVERIFY(MainWindowDriver::startGatherData(*m_window, MainWindowDriver::precise(precise)));
    waitForCommandEnd();
    QCOMPARE(m_window->SearchMode, precise ? 0 : 1);
}

void TestEndToEnd::waitForCommandEnd()
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isCommandRunning(), 10000);
    QCOMPARE(shownCaption(button("btnGatherData")), QStringLiteral("Gather Data"));
    QVERIFY(button("btnGatherData")->isEnabled());
    QVERIFY(button("btnGatherKeyword")->isEnabled());
}

void TestEndToEnd::answerCaptcha(QWidget *modal, bool right, QList<CaptchaSeen> *seen)
{
    CaptchaSeen entry;
    auto *dialog = qobject_cast<TfrmCaptcha *>(modal);
    if (dialog) {
        // The image area loads the picture with its own client.
        entry.loaded
            = QTest::qWaitFor([dialog] { return !dialog->EmbeddedWB1()->pixmap().isNull(); }, 5000);
        entry.random = dialog->RandomValue;
        entry.imageUrl = dialog->ImageUrl;
        entry.shown = dialog->EmbeddedWB1()->pixmap().toImage();
        entry.served = fetchImage(dialog->ImageUrl);
        const QByteArray answer = m_services.captchaAnswerForTesting(dialog->RandomValue);
        entry.typed = answer;
        // Wrong: the same length, the first character changed (letter case
        // does not count).
        if (!right && !answer.isEmpty())
            entry.typed[0] = QByteArray(1, answer[0]).toUpper() == "A" ? 'B' : 'A';
        QTest::keyClicks(dialog->edtPassword(), QString::fromLatin1(entry.typed));
    }
    seen->append(entry);
    QTest::mouseClick(modal->findChild<QPushButton *>(QStringLiteral("btnOk")), Qt::LeftButton);
}

void TestEndToEnd::hostsComeFromConfig()
{
    // Without this the program would talk to the default ports.
    const ServicePorts ports = m_services.ports();
    QCOMPARE(m_window->network().hosts.suggestion, host(ports.suggestions));
    for (int i = 0; i < searchEngines().size(); ++i)
        QCOMPARE(engineHost(searchEngines()[i], m_window->network().hosts),
            host(m_services.enginePort(i)));
    QCOMPARE(m_window->network().hosts.affiliate, host(ports.affiliate));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Tarvello End to End"));
}

void TestEndToEnd::searchCounts_data()
{
    QTest::addColumn<QByteArray>("phrase");
    QTest::addColumn<bool>("precise");
    QTest::addColumn<QByteArray>("google");
    QTest::addColumn<QByteArray>("yahoo");
    QTest::addColumn<QByteArray>("msn");
    // Google counts whole words in every document; Yahoo stems ("club" and
    // "clubs" meet), so its figures are the highest; MSN sees two documents of
    // every three (the "café" entry is not among them), so its figures are
    // the lowest. The phrase goes out percent-encoded UTF-8, and Google folds
    // the accent: "café" and "cafe" both count.
    QTest::newRow("precise") << QByteArray("golf clubs") << true << QByteArray("5")
                             << QByteArray("7") << QByteArray("3");
    QTest::newRow("broad") << QByteArray("golf clubs") << false << QByteArray("8")
                           << QByteArray("10") << QByteArray("5");
    QTest::newRow("precise reversed") << QByteArray("clubs golf") << true << QByteArray("0")
                                      << QByteArray("1") << QByteArray("0");
    QTest::newRow("broad reversed") << QByteArray("clubs golf") << false << QByteArray("8")
                                    << QByteArray("10") << QByteArray("5");
    QTest::newRow("singular precise")
        << QByteArray("golf club") << true << QByteArray("3") << QByteArray("7") << QByteArray("3");
    QTest::newRow("accent") << QByteArray("caf\xc3\xa9") << true << QByteArray("2")
                            << QByteArray("2") << QByteArray("0");
    QTest::newRow("unknown word") << QByteArray("zebra") << false << QByteArray("0")
                                  << QByteArray("0") << QByteArray("0");
}

void TestEndToEnd::searchCounts()
{
    QFETCH(QByteArray, phrase);
    QFETCH(bool, precise);
    QFETCH(QByteArray, google);
    QFETCH(QByteArray, yahoo);
    QFETCH(QByteArray, msn);
    m_window->AddKeywordRow(phrase, "");
    gatherData(precise);
    QCOMPARE(cell(0, KeywordTableModel::ColGoogle), google);
    QCOMPARE(cell(0, KeywordTableModel::ColYahoo), yahoo);
    QCOMPARE(cell(0, KeywordTableModel::ColMsn), msn);
    QCOMPARE(cell(0, KeywordTableModel::ColKeywords), phrase);
    QVERIFY(MessageBox::takeShownTexts().isEmpty());
}

void TestEndToEnd::keywordsDataAndCsv()
{
    setMainKeyword(QStringLiteral("golf"));
    QCOMPARE(m_window->MainKeyword, QByteArray("golf"));

    // Gather Keywords meets the security image: a wrong answer first, the
    // question answered with OK on the real box, then the right answer.
    QList<CaptchaSeen> captchas;
    QString question;
    whenModalAppears([&](QWidget *first) {
        whenModalAppears([&](QWidget *box) {
            auto *message = qobject_cast<QMessageBox *>(box);
            if (message)
                question = message->text();
            whenModalAppears([&](QWidget *second) { answerCaptcha(second, true, &captchas); });
            QTest::mouseClick(
                box->findChild<QPushButton *>(QStringLiteral("btnOk")), Qt::LeftButton);
        });
        answerCaptcha(first, false, &captchas);
    });
    QTest::mouseClick(button("btnGatherKeyword"), Qt::LeftButton);
    waitForCommandEnd();

    QCOMPARE(question, WrongAnswerQuestion);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList {WrongAnswerQuestion});
    QCOMPARE(captchas.size(), 2);
    QVERIFY(captchas[0].random != captchas[1].random);
    for (const CaptchaSeen &seen : std::as_const(captchas)) {
        QCOMPARE(seen.random.size(), 16);
        QCOMPARE(seen.imageUrl,
            "http://" + host(m_services.ports().suggestions) + "/captcha.png?random=" + seen.random
                + "&v=1");
        QCOMPARE(seen.typed.size(), 5);
        QVERIFY(seen.loaded);
        // The image area holds the service's picture, pixel for pixel.
        QCOMPARE(seen.served.size(), QSize(200, 70));
        QCOMPARE(seen.shown.convertToFormat(QImage::Format_RGB32),
            seen.served.convertToFormat(QImage::Format_RGB32));
    }
    // Each challenge took its one answer.
    QVERIFY(m_services.captchaAnswerForTesting(captchas[0].random).isEmpty());
    QVERIFY(m_services.captchaAnswerForTesting(captchas[1].random).isEmpty());

    // The suggestions, the seed first, each with its exact-phrase figure.
    KeywordTableModel *items = m_window->items();
    const int rows = items->count();
    QVERIFY(rows >= 5);
    QCOMPARE(cell(0, KeywordTableModel::ColKeywords), QByteArray("golf"));
    QCOMPARE(cell(0, KeywordTableModel::ColSearches), QByteArray("14"));
    QCOMPARE(cell(1, KeywordTableModel::ColKeywords), QByteArray("golf clubs"));
    QCOMPARE(cell(1, KeywordTableModel::ColSearches), QByteArray("5"));
    for (int row = 0; row < rows; ++row) {
        const QByteArray phrase = cell(row, KeywordTableModel::ColKeywords);
        QVERIFY2(phrase.split(' ').contains("golf"), phrase.constData());
        const auto count = m_services.index().count(IndexView::Folded, phrase, true);
        QVERIFY(count);
        QCOMPARE(cell(row, KeywordTableModel::ColSearches), QByteArray::number(*count));
        QCOMPARE(items->caption(row), QByteArrayView(QByteArray::number(row + 1)));
    }
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("%1 items listed").arg(rows));

    // Gather Data, precise: all three columns filled for every row.
    gatherData(true);
    bool yahooAbove = false, msnBelow = false;
    for (int row = 0; row < rows; ++row) {
        const QByteArray phrase = cell(row, KeywordTableModel::ColKeywords);
        bool ok[3] = {};
        const int google = cell(row, KeywordTableModel::ColGoogle).toInt(&ok[0]);
        const int yahoo = cell(row, KeywordTableModel::ColYahoo).toInt(&ok[1]);
        const int msn = cell(row, KeywordTableModel::ColMsn).toInt(&ok[2]);
        QVERIFY2(ok[0] && ok[1] && ok[2], phrase.constData());
        // Google's precise figure is the one the suggestion service gave.
        QCOMPARE(
            cell(row, KeywordTableModel::ColGoogle), cell(row, KeywordTableModel::ColSearches));
        QVERIFY2(yahoo >= google && google >= msn, phrase.constData());
        yahooAbove = yahooAbove || yahoo > google;
        msnBelow = msnBelow || msn < google;
    }
    QVERIFY(yahooAbove && msnBelow);
    QCOMPARE(cell(1, KeywordTableModel::ColYahoo), QByteArray("7"));
    QCOMPARE(cell(1, KeywordTableModel::ColMsn), QByteArray("3"));

    // Save Results: the file holds exactly the table.
    QTemporaryDir target;
    FileDialogs::answerNext(target.filePath(QStringLiteral("golf results")));
    QTest::mouseClick(button("btnSaveResults"), Qt::LeftButton);
    const QList<FileDialogs::Request> requests = FileDialogs::takeRequests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().title, QStringLiteral("Save file"));
    QFile csv(target.filePath(QStringLiteral("golf results.csv")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    QByteArray expected = "\"No\",\"Keywords\",\"Searches\",\"Google\",\"Yahoo\",\"Msn\"\r\n";
    for (int row = 0; row < rows; ++row) {
        QByteArrayList fields {csvField(items->caption(row))};
        for (int column = KeywordTableModel::ColKeywords;
             column < KeywordTableModel().columnCount(); ++column)
            fields.append(csvField(items->cell(row, column)));
        expected += fields.join(',') + "\r\n";
    }
    QCOMPARE(bytes, expected);
    QVERIFY(bytes.contains("\r\n\"2\",\"golf clubs\",\"5\",\"5\",\"7\",\"3\"\r\n"));
    QVERIFY(MessageBox::takeShownTexts().isEmpty());
}

void TestEndToEnd::everyEngineOfTheTable_data()
{
    // The engines.ini put in the program folder; none for the built-in table.
    QTest::addColumn<QByteArray>("enginesIni");
    QTest::addColumn<bool>("precise");
    QFile demo(QStringLiteral(TARVELLO_DEMO_ENGINES));
    QVERIFY(demo.open(QIODevice::ReadOnly));
    const QByteArray five = demo.readAll();
    QVERIFY(parseEngineFile(five, demo.fileName()).table.size() == 5);
    const QByteArray one = engineFileText(testEngineTable(1));
    for (const bool precise : {true, false}) {
        const char *mode = precise ? "precise" : "broad";
        QTest::addRow("one engine, %s", mode) << one << precise;
        QTest::addRow("built-in three, %s", mode) << QByteArray() << precise;
        QTest::addRow("the five of the demo, %s", mode) << five << precise;
    }
}

void TestEndToEnd::everyEngineOfTheTable()
{
    QFETCH(QByteArray, enginesIni);
    QFETCH(bool, precise);
    const EngineTable engines = enginesIni.isEmpty()
        ? EngineTable::builtIn()
        : parseEngineFile(enginesIni, QStringLiteral("engines.ini")).table;

    // The services serve the table; the program folder names them by the
    // engines' host keys and holds the same engines.ini.
    Services services;
    services.setEngines(engines);
    QString error;
    QVERIFY2(services.start(m_indexDir.filePath(QStringLiteral("index.sqlite")),
                 ServicePorts::anyFree(engines), false, &error),
        qPrintable(error));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile config(folder.filePath(QStringLiteral("dbconfig.dat")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(servicesSection(services));
    config.close();
    if (!enginesIni.isEmpty()) {
        QFile ini(folder.filePath(QStringLiteral("engines.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(enginesIni);
    }

    const QByteArrayList phrases {"golf clubs", "clubs golf", "caf\xc3\xa9", "zebra", "golf"};
    // What the services' index says for every phrase and engine.
    QList<QByteArrayList> expected;
    for (const QByteArray &phrase : phrases) {
        QByteArrayList figures;
        for (int i = 0; i < engines.size(); ++i) {
            const auto count = services.index().count(Services::viewOf(i), phrase, precise);
            QVERIFY(count);
            figures.append(thousands(*count));
        }
        expected.append(figures);
    }
    // Each engine's column differs from every other's somewhere, so a figure
    // in the wrong column shows.
    for (int a = 0; a < engines.size(); ++a)
        for (int b = a + 1; b < engines.size(); ++b)
            QVERIFY(std::any_of(expected.begin(), expected.end(),
                [a, b](const QByteArrayList &figures) { return figures[a] != figures[b]; }));

    // The window's Gather Data.
    m_window = std::make_unique<TfrmMain>(folder.path() + QLatin1Char('/'));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(m_window->items()->engines(), engines);
    for (const QByteArray &phrase : phrases)
        m_window->AddKeywordRow(phrase, "");
    gatherData(precise);
    for (int row = 0; row < phrases.size(); ++row) {
        QCOMPARE(cell(row, KeywordTableModel::ColKeywords), phrases[row]);
        for (int i = 0; i < engines.size(); ++i)
            QCOMPARE(cell(row, columnOf(engines[i], engines)), expected[row][i]);
    }
    QVERIFY(MessageBox::takeShownTexts().isEmpty());

    // tarvello-cli counts with the same program folder.
    QTemporaryDir work;
    QFile list(work.filePath(QStringLiteral("list.txt")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(phrases.join('\n') + '\n');
    list.close();
    QProcess cli;
    cli.setWorkingDirectory(work.path());
    cli.start(QStringLiteral(TARVELLO_CLI_PROGRAM),
        {QStringLiteral("counts"),
            precise ? QStringLiteral("--precise") : QStringLiteral("--broad"),
            QStringLiteral("--quiet"), QStringLiteral("--config"), folder.path() + QLatin1Char('/'),
            QStringLiteral("-o"), QStringLiteral("out.csv"), QStringLiteral("list.txt")});
    QVERIFY(cli.waitForFinished(60000));
    QVERIFY2(cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0,
        cli.readAllStandardError().constData());
    QByteArrayList header;
    for (const KeywordColumn &column : keywordColumns(engines))
        header.append(csvField(column.caption));
    QByteArray csv = header.join(',') + "\r\n";
    for (int row = 0; row < phrases.size(); ++row) {
        QByteArrayList fields {
            csvField(QByteArray::number(row + 1)), csvField(phrases[row]), csvField({})};
        for (const QByteArray &figure : std::as_const(expected[row]))
            fields.append(csvField(figure));
        csv += fields.join(',') + "\r\n";
    }
    QFile out(work.filePath(QStringLiteral("out.csv")));
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.readAll(), csv);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
