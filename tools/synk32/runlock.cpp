#include "tools/synk32/runlock.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace synk32 {

namespace {

const char TurnPrefix[] = "synk32-";
const char TurnSuffix[] = ".tur";

// The process's start, in clock ticks since boot, then its process number: the runs' start
// order, in a name that sorts by it.
QByteArray startKey()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    qulonglong started = 0;
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The fields after the command name, which ends with the last ')': starttime is the 20th.
        started = text.mid(text.lastIndexOf(')') + 2).split(' ').value(19).toULongLong();
    }
    return QByteArray::number(started).rightJustified(20, '0') + '-'
        + QByteArray::number(::getpid()).rightJustified(10, '0');
}

} // namespace

RunLock::~RunLock()
{
    if (m_turnFd >= 0) {
        ::unlink((m_folder + m_turn).constData());
        ::close(m_turnFd);
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

RunLock::Result RunLock::take(const QString &folder, const std::atomic<bool> &cancelled,
                              const std::function<void()> &waiting)
{
    if (!QDir().mkpath(folder))
        return Unusable;
    m_folder = QFile::encodeName(QDir::cleanPath(folder)) + '/';
    // The folder itself carries the lock: clearing the tmp folder empties it but keeps it.
    m_lockFd = ::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_lockFd < 0)
        return Unusable;

    // The turn is locked before it gets its name, so a named turn is never taken for dead.
    m_turn = TurnPrefix + startKey() + TurnSuffix;
    const QByteArray fresh = m_folder + m_turn + ".ny";
    m_turnFd = ::open(fresh.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (m_turnFd < 0 || ::flock(m_turnFd, LOCK_EX) != 0
        || ::rename(fresh.constData(), (m_folder + m_turn).constData()) != 0) {
        ::unlink(fresh.constData());
        if (m_turnFd >= 0)
            ::close(m_turnFd);
        m_turnFd = -1;
        return Unusable;
    }

    bool announced = false;
    while (!cancelled) {
        if (!earlierTurnAlive() && ::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0)
            return Taken;
        if (!announced) {
            announced = true;
            waiting();
        }
        QThread::msleep(50);
    }
    return Cancelled;
}

bool RunLock::earlierTurnAlive() const
{
    const QStringList turns = QDir(QFile::decodeName(m_folder))
                                  .entryList({ QString::fromLatin1(TurnPrefix) + u'*'
                                               + QString::fromLatin1(TurnSuffix) },
                                             QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : turns) {
        const QByteArray turn = QFile::encodeName(name);
        if (turn >= m_turn)
            return false;
        const QByteArray path = m_folder + turn;
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const bool dead = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (dead)
            ::unlink(path.constData());
        ::close(fd);
        if (!dead)
            return true;
    }
    return false;
}

} // namespace synk32
