#include "mirror/runlock.h"

#include "platform/fileops.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace synk32 {

namespace {

const char TurnPrefix[] = "synk32-";
const char TurnSuffix[] = ".tur";
// Where the folder cannot carry the lock. TurnPattern covers it, so a backup of the Tavrolin
// folder leaves it out, but it is no turn: the turns' "synk32-*.tur" does not match it.
const char LockName[] = "synk32-l\xc3\xa5s.turer"; // "synk32-lås.turer"

// Makes `folder` (ending in a separator) and the folders above it; 0, or the error that stopped
// it.
int makeFolder(const QByteArray &folder)
{
    for (qsizetype end = folder.indexOf('/', 1); end > 0; end = folder.indexOf('/', end + 1)) {
        if (::mkdir(folder.left(end).constData(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

// Whether `path` still leads to the file open as `fd`: 1 if so, 0 if not (or if nothing is
// there), −1 with errno set when that cannot be told.
int namesFile(const QByteArray &path, int fd)
{
    struct stat held;
    struct stat named;
    if (::fstat(fd, &held) != 0)
        return -1;
    if (::stat(path.constData(), &named) != 0)
        return errno == ENOENT ? 0 : -1;
    return named.st_dev == held.st_dev && named.st_ino == held.st_ino ? 1 : 0;
}

} // namespace

// The process's start in clock ticks since boot, which no later process can have before it.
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

RunLock::~RunLock()
{
    // The descriptors close after this.
    if (m_turnFd.isOpen())
        ::unlink((m_folder + m_turn).constData());
}

FileLock::~FileLock()
{
    // Removed while it is still held, and only while the name leads to it: whoever opened it
    // meanwhile finds it gone once they get the lock, and tries the new one.
    if (held() && namesFile(m_path, m_fd.get()) == 1)
        ::unlink(m_path.constData());
}

FileLock::Result FileLock::tryTake(const QByteArray &path)
{
    platform::Descriptor fd(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // The caller reads why from errno, after the descriptor has closed.
    const auto fail = [&fd](Result result) {
        const int error = errno;
        fd.reset();
        errno = error;
        return result;
    };
    if (!fd.isOpen())
        return Failed;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? Busy : Failed);
    const int named = namesFile(path, fd.get());
    if (named != 1)
        return fail(named == 0 ? Busy : Failed);
    m_path = path;
    m_fd = std::move(fd);
    return Taken;
}

RunLock::Result RunLock::take(const QString &folder, const std::atomic<bool> &cancelled,
                              const std::function<void()> &waiting)
{
    m_folder = QFile::encodeName(QDir::cleanPath(folder)) + '/';
    if (const int error = makeFolder(m_folder)) {
        m_error = error;
        return Unusable;
    }
    // The folder itself carries the lock where it can: clearing the tmp folder empties it but
    // keeps it.
    m_folderFd.reset(::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_folderFd.isOpen()) {
        m_error = errno;
        return Unusable;
    }

    // The turn is locked before it gets its name, so a named turn is never taken for dead.
    m_turn = TurnPrefix + startKey() + TurnSuffix;
    const QByteArray fresh = m_folder + m_turn + ".ny";
    m_turnFd.reset(::open(fresh.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!m_turnFd.isOpen() || ::flock(m_turnFd.get(), LOCK_EX) != 0
        || ::rename(fresh.constData(), (m_folder + m_turn).constData()) != 0) {
        m_error = errno;
        ::unlink(fresh.constData());
        m_turnFd.reset();
        return Unusable;
    }

    bool announced = false;
    while (!cancelled) {
        Check check = earlierTurns();
        if (check == Check::Free)
            check = lockNow();
        if (check == Check::Free)
            return Taken;
        if (check == Check::Failed)
            return Unusable;
        if (!announced) {
            announced = true;
            waiting();
        }
        QThread::msleep(50);
    }
    return Cancelled;
}

QString RunLock::reason() const
{
    switch (m_error) {
    case ENOLCK:
        return QStringLiteral("filsystemet har ingen låser å gi");
    case EBADF:
    case EINVAL:
    case EOPNOTSUPP:
    case ENOSYS:
        return QStringLiteral("filsystemet kan ikke låse filer");
    case ENOTDIR:
        return QStringLiteral("en del av stien er ikke en mappe");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("for mange åpne filer");
    default:
        return platform::plainReason(m_error);
    }
}

RunLock::Check RunLock::failed(int error)
{
    m_error = error;
    return Check::Failed;
}

RunLock::Check RunLock::earlierTurns()
{
    const QStringList turns = QDir(QFile::decodeName(m_folder))
                                  .entryList({ QString::fromLatin1(TurnPrefix) + u'*'
                                               + QString::fromLatin1(TurnSuffix) },
                                             QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : turns) {
        const QByteArray turn = QFile::encodeName(name);
        if (turn >= m_turn)
            return Check::Free;
        const QByteArray path = m_folder + turn;
        // Opened for writing as well: on NFS an exclusive lock needs it.
        const platform::Descriptor fd(::open(path.constData(), O_RDWR | O_CLOEXEC));
        if (!fd.isOpen())
            continue; // gone meanwhile, or no turn the tool may test
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? Check::Busy : failed(errno);
        // Its run died.
        ::unlink(path.constData());
    }
    return Check::Free;
}

RunLock::Check RunLock::lockNow()
{
    if (!m_inFile) {
        if (::flock(m_folderFd.get(), LOCK_EX | LOCK_NB) == 0) {
            m_lockFd = m_folderFd.get();
            return Check::Free;
        }
        if (errno == EWOULDBLOCK)
            return Check::Busy;
        // NFS's rule: an exclusive lock needs a descriptor opened for writing, which a folder's
        // never is. That holds on a file system for every run, so all of them lock the file
        // there. Any other error is the file system's own, and would be the file's too.
        if (errno != EBADF)
            return failed(errno);
        m_inFile = true;
    }
    return lockFileNow();
}

RunLock::Check RunLock::lockFileNow()
{
    switch (m_lockFile.tryTake(m_folder + LockName)) {
    case FileLock::Taken:
        m_lockFd = m_lockFile.descriptor();
        return Check::Free;
    case FileLock::Busy:
        return Check::Busy;
    case FileLock::Failed:
        break;
    }
    return failed(errno);
}

} // namespace synk32
