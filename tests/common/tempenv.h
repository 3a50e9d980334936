#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <utility>

// Sets an environment variable for the lifetime of a scope and restores it afterwards.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QString &value);
    // Unsets the variable for the scope.
    explicit ScopedEnv(const char *name);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    QByteArray m_name;
    bool m_wasSet;
    QByteArray m_old;
};

// A fresh temporary home for one test: APPDATA, USERPROFILE, HOME and the working folder point
// into it, XDG_CONFIG_HOME, TEMP and WINDIR are unset, and the working folder is restored
// afterwards.
class TempEnvironment
{
public:
    TempEnvironment();
    ~TempEnvironment();

    QString path() const { return m_dir.path(); }
    QString appData() const { return m_dir.path() + "/appdata"; }
    QString userProfile() const { return m_dir.path() + "/profile"; }
    QString workDir() const { return m_dir.path() + "/work"; }
    // APPDATA + "/Tavrolin/"
    QString root() const { return appData() + "/Tavrolin/"; }

    static QByteArray readFile(const QString &path);
    static void writeFile(const QString &path, const QByteArray &content);

private:
    QTemporaryDir m_dir;
    QString m_oldCwd;
    QList<ScopedEnv *> m_env;
};
