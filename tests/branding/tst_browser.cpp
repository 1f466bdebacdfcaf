/*
 * Runs OpenInBrowser in a probe process against a fake tree of XDG folders, then checks which
 * desktop entry was picked and what the started program received. Each data row lists files as
 * pairs of path and content; open() writes them below the fake root, runs the probe and turns its
 * exit code into an answer. A recorder program plays the browser, and FakeBrowser tells what it
 * was started with or that it stayed quiet. The answer and the start are checked apart, because
 * some rows answer true although nothing starts.
 */
#include "FakeBrowser.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

using FileList = QList<QPair<QString, QByteArray>>;

// "@REC@" in a file stands for the recorder's path as one Exec argument.
Q_DECLARE_METATYPE(FileList)

class TestBrowser : public QObject
{
    Q_OBJECT

private slots:
    void startsTheEntryAsWritten_data();
    void startsTheEntryAsWritten();
    void startsNothing_data();
    void startsNothing();
    void chooseHandler_data();
    void chooseHandler();

private:
    // Writes the files and runs OpenInBrowser(address) in a process of its
    // own with the fake XDG folders; its answer, or nothing when it failed.
    static std::optional<bool> open(FakeBrowser &browser, const FileList &files,
        const QByteArray &address, const QByteArray &desktop = {});
};

std::optional<bool> TestBrowser::open(FakeBrowser &browser, const FileList &files,
    const QByteArray &address, const QByteArray &desktop)
{
    // The pair is copied, not bound by reference, because the replacement below changes the
    // content while the row's list is const.
    for (auto [path, content] : files) {
        content.replace("@REC@", browser.quotedRecorder());
        const QString full = browser.root() + QLatin1Char('/') + path;
        // Rows name nested paths such as share/applications/vendor/web.desktop, so the parent
        // folders have to exist before the file is written.
        QDir().mkpath(QFileInfo(full).path());
        FakeBrowser::writeFile(full, content);
    }
    QProcess probe;
    QProcessEnvironment env = browser.environment();
    // Without a desktop the variable keeps whatever browser.environment() gives it.
    if (!desktop.isEmpty())
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QString::fromLatin1(desktop));
    probe.setProcessEnvironment(env);
    // The probe's error output goes straight to that of the test, so its messages show up beside a
    // failing row.
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(TARVELLO_BROWSER_PROBE), {QString::fromUtf8(address)});
    // Exit code 0 is a yes and 1 is a no. A probe that does not start, runs longer than ten
    // seconds, crashes or exits with 2 or more gives nullopt, so a broken probe cannot pass for a
    // "no" in rows that expect false.
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit
        || probe.exitCode() > 1)
        return std::nullopt;
    return probe.exitCode() == 0;
}

// The smallest setup with a handler: the user's list maps text/html to web.desktop, and that entry
// lies in the user's data folder. The command is pasted in unchanged, so quoting is up to the
// caller, and an empty one leaves a bare "Exec=" line.
static FileList defaultEntry(const QByteArray &exec)
{
    return {{"config/mimeapps.list", "[Default Applications]\ntext/html=web.desktop;\n"},
        {"data/applications/web.desktop",
            "[Desktop Entry]\nType=Application\nName=Web\nExec=" + exec + "\n"}};
}

