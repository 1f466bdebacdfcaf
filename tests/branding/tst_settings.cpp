// The settings table: dbconfig.dat is read through it alone, each value
// parsed and checked by its type, and a value its type does not take is told
// once, naming its key and the default kept.

#include "Configuration.h"
#include "SearchEngines.h"
#include "TestUtils.h"

#include <QTemporaryDir>
#include <QTest>

// Most tests here pass text through read(), which writes it as dbconfig.dat in a folder made anew
// for each row and parses it into a fresh Configuration. What a row leaves out therefore keeps its
// default.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void values_data();
    void values();
    void everyRowIsRead();
    void emptyValueKeepsTheDefault();
    void booleans_data();
    void booleans();

private:
    Configuration read(const QByteArray &text);
    QString folder() const { return m_dir->path() + QLatin1Char('/'); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSettings::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Stops the whole run with qFatal when the file cannot be written or read, since QVERIFY returns
// without a value and cannot be used in a function that has to return one.
Configuration TestSettings::read(const QByteArray &text)
{
    if (!writeTestFile(folder() + QStringLiteral("dbconfig.dat"), text))
        qFatal("cannot write dbconfig.dat");
    Configuration config;
    if (!readConfiguration(folder(), config))
        qFatal("dbconfig.dat was not read");
    return config;
}

void TestSettings::values_data()
{
    QTest::addColumn<QByteArray>("line"); // in [Services]
    QTest::addColumn<QByteArray>("google");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QString>("problem"); // what the one problem text holds; empty: none
    // The default is taken from an untouched Configuration rather than written out, so rows with a
    // refused host keep working when the built-in host changes.
    const QByteArray google = engineHost(EngineTable::builtIn()[0], Configuration().network.hosts);
    QTest::newRow("timeout") << QByteArray("ConnectTimeoutMs=2500") << google << 2500 << QString();
    // Blanks on both sides of the number are dropped, so " 40 " is read as 40.
    QTest::newRow("timeout with blanks")
        << QByteArray("ConnectTimeoutMs= 40 ") << google << 40 << QString();
    QTest::newRow("timeout not a number")
        << QByteArray("ConnectTimeoutMs=ten") << google << 0
        << QStringLiteral("ConnectTimeoutMs of section [Services]");
    // This row checks the other half of the message: the refused value in quotes and the default
    // that stays in use.
    QTest::newRow("timeout negative") << QByteArray("ConnectTimeoutMs=-5") << google << 0
                                      << QStringLiteral("(\"-5\"); the default 0 is used.");
    // 99999999999 does not fit a 32-bit int, whose largest value is 2147483647; it has to be
    // refused, not cut down to some other number.
    QTest::newRow("timeout too large") << QByteArray("ConnectTimeoutMs=99999999999") << google << 0
                                       << QStringLiteral("ConnectTimeoutMs");
    QTest::newRow("host") << QByteArray("GoogleHost=search.test") << QByteArray("search.test") << 0
                          << QString();
    QTest::newRow("host and port") << QByteArray("GoogleHost=127.0.0.1:9002")
                                   << QByteArray("127.0.0.1:9002") << 0 << QString();
    // The brackets separate the colons of the address from the one before the port.
    QTest::newRow("IPv6 and port")
        << QByteArray("GoogleHost=[::1]:9002") << QByteArray("[::1]:9002") << 0 << QString();
    QTest::newRow("blank in host") << QByteArray("GoogleHost=a b") << google << 0
                                   << QStringLiteral("GoogleHost of section [Services]");
    QTest::newRow("path in host")
        << QByteArray("GoogleHost=h/x") << google << 0
        << QStringLiteral("the default %1 is used").arg(QString::fromUtf8(google));
    // Together with the next row this marks the ends of the port range: 0 and 65536 lie just
    // outside 1 to 65535.
    QTest::newRow("port 0") << QByteArray("GoogleHost=h:0") << google << 0
                            << QStringLiteral("GoogleHost");
    QTest::newRow("port too large")
        << QByteArray("GoogleHost=h:65536") << google << 0 << QStringLiteral("GoogleHost");
    QTest::newRow("no port after colon")
        << QByteArray("GoogleHost=h:") << google << 0 << QStringLiteral("GoogleHost");
    QTest::newRow("unclosed bracket")
        << QByteArray("GoogleHost=[::1:80") << google << 0 << QStringLiteral("GoogleHost");
    QTest::newRow("option-like host")
        << QByteArray("GoogleHost=-x") << google << 0 << QStringLiteral("GoogleHost");
}

void TestSettings::values()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, google);
    QFETCH(int, timeout);
    QFETCH(QString, problem);
    const Configuration config = read("[Services]\r\n" + line + "\r\n");
    // Host and timeout are both checked in every row, so a line for one that disturbed the other
    // would be noticed.
    QCOMPARE(engineHost(EngineTable::builtIn()[0], config.network.hosts), google);
    QCOMPARE(config.network.connectTimeoutMs, timeout);
    if (problem.isEmpty()) {
        QCOMPARE(config.problems, QStringList());
    } else {
        // A failing QCOMPARE returns, so the index below is not reached with an empty list.
        QCOMPARE(config.problems.size(), 1);
        QVERIFY2(config.problems[0].contains(problem), qPrintable(config.problems[0]));
        QVERIFY(config.problems[0].contains(QLatin1String("dbconfig.dat")));
    }
}

