#include "platform/processio.h"

#include <QByteArray>
#include <QFile>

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

} // namespace platform
