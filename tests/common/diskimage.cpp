/*
 * Builds a small file system image for one test and mounts it through a loop device. The
 * constructor checks for root and a driver, sizes the image with truncate and formats it; mount()
 * then attaches a free loop device and mounts it with the kernel's driver or a FUSE program. Every
 * outside tool goes through run(), which records in m_why why a step failed. unmount() undoes
 * whatever mount() got to and resets m_mounted, m_device and m_driverProcess, so plugInAgain() and
 * the destructor can both rely on it.
 */
#include "tests/common/diskimage.h"

#include "tests/common/wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// /proc/filesystems names one driver per line after a tab, as "\tvfat" or "nodev\tsysfs"; field 1
// of "\tvfat" is "vfat". False when the file cannot be read.
bool kernelHas(const QByteArray &fileSystem)
{
    QFile list(QStringLiteral("/proc/filesystems"));
    if (!list.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : list.readAll().split('\n')) {
        if (line.split('\t').value(1) == fileSystem)
            return true;
    }
    return false;
}

struct Tools
{
    QString mkfs;
    QStringList mkfsArgs; // before the image
    QString kernel; // the kernel's driver, used where it is loaded
    QString fuse; // else this FUSE program mounts DEVICE MOUNTPOINT
    QString noFuse; // why there is none
};

// FAT has no FUSE program, so it is mounted only where the kernel's vfat driver is loaded; noFuse
// is set only for it.
Tools toolsFor(DiskImage::Kind kind)
{
    switch (kind) {
    case DiskImage::ExFat:
        return { "mkfs.exfat", {}, "exfat", "mount.exfat-fuse", {} };
    case DiskImage::Ntfs:
        return { "mkfs.ntfs", { "-Q", "-F" }, "ntfs3", "ntfs-3g", {} };
    case DiskImage::Fat:
        // fusefat loses a folder's contents when the folder is renamed and refuses every chmod:
        // no disk a mirror can be judged on.
        return { "mkfs.vfat", {}, "vfat", {}, "no vfat driver in the kernel" };
    }
    return {};
}

// The process whose arguments are `arguments` after its program's name, or 0.
qint64 processWithArguments(const QList<QByteArray> &arguments)
{
    // Only the first arguments.size() entries after argv[0] are compared, so a cmdline
    // "mount.exfat-fuse\0/dev/loop3\0/tmp/d/disk\0" matches { "/dev/loop3", "/tmp/d/disk" }.
    // Entries whose names are not numbers are not processes and are skipped.
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isProcess = false;
        const qint64 pid = entry.toLongLong(&isProcess);
        QFile cmdline("/proc/" + entry + "/cmdline");
        if (isProcess && cmdline.open(QIODevice::ReadOnly)
            && cmdline.readAll().split('\0').mid(1, arguments.size()) == arguments)
            return pid;
    }
    return 0;
}

} // namespace

const char *DiskImage::name(Kind kind)
{
    switch (kind) {
    case ExFat:
        return "exFAT";
    case Ntfs:
        return "NTFS";
    case Fat:
        return "FAT";
    }
    return "";
}

bool DiskImage::run(const QString &program, const QStringList &args, QString *output)
{
    const QString path
        = QStandardPaths::findExecutable(program, { "/usr/sbin", "/sbin", "/usr/bin", "/bin" });
    if (path.isEmpty()) {
        m_why = program + " is not installed (scripts/install-deps.sh)";
        return false;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(path, args);
    // A tool that runs past 60 seconds, is killed or exits non-zero counts as failed, and its
    // merged output goes into m_why.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        m_why = program + ' ' + args.join(' ')
            + " failed: " + QString::fromLocal8Bit(process.readAll()).trimmed();
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return true;
}

DiskImage::DiskImage(Kind kind, const QString &folder)
    : m_kind(kind)
    , m_image(folder + "/disk.img")
    , m_mountPoint(folder + "/disk")
{
    if (::geteuid() != 0) {
        m_why = "loop devices need root";
        return;
    }
    const Tools tools = toolsFor(kind);
    if (!kernelHas(tools.kernel.toLatin1()) && tools.fuse.isEmpty()) {
        m_why = tools.noFuse;
        return;
    }
    // The image is formatted as a plain file, and a loop device is only taken in mount(). A failed
    // step leaves m_mounted false, with m_why set by run().
    if (QDir().mkpath(m_mountPoint) && run("truncate", { "-s", "48M", m_image })
        && run(tools.mkfs, tools.mkfsArgs + QStringList { m_image }))
        m_mounted = mount();
}

DiskImage::~DiskImage()
{
    unmount();
}

bool DiskImage::plugInAgain()
{
    unmount();
    m_mounted = mount();
    return m_mounted;
}

bool DiskImage::mount()
{
    const Tools tools = toolsFor(m_kind);
    if (!run("losetup", { "-f", "--show", m_image }, &m_device))
        return false;
    // Checked again at each mount, so the choice of driver follows what the kernel has loaded at
    // that moment.
    if (kernelHas(tools.kernel.toLatin1()))
        return run("mount", { "-t", tools.kernel, m_device, m_mountPoint });
    if (!run(tools.fuse, { m_device, m_mountPoint }))
        return false;
    m_driverProcess
        = processWithArguments({ QFile::encodeName(m_device), QFile::encodeName(m_mountPoint) });
    return true;
}

void DiskImage::unmount()
{
    if (m_mounted) {
        // A FUSE daemon may still hold a file the test has just closed.
        waitUntil([&] { return run("umount", { m_mountPoint }); }, 30000);
    }
    // The device is detached even when mount() failed after losetup. The reset lets the destructor
    // run after a failed plugInAgain() without acting twice.
    if (!m_device.isEmpty())
        run("losetup", { "-d", m_device });
    m_mounted = false;
    m_device.clear();
    m_driverProcess = 0;
}
