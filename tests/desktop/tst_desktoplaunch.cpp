// The desktop entry as a file manager uses it: "Open with Tarvello" on a
// saved CSV launches the entry through GIO with the file, and the window
// loads the table with its figures. What the window holds is read back from
// its recovery journal, the program's own record of its table.

// GLib's headers come before Qt's: some of them use "signals" as a name,
// which Qt defines as a keyword.
// clang-format off
#include <gio/gio.h>
#include <gio/gdesktopappinfo.h>
// clang-format on

#include "KeywordTableModel.h"
#include "RecoveryJournal.h"
#include "TestUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

const QString Program = QStringLiteral(TARVELLO_PROGRAM);
const QString Entry = QStringLiteral(TARVELLO_DESKTOP_ENTRY);

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void onLaunched(GAppLaunchContext *, GAppInfo *, GVariant *platformData, gpointer pid)
{
    gint32 launched = 0;
    if (g_variant_lookup(platformData, "pid", "i", &launched))
        *static_cast<pid_t *>(pid) = pid_t(launched);
}

} // namespace

class TestDesktopLaunch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entryOffersCsvAndTextFiles();
    void openWithLoadsTheCsvWithItsFigures();
};

void TestDesktopLaunch::entryOffersCsvAndTextFiles()
{
    // GIO takes an entry only when its program is found: the shipped entry
    // is read with its Exec pointed at the built program.
    const QByteArray shipped = readFile(Entry);
    QVERIFY(shipped.contains("\nExec=tarvello %F\n"));
    QTemporaryDir files;
    QVERIFY(files.isValid());
    const QString entryPath = files.filePath(QStringLiteral("tarvello.desktop"));
    QVERIFY(writeTestFile(entryPath,
        QByteArray(shipped).replace(
            "\nExec=tarvello %F\n", "\nExec=" + QFile::encodeName(Program) + " %F\n")));
    GDesktopAppInfo *info = g_desktop_app_info_new_from_filename(QFile::encodeName(entryPath));
    QVERIFY(info);
    QCOMPARE(QByteArray(g_app_info_get_executable(G_APP_INFO(info))), QFile::encodeName(Program));
    QVERIFY(g_app_info_supports_files(G_APP_INFO(info)));
    QByteArrayList types;
    for (const char *const *type = g_app_info_get_supported_types(G_APP_INFO(info)); type && *type;
         ++type)
        types.append(*type);
    g_object_unref(info);
    QCOMPARE(types, (QByteArrayList {"text/csv", "text/plain"}));
}

void TestDesktopLaunch::openWithLoadsTheCsvWithItsFigures()
{
    QTemporaryDir program, cache, files;
    QVERIFY(program.isValid() && cache.isValid() && files.isValid());
    // A copy of the program in a folder of its own, with no dbconfig.dat.
    const QString copy = program.filePath(QStringLiteral("tarvello"));
    QVERIFY(QFile::copy(Program, copy));

    // The shipped entry, its Exec pointed at the copy.
    QByteArray entry = readFile(Entry);
    QVERIFY(entry.contains("\nExec=tarvello %F\n"));
    entry.replace("\nExec=tarvello %F\n", "\nExec=" + QFile::encodeName(copy) + " %F\n");
    const QString entryPath = files.filePath(QStringLiteral("tarvello.desktop"));
    QVERIFY(writeTestFile(entryPath, entry));

    const QByteArray csv = "\"No\",\"Keywords\",\"Searches\",\"Google\",\"Yahoo\",\"Msn\"\r\n"
                           "\"1\",\"golf clubs\",\"14\",\"1,200\",\"340\",\"0\"\r\n"
                           "\"2\",\"caf\xc3\xa9 \"\"noir\"\"\",\"\",\"7\",\"\",\"12\"\r\n";
    const QString csvPath = files.filePath(QStringLiteral("saved results.csv"));
    QVERIFY(writeTestFile(csvPath, csv));

    // The program is started by GIO through a child that ends at once; as
    // this process's subreaper the test can end and reap it.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    GDesktopAppInfo *info = g_desktop_app_info_new_from_filename(QFile::encodeName(entryPath));
    QVERIFY(info);
    GAppLaunchContext *context = g_app_launch_context_new();
    g_app_launch_context_setenv(context, "QT_QPA_PLATFORM", "offscreen");
    g_app_launch_context_setenv(context, "XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    pid_t pid = 0;
    g_signal_connect(context, "launched", G_CALLBACK(onLaunched), &pid);
    GFile *file = g_file_new_for_path(QFile::encodeName(csvPath));
    GList *list = g_list_append(nullptr, file);
    GError *error = nullptr;
    const bool launched = g_app_info_launch(G_APP_INFO(info), list, context, &error);
    const QByteArray why = error ? QByteArray(error->message) : QByteArray();
    g_clear_error(&error);
    g_list_free(list);
    g_object_unref(file);
    g_object_unref(context);
    g_object_unref(info);
    QVERIFY2(launched, why.constData());
    QVERIFY(pid > 0);

    // The table's journal holds the rows half a second after they came.
    // The journal folder of the program's copy in its folder.
    const QString journals = RecoveryJournal::folderFor(QFileInfo(copy).absolutePath(),
        QDir(cache.path()).filePath(QStringLiteral("tarvello/journal")));
    const bool written = QTest::qWaitFor(
        [&] {
            const QStringList names = QDir(journals).entryList({"*.journal"}, QDir::Files);
            return !names.isEmpty() && QFileInfo(journals + '/' + names.first()).size() > 8;
        },
        30000);
    QTest::qWait(1000); // the rest of a write under way
    ::kill(pid, SIGKILL);
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY2(written, qPrintable(QDir(journals).entryList().join(' ')));

    KeywordTableModel items;
    LeftJournals left(journals);
    QCOMPARE(left.rowCount(), 2);
    left.restore(items);
    const QList<QByteArrayList> expected {
        {"1", "golf clubs", "14", "1,200", "340", "0"},
        {"2", "caf\xc3\xa9 \"noir\"", "", "7", "", "12"},
    };
    QCOMPARE(items.count(), int(expected.size()));
    for (int row = 0; row < items.count(); ++row) {
        for (int column = 0; column < items.columnCount(); ++column)
            QCOMPARE(items.cell(row, column), expected[row][column]);
    }
}

QTEST_GUILESS_MAIN(TestDesktopLaunch)
#include "tst_desktoplaunch.moc"
