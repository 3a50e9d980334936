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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kv_reg {

namespace {

// The word must also be in the folder the path leads to: "tmp/.." or a link on the way could
// otherwise make the user's own folders pass. A path that is itself a link is refused, with its
// reason, when it is opened.
bool namesTemporaryFolder(const QString &path, QLatin1StringView word)
{
    const auto hasWord
        = [word](const QString &text) { return QLocale::system().toUpper(text).contains(word); };
    if (!hasWord(path))
        return false;
    const QFileInfo info(platform::withoutTrailingSep(path));
    const QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty() || info.isSymLink() || hasWord(resolved))
        return true;
    textfil::WriteLog(QStringLiteral("FEIL: kan ikke tømme mappen ") + path
                      + QStringLiteral(", den er ") + platform::withTrailingSep(resolved));
    return false;
}

// Where a folder lies and which folder it is. The walk never enters another mount: a bind mount
// of the same file system shares the device number, so the mount id decides where the kernel has
// one. A folder the walk goes back to must be the one it came from.
struct Place
{
    quint32 major = 0;
    quint32 minor = 0;
    quint64 mountId = 0;
    bool hasMountId = false;
    quint64 inode = 0;
    bool known = false;

    static Place of(int fd)
    {
        Place place;
        struct statx sx;
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &sx) == 0) {
            place.major = sx.stx_dev_major;
            place.minor = sx.stx_dev_minor;
            place.hasMountId = (sx.stx_mask & STATX_MNT_ID) != 0;
            place.mountId = sx.stx_mnt_id;
            place.inode = sx.stx_ino;
            place.known = true;
        }
        return place;
    }
    bool sameMount(const Place &other) const
    {
        return major == other.major && minor == other.minor
            && (!hasMountId || !other.hasMountId || mountId == other.mountId);
    }
    bool sameFolder(const Place &other) const
    {
        return known && other.known && sameMount(other) && inode == other.inode;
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

// A folder being walked: the DeleteTree call on it, with the wait cursor shown. Its entries are
// read in full before any is handled, so that the walk need not hold a folder open while it is
// below it: a tree of any depth needs neither a descriptor nor a stack frame per level.
struct Level
{
    Level(QByteArray folderName, qsizetype length, Place where, platform::Descriptor folderFd)
        : name(std::move(folderName))
        , pathLength(length)
        , place(where)
        , fd(std::move(folderFd))
    {
        platform::readFolderPacked(fd.get(), entries);
    }

    QByteArray name; // in its parent; empty for the folder the walk began with
    qsizetype pathLength; // of the walk's path text while in this folder
    Place place;
    QByteArray entries; // as platform::readFolderPacked packs them
    platform::Descriptor fd; // closed, to spare descriptors, while the walk is far below
    qsizetype next = 0;
};

void enterFolder(const QString &folder)
{
    platform::ui().beginWaitCursor();
    if (textfil::Verbose)
        textfil::WriteLog(QStringLiteral("Sletter mappen ") + folder);
}

// Removes a folder whose walk has ended, through its parent's descriptor when it has one; the
// start folder stays.
void removeWalkedFolder(int parentFd, const char *name, const QString &folder,
                        const QString &startFolder)
{
    platform::ui().endWaitCursor();
    if (folder == startFolder)
        return;
    const int removed = parentFd >= 0 ? ::unlinkat(parentFd, name, AT_REMOVEDIR)
                                      : ::rmdir(QFile::encodeName(folder).constData());
    if (removed != 0)
        logFolderNotDeleted(folder);
}

void deleteFileEntry(int dirFd, const QString &folder, const char *name)
{
    // Links, whatever they point to, are removed as entries; their targets stay.
    if (textfil::Verbose)
        textfil::WriteLog(QStringLiteral("Sletter ") + folder + QFile::decodeName(name));
    if (::unlinkat(dirFd, name, 0) != 0 && errno != ENOENT) {
        clearReadOnly(dirFd, name);
        textfil::WriteLog(QStringLiteral("FEIL: kan ikke slette filen ") + folder
                          + QFile::decodeName(name));
    }
}

// The DeleteTree calls on `top`, which is open as `fd` (not open when it would not open, so
// there is nothing to enumerate), and on every folder below it, one after the other. The
// folders nearest the top stay open; below them only the deepest does, and the walk goes back up
// through "..", which must lead to the folder it came from: if it does not (a folder was moved
// meanwhile), the walk stops and says so rather than go on somewhere else.
void walkTree(platform::Descriptor fd, const QString &top, const QString &startFolder)
{
    constexpr size_t HeldLevels = 16;
    QString folder = top;
    enterFolder(folder);
    if (!fd.isOpen()) {
        // Said, as for the folders below: the log would otherwise read as if it had been emptied.
        textfil::WriteLog(QStringLiteral("FEIL: kan ikke tømme mappen ") + folder);
        removeWalkedFolder(-1, "", folder, startFolder);
        return;
    }
    std::vector<Level> levels;
    const Place topPlace = Place::of(fd.get());
    levels.emplace_back(QByteArray(), folder.size(), topPlace, std::move(fd));

    while (!levels.empty()) {
        Level &level = levels.back();
        if (level.next < level.entries.size()) {
            const qsizetype at
                = std::exchange(level.next, platform::nextPacked(level.entries, level.next));
            const char *name = platform::packedName(level.entries, at);
            if (!platform::packedIsFolder(level.entries, at)) {
                deleteFileEntry(level.fd.get(), folder, name);
                continue;
            }

            // A link put in the folder's place is never walked into.
            platform::Descriptor sub = platform::openFolderAt(level.fd.get(), name);
            if (!sub.isOpen() && errno == ENOENT)
                continue;
            folder += QFile::decodeName(name) + platform::PathSep;
            const Place place = sub.isOpen() ? Place::of(sub.get()) : level.place;
            if (!place.sameMount(level.place)) {
                sub.reset();
                logFolderNotDeleted(folder);
            } else {
                enterFolder(folder);
                if (sub.isOpen()) {
                    if (levels.size() > HeldLevels)
                        level.fd.reset();
                    levels.emplace_back(QByteArray(name), folder.size(), place, std::move(sub));
                    continue;
                }
                removeWalkedFolder(level.fd.get(), name, folder, startFolder);
            }
            folder.truncate(level.pathLength);
            continue;
        }

        Level done = std::move(levels.back());
        levels.pop_back();
        if (levels.empty()) {
            done.fd.reset();
            removeWalkedFolder(-1, done.name.constData(), folder, startFolder);
            return;
        }
        Level &parent = levels.back();
        if (!parent.fd.isOpen()) {
            parent.fd = platform::openFolderAt(done.fd.get(), "..");
            if (!parent.fd.isOpen() || !Place::of(parent.fd.get()).sameFolder(parent.place)) {
                done.fd.reset();
                // Every folder still open stays, and is reported as such.
                for (;;) {
                    platform::ui().endWaitCursor();
                    if (folder != startFolder)
                        logFolderNotDeleted(folder);
                    if (levels.empty())
                        break;
                    folder.truncate(levels.back().pathLength);
                    levels.pop_back();
                }
                return;
            }
        }
        done.fd.reset();
        removeWalkedFolder(parent.fd.get(), done.name.constData(), folder, startFolder);
        folder.truncate(parent.pathLength);
    }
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
    const QString folder = platform::withTrailingSep(path);
    if (folder.size() > 6 && platform::isFolder(folder))
        DeleteTree(folder, folder);
}

void DeleteTree(const QString &folder, const QString &startFolder)
{
    // Without its trailing separator, so that a link in the folder's place is not followed:
    // another folder is chosen with the settings, never by a link.
    const QByteArray native = QFile::encodeName(platform::withoutTrailingSep(folder));
    platform::Descriptor fd = platform::openFolderAt(AT_FDCWD, native.constData());
    struct stat st;
    if (!fd.isOpen() && ::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        textfil::WriteLog(QStringLiteral("FEIL: kan ikke tømme mappen ") + folder
                          + QStringLiteral(", den er en lenke"));
        return;
    }
    walkTree(std::move(fd), folder, startFolder);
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
