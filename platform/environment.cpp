#include "platform/environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace platform {

QString envValue(const char *name)
{
    return qEnvironmentVariable(name);
}

static QString firstSet(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (qEnvironmentVariableIsSet(name))
            return qEnvironmentVariable(name);
    }
    return {};
}

QString appData()
{
    if (qEnvironmentVariableIsSet("APPDATA"))
        return qEnvironmentVariable("APPDATA");
    if (qEnvironmentVariableIsSet("XDG_DATA_HOME"))
        return qEnvironmentVariable("XDG_DATA_HOME");
    if (qEnvironmentVariableIsSet("HOME"))
        return qEnvironmentVariable("HOME") + QStringLiteral("/.local/share");
    return {};
}

QString userProfile()
{
    return firstSet({"USERPROFILE", "HOME"});
}

QString userName()
{
    return firstSet({"USERNAME", "USER", "LOGNAME"});
}

QString tempFolder()
{
    return firstSet({"TEMP", "TMPDIR"});
}

QString winDir()
{
    return envValue("WINDIR");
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
    return QFileInfo(programFilePath()).absolutePath() + PathSep;
}

} // namespace platform
