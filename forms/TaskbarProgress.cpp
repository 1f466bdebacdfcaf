/*
 * Turns the progress of a run into Update signals on the session bus, each carrying the
 * application's URI and a map of properties. setProgress and clear share the shown flag and the
 * last thousandth, so a signal goes out only when the last one no longer holds; send does the bus
 * work for both.
 */
#include "TaskbarProgress.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>

#include <algorithm>

namespace {

constexpr auto Interface = "com.canonical.Unity.LauncherEntry";

} // namespace

TaskbarProgress::TaskbarProgress(QObject *parent, const QString &appUri)
    : QObject(parent)
    , m_appUri(appUri)
    // One path for the entry, as other programs do: a fixed digest of it.
    , m_path(QStringLiteral("/com/canonical/unity/launcherentry/")
          + QString::fromLatin1(
              QCryptographicHash::hash(appUri.toUtf8(), QCryptographicHash::Sha1).toHex().left(16)))
{ }

QString TaskbarProgress::defaultAppUri()
{
    QString name = QGuiApplication::desktopFileName();
    if (name.isEmpty())
        name = QStringLiteral("tarvello");
    // A name that already ends in .desktop is kept, so the suffix is not doubled.
    if (!name.endsWith(QLatin1String(".desktop")))
        name += QLatin1String(".desktop");
    return QStringLiteral("application://") + name;
}

void TaskbarProgress::setProgress(qint64 done, qint64 total)
{
    if (total <= 0)
        return;
    done = std::clamp<qint64>(done, 0, total);
    // Rounded down to whole thousandths: 3333 of 10000 gives 333, and 3334 gives 333 again and
    // sends nothing.
    const int permille = int(done * 1000 / total);
    if (m_shown && permille == m_permille)
        return;
    m_shown = true;
    m_permille = permille;
    send({{QStringLiteral("progress"), double(done) / double(total)},
        {QStringLiteral("progress-visible"), true}});
}

void TaskbarProgress::clear()
{
    if (!m_shown)
        return;
    // With the flag down, the next setProgress sends its figure whatever it is.
    m_shown = false;
    m_permille = -1;
    send({{QStringLiteral("progress"), 0.0}, {QStringLiteral("progress-visible"), false}});
}

void TaskbarProgress::send(const QVariantMap &properties)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage update
        = QDBusMessage::createSignal(m_path, QLatin1String(Interface), QStringLiteral("Update"));
    update << m_appUri << properties;
    bus.send(update);
}
