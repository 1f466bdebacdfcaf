// Where the program looks for dbconfig.dat and where its file dialogs start:
// the program folder of a copy of its own, the user's folders for an
// installed program whose folder is read-only.
#include "Configuration.h"
#include "ProgramFolder.h"
#include "TestUtils.h"
#include "UserPermissions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Qt Test calls init() and cleanup() around each data row, so every row gets a new folder tree,
// with HOME and XDG_CONFIG_HOME pointing into it, and may change files, permissions and both
// variables freely.
class TestProgramFolders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void configurationLookup_data();
    void configurationLookup();
    void userFolderWithoutXdgConfigHome_data();
    void userFolderWithoutXdgConfigHome();
    void dialogsStartInTheProgramFolderWhenWritable();
    void dialogsStartInTheUsersFoldersOtherwise_data();
    void dialogsStartInTheUsersFoldersOtherwise();

private:
    // The result ends with a slash, so a file name can be appended directly, and the folders
    // returned by the tested functions are expected in the same form.
    QString folder(const QString &name) const { return m_root->path() + '/' + name + '/'; }

    // Held by pointer so that each row can have a new folder; it is null outside a running row.
    std::unique_ptr<QTemporaryDir> m_root;
    QByteArray m_home;
    QByteArray m_configHome;
};

void TestProgramFolders::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    // Searchable by the unprivileged user of the permission cases.
    QVERIFY(QFile::setPermissions(m_root->path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::ExeOther));
    // config/tarvello and home/Documents are left out on purpose: their absence is one of the
    // cases, and rows that need them create them.
    for (const char *name : {"program", "home", "home/.config", "config", "system"})
        QVERIFY(QDir().mkpath(folder(name)));
    // Both values have to be saved before the lines below replace them, or cleanup() would have
    // nothing to put back.
    m_home = qgetenv("HOME");
    m_configHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(folder("home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder("config")));
}

void TestProgramFolders::cleanup()
{
    qputenv("HOME", m_home);
    qputenv("XDG_CONFIG_HOME", m_configHome);
    m_root.reset();
}

void TestProgramFolders::configurationLookup_data()
{
    QTest::addColumn<QStringList>("holding"); // the folders with a dbconfig.dat
    QTest::addColumn<QString>("found"); // the one read, empty for none
    QTest::newRow("none") << QStringList {} << "";
    QTest::newRow("program folder first")
        << QStringList {"program", "config/tarvello", "system"} << "program";
    QTest::newRow("then the user's")
        << QStringList {"config/tarvello", "system"} << "config/tarvello";
    QTest::newRow("then the system's") << QStringList {"system"} << "system";
    QTest::newRow("program folder over the system's")
        << QStringList {"program", "system"} << "program";
}

void TestProgramFolders::configurationLookup()
{
    QFETCH(QStringList, holding);
    QFETCH(QString, found);
    for (const QString &name : holding) {
        // config/tarvello does not exist after init(), so it is created here; for the other
        // folders this changes nothing.
        QVERIFY(QDir().mkpath(folder(name)));
        // AppName holds the folder's own name, so the content that is read later tells which of
        // several files it came from.
        QVERIFY(writeTestFile(
            folder(name) + "dbconfig.dat", "[Settings]\r\nAppName=" + name.toUtf8() + "\r\n"));
    }
    // A folder of that name that holds no file does not count.
    QVERIFY(QDir().mkpath(folder("config/tarvello/dbconfig.dat.d")));
    const QString path = findConfigurationFile(folder("program"), folder("system"));
    QCOMPARE(path, found.isEmpty() ? QString() : folder(found) + "dbconfig.dat");

    // The window and tarvello-cli read that file.
    Configuration config;
    // In the "none" row the path is empty, so reading has to fail and AppName has to stay empty.
    QCOMPARE(readConfigurationFile(path, config), !found.isEmpty());
    QCOMPARE(config.AppName, found.toUtf8());
}

void TestProgramFolders::userFolderWithoutXdgConfigHome_data()
{
    QTest::addColumn<QByteArray>("value");
    // A null array means the variable is removed; the test tells it from a value with isNull().
    QTest::newRow("unset") << QByteArray();
    QTest::newRow("relative, so not used") << QByteArray("config");
}

void TestProgramFolders::userFolderWithoutXdgConfigHome()
{
    QFETCH(QByteArray, value);
    if (value.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", value);
    // Checked before the folder exists: the path is worked out from HOME alone and does not depend
    // on what is on disk.
    QCOMPARE(userConfigurationFolder(), folder("home") + ".config/tarvello/");
    QVERIFY(QDir().mkpath(folder("home/.config/tarvello")));
    QVERIFY(writeTestFile(folder("home/.config/tarvello") + "dbconfig.dat", "[Services]\r\n"));
    // Neither the program folder nor the system folder holds a dbconfig.dat here, so the result
    // can come only from the folder below HOME.
    QCOMPARE(findConfigurationFile(folder("program"), folder("system")),
        folder("home/.config/tarvello") + "dbconfig.dat");
}

void TestProgramFolders::dialogsStartInTheProgramFolderWhenWritable()
{
    QCOMPARE(dialogStartFolder(folder("program")), folder("program"));
    // Without the trailing separator too.
    QString bare = folder("program");
    // Drops the slash that folder() appends; the answer still has to end with one.
    bare.chop(1);
    QCOMPARE(dialogStartFolder(bare), folder("program"));
}

void TestProgramFolders::dialogsStartInTheUsersFoldersOtherwise_data()
{
    QTest::addColumn<QString>("program"); // empty: the read-only folder of the test
    QTest::addColumn<bool>("documents"); // the user has a documents folder
    QTest::newRow("read-only, documents") << QString() << true;
    QTest::newRow("read-only, no documents") << QString() << false;
    // Where packages install programs, even for a user who may write there.
    QTest::newRow("/usr/bin") << "/usr/bin/" << true;
    QTest::newRow("/usr/bin, no documents") << "/usr/bin/" << false;
}

void TestProgramFolders::dialogsStartInTheUsersFoldersOtherwise()
{
    QFETCH(QString, program);
    QFETCH(bool, documents);
    if (documents)
        QVERIFY(QDir().mkpath(folder("home/Documents")));
    if (program.isEmpty()) {
        program = folder("program");
        // Read and search stay allowed while write is taken away, so the folder can be used but
        // dialogs should not start there.
        QVERIFY(QFile::setPermissions(program,
            QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                | QFileDevice::ExeOther));
    }
    QString start;
    // These rows are decided by the path itself, so they need no change of user and hold even for
    // one who may write to /usr/bin.
    if (program.startsWith("/usr/")) {
        start = dialogStartFolder(program);
    } else {
        // The superuser may write whatever the permission bits say, so the question is asked while
        // this object is in force. The block ends its life before the permissions are changed back
        // below.
        const UserPermissions user;
        if (!user.active())
            QSKIP("permission bits cannot be made to apply");
        start = dialogStartFolder(program);
    }
    // Done before the comparison, because a failing QCOMPARE leaves the function at once and the
    // folder would stay read-only when cleanup() removes the tree.
    QFile::setPermissions(folder("program"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Without a documents folder the home folder itself is the fallback.
    QCOMPARE(start, documents ? folder("home/Documents") : folder("home"));
}

QTEST_GUILESS_MAIN(TestProgramFolders)
#include "tst_programfolders.moc"
