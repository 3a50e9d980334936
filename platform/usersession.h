#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What the user's session starts by itself: systemd user units and XDG autostart entries.
namespace platform {

// $XDG_CONFIG_HOME/systemd/user/, else ~/.config/systemd/user/.
QString systemdUserFolder();
// $XDG_CONFIG_HOME/autostart/, else ~/.config/autostart/.
QString autostartFolder();

// Whether a systemd user manager runs for this user: its private socket in XDG_RUNTIME_DIR.
bool userManagerRuns();

// Runs `systemctl --user ARGUMENTS` and waits. Empty when it succeeded, else what went wrong in
// plain Norwegian, with systemctl's own message.
QString systemctlUser(const QStringList &arguments);

struct NamedFile
{
    QString name;
    QByteArray content;
};

// Writes each file whole into `folder`, making the folder when missing. A folder that is a link,
// or that cannot be written, is refused; on any failure the files written so far are removed.
// Empty on success, else what went wrong in plain Norwegian.
QString writeFilesInto(const QString &folder, const QList<NamedFile> &files);

} // namespace platform
