#include "platform/fileops.h"
#include "tests/common/tempenv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <cerrno>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whether any process still holds the deleted file at `path`, with this device and inode, open.
// The path tells it from a new file that was given the freed inode meanwhile.
bool heldAnywhere(const QString &path, dev_t device, ino_t inode)
{
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        const QString fds = "/proc/" + pid + "/fd";
        for (const QString &fd : QDir(fds).entryList(QDir::System | QDir::Files)) {
            const QByteArray link = QFile::encodeName(fds + '/' + fd);
            struct stat seen
            {
            };
            if (::stat(link.constData(), &seen) == 0 && seen.st_dev == device
                && seen.st_ino == inode
                && QFile::symLinkTarget(fds + '/' + fd) == path + " (deleted)")
                return true;
        }
    }
    return false;
}

} // namespace

// A replaced file is let go of by a process of its own: this one holds it no longer at once,
// leaves no child behind, and the one that takes it ends.
TEST(CloseDetached, TheFileIsLetGoOfElsewhereAndThatProcessEnds)
{
    TempEnvironment env;
    const QString path = env.path() + "/gammel.log";
    TempEnvironment::writeFile(path, QByteArray(1 << 20, 'x'));
    platform::Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.isOpen());
    struct stat file
    {
    };
    ASSERT_EQ(::fstat(fd.get(), &file), 0);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(heldAnywhere(path, file.st_dev, file.st_ino)) << "the look sees no holder at all";
    const int number = fd.get();

    platform::closeDetached(std::move(fd));

    errno = 0;
    EXPECT_EQ(::fcntl(number, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child of this process was left";
    EXPECT_EQ(errno, ECHILD);
    // Not a measure of speed: a holder that never ends is the fault.
    QDeadlineTimer deadline(std::chrono::seconds(60));
    bool held = true;
    while ((held = heldAnywhere(path, file.st_dev, file.st_ino)) && !deadline.hasExpired())
        QThread::msleep(10);
    EXPECT_FALSE(held);
}
