#pragma once

#include <QString>
#include <QStringList>

// Where file systems are mounted: a disk that is not there leaves its mount point behind as an
// empty folder on the disk that holds it.
namespace platform {

// The folder at which the file system holding `path` is mounted, for a path that does not exist
// yet the one holding its nearest existing folder. Links are resolved; a bind mount counts as a
// mount of its own.
QString mountRoot(const QString &path);

// Where removable media and network shares are mounted: /media, /run/media, /mnt and the user's
// /run/user/<uid>/gvfs.
QStringList removableMountLocations();

// Whether `path` lies at or below one of `mountLocations` while its nearest existing folder lies
// on the mount that holds the location: nothing is mounted there, and what is made there lands on
// the disk that holds the location.
bool belowEmptyMountPoint(const QString &path, const QStringList &mountLocations);

} // namespace platform
