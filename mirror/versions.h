#pragma once

// The versions folder of an owned target: where a mirror puts what it replaces instead of
// deleting it, one folder per run named by the run's date and time.

#include "mirror/mirror.h"
#include "platform/descriptor.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace synk32 {

// Removes the run folders in `versions` made more than `days` days ago (all of them for 0), and
// their runs' lists; one that is a link is removed as a link. Folders not named by a run are the
// user's and stay.
void pruneVersions(const QString &versions, int days);

// Makes a folder for this run's versions that no other run uses, also one that runs at the same
// time under another lock, and the folder for the runs' lists.
QString newRunFolder(const QString &versions);

// Removes a run's folder, and the lists' folder and the versions folder, where they hold nothing.
void removeIfEmpty(const QString &runFolder);

struct Removal
{
    qint64 files = 0; // files and links moved or removed, those inside folders included
    qint64 leftOvers = 0; // temporary files of an earlier copy that stopped, moved or removed
    qint64 replaced = 0; // entries of another kind than the source's, now out of its way
    ProblemList problems; // what could not be moved or removed, in plain words
    bool skipped = false; // a source folder could not be read, so nothing was moved
    bool sourceEmpty = false; // the source held nothing, so nothing was moved
    bool cancelled = false;

    qint64 taken() const { return files + leftOvers; } // all files moved or removed
};

// Takes out of `target` every entry that a mirror of `source` would delete: what the source no
// longer holds, and what the source now holds as another kind (a folder where it has a file or a
// link, a file or a link where it has a folder), so that the copy can put the source's in its
// place. find() compares the two folders' listings; it may run while the copy runs, which only
// adds what the source holds. On a target that folds case (FAT, exFAT), a name the source holds
// in other case is that same entry, not gone. take() then moves each entry found below `runFolder`,
// keeping its path, a folder whole in one rename; without a run folder (no versions kept) it
// removes it. An entry that is no longer there as it was listed, or that the source holds again,
// stays. Entries at the relative paths in `leftAlone`, whatever their kind, are not touched;
// without `recurse` only the files directly in the target are looked at. Nothing at all is taken
// when a source folder cannot be read or the source is empty, at find() or at take(); what cannot
// be moved or removed stays where it is and is named in the problems.
class GoneFinder
{
public:
    GoneFinder(const QString &source, const QString &target, const QStringList &leftAlone,
               bool recurse, const std::atomic<bool> &cancelled);
    ~GoneFinder();
    void find();
    // `progressed` is called for each entry taken. Each returns all that was taken so far.
    // While the copy runs, after find(): only what the source holds under no name, and only into
    // the versions, for a copy that stops before its end gives it back with putBack().
    Removal takeWhileCopying(const QString &runFolder, const std::function<void()> &progressed);
    // After the copy: all that is left.
    Removal take(const QString &runFolder, const std::function<void()> &progressed);
    Removal putBack();

private:
    Removal take(const QString &runFolder, bool whileCopying,
                 const std::function<void()> &progressed);

    class Mover;
    QByteArray m_sourcePath;
    platform::Descriptor m_source;
    platform::Descriptor m_target;
    std::unique_ptr<Mover> m_mover;
};

} // namespace synk32
