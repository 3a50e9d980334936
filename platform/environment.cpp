/*
 * Reads the user's and the process's facts from environment variables, the user database and a few
 * system files, each answer falling back to the next source when one is missing. The home folder
 * also feeds appData, userProfile and programFolder's neighbours, and adoptHomeFolder writes it
 * back to HOME so that later readers of HOME agree.
 */
#include "platform/environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

namespace platform {

QString envValue(const char *name)
{
    return qEnvironmentVariable(name);
}

static QString firstSet(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        // A variable that is set but empty still wins here, so USER="" gives an empty name even
        // when LOGNAME is set.
        if (qEnvironmentVariableIsSet(name))
            return qEnvironmentVariable(name);
    }
    return {};
}

// The file-system root is nobody's home: the Tavrolin tree is never made there.
static bool usableHome(const QString &home)
{
    // cleanPath turns "//" or "/./" into "/", so these count as the root too.
    return !home.isEmpty() && QDir::cleanPath(home) != u"/";
}

// HOME, else the user's home folder in the user database (a service or cron start has no HOME).
QString homeFolder()
{
    QString home = qEnvironmentVariable("HOME");
    if (usableHome(home))
        return home;
    const passwd *user = ::getpwuid(::getuid());
    // getpwuid returns shared storage, so the folder is decoded into a QString right away.
    home = user && user->pw_dir ? QFile::decodeName(user->pw_dir) : QString();
    return usableHome(home) ? home : QString();
}

void adoptHomeFolder()
{
    const QString home = homeFolder();
    // HOME is left alone when no home is found, and is not rewritten when it already matches.
    if (!home.isEmpty() && home != qEnvironmentVariable("HOME"))
        qputenv("HOME", QFile::encodeName(home));
}

QString appData()
{
    for (const char *name : { "APPDATA", "XDG_DATA_HOME" }) {
        // Unlike firstSet, an empty value is skipped here and the next one is tried.
        if (!qEnvironmentVariableIsEmpty(name))
            return qEnvironmentVariable(name);
    }
    const QString home = homeFolder();
    return home.isEmpty() ? home : home + QStringLiteral("/.local/share");
}

QString userProfile()
{
    // A set but empty USERPROFILE is returned as it is.
    return qEnvironmentVariableIsSet("USERPROFILE") ? qEnvironmentVariable("USERPROFILE")
                                                    : homeFolder();
}

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QString sessionBusAddress()
{
    const QString address = envValue("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return address;
    const QString runtime = envValue("XDG_RUNTIME_DIR");
    const QString socket = runtime + QStringLiteral("/bus");
    // The socket must exist; an empty XDG_RUNTIME_DIR is rejected first, so "/bus" alone is never
    // tried.
    return !runtime.isEmpty() && QFileInfo::exists(socket) ? QStringLiteral("unix:path=") + socket
                                                           : QString();
}

QString userName()
{
    return firstSet({ "USERNAME", "USER", "LOGNAME" });
}

QString loginName()
{
    const QString name = userName();
    if (!name.isEmpty())
        return name;
    const passwd *user = ::getpwuid(::getuid());
    return user && user->pw_name ? QFile::decodeName(user->pw_name) : QString();
}

QString tempFolder()
{
    return firstSet({ "TEMP", "TMPDIR" });
}

QString winDir()
{
    return envValue("WINDIR");
}

QString machineId()
{
    // Read once: a run asks for every mark it looks at.
    static const QString id = [] {
        for (const char *path : { "/etc/machine-id", "/var/lib/dbus/machine-id" }) {
            QFile file(QString::fromLatin1(path));
            if (file.open(QIODevice::ReadOnly)) {
                // At most 256 bytes are read; trimming drops the final line end. An empty file
                // moves on to the next path.
                const QString found = QString::fromUtf8(file.read(256)).trimmed();
                if (!found.isEmpty())
                    return found;
            }
        }
        return QSysInfo::machineHostName();
    }();
    return id;
}

QString programFilePath()
{
    // /proc/self/exe works before (and without) a QCoreApplication.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!exe.isEmpty())
        return exe;
    return QCoreApplication::applicationFilePath();
}

QString programFolder()
{
    // absolutePath ends without a separator, so one is added.
    return QFileInfo(programFilePath()).absolutePath() + PathSep;
}

} // namespace platform