void TestBrowser::startsTheEntryAsWritten_data()
{
    QTest::addColumn<FileList>("files");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QStringList>("arguments");
    // The value of TARVELLO_WRAPPED that the recorder should see; empty where no wrapper sets it.
    QTest::addColumn<QByteArray>("wrapped");

    const QByteArray plain = "http://127.0.0.1:8075/abc";
    // If a shell expanded this, the $(touch pwned) part would leave a file named pwned, which the
    // test looks for afterwards.
    const QByteArray shellish = "http://127.0.0.1:8075/?a=1&b=$(touch pwned);c|d `id` 'q' \"r\" *";
    QTest::newRow("plain") << defaultEntry("@REC@ %u") << plain << QStringList {plain}
                           << QByteArray();
    QTest::newRow("shell characters")
        << defaultEntry("@REC@ %u") << shellish << QStringList {shellish} << QByteArray();
    // The double blank matters: splitting and joining the address again would lose it, and
    // splitting alone would give three arguments.
    QTest::newRow("blanks") << defaultEntry("@REC@ %u") << QByteArray("http://127.0.0.1/a b  c")
                            << QStringList {"http://127.0.0.1/a b  c"} << QByteArray();
    QTest::newRow("options of the entry") << defaultEntry("@REC@ --new-window %u") << plain
                                          << QStringList {"--new-window", plain} << QByteArray();
    // "%%x" becomes a literal "%x", "%i" vanishes because the entry has no Icon key, and "%U"
    // becomes the address, which leaves two arguments.
    QTest::newRow("field codes") << defaultEntry("@REC@ %%x %i %U") << plain
                                 << QStringList {"%x", plain} << QByteArray();
    // Wrappers run as their author meant, and the browser behind them gets
    // the address.
    QTest::newRow("env wrapper") << defaultEntry("env TARVELLO_WRAPPED=yes @REC@ %u") << plain
                                 << QStringList {plain} << QByteArray("yes");
    // After sh -c the next words become $0 and $1, here the recorder and the address. The quotes
    // around "$1" keep the address whole, and the shell does not expand a parameter's value a
    // second time, so the shell characters have to arrive unchanged.
    QTest::newRow("sh -c wrapper")
        << defaultEntry("sh -c 'TARVELLO_WRAPPED=sh exec \"$0\" \"$1\"' @REC@ %u") << shellish
        << QStringList {shellish} << QByteArray("sh");
    // A dash in a desktop id can stand for a folder, so vendor-web.desktop is found as
    // vendor/web.desktop below an applications folder.
    QTest::newRow("dashed id in a subfolder")
        << FileList {{"config/mimeapps.list",
                         "[Default Applications]\ntext/html=vendor-web.desktop;\n"},
               {"share/applications/vendor/web.desktop",
                   "[Desktop Entry]\nType=Application\nExec=@REC@ %u\n"}}
        << plain << QStringList {plain} << QByteArray();
}

void TestBrowser::startsTheEntryAsWritten()
{
    QFETCH(FileList, files);
    QFETCH(QByteArray, address);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, wrapped);
    FakeBrowser browser;
    QCOMPARE(open(browser, files, address), std::optional<bool>(true));
    // The probe's answer says nothing about what the program received, so the recorder's own
    // account is waited for separately.
    const auto start = browser.waitForStart();
    QVERIFY(start.has_value());
    QCOMPARE(start->program, browser.recorder());
    QCOMPARE(start->arguments, arguments);
    QCOMPARE(start->wrapped, wrapped);
    // No shell ran the address.
    QVERIFY(!QFileInfo::exists(browser.root() + QLatin1String("/my browser/pwned")));
    QVERIFY(!QFileInfo::exists(browser.root() + QLatin1String("/pwned")));
    // A relative name looks in the test's working directory, which the probe inherits because
    // open() sets no other.
    QVERIFY(!QFileInfo::exists(QStringLiteral("pwned")));
}

