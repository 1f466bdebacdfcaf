#pragma once

// A fake freedesktop.org setup for the test process: its own XDG folders,
// with a recorder script registered for text/html that writes the
// arguments it was started with to a file.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

class FakeBrowser
{
public:
    FakeBrowser()
    {
        for (const char *name : Variables)
            m_saved.append(qgetenv(name));
        const QString root = m_dir.path();
        for (const char *sub : {"config", "etc", "data/applications", "share/applications"})
            QDir(root).mkpath(QLatin1String(sub));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QLatin1String("/config")));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root + QLatin1String("/etc")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + QLatin1String("/data")));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(root + QLatin1String("/share")));
        qunsetenv("XDG_CURRENT_DESKTOP");

        // A folder with a blank in its name checks the Exec quoting.
        QDir(root).mkpath(QStringLiteral("my browser"));
        m_recorder = root + QLatin1String("/my browser/record.sh");
        m_record = root + QLatin1String("/record.out");
        writeFile(m_recorder,
            "#!/bin/sh\n"
            "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '"
                + QFile::encodeName(m_record) + ".tmp' && mv '" + QFile::encodeName(m_record)
                + ".tmp' '" + QFile::encodeName(m_record) + "'\n");
        QFile::setPermissions(m_recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    ~FakeBrowser()
    {
        for (int i = 0; i < int(std::size(Variables)); ++i) {
            if (m_saved[i].isNull())
                qunsetenv(Variables[i]);
            else
                qputenv(Variables[i], m_saved[i]);
        }
    }

    QString root() const { return m_dir.path(); }
    QString recorder() const { return m_recorder; }

    // Registers the recorder as the default text/html program in the user's
    // mimeapps.list.
    void registerRecorder()
    {
        writeFile(root() + QLatin1String("/data/applications/recorder.desktop"),
            "[Desktop Entry]\nType=Application\nName=Recorder\nExec=\""
                + QFile::encodeName(m_recorder) + "\" --new-window %u\n");
        writeFile(root() + QLatin1String("/config/mimeapps.list"),
            "[Default Applications]\ntext/html=recorder.desktop;\n");
    }

    static void writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        file.write(content);
    }

    void forget() { QFile::remove(m_record); }

    // The arguments of the recorder's last start, once it has written them.
    std::optional<QStringList> waitForArguments(int timeoutMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!QFile::exists(m_record) && clock.elapsed() < timeoutMs)
            QTest::qWait(10);
        QFile file(m_record);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray all = file.readAll();
        const qsizetype newline = all.indexOf('\n');
        const int count = all.left(newline).toInt();
        QStringList args;
        QByteArray rest = all.mid(newline + 1);
        for (const QByteArray &arg : rest.split('\0'))
            args.append(QString::fromUtf8(arg));
        args.removeLast(); // after the final NUL
        if (args.size() != count)
            return std::nullopt;
        return args;
    }

    // True when the recorder was not started within the time.
    bool staysQuiet(int ms = 300)
    {
        QTest::qWait(ms);
        return !QFile::exists(m_record);
    }

private:
    static constexpr const char *Variables[] = {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",
        "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP"};

    QTemporaryDir m_dir;
    QList<QByteArray> m_saved;
    QString m_recorder;
    QString m_record;
};
