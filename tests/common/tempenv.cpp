/*
 * ScopedEnv records a variable's value and whether it was set, then sets or unsets it, and its
 * destructor restores exactly that state. TempEnvironment builds throwaway appdata, profile and
 * work folders and points the environment and current folder at them. It undoes all of this when
 * destroyed.
 */
#include "tests/common/tempenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>

ScopedEnv::ScopedEnv(const char *name, const QString &value)
    : m_name(name)
    , m_wasSet(qEnvironmentVariableIsSet(name))
    , m_old(qgetenv(name))
{
    qputenv(name, value.toLocal8Bit());
}

ScopedEnv::ScopedEnv(const char *name)
    : m_name(name)
    , m_wasSet(qEnvironmentVariableIsSet(name))
    , m_old(qgetenv(name))
{
    qunsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    // m_wasSet tells a variable that was set but empty apart from one that was unset, which
    // qgetenv alone cannot do.
    if (m_wasSet)
        qputenv(m_name.constData(), m_old);
    else
        qunsetenv(m_name.constData());
}

TempEnvironment::TempEnvironment()
    : m_oldCwd(QDir::currentPath())
{
    QDir().mkpath(appData());
    QDir().mkpath(userProfile());
    QDir().mkpath(workDir());
    // The desktop's user folders follow HOME and XDG_CONFIG_HOME: the machine's own stay out.
    m_env = { new ScopedEnv("APPDATA", appData()),
              new ScopedEnv("USERPROFILE", userProfile()),
              new ScopedEnv("HOME", userProfile()),
              new ScopedEnv("XDG_CONFIG_HOME"),
              new ScopedEnv("TEMP"),
              new ScopedEnv("TMPDIR"),
              new ScopedEnv("WINDIR") };
    QDir::setCurrent(workDir());
}

TempEnvironment::~TempEnvironment()
{
    QDir::setCurrent(m_oldCwd);
    // Restoring newest first means that if two entries named one variable, the value from before
    // both wins.
    for (auto it = m_env.rbegin(); it != m_env.rend(); ++it)
        delete *it;
    // Read-only folders would keep the temporary tree from being removed.
    QDir dir(m_dir.path());
    // Only the direct entries of the temporary folder get owner read, write and execute back.
    for (const QFileInfo &info :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        QFile(info.filePath())
            .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Removed by bytes: QDir passes over names that are not valid UTF-8 and leaves the tree.
    std::error_code ignored;
    // The error_code overload does not throw, and a removal that fails is left as it is.
    std::filesystem::remove_all(QFile::encodeName(m_dir.path()).constData(), ignored);
}

QByteArray TempEnvironment::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void TempEnvironment::writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}
