#include "UUtils_xdg.h"

#include "UUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>

#include <optional>

// The XDG way of finding the program for HTML documents. Only the program of
// the registered command is used, and it gets the address as its only
// argument, started directly (never through a shell).

namespace {

using Group = QHash<QString, QString>;
using KeyFile = QHash<QString, Group>;

// Reads a desktop-entry style key file. The first occurrence of a group or
// key counts.
KeyFile readKeyFile(const QString &path)
{
    KeyFile groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return groups;
    QString group;
    bool skipGroup = false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            skipGroup = groups.contains(group);
            if (!skipGroup)
                groups.insert(group, {});
            continue;
        }
        if (group.isNull() || skipGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        Group &g = groups[group];
        if (!g.contains(key))
            g.insert(key, line.mid(equals + 1).trimmed());
    }
    return groups;
}

QStringList desktopIds(const QString &value)
{
    QStringList ids;
    for (const QString &part : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString id = part.trimmed();
        // A desktop file id is a plain name; anything with a path in it is
        // not one and must not lead outside the applications folders.
        if (id.endsWith(QLatin1String(".desktop")) && !id.contains(QLatin1Char('/')))
            ids.append(id);
    }
    return ids;
}

QString homeDir()
{
    return QDir::homePath();
}

// An XDG base directory variable: one absolute folder, or the default.
QString baseDir(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return fallback;
}

// An XDG search path variable: absolute folders only, or the default.
QStringList baseDirs(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    QStringList dirs;
    for (const QString &dir : value.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            dirs.append(dir);
    }
    if (dirs.isEmpty())
        dirs = fallback.split(QLatin1Char(':'));
    return dirs;
}

QStringList applicationDirs()
{
    QStringList dirs;
    dirs.append(baseDir("XDG_DATA_HOME", homeDir() + QLatin1String("/.local/share"))
        + QLatin1String("/applications"));
    for (const QString &dir :
        baseDirs("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")))
        dirs.append(dir + QLatin1String("/applications"));
    return dirs;
}

// Every mimeapps.list in order of preference, desktop-specific ones first
// within each folder.
QStringList mimeappsFiles()
{
    QStringList folders;
    folders.append(baseDir("XDG_CONFIG_HOME", homeDir() + QLatin1String("/.config")));
    folders.append(baseDirs("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg")));
    folders.append(applicationDirs());

    QStringList desktops;
    for (const QString &name :
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!name.contains(QLatin1Char('/')))
            desktops.append(name.toLower());
    }

    QStringList files;
    for (const QString &folder : folders) {
        for (const QString &desktop : desktops)
            files.append(folder + QLatin1Char('/') + desktop + QLatin1String("-mimeapps.list"));
        files.append(folder + QLatin1String("/mimeapps.list"));
    }
    return files;
}

// A desktop file id names applications/<id>, or, with a '-' standing for a
// subfolder, applications/<prefix>/<rest>.
QString findInFolder(const QString &folder, const QString &rest)
{
    const QString direct = folder + QLatin1Char('/') + rest;
    if (QFileInfo(direct).isFile())
        return direct;
    for (qsizetype dash = rest.indexOf(QLatin1Char('-')); dash > 0;
         dash = rest.indexOf(QLatin1Char('-'), dash + 1)) {
        const QString sub = folder + QLatin1Char('/') + rest.left(dash);
        if (QFileInfo(sub).isDir()) {
            const QString found = findInFolder(sub, rest.mid(dash + 1));
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

// The installed desktop entry of an id, with its Exec program; nothing when
// the id has no usable entry.
std::optional<Xdg::Handler> installedEntry(const QString &id)
{
    for (const QString &folder : applicationDirs()) {
        const QString path = findInFolder(folder, id);
        if (path.isEmpty())
            continue;
        // The first folder that holds the id decides, even when its entry is
        // hidden: that is how an entry is masked.
        const KeyFile file = readKeyFile(path);
        const auto entry = file.constFind(QStringLiteral("Desktop Entry"));
        if (entry == file.constEnd())
            return std::nullopt;
        if (entry->value(QStringLiteral("Hidden")) == QLatin1String("true"))
            return std::nullopt;
        const auto exec = entry->constFind(QStringLiteral("Exec"));
        if (exec == entry->constEnd())
            return std::nullopt;
        Xdg::Handler handler;
        handler.registered = true;
        handler.desktopFile = path;
        const QStringList args = Xdg::splitExec(Xdg::unescapeValue(*exec));
        if (!args.isEmpty())
            handler.program = args.first();
        return handler;
    }
    return std::nullopt;
}

} // namespace

namespace Xdg {

QString unescapeValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's':
            out.append(QLatin1Char(' '));
            break;
        case 'n':
            out.append(QLatin1Char('\n'));
            break;
        case 't':
            out.append(QLatin1Char('\t'));
            break;
        case 'r':
            out.append(QLatin1Char('\r'));
            break;
        case '\\':
            out.append(QLatin1Char('\\'));
            break;
        default:
            // Not a string escape: kept for the Exec quoting rules.
            out.append(c);
            out.append(next);
        }
    }
    return out;
}

QStringList splitExec(const QString &exec)
{
    QStringList args;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size()
                && QStringView(u"\"`$\\").contains(exec[i + 1])) {
                current.append(exec[++i]);
            } else {
                current.append(c);
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inArgument)
                args.append(std::exchange(current, {}));
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('%') && i + 1 < exec.size()
            && exec[i + 1] == QLatin1Char('%')) {
            current.append(QLatin1Char('%'));
            ++i;
        } else {
            current.append(c);
        }
    }
    if (inArgument)
        args.append(current);
    return args;
}

Handler findHandler(const QString &mimeType)
{
    const QStringList files = mimeappsFiles();
    QList<KeyFile> lists;
    for (const QString &path : files)
        lists.append(readKeyFile(path));

    for (const KeyFile &list : lists) {
        const QString value = list.value(QStringLiteral("Default Applications")).value(mimeType);
        for (const QString &id : desktopIds(value)) {
            if (const auto entry = installedEntry(id))
                return *entry;
        }
    }

    // An association removed in a file no longer counts there or in any
    // less preferred file.
    QSet<QString> removed;
    for (const KeyFile &list : lists) {
        const QStringList gone
            = desktopIds(list.value(QStringLiteral("Removed Associations")).value(mimeType));
        removed.unite(QSet<QString>(gone.begin(), gone.end()));
        const QString value = list.value(QStringLiteral("Added Associations")).value(mimeType);
        for (const QString &id : desktopIds(value)) {
            if (removed.contains(id))
                continue;
            if (const auto entry = installedEntry(id))
                return *entry;
        }
    }

    for (const QString &folder : applicationDirs()) {
        const KeyFile cache = readKeyFile(folder + QLatin1String("/mimeinfo.cache"));
        const QString value = cache.value(QStringLiteral("MIME Cache")).value(mimeType);
        for (const QString &id : desktopIds(value)) {
            if (removed.contains(id))
                continue;
            if (const auto entry = installedEntry(id))
                return *entry;
        }
    }
    return {};
}

} // namespace Xdg

bool OpenInBrowser(const QByteArray &address)
{
    const Xdg::Handler handler = Xdg::findHandler(QStringLiteral("text/html"));
    if (!handler.registered)
        return false;
    // As with a registered command that names no program: nothing starts,
    // and the program was still registered.
    if (handler.program.isEmpty())
        return true;
    QProcess::startDetached(handler.program, {QString::fromUtf8(address)});
    return true;
}
