#pragma once

#include <QString>
#include <QStringView>

// What the file system of a folder can store of what Linux gives a file: the disks people carry
// between computers (FAT, exFAT, NTFS) hold less.
namespace platform {

struct FileSystemTraits
{
    bool permissions = true; // modes and owners
    bool links = true; // symbolic links
    bool twoSecondTimes = false; // time stamps in steps of two seconds (FAT)
    bool windowsNames = false; // may refuse a name that Windows refuses
};

// The traits of the file system that holds the existing `path`; a Linux file system's where it
// cannot be told.
FileSystemTraits fileSystemTraits(const QString &path);

// The characters of `name` that Windows does not allow in a name (\ / : * ? " < > | and control
// characters), each once, in the order they first appear.
QString refusedByWindows(QStringView name);

} // namespace platform
