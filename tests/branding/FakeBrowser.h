#pragma once

// A fake freedesktop.org setup: its own XDG folders, with a recorder script
// that writes the program name it was started as, its arguments and the
// variable TARVELLO_WRAPPED to a file. GIO reads the XDG folders once per
// process, so a test either starts a process with environment() or uses the
// one shared() setup of its own process.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

class FakeBrowser
{
public:
    struct Start
    {
        QString program; // $0 of the recorder
        QStringList arguments;
        QByteArray wrapped; // TARVELLO_WRAPPED as the recorder saw it
    };

    FakeBrowser()
    {
        const QString root = m_dir.path();
        for (const char *sub : {"config", "etc", "data/applications", "share/applications"})
            QDir(root).mkpath(QLatin1String(sub));

        // A folder with a blank in its name checks the Exec quoting.
        QDir(root).mkpath(QStringLiteral("my browser"));
        m_recorder = root + QLatin1String("/my browser/record.sh");
        m_record = root + QLatin1String("/record.out");
        const QByteArray record = QFile::encodeName(m_record);
        writeFile(m_recorder,
            "#!/bin/sh\n"
            "{ printf '%s\\n%s\\n%s\\n' \"$0\" \"${TARVELLO_WRAPPED-}\" \"$#\";"
            " for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '"
                + record + ".tmp' && mv '" + record + ".tmp' '" + record + "'\n");
        QFile::setPermissions(m_recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // One setup for the whole test process, its variables set and the
    // recorder registered.
    static FakeBrowser &shared()
    {
        static const std::unique_ptr<FakeBrowser> browser = [] {
            auto b = std::make_unique<FakeBrowser>();
            const QProcessEnvironment env = b->environment();
            for (const QString &name : env.keys()) {
                if (name.startsWith(QLatin1String("XDG_")))
                    qputenv(name.toLatin1(), env.value(name).toLocal8Bit());
            }
            qunsetenv("XDG_CURRENT_DESKTOP");
            return b;
        }();
        browser->registerRecorder();
        browser->forget();
        return *browser;
    }

    // The test's environment with its XDG folders in place of the user's.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString root = m_dir.path();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QLatin1String("/config"));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), root + QLatin1String("/etc"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QLatin1String("/data"));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), root + QLatin1String("/share"));
        env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        env.remove(QStringLiteral("TARVELLO_WRAPPED"));
        return env;
    }

    QString root() const { return m_dir.path(); }
    QString recorder() const { return m_recorder; }

    // Registers a desktop entry with this Exec line as the default text/html
    // program in the user's mimeapps.list.
    void registerExec(const QByteArray &exec, const QByteArray &id = "recorder.desktop")
    {
        writeFile(root() + QLatin1String("/data/applications/") + QString::fromLatin1(id),
            "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + exec + "\n");
        writeFile(root() + QLatin1String("/config/mimeapps.list"),
            "[Default Applications]\ntext/html=" + id + ";\n");
    }

    // The recorder itself, with the address as its one argument.
    void registerRecorder() { registerExec(quotedRecorder() + " %u"); }

    // The recorder's path as one Exec argument.
    QByteArray quotedRecorder() const { return '"' + QFile::encodeName(m_recorder) + '"'; }

    static void writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        file.write(content);
    }

    void forget() { QFile::remove(m_record); }

    // The recorder's last start, once it has written it.
    std::optional<Start> waitForStart(int timeoutMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!QFile::exists(m_record) && clock.elapsed() < timeoutMs)
            QTest::qWait(10);
        QFile file(m_record);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        Start start;
        start.program = QString::fromUtf8(file.readLine()).chopped(1);
        start.wrapped = file.readLine().chopped(1);
        const int count = file.readLine().trimmed().toInt();
        const QByteArray rest = file.readAll();
        for (const QByteArray &arg : rest.split('\0'))
            start.arguments.append(QString::fromUtf8(arg));
        start.arguments.removeLast(); // after the final NUL
        if (start.arguments.size() != count)
            return std::nullopt;
        return start;
    }

    // The arguments of the recorder's last start, once it has written them.
    std::optional<QStringList> waitForArguments(int timeoutMs = 5000)
    {
        const auto start = waitForStart(timeoutMs);
        if (!start)
            return std::nullopt;
        return start->arguments;
    }

    // True when the recorder was not started within the time.
    bool staysQuiet(int ms = 300)
    {
        QTest::qWait(ms);
        return !QFile::exists(m_record);
    }

private:
    QTemporaryDir m_dir;
    QString m_recorder;
    QString m_record;
};
