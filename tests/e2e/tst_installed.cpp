// The program as a package installs it: "cmake --install" into a prefix of
// its own, the program folder then read-only, used by a user who is not its
// owner. The configuration comes from the user's folder (or the program
// folder of a branded copy), the work file goes to the user's cache, the file
// dialogs start in the user's folders, and the desktop entry, manual pages and
// completions are where the desktop and the shells look for them.
#include "EnginePages.h"
#include "EngineServer.h"
#include "ProgramFolder.h"
#include "SearchEngines.h"
#include "TestHttpServer.h"
#include "TestUtils.h"
#include "UserPermissions.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <unistd.h>

using Strings = QStringList;

namespace {

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;
constexpr int Timeout = 60000;

struct Finished
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Every file under `folder`, relative to it, sorted.
Strings filesUnder(const QString &folder)
{
    Strings files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// A server playing every engine, whose figures carry its `name`.
std::unique_ptr<TestHttpServer> engineServer(const QByteArray &name)
{
    auto server = std::make_unique<TestHttpServer>();
    routeEngineTable(*server, EngineTable::builtIn(),
        [name](const SearchEngine &asked, const TestHttpRequest &) {
            return TestHttpResponse::page(enginePage(asked, name));
        });
    return server;
}

QByteArray servicesConfig(quint16 port)
{
    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    return "[Services]\r\nGoogleHost=" + host + "\r\nYahooHost=" + host + "\r\nMsnHost=" + host
        + "\r\n";
}

} // namespace

class TestInstalled : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void filesWhereTheDesktopAndTheShellsLook();
    void programsAnswerFromTheReadOnlyFolder();
    void cliReadsTheUsersConfigurationThenTheBrandedCopys();
    void dialogsStartInTheUsersFolders();

private:
    QString bin() const { return m_prefix.path() + QStringLiteral("/bin/"); }
    QString home() const { return m_home.path(); }
    // Runs an installed program as the user (nobody when the test is root).
    Finished run(const QString &program, const Strings &arguments);

    QTemporaryDir m_prefix;
    QTemporaryDir m_home;
    bool m_asNobody = false;
};

void TestInstalled::initTestCase()
{
    QVERIFY(m_prefix.isValid() && m_home.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(TARVELLO_CMAKE),
        {"--install", QStringLiteral(TARVELLO_BUILD_DIR), "--prefix", m_prefix.path()});
    QVERIFY(install.waitForFinished(Timeout));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());

    // The prefix as a package leaves it: readable by all, and the program
    // folder writable by nobody but its owner, who is not the user.
    const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup
        | QFileDevice::ExeGroup;
    QVERIFY(QFile::setPermissions(m_prefix.path(), readable));
    QVERIFY(QFile::setPermissions(bin(), readable & ~QFileDevice::WriteOwner));
    m_asNobody = ::geteuid() == 0;
    if (m_asNobody) {
        QVERIFY(::chown(QFile::encodeName(home()).constData(), Nobody, NoGroup) == 0);
        QVERIFY(QFile::setPermissions(home(), readable));
    }
}

void TestInstalled::cleanupTestCase()
{
    QFile::setPermissions(
        bin(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

Finished TestInstalled::run(const QString &program, const Strings &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home());
    environment.insert("XDG_CONFIG_HOME", home() + "/.config");
    environment.insert("XDG_CACHE_HOME", home() + "/.cache");
    environment.insert("XDG_RUNTIME_DIR", home());
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(home());
    if (m_asNobody) {
        process.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(NoGroup) != 0 || ::setuid(Nobody) != 0)
                ::_exit(125);
        });
    }
    process.start(bin() + program, arguments);
    Finished done;
    if (!process.waitForStarted(Timeout))
        return done;
    // The test's servers answer from this event loop.
    if (!waitForProcessEnd(process, Timeout))
        return done;
    done.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 1000;
    done.out = process.readAllStandardOutput();
    done.err = process.readAllStandardError();
    return done;
}

