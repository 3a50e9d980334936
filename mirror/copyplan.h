#pragma once

// The copy of a run in three parts: the arguments that tell rsync what to do, built from the
// request and the plan without touching a file (rsyncArguments); the copy itself, which runs
// rsync and the tool's mover and reads how they ended into a plain record (Mirror::runCopy); and
// the outcome that record tells (outcomeOf).

#include "mirror/mirror.h"
#include "mirror/rsyncoutput.h"
#include "mirror/targetmark.h"
#include "mirror/versions.h"
#include "platform/filesystem.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace synk32 {

// The one place where an outcome gets its result, and with it the exit code and the first word.
Outcome ended(Result result, const QString &what);
Outcome failure(const QString &what);
// Why a mirror into a folder it does not own deleted nothing there: `mark` is the folder's.
QString nothingDeletedIn(const Mark &mark);
// Whether `outer`, the mark of the nearest mirror around a target that lies at `inOuter` in it, is
// this machine's mirror of the folder around `source`: the target is its copy of `source` itself,
// which a mirror of `source` may take although it holds files.
bool copyOfSource(const Mark &outer, const QString &inOuter, const QString &source);

// `relative` as an rsync pattern that matches it literally; `wildcards` when the pattern will
// hold wildcards of its own.
QString literalPattern(const QString &relative, bool wildcards);
// An rsync exclude rule for one entry, anchored at the transfer root.
QString anchoredExclude(const QString &relative);

// rsync's limit on what it sends a second, from the request; none without one.
QStringList bandwidthOptions(const Request &request);

// What the user must hear although the copy went through, and the worst result it tells.
struct Notes
{
    QStringList texts;
    Result result = Result::Copied;
    void add(Result worse, const QString &text, bool first = false)
    {
        texts.insert(first ? 0 : texts.size(), text);
        result = std::max(result, worse);
    }
};

// What a run may and will do in the target, as decided before the copy.
struct Plan
{
    bool owned = false; // the run may delete in the target
    bool deletes = false; // it does: a mirror into a target it owns
    QStringList others; // folders inside the target that other mirrors own
    Notes notes;
    QString versionRun; // where this run moves what it replaces; empty for none
    bool created = false; // made by this run: nothing in it can have gone from the source
    bool keepsVersions() const { return !versionRun.isEmpty(); }
};

// Where a copy goes: the resolved source and target, and the resolved folder where runs wait
// for their turns (the run lock's), which a copy of a source that holds it leaves out.
struct CopyFolders
{
    QString source;
    QString target;
    QString turns;
};

// How a copy into a target on another computer differs from a local one: rsync reaches the
// server through `connection` and deletes there itself, as the tool's mover cannot; the list of
// added files is written on this machine, for `addedRun`'s folder, and sent up after the copy;
// what a broken link leaves of a file waits in `partialDir` on the server.
struct RemoteCopy
{
    QStringList connection; // SshSession::rsyncOptions()
    QString destination; // the target as rsync names it, ending in a separator
    QString addedRun; // a run folder on this machine, named as the run's on the server
    QString partialDir; // empty for none
};

// rsync's arguments for the copy of a run: from the request's switches, the plan, what the
// target's disk can store and whether an observer follows the progress; for a target on another
// computer, `folders.target` is its path on the server. Touches no file.
QStringList rsyncArguments(const Request &request, const CopyFolders &folders, const Plan &plan,
                           const platform::FileSystemTraits &disk, bool followsProgress,
                           const std::optional<RemoteCopy> &remote = std::nullopt);

// The entries of the target that no run of this source touches: the versions, other mirrors,
// and the target itself where it lies inside the source. Relative to the target.
QStringList leftAlone(const QString &source, const QString &target, const Plan &plan);

// A copy as it ended: rsync's last run, the files all its runs copied, what the mover took out
// of the target between them, and the files in this run's versions afterwards.
struct CopyRun
{
    RsyncRun rsync;
    qint64 copied = 0;
    Removal removal;
    qint64 versions = 0;
};

// The outcome that a copy's record tells, with the plan's notes.
Outcome outcomeOf(const Plan &plan, const CopyRun &run);

} // namespace synk32
