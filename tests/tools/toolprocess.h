#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Tools the tests start and watch while they run, and an rsync they hold.

// The tool says this while it waits for another run.
inline const QString Waits = QStringLiteral("venter til en annen kjøring av synk32.exe er ferdig");

// The system's environment without a display, so the tool shows no window.
QProcessEnvironment noDisplay(const QProcessEnvironment &base
                              = QProcessEnvironment::systemEnvironment());

// The system's environment without a display, with an rsync first on the PATH (written into
// `bin`) that runs the real one between two shell commands.
QProcessEnvironment aroundRsync(const QString &bin, const QByteArray &before,
                                const QByteArray &after);

// A run of synk32.exe that goes on while the test watches it; it is killed if it outlives the
// test or the time a run may take.
class ToolProcess
{
public:
    ToolProcess(const QStringList &args, const QProcessEnvironment &env);
    ~ToolProcess();
    // Waits until the output holds `text`.
    bool says(const QString &text);
    // The exit code, or -1 for a run that did not end in time (it is killed then).
    int finish();
    void kill();
    QString out() const { return m_out; }
    QString err() const { return m_err; }
    // From the start to the end that finish() saw.
    qint64 elapsed() const { return m_elapsed; }

private:
    void read();

    QProcess m_process;
    QElapsedTimer m_timer;
    qint64 m_elapsed = 0;
    QString m_out;
    QString m_err;
};

// An rsync that notes the target it was given, the folder it keeps versions in and the files it
// inherited open, then copies only once the test releases it: the run that started it holds the
// lock until then.
class HeldRsync
{
public:
    explicit HeldRsync(const QString &folder);
    // The system's environment with this rsync first on the PATH.
    QProcessEnvironment environment() const;
    QStringList calls() const;
    // Relative to the target, one a call.
    QStringList backupFolders() const;
    // What the first call had open, as the paths the descriptors lead to.
    QStringList openFiles() const;
    void release() const;

private:
    QString m_bin, m_calls, m_backupFolders, m_open, m_release;
};
