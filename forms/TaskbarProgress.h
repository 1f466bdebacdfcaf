#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

// The window's entry in the desktop's task bar or dock shows how far a run
// is: the com.canonical.Unity.LauncherEntry signal on the session bus, which
// KDE Plasma's task manager and GNOME's dock extensions read. Without a
// session bus nothing is sent and nothing fails.
class TaskbarProgress : public QObject
{
    Q_OBJECT

public:
    // appUri: the desktop entry the dock matches the signal to.
    explicit TaskbarProgress(
        QObject *parent = nullptr, const QString &appUri = defaultAppUri());

    // "application://tarvello.desktop" (the application's desktop file name
    // when one is set).
    static QString defaultAppUri();
    QString appUri() const { return m_appUri; }
    // The object path the signal comes from, the same for every run of the
    // program.
    QString objectPath() const { return m_path; }

    // Shows `done` of `total` (total > 0). Said again only when the shown
    // figure changes by a thousandth or more, so long runs do not flood the
    // bus.
    void setProgress(qint64 done, qint64 total);
    // Takes the progress away (at the end of a run and on Stop).
    void clear();
    bool isShown() const { return m_shown; }

private:
    void send(const QVariantMap &properties);

    QString m_appUri;
    QString m_path;
    bool m_shown = false;
    int m_permille = -1;
};
