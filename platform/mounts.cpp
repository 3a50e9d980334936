/*
 * Finds the mount a path lies on by comparing statx device numbers and, where the kernel reports
 * them, mount ids, while walking up through parent folders. The starting folder's MountOf is taken
 * once and compared with each parent. belowEmptyMountPoint combines resolvedPath and mountRoot to
 * tell whether a path under a removable-media location has nothing mounted there.
 */
#include "platform/mounts.h"

#include "platform/fileops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Which mount a folder lies on. A bind mount of the same file system shares the device number,
// so the mount id decides where the kernel has one.
struct MountOf
{
    quint32 major = 0;
    quint32 minor = 0;
    quint64 mountId = 0;
    bool hasMountId = false;
    // False when statx failed; such a MountOf equals nothing, not even itself.
    bool known = false;

    explicit MountOf(const QString &folder)
    {
        struct statx sx;
        if (::statx(AT_FDCWD, QFile::encodeName(folder).constData(), 0,
                    STATX_BASIC_STATS | STATX_MNT_ID, &sx)
            == 0) {
            major = sx.stx_dev_major;
            minor = sx.stx_dev_minor;
            // STATX_MNT_ID is set in the mask only by kernels that report mount ids.
            hasMountId = (sx.stx_mask & STATX_MNT_ID) != 0;
            mountId = sx.stx_mnt_id;
            known = true;
        }
    }
    bool operator==(const MountOf &other) const
    {
        // Mount ids decide only when both sides report one; otherwise the device numbers alone do.
        return known && other.known && major == other.major && minor == other.minor
            && (!hasMountId || !other.hasMountId || mountId == other.mountId);
    }
};

} // namespace

QString mountRoot(const QString &path)
{
    QString folder;
    resolvedPath(path, &folder);
    // Empty when the existing part could not be resolved.
    if (folder.isEmpty())
        return {};
    const MountOf mount(folder);
    // Climbs while the parent is on the same mount; "/" is its own parent, which ends the walk.
    // With a disk mounted at /media/u/disk, starting at /media/u/disk/x stops at /media/u/disk.
    for (QString parent = QFileInfo(folder).path(); parent != folder && MountOf(parent) == mount;
         parent = QFileInfo(folder).path())
        folder = parent;
    return folder;
}

QStringList removableMountLocations()
{
    // getuid picks the gvfs folder of the user running the program.
    return { QStringLiteral("/media"), QStringLiteral("/run/media"), QStringLiteral("/mnt"),
             QStringLiteral("/run/user/%1/gvfs").arg(::getuid()) };
}

bool belowEmptyMountPoint(const QString &path, const QStringList &mountLocations)
{
    const QString real = resolvedPath(path);
    const QString root = mountRoot(path);
    for (const QString &location : mountLocations) {
        const QString realLocation = resolvedPath(location);
        // True when the path lies under the location while its mount root does not: when
        // /media/u/disk is not mounted, the mount root is "/", which is not under /media. A
        // location that cannot be resolved is skipped.
        if (!realLocation.isEmpty() && isAtOrBelow(real, realLocation)
            && !isAtOrBelow(root, realLocation))
            return true;
    }
    return false;
}

} // namespace platform
