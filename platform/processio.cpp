/*
 * Reads process counters from /proc and controls how the calling thread and a child process are
 * scheduled and awaited. processIoBytes adds the rchar and wchar lines of /proc/<pid>/io, then
 * calls itself for each pid in the children file, so a whole process tree is counted. ExitWatch
 * opens a pidfd once, at construction, and polls it in waitUpTo; without one it simply sleeps.
 */
#include "platform/processio.h"

#include <QByteArray>
#include <QFile>

#include <chrono>
#include <thread>

#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

QByteArray procFile(qint64 pid, const QString &name)
{
    QFile file(QStringLiteral("/proc/%1/").arg(pid) + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

qint64 processIoBytes(qint64 pid)
{
    const QByteArray io = procFile(pid, QStringLiteral("io"));
    if (io.isEmpty())
        return -1;
    qint64 bytes = 0;
    // mid(6) skips the six-character prefix, so "rchar: 100" and "wchar: 50" add up to 150.
    for (const QByteArray &line : io.split('\n')) {
        if (line.startsWith("rchar:") || line.startsWith("wchar:"))
            bytes += line.mid(6).trimmed().toLongLong();
    }
    const QByteArray children = procFile(pid, QStringLiteral("task/%1/children").arg(pid));
    for (const QByteArray &child : children.split(' ')) {
        if (const qint64 childPid = child.toLongLong(); childPid > 0)
            bytes += qMax<qint64>(processIoBytes(childPid), 0);
    }
    return bytes;
}

void giveWayWithThisThread()
{
    // Linux keeps the nice value per thread.
    ::setpriority(PRIO_PROCESS, ::gettid(), 10);
}

ExitWatch::ExitWatch(qint64 pid)
    : m_process(int(::syscall(SYS_pidfd_open, pid_t(pid), 0)))
{ }

void ExitWatch::waitUpTo(int ms) const
{
    if (!m_process.isOpen()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    // A pidfd becomes readable when the process ends; the poll result is not checked because the
    // method returns either way.
    pollfd ended { m_process.get(), POLLIN, 0 };
    ::poll(&ended, 1, ms);
}

} // namespace platform
