#include "shared/kv_reg/housekeeping.h"

#include "platform/environment.h"
#include "platform/fileops.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "shared/kv_reg/settings.h"
#include "shared/textfil.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv_reg {

namespace {

QString withoutTrailingSeparators(QString path)
{
    while (path.size() > 1 && path.endsWith(platform::PathSep))
        path.chop(1);
    return path;
}

// The word must also be in the folder the path leads to: "tmp/.." or a link on the way could
// otherwise make the user's own folders pass. A path that is itself a link is refused, with its
// reason, when it is opened.
bool namesTemporaryFolder(const QString &path, QLatin1StringView word)
{
    const auto hasWord
        = [word](const QString &text) { return QLocale::system().toUpper(text).contains(word); };
    if (!hasWord(path))
        return false;
    const QFileInfo info(withoutTrailingSeparators(path));
    const QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty() || info.isSymLink() || hasWord(resolved))
        return true;
    textfil::WriteLog(
        QStringLiteral("FEIL: kan ikke tømme mappen ") + path + QStringLiteral(", den er ")
        + (resolved.endsWith(platform::PathSep) ? resolved : resolved + platform::PathSep));
    return false;
}

// The mount a folder lies on. The walk never enters another mount: a bind mount of the same
// file system shares the device number, so the mount id decides where the kernel has one.
struct Mount
{
    quint32 major = 0;
    quint32 minor = 0;
    quint64 id = 0;
    bool hasId = false;

    static Mount of(int fd)
    {
        Mount mount;
        struct statx sx;
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &sx) == 0) {
            mount.major = sx.stx_dev_major;
            mount.minor = sx.stx_dev_minor;
            mount.hasId = (sx.stx_mask & STATX_MNT_ID) != 0;
            mount.id = sx.stx_mnt_id;
        }
        return mount;
    }
    bool operator==(const Mount &other) const
    {
        return major == other.major && minor == other.minor
            && (!hasId || !other.hasId || id == other.id);
    }
};

void logFolderNotDeleted(const QString &folder)
{
    textfil::WriteLog(QStringLiteral("FEIL: kan ikke slette mappen ") + folder);
}

// The mode does not keep a file from being deleted here, so the read-only attribute matters only
// on a file that stays: it is cleared there, as the walk leaves such a file on Windows.
void clearReadOnly(int dirFd, const char *name)
{
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
        && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        ::fchmodat(dirFd, name, (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW);
}

// One DeleteTree call on `folder`, which is open as `fd` (taken over; −1 when it would not
// open, so there is nothing to enumerate) and lies on `mount`. A nested folder is reached
// through `parentFd` and `name`, the top folder through its path.
void deleteTreeAt(int fd, const Mount &mount, const QString &folder, const QString &startFolder,
                  int parentFd, const char *name)
{
    platform::WaitCursor wait;
    if (textfil::Verbose)
        textfil::WriteLog(QStringLiteral("Sletter mappen ") + folder);

    if (DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr) {
        const int dirFd = ::dirfd(dir);
        while (const dirent *entry = ::readdir(dir)) {
            const char *entryName = entry->d_name;
            if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0)
                continue;

            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(dirFd, entryName, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    isFolder = S_ISDIR(st.st_mode);
                else if (errno == ENOENT)
                    continue; // gone since the enumeration saw it
            }

            if (isFolder) {
                const QString sub = folder + QFile::decodeName(entryName) + platform::PathSep;
                // O_NOFOLLOW: a link put in the folder's place is never walked into.
                const int subFd
                    = ::openat(dirFd, entryName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                const Mount subMount = subFd >= 0 ? Mount::of(subFd) : mount;
                if (!(subMount == mount)) {
                    ::close(subFd);
                    logFolderNotDeleted(sub);
                    continue;
                }
                deleteTreeAt(subFd, subMount, sub, startFolder, dirFd, entryName);
                continue;
            }

            // Links, whatever they point to, are removed as entries; their targets stay.
            if (textfil::Verbose)
                textfil::WriteLog(QStringLiteral("Sletter ") + folder
                                  + QFile::decodeName(entryName));
            if (::unlinkat(dirFd, entryName, 0) != 0) {
                clearReadOnly(dirFd, entryName);
                textfil::WriteLog(QStringLiteral("FEIL: kan ikke slette filen ") + folder
                                  + QFile::decodeName(entryName));
            }
        }
        ::closedir(dir);
    } else if (fd >= 0) {
        ::close(fd);
    }

    if (folder == startFolder)
        return;
    const int removed = parentFd >= 0 ? ::unlinkat(parentFd, name, AT_REMOVEDIR)
                                      : ::rmdir(QFile::encodeName(folder).constData());
    if (removed != 0)
        logFolderNotDeleted(folder);
}

} // namespace

void CleanTemporaryFiles(bool systemFolders)
{
    textfil::WriteLog(
        QStringLiteral("Sletter midlertidige filer opprettet av Tavrolin programmer"));

    const QString tmp = tavrolinpath(QStringLiteral("tmp"));
    if (tmp.size() > 3 && namesTemporaryFolder(tmp, QLatin1StringView("TMP")))
        ClearFolder(tmp);

    if (!systemFolders)
        return;

    const QString temp = TempFolder() + platform::PathSep;
    if (temp.size() > 3 && namesTemporaryFolder(temp, QLatin1StringView("TEMP"))) {
        textfil::WriteLog(QStringLiteral("Sletter midlertidige filer i Windows"));
        ClearFolder(temp);
        ClearFolder(platform::winDir() + platform::PathSep + QStringLiteral("temp")
                    + platform::PathSep);
    }

    const QString spool = SpoolFolder();
    if (namesTemporaryFolder(spool, QLatin1StringView("SPOOL"))) {
        textfil::WriteLog(QStringLiteral("Sletter skriverkøer"));
        ClearFolder(spool);
    }
}

void ClearFolder(const QString &path)
{
    QString folder = path;
    if (!folder.endsWith(platform::PathSep))
        folder += platform::PathSep;
    if (folder.size() > 6 && platform::isFolder(folder))
        DeleteTree(folder, folder);
}

void DeleteTree(const QString &folder, const QString &startFolder)
{
    // Without its trailing separator, so that a link in the folder's place is not followed:
    // another folder is chosen with the settings, never by a link.
    const QByteArray native = QFile::encodeName(withoutTrailingSeparators(folder));
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 && ::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        textfil::WriteLog(QStringLiteral("FEIL: kan ikke tømme mappen ") + folder
                          + QStringLiteral(", den er en lenke"));
        return;
    }
    deleteTreeAt(fd, fd >= 0 ? Mount::of(fd) : Mount(), folder, startFolder, -1, nullptr);
}

QString TempFolder()
{
    return platform::tempFolder();
}

QString SpoolFolder()
{
    const platform::RegText value = platform::registry().readText(
        QStringLiteral("System\\CurrentControlSet\\Control\\Print\\Printers"),
        QStringLiteral("DefaultSpoolDirectory"));
    return value.status == platform::RegText::Text ? value.text : QString();
}

} // namespace kv_reg
