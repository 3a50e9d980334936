/*
 * Starts the built tool as a live process the test can watch, and writes rsync wrapper scripts
 * that sit first on the PATH. ToolProcess gathers stdout and stderr as they arrive and lets the
 * test wait for a phrase. It then collects the exit code, killing the run if it overstays its
 * time. aroundRsync wraps the real rsync between two shell commands; HeldRsync records each call
 * and blocks it until the test creates a release file.
 */
#include "tests/tools/toolprocess.h"

#include "tests/common/tempenv.h"
#include "tests/tools/toolrun.h"

#include <QFile>
#include <QStandardPaths>

namespace {

constexpr qint64 TimeLimit = 60000; // ms: far more than a run takes, also on a busy machine

// Splits a record file into lines; skipping empty parts drops the empty piece after the final
// newline.
QStringList linesOf(const QString &path)
{
    return QString::fromUtf8(TempEnvironment::readFile(path)).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

QProcessEnvironment noDisplay(const QProcessEnvironment &base)
{
    QProcessEnvironment env = base;
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    return env;
}

QProcessEnvironment aroundRsync(const QString &bin, const QByteArray &before,
                                const QByteArray &after)
{
    // The wrapper runs `before`, then the real rsync with all its arguments, keeps its exit code
    // and runs `after`, so `after` cannot change the status the tool sees.
    TempEnvironment::writeFile(bin + "/rsync",
                               "#!/bin/sh\n" + before + "\n'"
                                   + QStandardPaths::findExecutable("rsync").toUtf8()
                                   + "' \"$@\"\ncode=$?\n" + after + "\nexit $code\n");
    QFile::setPermissions(bin + "/rsync", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment withBin = noDisplay();
    // Prepending the wrapper's folder makes the tool find the wrapper before the real rsync.
    withBin.insert("PATH", bin + ':' + withBin.value("PATH"));
    return withBin;
}

ToolProcess::ToolProcess(const QStringList &args, const QProcessEnvironment &env)
{
    m_process.setProcessEnvironment(env);
    m_process.start(toolPath(QStringLiteral("synk32.exe")), args);
    m_timer.start();
}

ToolProcess::~ToolProcess()
{
    kill();
}

bool ToolProcess::says(const QString &text)
{
    QElapsedTimer timer;
    timer.start();
    // Waits in 100 ms steps, gathering both streams after each, for at most TimeLimit counted from
    // this call rather than from the start of the run.
    while (!m_out.contains(text) && timer.elapsed() < TimeLimit) {
        m_process.waitForReadyRead(100);
        read();
    }
    return m_out.contains(text);
}

int ToolProcess::finish()
{
    // Events handled while the test waited may have seen the end already.
    const bool ended = (m_process.state() == QProcess::NotRunning
                        && m_process.error() != QProcess::FailedToStart)
        || m_process.waitForFinished(qMax<qint64>(1, 2 * TimeLimit - m_timer.elapsed()));
    // If the tool never started, the state is NotRunning but ended stays false: waitForFinished
    // returns at once, kill() returns early and -1 follows. Otherwise the wait allows twice
    // TimeLimit from the start, e.g. 90 s more after 30 s of watching.
    if (!ended)
        kill();
    m_elapsed = m_timer.elapsed();
    read();
    return ended && m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void ToolProcess::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    // Waiting after the kill means the run has ended before the destructor returns.
    m_process.waitForFinished(TimeLimit);
}

void ToolProcess::read()
{
    m_out += QString::fromLocal8Bit(m_process.readAllStandardOutput());
    m_err += QString::fromLocal8Bit(m_process.readAllStandardError());
}

HeldRsync::HeldRsync(const QString &folder)
    : m_bin(folder + "/heldbin")
    , m_calls(folder + "/rsync-calls.txt")
    , m_backupFolders(folder + "/rsync-backup-dirs.txt")
    , m_open(folder + "/rsync-open.txt")
    , m_release(folder + "/release")
{
    // On each call the script appends every --backup-dir value and the last argument to their
    // files. It lists its open descriptors only while that file is missing, so only for the first
    // call. It then polls every 0.05 s for the release file before replacing itself with the real
    // rsync.
    const QString script
        = QStringLiteral("#!/bin/sh\n"
                         "for a; do last=$a; case $a in --backup-dir=*) "
                         "printf '%s\\n' \"${a#--backup-dir=}\" >> '%1';; esac; done\n"
                         "[ -e '%2' ] || for f in /proc/$$/fd/*; do readlink \"$f\"; done > '%2'\n"
                         "printf '%s\\n' \"$last\" >> '%3'\n"
                         "while [ ! -e '%4' ]; do sleep 0.05; done\n"
                         "exec '%5' \"$@\"\n");
    // arg() fills %1 to %5 in order: backup-folder file, open-files file, calls file, release
    // file, real rsync.
    TempEnvironment::writeFile(m_bin + "/rsync",
                               script
                                   .arg(m_backupFolders, m_open, m_calls, m_release,
                                        QStandardPaths::findExecutable("rsync"))
                                   .toUtf8());
    QFile::setPermissions(m_bin + "/rsync", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QProcessEnvironment HeldRsync::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", m_bin + ':' + env.value("PATH"));
    return env;
}

QStringList HeldRsync::calls() const
{
    return linesOf(m_calls);
}

QStringList HeldRsync::backupFolders() const
{
    return linesOf(m_backupFolders);
}

QStringList HeldRsync::openFiles() const
{
    return linesOf(m_open);
}

void HeldRsync::release() const
{
    // The file stays in place, so every waiting call goes on and later calls do not wait at all.
    TempEnvironment::writeFile(m_release, {});
}
