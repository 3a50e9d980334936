#pragma once

#include <QString>

// A real file system of a disk people carry, made in a small image file and mounted for one
// test; unmounted and detached again when it goes out of scope, also after a failed test.
// Needs root and loop devices; the kernel's driver where it is loaded, else the FUSE one (none for
// FAT). Where something is missing the disk is not mounted and `why()` says what, for
// GTEST_SKIP().
class DiskImage
{
public:
    enum Kind { ExFat, Ntfs, Fat };

    // The image and the mount point are made in `folder`.
    DiskImage(Kind kind, const QString &folder);
    ~DiskImage();
    DiskImage(const DiskImage &) = delete;
    DiskImage &operator=(const DiskImage &) = delete;

    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString mountPoint() const { return m_mountPoint; }
    // The FUSE driver's process, whose end is the disk pulled out; 0 under the kernel's driver.
    qint64 driverProcess() const { return m_driverProcess; }
    // The disk pulled out put back in: what is left of the mount goes, and the image is mounted
    // again as a new device.
    bool plugInAgain();

    static const char *name(Kind kind);

private:
    // Runs a tool to its end; false with `m_why` set when it fails. `output` gets what it wrote.
    bool run(const QString &program, const QStringList &args, QString *output = nullptr);

    bool mount();
    void unmount();

    Kind m_kind;
    QString m_image;
    QString m_mountPoint;
    QString m_device;
    qint64 m_driverProcess = 0;
    bool m_mounted = false;
    QString m_why;
};
