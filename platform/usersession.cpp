/*
 * Finds the per-user systemd unit and XDG autostart folders, checks whether a systemd user manager
 * runs, runs `systemctl --user` with a time limit, and writes a set of files into a folder as one
 * unit. Each action that can fail returns a readable message on failure and an empty string on
 * success, so callers test isEmpty(). writeFilesInto appends each name straight to the folder, so
 * it needs a folder path that ends in the separator, as the two folder functions return.
 */
#include "platform/usersession.h"

#include "platform/environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace platform {

namespace {

QString configFolder(const QString &below)
{
    // cleanPath drops a trailing separator, so the separator is added after cleaning:
    // "/home/u/.config" and "autostart" give "/home/u/.config/autostart/".
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                           + PathSep + below)
        + PathSep;
}

} // namespace

QString systemdUserFolder()
{
    return configFolder(QStringLiteral("systemd/user"));
}

QString autostartFolder()
{
    return configFolder(QStringLiteral("autostart"));
}

bool userManagerRuns()
{
    const QString runtime = envValue("XDG_RUNTIME_DIR");
    // An unset XDG_RUNTIME_DIR counts as no manager, rather than probing "/systemd/private" at the
    // file system root.
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/systemd/private"));
}

QString systemctlUser(const QStringList &arguments)
{
    // Used only in messages; the arguments are joined by spaces without quoting.
    const QString command = QStringLiteral("systemctl --user ") + arguments.join(u' ');
    const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (systemctl.isEmpty())
        return QStringLiteral("Programmet systemctl finnes ikke på maskinen, så «%1» kunne ikke "
                              "kjøres.")
            .arg(command);
    QProcess process;
    // Merged so that readAll below also holds what systemctl wrote to standard error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(systemctl, QStringList { QStringLiteral("--user") } + arguments);
    // Waits up to 60 seconds; on timeout the process is killed and waited for again before the
    // message is returned.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("«%1» ble ikke ferdig.").arg(command);
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return {};
    const QString said = QString::fromLocal8Bit(process.readAll()).trimmed();
    return said.isEmpty() ? QStringLiteral("«%1» mislyktes.").arg(command)
                          : QStringLiteral("«%1» mislyktes: %2").arg(command, said);
}

QString writeFilesInto(const QString &folder, const QList<NamedFile> &files)
{
    const QFileInfo info(QDir::cleanPath(folder));
    // The trailing separator is cleaned away so that QFileInfo looks at a link itself; the check
    // comes before mkpath, which would follow it.
    if (info.isSymLink())
        return QStringLiteral("Mappen %1 er en lenke til %2. Av sikkerhetshensyn legges ingenting "
                              "der; gjør den til en vanlig mappe.")
            .arg(folder, info.symLinkTarget());
    if (info.exists() && !info.isDir())
        return QStringLiteral("%1 er ikke en mappe.").arg(folder);
    if (!QDir().mkpath(folder))
        return QStringLiteral("Mappen %1 kunne ikke opprettes.").arg(folder);
    QStringList written;
    for (const NamedFile &file : files) {
        const QString path = folder + file.name;
        // QSaveFile replaces the target only on commit, so a failed write leaves the file that was
        // there before.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.content) != file.content.size()
            || !out.commit()) {
            // Only paths listed in `written` are removed, which are the files this call committed;
            // a folder made by mkpath stays.
            for (const QString &done : std::as_const(written))
                QFile::remove(done);
            return QStringLiteral("%1 kunne ikke skrives (%2). Har du skrivetilgang til mappen?")
                .arg(path, out.errorString());
        }
        written << path;
    }
    return {};
}

} // namespace platform
