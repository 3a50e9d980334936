#pragma once

#include "platform/descriptor.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cerrno>
#include <cstring>
#include <functional>

// File facts with Windows semantics: the read-only attribute, Windows error numbers, and a
// rename that never replaces an existing target.
namespace platform {

enum WinError : int {
    ErrorSuccess = 0,
    ErrorFileNotFound = 2,
    ErrorPathNotFound = 3,
    ErrorAccessDenied = 5,
    ErrorSharingViolation = 32,
    ErrorDiskFull = 112,
    ErrorAlreadyExists = 183,
    ErrorFilenameExcedRange = 206,
};

// Maps an errno value to the Windows error number the system's texts show.
int winErrorFromErrno(int err);
// The same for a failed call on `path`: ENOENT gives 3 when the parent folder is missing, else 2.
int winErrorForPath(int err, const QString &path);
// An error number in plain words; for one without them `asGiven`, else the system's own.
QString plainReason(int error, const QString &asGiven = {});

// The read-only attribute is a mode without any write bit. Root ignores permissions; this test
// does not, so the attribute holds for root too.
bool isReadOnly(const QString &path);
bool setReadOnly(const QString &path, bool readOnly);

// Whether the file can be written whole beside itself and put in its place, as the system
// saves its files: its folder takes new files and an existing file may be written.
bool canReplace(const QString &path);

bool isFolder(const QString &path);
bool fileExists(const QString &path);
// 0 when something is at `path` (links followed), else why not. A file on a share whose server
// went away, or on a disk pulled out, is still there: that error is not one of missing.
int statError(const QString &path);
inline bool isMissingError(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

// Creates one folder level (its parent must exist). Returns 0 or the Windows error number.
int createFolder(const QString &path);
// Creates the folder and any missing parents.
bool createFolderPath(const QString &path);
// Returns 0 or the Windows error number; fails with 183 when the target exists.
int renameFile(const QString &from, const QString &to);
// Renames `from` in the folder `fromDir` to `to` in `toDir` (descriptors, or AT_FDCWD) and never
// replaces what is at `to`, also on a file system that refuses renameat2's RENAME_NOREPLACE
// (NTFS and exFAT through FUSE, FAT). Returns 0 or the errno value, which errno then holds as well.
int renameNoReplace(int fromDir, const char *from, int toDir, const char *to);
int deleteFile(const QString &path);
int removeFolder(const QString &path);
// The folder `name` in `at` (a descriptor, or AT_FDCWD), opened without following a link; not
// open on failure, with errno telling why.
Descriptor openFolderAt(int at, const char *name);

// A small note kept with an open file under `name` (an extended attribute of the user's own);
// empty where the file has none or its file system keeps none.
QByteArray fileNote(int fd, const char *name);
// False where the file system keeps no notes.
bool setFileNote(int fd, const char *name, QByteArrayView value);

// Lets go of `fd` in a short-lived process of its own that nobody waits for: the last close of a
// file that was replaced frees its blocks and cached pages, which takes as long as writing them.
// Closes it here where no such process can be made.
void closeDetached(Descriptor fd);

// `path` made absolute with every link resolved, also where its last parts do not exist yet (a
// folder about to be made); `existing`, where given, gets the nearest part of it that exists.
QString resolvedPath(const QString &path, QString *existing = nullptr);
// `path` with a separator added where it does not end in one (the empty path gives the root).
QString withTrailingSep(const QString &path);
// `path` without the separators it ends in, but for the root's own.
QString withoutTrailingSep(const QString &path);
// Whether `path` is `folder` or lies below it, by their text alone.
bool isAtOrBelow(const QString &path, const QString &folder);
// Whether `path` lies below `folder` and is not `folder` itself, by their text alone.
bool isBelow(const QString &path, const QString &folder);
// The same for the places the paths lead to: a folder reached through a link is judged by where
// it is.
bool liesWithin(const QString &path, const QString &folder);

struct FolderEntry
{
    QString name;
    bool isFolder = false; // a link is not
};
// The entries of a folder, without "." and "..". False when the folder cannot be opened or read
// to its end, which QDir and QDirIterator do not tell; `entries` then holds what could be read.
bool listFolder(const QString &path, QList<FolderEntry> &entries);
// The same for the folder open as `fd`, with each name as the file system holds it (it need not
// be valid text); `fd` stays open.
bool readFolder(int fd, const std::function<void(const char *name, bool isFolder)> &each);
// The entries of the folder open as `fd`, from the descriptor's offset (a folder just opened is
// read whole), packed into one buffer for walks over many entries, which then pay neither an
// allocation nor a call per name: each entry is a byte, 1 for a folder (a link is not) and 0
// otherwise, then its name as the file system holds it and a NUL. False when the folder could not
// be read to its end; `packed` then holds what could be read.
bool readFolderPacked(int fd, QByteArray &packed);
// The entry of a packed listing that begins at `at`, and where the next one begins.
inline bool packedIsFolder(const QByteArray &packed, qsizetype at)
{
    return packed.at(at) != 0;
}
inline const char *packedName(const QByteArray &packed, qsizetype at)
{
    return packed.constData() + at + 1;
}
inline qsizetype nextPacked(const QByteArray &packed, qsizetype at)
{
    return at + 1 + qsizetype(std::strlen(packedName(packed, at))) + 1;
}

} // namespace platform
