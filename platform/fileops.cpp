/*
 * Maps errno values to Windows error numbers and to plain Norwegian reasons, and wraps POSIX file
 * calls (stat, chmod, mkdir, rename, unlink, rmdir, extended attributes, getdents64) so that
 * callers get those numbers back. Path helpers resolve links even where the last parts of a path
 * do not exist yet, and compare paths by their text. Folder listing goes through one packed
 * buffer: readFolderPacked fills it, readFolder walks it with packedName and nextPacked, and
 * listFolder opens a path and turns each name into a FolderEntry. renameFile rests on
 * renameNoReplace, and closeDetached hands the last close of a descriptor to a grandchild process.
 */
#include "platform/fileops.h"

#include "platform/environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {

// A few errno values always get their own words, even when `asGiven` is set; for example, EIO
// gives the disk text whatever the caller passes.
QString plainReason(int error, const QString &asGiven)
{
    switch (error) {
    case ENOENT:
        return QStringLiteral("finnes ikke");
    case EIO:
        return QStringLiteral("lese- eller skrivefeil på disken");
    case EACCES:
    case EPERM:
        return QStringLiteral("ingen tilgang");
    case EXDEV:
        return QStringLiteral("ligger på en annen disk");
    case ENOSPC:
        return QStringLiteral("disken er full");
    case EROFS:
        return QStringLiteral("disken er skrivebeskyttet");
    case ENAMETOOLONG:
        return QStringLiteral("navnet er for langt");
    case EDQUOT:
        return QStringLiteral("diskkvoten er brukt opp");
    case EEXIST:
        return QStringLiteral("det finnes allerede noe med samme navn der");
    // A USB disk pulled out (its driver in user space, as exFAT's, or the device gone) or a
    // network drive whose server went away.
    case ENOTCONN:
    case ENODEV:
        return QStringLiteral("disken er ikke lenger tilkoblet");
    default:
        // Any other number takes `asGiven` when it is non-empty, else strerror's text:
        // plainReason(ENOTDIR, "x") gives "x", and plainReason(ENOTDIR) gives the system's text.
        return asGiven.isEmpty() ? QString::fromLocal8Bit(std::strerror(error)) : asGiven;
    }
}

// Several errno values fold into one Windows number. ENOENT here is always 2, and winErrorForPath
// refines it.
int winErrorFromErrno(int err)
{
    switch (err) {
    case 0:
        return ErrorSuccess;
    case ENOENT:
        return ErrorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ENOTEMPTY:
        return ErrorAccessDenied;
    case EBUSY:
    case ETXTBSY:
        return ErrorSharingViolation;
    case EEXIST:
        return ErrorAlreadyExists;
    case ENOSPC:
    case EDQUOT:
        return ErrorDiskFull;
    default:
        // Unlisted values, such as EIO or EINVAL, fall back to access denied (5).
        return ErrorAccessDenied;
    }
}

// QFile::encodeName gives the bytes the system calls take; listFolder turns names back with
// QFile::decodeName.
static QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// ENOENT means "path not found" (3) when the parent folder is missing, else "file not found" (2).
static int missingError(const QString &path)
{
    // The parent of "/a/b/c" is "/a/b": when that is a folder the answer is 2, otherwise 3.
    const QString parent = QFileInfo(path).absolutePath();
    return QFileInfo(parent).isDir() ? ErrorFileNotFound : ErrorPathNotFound;
}

int winErrorForPath(int err, const QString &path)
{
    return err == ENOENT ? missingError(path) : winErrorFromErrno(err);
}

// errno is read here, so this must be called straight after the failing call, before anything else
// can change errno.
static int lastError(const QString &path)
{
    return winErrorForPath(errno, path);
}