void TestBrowser::startsNothing_data()
{
    QTest::addColumn<FileList>("files");
    QTest::addColumn<QByteArray>("address");
    // The answer expected from OpenInBrowser. It is true in the rows where a handler is registered
    // but its command cannot be used with this address, or at all.
    QTest::addColumn<bool>("result");

    const QByteArray address = "http://127.0.0.1:8075/";
    // A working entry, so in the rows that use it the lookup has to be what prevents the start.
    const QByteArray entry = "[Desktop Entry]\nType=Application\nExec=@REC@ %u\n";
    QTest::newRow("no files") << FileList {} << address << false;
    QTest::newRow("other type only")
        << FileList {{"config/mimeapps.list", "[Default Applications]\ntext/plain=r.desktop\n"},
               {"data/applications/r.desktop", entry}}
        << address << false;
    QTest::newRow("entry not installed")
        << FileList {{"config/mimeapps.list", "[Default Applications]\ntext/html=gone.desktop\n"}}
        << address << false;
    // Hidden=true lands in the [Desktop Entry] group since it is appended right after Exec; such
    // an entry counts as deleted.
    QTest::newRow("hidden entry") << FileList {{"config/mimeapps.list",
                                                   "[Default Applications]\ntext/html=r.desktop\n"},
        {"data/applications/r.desktop", entry + "Hidden=true\n"}}
                                  << address << false;
    // The removal in the user's list has to cancel the association that the less preferred list in
    // etc adds, even though the entry is installed.
    QTest::newRow("removed association")
        << FileList {{"config/mimeapps.list", "[Removed Associations]\ntext/html=r.desktop\n"},
               {"etc/mimeapps.list", "[Added Associations]\ntext/html=r.desktop\n"},
               {"data/applications/r.desktop", entry}}
        << address << false;
    // Joined to data/applications as a plain path, this id would lead back to the r.desktop
    // written here. The file exists, so only refusing the id gives false.
    QTest::newRow("id with a path") << FileList {
        {"config/mimeapps.list", "[Default Applications]\ntext/html=../applications/r.desktop\n"},
        {"data/applications/r.desktop",
            entry}} << address << false;
    // data/applications/../../x.desktop, written as a desktop id with dashes.
    QTest::newRow("dashed id with ..")
        << FileList {{"config/mimeapps.list",
                         "[Default Applications]\ntext/html=..-..-x.desktop\n"},
               {"x.desktop", entry}, {"data/x.desktop", entry}}
        << address << false;
    // Registered, with a command that names no program: nothing starts.
    QTest::newRow("entry without a program") << defaultEntry("") << address << true;
    // Unlike the empty command above, this one names a program, and failing to start it is
    // answered with false.
    QTest::newRow("missing program")
        << defaultEntry("/nonexistent/tarvello-browser %u") << address << false;
    // Registered, but an address that reads as an option is never handed to
    // the program, whatever the wrapper does with it.
    QTest::newRow("address starting with -")
        << defaultEntry("@REC@ %u") << QByteArray("-S/tmp/script.sh x") << true;
    // Given "-S" and a string, env splits the string and runs it as a command. Here that would
    // start the recorder with the argument x, so a leaked address would be noticed.
    QTest::newRow("address starting with - behind env")
        << defaultEntry("env @REC@ %u") << QByteArray("-S@REC@ x") << true;
    QTest::newRow("address of a single -") << defaultEntry("@REC@ %u") << QByteArray("-") << true;
}

void TestBrowser::startsNothing()
{
    QFETCH(FileList, files);
    QFETCH(QByteArray, address);
    QFETCH(bool, result);
    FakeBrowser browser;
    // open() fills in the recorder's path in file contents but not in the address, so it is done
    // here, unquoted because the address is one argument already.
    address.replace("@REC@", QFile::encodeName(browser.recorder()));
    QCOMPARE(open(browser, files, address), std::optional<bool>(result));
    QVERIFY(browser.staysQuiet());
}

