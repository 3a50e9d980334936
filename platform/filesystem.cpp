#include "platform/filesystem.h"

#include <QFile>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform {

namespace {

// A disk that a FUSE driver mounts shows only as "fuseblk": its boot sector names it, or, where
// only root may read the disk, what udev read there.
QByteArray typeOnDevice(const QByteArray &device, const QByteArray &number)
{
    QFile file(QFile::decodeName(device));
    if (!file.open(QIODevice::ReadOnly)) {
        QFile udev(QStringLiteral("/run/udev/data/b") + QString::fromLatin1(number));
        if (!udev.open(QIODevice::ReadOnly))
            return "fuseblk";
        for (const QByteArray &line : udev.readAll().split('\n')) {
            if (line.startsWith("E:ID_FS_TYPE="))
                return line.mid(13);
        }
        return "fuseblk";
    }
    const QByteArray sector = file.read(512);
    if (sector.mid(3, 8) == "NTFS    ")
        return "ntfs";
    if (sector.mid(3, 8) == "EXFAT   ")
        return "exfat";
    if (sector.mid(54, 3) == "FAT" || sector.mid(82, 5) == "FAT32")
        return "vfat";
    return "fuseblk";
}

// The file system type that /proc/self/mountinfo gives the mount of `device`.
QByteArray mountedType(dev_t device)
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return {};
    const QByteArray number
        = QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
    // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (fields.value(2) != number || dash < 0)
            continue;
        const QByteArray type = fields.value(dash + 1);
        return type == "fuseblk" ? typeOnDevice(fields.value(dash + 2), number) : type;
    }
    return {};
}

} // namespace

FileSystemTraits fileSystemTraits(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    const QByteArray type = mountedType(info.st_dev);
    if (type == "vfat" || type == "msdos" || type == "fuse.fusefat")
        return { false, false, true, true };
    if (type == "exfat")
        return { false, false, false, true };
    // An unknown FUSE disk is NTFS or exFAT: links are tried, and the user hears if they fail.
    if (type == "ntfs" || type == "ntfs3" || type == "fuseblk")
        return { false, true, false, true };
    return {};
}

QString refusedByWindows(QStringView name)
{
    QString refused;
    for (const QChar c : name) {
        if ((c.unicode() < 0x20 || QStringView(u"\\/:*?\"<>|").contains(c)) && !refused.contains(c))
            refused += c;
    }
    return refused;
}

} // namespace platform