bool isReadOnly(const QString &path)
{
    struct stat st;
    // stat follows links, so a link is judged by its target; a path that cannot be examined counts
    // as not read-only.
    if (::stat(native(path).constData(), &st) != 0)
        return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool setReadOnly(const QString &path, bool readOnly)
{
    struct stat st;
    const QByteArray name = native(path);
    if (::stat(name.constData(), &st) != 0)
        return false;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    // Clearing read-only adds only the owner's write bit: 0444 becomes 0644, while making 0664
    // read-only gives 0444.
    mode_t mode = st.st_mode & 07777;
    mode = readOnly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    return ::chmod(name.constData(), mode) == 0;
}

bool canReplace(const QString &path)
{
    const QFileInfo info(path);
    // A file reached through a link is replaced where the link leads.
    const QString file = info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath();
    // Writing a new file beside the old one needs write and search permission on its folder.
    if (::access(native(QFileInfo(file).absolutePath()).constData(), W_OK | X_OK) != 0)
        return false;
    // A file that does not exist yet counts as replaceable once its folder passes; errno belongs
    // to this second access call because the first one returned early on failure.
    return ::access(native(file).constData(), W_OK) == 0 || errno == ENOENT;
}

bool isFolder(const QString &path)
{
    return QFileInfo(path).isDir();
}

bool fileExists(const QString &path)
{
    return QFileInfo::exists(path);
}

int statError(const QString &path)
{
    struct stat info;
    // The raw errno is returned rather than a Windows number, so that isMissingError can tell
    // ENOENT and ENOTDIR from errors such as ENOTCONN.
    return ::stat(native(path).constData(), &info) == 0 ? 0 : errno;
}

int createFolder(const QString &path)
{
    // The mode is narrowed by the process umask.
    if (::mkdir(native(path).constData(), 0777) == 0)
        return ErrorSuccess;
    return lastError(path);
}

bool createFolderPath(const QString &path)
{
    return QDir().mkpath(path);
}

int renameFile(const QString &from, const QString &to)
{
    const int error
        = renameNoReplace(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData());
    if (error == 0)
        return ErrorSuccess;
    // For ENOENT, a missing source means `from` decides between 2 and 3; otherwise the target's
    // parent is what is missing. EEXIST gives 183.
    return winErrorForPath(error, error == ENOENT && !QFileInfo::exists(from) ? from : to);
}

int renameNoReplace(int fromDir, const char *from, int toDir, const char *to)
{
    // With RENAME_NOREPLACE the kernel itself fails with EEXIST when `to` exists.
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    // Only these three values mean the flag or the call is refused; any other failure, such as
    // EEXIST or ENOENT, is final.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // Where the flag is refused, the name is reserved first, exclusively, and the rename then
    // replaces only that reservation, which is ours; an empty folder may be renamed over.
    struct stat info;
    // AT_SYMLINK_NOFOLLOW makes a link count as a file even where it leads to a folder, so it gets
    // a file reservation.
    if (::fstatat(fromDir, from, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    const bool folder = S_ISDIR(info.st_mode);
    if (folder) {
        // mkdirat fails with EEXIST when anything is at `to`, which keeps the no-replace rule;
        // renameat may then move a folder over this empty one.
        if (::mkdirat(toDir, to, 0700) != 0)
            return errno;
    } else {
        // O_CREAT with O_EXCL fails when `to` exists; the file is only created, and nothing is
        // written to it.
        const Descriptor reservation(
            ::openat(toDir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!reservation.isOpen())
            return errno;
    }
    if (::renameat(fromDir, from, toDir, to) == 0)
        return 0;
    // errno is saved because unlinkat may overwrite it, and it is restored afterwards so that it
    // still holds the rename's error. Removing the reservation leaves nothing at `to` after a
    // failed rename.
    const int error = errno;
    ::unlinkat(toDir, to, folder ? AT_REMOVEDIR : 0);
    errno = error;
    return error;
}

int deleteFile(const QString &path)
{
    // unlink does not remove folders; the resulting EISDIR maps to 5.
    if (::unlink(native(path).constData()) == 0)
        return ErrorSuccess;
    return lastError(path);
}

int removeFolder(const QString &path)
{
    // rmdir needs an empty folder; ENOTEMPTY maps to 5.
    if (::rmdir(native(path).constData()) == 0)
        return ErrorSuccess;
    return lastError(path);
}

QByteArray fileNote(int fd, const char *name)
{
    char value[256];
    // A value longer than 256 bytes makes fgetxattr fail, and the result is then empty, just as
    // for an empty value or an attribute that is absent.
    const ssize_t size = ::fgetxattr(fd, name, value, sizeof value);
    return size > 0 ? QByteArray(value, size) : QByteArray();
}

bool setFileNote(int fd, const char *name, QByteArrayView value)
{
    // Flags 0 create the attribute or overwrite the one already there.
    return ::fsetxattr(fd, name, value.data(), size_t(value.size()), 0) == 0;
}

namespace {

// Closes every descriptor but `low` and `high` (low < high).
void closeAllBut(int low, int high)
{
    // With low = 3 and high = 7 this closes 0–2, then 4–6, then 8 and above; when high is low + 1,
    // the middle range is empty and skipped.
    if (low > 0)
        ::close_range(0, unsigned(low - 1), 0);
    if (high > low + 1)
        ::close_range(unsigned(low + 1), unsigned(high - 1), 0);
    ::close_range(unsigned(high + 1), ~0U, 0);
}

} // namespace

void closeDetached(Descriptor fd)
{
    if (!fd.isOpen())
        return;
    // The last holder is the grandchild, which waits until this process has let go: it sees the
    // end of the pipe once the writing end is closed here.
    int gate[2];
    // The pipe is a gate: its read end sees end-of-file only when every copy of its write end is
    // closed.
    if (::pipe2(gate, O_CLOEXEC) != 0)
        return;
    // The new processes only make system calls, so the library's fork handlers are left out.
    const pid_t child = ::_Fork();
    if (child == 0) {
        if (::_Fork() == 0) {
            // The grandchild also closes its copy of the gate's write end; otherwise its read
            // would never see end-of-file.
            closeAllBut(std::min(fd.get(), gate[0]), std::max(fd.get(), gate[0]));
            char byte;
            // Blocks until this process closes gate[1], retrying on EINTR; the close after it is
            // then the last one.
            while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) { }
            ::close(fd.get());
        }
        ::_exit(0);
    }
    ::close(gate[0]);
    if (child > 0)
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
    // The descriptor is released before the gate opens, so that this process's reference is gone
    // before the grandchild's close.
    fd.reset();
    ::close(gate[1]);
}

Descriptor openFolderAt(int at, const char *name)
{
    // O_NOFOLLOW makes a link at `name` fail instead of opening where it leads, and O_DIRECTORY
    // makes anything but a folder fail.
    return Descriptor(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

QString resolvedPath(const QString &path, QString *existing)
{
    QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    // Walks up until something exists. For "/home/u/new/sub" where only "/home/u" exists,
    // `missing` becomes [new, sub] and `folder` becomes "/home/u"; the root always ends the walk.
    while (!QFileInfo::exists(folder)) {
        const QFileInfo info(folder);
        missing.prepend(info.fileName());
        folder = info.path();
    }
    // canonicalFilePath resolves links in the existing part only; it is empty when that folder is
    // gone by now.
    folder = QFileInfo(folder).canonicalFilePath();
    if (existing)
        *existing = folder;
    for (const QString &part : std::as_const(missing))
        folder = withTrailingSep(folder) + part;
    return folder;
}

QString withTrailingSep(const QString &path)
{
    return path.endsWith(PathSep) ? path : path + PathSep;
}

QString withoutTrailingSep(const QString &path)
{
    qsizetype size = path.size();
    // `size > 1` keeps the root's own separator: "/" stays "/", and "/a//" becomes "/a".
    while (size > 1 && path[size - 1] == PathSep)
        --size;
    return path.first(size);
}

bool isAtOrBelow(const QString &path, const QString &folder)
{
    // The added separator stops a sibling that merely shares a prefix: "/a/bc" is not below
    // "/a/b", but "/a/b/c" is. With folder "/", every absolute path is at or below it.
    return path == folder || path.startsWith(withTrailingSep(folder));
}

bool isBelow(const QString &path, const QString &folder)
{
    return path != folder && isAtOrBelow(path, folder);
}

bool liesWithin(const QString &path, const QString &folder)
{
    // Both paths are resolved first, so that links and ".." count by where they lead.
    return isAtOrBelow(resolvedPath(path), resolvedPath(folder));
}

bool readFolderPacked(int fd, QByteArray &packed)
{
    // Eight times what readdir asks for at a time: a folder of thousands of entries is read in a
    // call or two.
    constexpr size_t ReadBytes = 256 * 1024;
    // thread_local gives each thread one buffer, allocated once and reused across calls, so
    // listings on different threads never share it.
    thread_local const std::unique_ptr<char[]> buffer(new char[ReadBytes]);
    packed.clear();
    for (;;) {
        // Each call continues from the descriptor's offset and returns 0 at the end of the folder.
        const ssize_t got = ::getdents64(fd, buffer.get(), ReadBytes);
        if (got < 0 && errno == EINTR)
            continue;
        // 0 means the folder was read to its end; any other error returns false and leaves the
        // entries packed so far.
        if (got <= 0)
            return got == 0;
        // A packed entry is never longer than the record it comes from.
        packed.reserve(packed.size() + got);
        for (ssize_t at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer.get() + at);
            // The offset moves before the skips below, so that a skipped record still advances.
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            // Some file systems leave d_type unset; fstatat relative to `fd` without following
            // links keeps a link to a folder from counting as a folder, and a failed stat also
            // counts as not a folder.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st;
                isFolder
                    = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            packed.append(char(isFolder ? 1 : 0));
            // The length plus one copies the NUL that nextPacked and packedName rely on.
            packed.append(name, qsizetype(std::strlen(name)) + 1);
        }
    }
}

bool readFolder(int fd, const std::function<void(const char *name, bool isFolder)> &each)
{
    // Rewinding makes the whole folder read even when `fd` was read before.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    QByteArray packed;
    const bool complete = readFolderPacked(fd, packed);
    // Each step skips the flag byte, the name and its NUL.
    for (qsizetype at = 0; at < packed.size(); at = nextPacked(packed, at))
        each(packedName(packed, at), packedIsFolder(packed, at));
    return complete;
}

bool listFolder(const QString &path, QList<FolderEntry> &entries)
{
    // Unlike openFolderAt, open follows a link at `path`. `entries` is appended to, not cleared.
    const Descriptor folder(::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        return false;
    return readFolder(folder.get(), [&](const char *name, bool isFolder) {
        entries.append({ QFile::decodeName(name), isFolder });
    });
}

} // namespace platform