void TestSettings::everyRowIsRead()
{
    // A value of its type for every row of the table: each field takes it,
    // so the table is the one way a setting is read.
    QByteArray text;
    QByteArray section;
    int n = 0;
    for (const Setting &setting : settingsTable()) {
        // A header is written only when the section changes, so neighbouring rows of one section
        // share it. The name starts empty, which makes the first named section write its header
        // too.
        if (setting.section != section) {
            section = setting.section;
            text += "[" + section + "]\r\n";
        }
        // The counter makes text and host values differ from row to row: a host in third place
        // becomes "host3.test:1003".
        ++n;
        QByteArray value;
        switch (setting.type) {
        case SettingType::Text:
            value = "text " + QByteArray::number(n);
            break;
        case SettingType::Host:
            value = "host" + QByteArray::number(n) + ".test:" + QByteArray::number(1000 + n);
            break;
        case SettingType::Number:
            // One above the minimum, so a minimum of 0 gives 1. The last loop needs a value other
            // than the default, so a setting whose default is minimum + 1 would fail there.
            value = QByteArray::number(setting.minimum + 1);
            break;
        case SettingType::Boolean:
            // This counts as a change only for a setting that is off by default; one that defaults
            // to true needs another value here.
            value = "yes";
            break;
        }
        text += QByteArray(setting.key) + "=" + value + "\r\n";
    }
    // With an empty table both loops would pass without checking anything.
    QVERIFY(n > 0);
    Configuration config = read(text);
    QCOMPARE(config.problems, QStringList());
    Configuration defaults;
    for (const Setting &setting : settingsTable()) {
        // setting.field is a variant whose alternatives differ in type, so the generic lambda is
        // compiled for each of them. It fetches the same field from both configurations and
        // compares the two.
        const bool changed = std::visit(
            [&](auto field) { return field(config) != field(defaults); }, setting.field);
        QVERIFY2(changed, setting.key);
    }
}

// A key with nothing after the equals sign counts as not set: the default stays and, unlike with a
// value of the wrong kind, no problem is reported.
void TestSettings::emptyValueKeepsTheDefault()
{
    const Configuration config
        = read("[Services]\r\nGoogleHost=\r\nConnectTimeoutMs=\r\n[Settings]\r\nAppName=\r\n");
    const Configuration defaults;
    QCOMPARE(config.network, defaults.network);
    QCOMPARE(config.AppName, defaults.AppName);
    QCOMPARE(config.problems, QStringList());
}

void TestSettings::booleans_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("value");
    // Upper and lower case are treated alike, and blanks around the word are ignored.
    for (const char *yes : {"1", "true", "Yes", "ON", " on "})
        QTest::newRow(yes) << QByteArray(yes) << true << true;
    for (const char *no : {"0", "false", "No", "off"})
        QTest::newRow(no) << QByteArray(no) << true << false;
    // The empty text is refused here because the parser is called directly; in a file an empty
    // value is passed over without a problem.
    for (const char *bad : {"", "2", "maybe", "yes!"})
        QTest::newRow(bad) << QByteArray(bad) << false << false;
}

void TestSettings::booleans()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(bool, value);
    bool result = false;
    QCOMPARE(parseSettingBoolean(text, result), ok);
    // The value column means nothing for refused texts, so the result is compared only after a
    // successful parse.
    if (ok)
        QCOMPARE(result, value);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