void TestBrowser::chooseHandler_data()
{
    QTest::addColumn<QByteArray>("desktop");
    QTest::addColumn<FileList>("files");
    QTest::addColumn<QString>("chosen");

    // Each entry tells itself by its first argument.
    const auto entry = [](const char *name) {
        // entry("a") gives "Exec=<recorder> a %u", so the recorder gets "a" and then the address,
        // and the first argument shows which entry ran.
        return "[Desktop Entry]\nType=Application\nExec=@REC@ " + QByteArray(name) + " %u\n";
    };
    QTest::newRow("config home before data dirs")
        << QByteArray()
        << FileList {{"config/mimeapps.list", "[Default Applications]\ntext/html=a.desktop;\n"},
               {"share/applications/mimeapps.list",
                   "[Default Applications]\ntext/html=b.desktop;\n"},
               {"share/applications/a.desktop", entry("a")},
               {"share/applications/b.desktop", entry("b")}}
        << "a";
    // missing.desktop has no file in any folder, so the search has to go on to the next id in the
    // same list.
    QTest::newRow("first installed default")
        << QByteArray()
        << FileList {{"etc/mimeapps.list",
                         "[Default Applications]\ntext/html=missing.desktop;b.desktop\n"},
               {"share/applications/b.desktop", entry("b")}}
        << "b";
    QTest::newRow("added association")
        << QByteArray()
        << FileList {{"config/mimeapps.list",
                         "[Added Associations]\ntext/html=a.desktop;b.desktop;\n"},
               {"share/applications/b.desktop", entry("b")}}
        << "b";
    // The removal names a.desktop alone, so b.desktop from the same line of the etc list still
    // counts.
    QTest::newRow("removed in a preferred file")
        << QByteArray()
        << FileList {{"config/mimeapps.list", "[Removed Associations]\ntext/html=a.desktop;\n"},
               {"etc/mimeapps.list", "[Added Associations]\ntext/html=a.desktop;b.desktop;\n"},
               {"share/applications/a.desktop", entry("a")},
               {"share/applications/b.desktop", entry("b")}}
        << "b";
    // XDG_CURRENT_DESKTOP is a list split at colons. There is no test-mimeapps.list, so the
    // lower-cased second name leads to other-mimeapps.list, which comes before the plain
    // mimeapps.list of the same folder.
    QTest::newRow("desktop-specific list first")
        << QByteArray("Test:Other")
        << FileList {{"config/mimeapps.list", "[Default Applications]\ntext/html=a.desktop;\n"},
               {"config/other-mimeapps.list", "[Default Applications]\ntext/html=b.desktop;\n"},
               {"share/applications/a.desktop", entry("a")},
               {"share/applications/b.desktop", entry("b")}}
        << "b";
    // Both folders hold the id a.desktop, and the copy in the user's data folder has to win over
    // the one in share.
    QTest::newRow("user entry masks system entry")
        << QByteArray()
        << FileList {{"config/mimeapps.list", "[Default Applications]\ntext/html=a.desktop;\n"},
               {"data/applications/a.desktop", entry("user")},
               {"share/applications/a.desktop", entry("system")}}
        << "user";
    // With no mimeapps.list at all, the mimeinfo.cache beside the entries is the last source for a
    // handler.
    QTest::newRow("desktop database")
        << QByteArray()
        << FileList {{"share/applications/mimeinfo.cache", "[MIME Cache]\ntext/html=a.desktop;\n"},
               {"share/applications/a.desktop", entry("a")}}
        << "a";
    // b.desktop is installed too, so taking either the comment or the [Other] group for an
    // association would choose it and fail the row.
    QTest::newRow("comments and other groups")
        << QByteArray()
        << FileList {{"config/mimeapps.list",
                         "# text/html=b.desktop\n[Other]\ntext/html=b.desktop\n"
                         "[Default Applications]\ntext/html=a.desktop;\n"},
               {"share/applications/a.desktop", entry("a")},
               {"share/applications/b.desktop", entry("b")}}
        << "a";
}

void TestBrowser::chooseHandler()
{
    QFETCH(QByteArray, desktop);
    QFETCH(FileList, files);
    QFETCH(QString, chosen);
    FakeBrowser browser;
    const auto answer = open(browser, files, "http://127.0.0.1:8075/", desktop);
    QCOMPARE(answer, std::optional<bool>(true));
    const auto args = browser.waitForArguments();
    QVERIFY(args.has_value());
    // Comparing the whole list also shows that nothing was added around the name and the address.
    QCOMPARE(*args, (QStringList {chosen, "http://127.0.0.1:8075/"}));
}

QTEST_GUILESS_MAIN(TestBrowser)
#include "tst_browser.moc"