void TestInstalled::filesWhereTheDesktopAndTheShellsLook()
{
    const Strings files = filesUnder(m_prefix.path());
    for (const char *path : {"bin/tarvello", "bin/tarvello-cli",
             "share/applications/tarvello.desktop", "share/man/man1/tarvello.1.gz",
             "share/man/man1/tarvello-cli.1.gz", "share/bash-completion/completions/tarvello-cli",
             "share/zsh/vendor-completions/_tarvello-cli",
             "share/fish/vendor_completions.d/tarvello-cli.fish"})
        QVERIFY2(files.contains(QLatin1String(path)), path);
    const QByteArray entry = readTestFile(m_prefix.filePath("share/applications/tarvello.desktop"));
    QVERIFY(entry.contains("\nExec=tarvello %F\n"));
    QVERIFY(entry.contains("\nMimeType=text/csv;text/plain;\n"));
    // The bash completion is the one bash-completion loads by the command's name.
    QVERIFY(readTestFile(m_prefix.filePath("share/bash-completion/completions/tarvello-cli"))
                .contains("complete -o filenames -F _tarvello_cli tarvello-cli"));
}

void TestInstalled::programsAnswerFromTheReadOnlyFolder()
{
    const Finished window = run("tarvello", {"--version"});
    QCOMPARE(window.status, 0);
    QCOMPARE(window.out, QByteArray("tarvello " TARVELLO_VERSION "\n"));
    const Finished cli = run("tarvello-cli", {"--version"});
    QCOMPARE(cli.status, 0);
    QCOMPARE(cli.out, QByteArray("tarvello-cli " TARVELLO_VERSION "\n"));
}

void TestInstalled::cliReadsTheUsersConfigurationThenTheBrandedCopys()
{
    const Strings installed = filesUnder(bin());
    const auto users = engineServer("users");
    const auto branded = engineServer("branded");
    QVERIFY(users->isListening() && branded->isListening());
    QVERIFY(QDir().mkpath(home() + "/.config/tarvello"));
    QVERIFY(
        writeTestFile(home() + "/.config/tarvello/dbconfig.dat", servicesConfig(users->port())));
    QVERIFY(writeTestFile(home() + "/list.txt", "golf\n"));
    if (m_asNobody) {
        for (const QString &path : {home() + "/.config", home() + "/.config/tarvello",
                 home() + "/.config/tarvello/dbconfig.dat", home() + "/list.txt"})
            QVERIFY(::chown(QFile::encodeName(path).constData(), Nobody, NoGroup) == 0);
    }

    // The read-only program folder holds no dbconfig.dat: the user's counts.
    const Finished fromUser = run("tarvello-cli", {"counts", "-q", "-o", "out.csv", "list.txt"});
    QCOMPARE(fromUser.status, 0);
    QCOMPARE(fromUser.err, QByteArray());
    QVERIFY2(readTestFile(home() + "/out.csv").contains("\"1\",\"golf\",\"\",\"users\""),
        readTestFile(home() + "/out.csv").constData());
    QCOMPARE(users->requestCount(), qsizetype(searchEngines().size()));
    // Nothing was written into the program folder; the work file went to
    // the user's cache.
    QCOMPARE(filesUnder(bin()), installed);
    QCOMPARE(QDir(home() + "/.cache/tarvello-cli").entryList({"*.html"}, QDir::Files),
        Strings {"test.html"});

    // A branded copy's own dbconfig.dat comes first.
    QFile::setPermissions(bin(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::ExeOther);
    QVERIFY(writeTestFile(bin() + "dbconfig.dat", servicesConfig(branded->port())));
    QFile::setPermissions(bin(),
        QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
            | QFileDevice::ExeOther);
    const Finished fromCopy = run("tarvello-cli", {"counts", "-q", "-o", "-", "list.txt"});
    QFile::setPermissions(bin(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::ExeOther);
    QFile::remove(bin() + "dbconfig.dat");
    QFile::setPermissions(bin(),
        QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
            | QFileDevice::ExeOther);
    QCOMPARE(fromCopy.status, 0);
    QVERIFY2(fromCopy.out.contains("\"1\",\"golf\",\"\",\"branded\""), fromCopy.out.constData());
    QCOMPARE(users->requestCount(), qsizetype(searchEngines().size()));
}

void TestInstalled::dialogsStartInTheUsersFolders()
{
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home() + "/.config"));
    const auto asUser = [this] {
        const UserPermissions user;
        return user.active() ? dialogStartFolder(bin()) : QString();
    };
    const QString withoutDocuments = asUser();
    QDir().mkpath(home() + "/Documents");
    const QString withDocuments = asUser();
    qputenv("HOME", savedHome);
    qputenv("XDG_CONFIG_HOME", savedConfig);
    if (withDocuments.isEmpty())
        QSKIP("permission bits cannot be made to apply");
    QCOMPARE(withoutDocuments, home() + '/');
    QCOMPARE(withDocuments, home() + "/Documents/");
}

QTEST_GUILESS_MAIN(TestInstalled)
#include "tst_installed.moc"
