#pragma once

// A restore from a mirror on another computer goes the way of one from this machine's disk: the
// chosen versions are first fetched into a folder on the place's disk, and what the restore keeps
// is made in a folder here and sent into the mirror's versions before anything at the place is
// replaced.

#include "mirror/restore.h"

#include <memory>

namespace synk32 {

class RemoteLister;

class RestoreStage
{
public:
    virtual ~RestoreStage() = default;
    // Brings the content of `files` onto the disk of `place` and points each file's content at
    // its copy. A file that could not be brought for another reason than its version being gone
    // is taken out, with its line in `result`. False when nothing more is to be done: cancelled,
    // or no room for the copies.
    virtual bool fetch(QList<MomentFile> &files, const QString &place, RestoreResult &result,
                       const std::atomic<bool> &cancelled)
        = 0;
    // The folder here that stands for the mirror's versions folder.
    virtual QString versions() const = 0;
    // Sends `runFolder`, made in versions(), into the mirror's versions folder, onto the disk
    // there; empty, or why not. What the user must hear although it went, goes into `result`.
    virtual QString publish(const QString &runFolder, RestoreResult &result,
                            const std::atomic<bool> &cancelled)
        = 0;
};

// The name of the folder at the place that a restore from another computer fetches into, named
// for this process as its temporary files are.
QString stagingName();
// Removes from the folder at `path` what restores that no longer run left there, their temporary
// files and fetch folders: one that was killed or lost its power leaves them, and nothing else
// would. Only names exactly as ours are, of a process that is gone, and nothing else.
void removeLeftovers(const QString &path);

std::unique_ptr<RestoreStage> serverStage(const RemoteLister &server, const MirrorHistory &history);

} // namespace synk32
