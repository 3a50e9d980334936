#include "platform/fileops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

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
        return ErrorAccessDenied;
    }
}

static QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// ENOENT means "path not found" (3) when the parent folder is missing, else "file not found" (2).
static int missingError(const QString &path)
{
    const QString parent = QFileInfo(path).absolutePath();
    return QFileInfo(parent).isDir() ? ErrorFileNotFound : ErrorPathNotFound;
}

int winErrorForPath(int err, const QString &path)
{
    return err == ENOENT ? missingError(path) : winErrorFromErrno(err);
}

static int lastError(const QString &path)
{
    return winErrorForPath(errno, path);
}

bool isReadOnly(const QString &path)
{
    struct stat st;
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
    mode_t mode = st.st_mode & 07777;
    mode = readOnly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    return ::chmod(name.constData(), mode) == 0;
}

bool canReplace(const QString &path)
{
    const QFileInfo info(path);
    // A file reached through a link is replaced where the link leads.
    const QString file = info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath();
    if (::access(native(QFileInfo(file).absolutePath()).constData(), W_OK | X_OK) != 0)
        return false;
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

int createFolder(const QString &path)
{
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
    // renameat2(RENAME_NOREPLACE) is atomic; link+unlink is the fallback where it is refused.
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(),
                    RENAME_NOREPLACE)
        == 0)
        return ErrorSuccess;
    if (errno != EINVAL && errno != ENOSYS)
        return lastError(errno == ENOENT && !QFileInfo::exists(from) ? from : to);
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink())
        return ErrorAlreadyExists;
    if (::rename(native(from).constData(), native(to).constData()) == 0)
        return ErrorSuccess;
    return lastError(from);
}

int deleteFile(const QString &path)
{
    if (::unlink(native(path).constData()) == 0)
        return ErrorSuccess;
    return lastError(path);
}

int removeFolder(const QString &path)
{
    if (::rmdir(native(path).constData()) == 0)
        return ErrorSuccess;
    return lastError(path);
}

bool listFolder(const QString &path, QList<FolderEntry> &entries)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bool complete = true;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            complete = errno == 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isFolder = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISDIR(st.st_mode);
        }
        entries.append({ QFile::decodeName(entry->d_name), isFolder });
    }
    ::closedir(dir);
    return complete;
}

} // namespace platform
