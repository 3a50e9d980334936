/*
 * Test helpers for running code in a forked process and as a different user: runInChild collects
 * what the child writes to a pipe and its exit code, while the others drop root to another uid,
 * hand a folder tree to uid 65534, or copy a program into a folder with widened permissions.
 */
#include "tests/common/child.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

ChildResult runInChild(const std::function<int(int out)> &body)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == -1) {
        ::close(channel[0]);
        ::close(channel[1]);
        return {};
    }
    if (child == 0) {
        ::close(channel[0]);
        // _exit: the child must not run the parent's test framework or static destructors.
        ::_exit(body(channel[1]));
    }
    ::close(channel[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t n;
    // Reading ends only at end of file, after the child closes its write end; the parent closed
    // its own copy just above, or this loop would never end.
    while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    // If the child died from a signal or waitpid fails, exitCode keeps ChildResult's default.
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

bool dropToNobody()
{
    // Non-root processes cannot switch user, so this reports success and stays as itself.
    if (::geteuid() != 0)
        return true;
    // Groups change before the uid, since after setuid the process can no longer change them.
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

void becomeNobodyOrExit()
{
    if (!dropToNobody())
        ::_exit(99);
}

bool giveToNobody(const QString &folder, const QStringList &kept)
{
    const auto give = [&kept](const QString &path) {
        // Paths in kept keep their owner; lchown changes a symlink itself, not its target.
        return kept.contains(path) || ::lchown(qPrintable(path), 65534, 65534) == 0;
    };
    if (!give(folder))
        return false;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (!give(it.next()))
            return false;
    }
    return true;
}

bool dropToUnknownUser()
{
    if (::geteuid() != 0)
        return false;
    uid_t id = 54321;
    // If every id from 54321 through 60000 is taken, the check below fails.
    while (::getpwuid(id) && id < 60000)
        ++id;
    return !::getpwuid(id) && ::setgroups(0, nullptr) == 0 && ::setgid(id) == 0
        && ::setuid(id) == 0;
}

QString reachableCopy(const QString &program, const QString &folder)
{
    const QString path = folder + QStringLiteral("/") + QFileInfo(program).fileName();
    constexpr auto everyone = QFileDevice::Permissions(0x7755);
    if (!QFile::copy(program, path) || !QFile::setPermissions(folder, everyone)
        || !QFile::setPermissions(path, everyone))
        return {};
    return path;
}
