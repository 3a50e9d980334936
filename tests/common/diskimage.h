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

    static const char *name(Kind kind);

private:
    // Runs a tool to its end; false with `m_why` set when it fails. `output` gets what it wrote.
    bool run(const QString &program, const QStringList &args, QString *output = nullptr);

    QString m_mountPoint;
    QString m_device;
    bool m_mounted = false;
    QString m_why;
};
