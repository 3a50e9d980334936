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
    // Sends `runFolder`, made in versions(), into the mirror's versions folder; empty, or why not.
    virtual QString publish(const QString &runFolder, const std::atomic<bool> &cancelled) = 0;
};

std::unique_ptr<RestoreStage> serverStage(const RemoteLister &server, const MirrorHistory &history);

} // namespace synk32
