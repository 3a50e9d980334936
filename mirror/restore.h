#pragma once

// Getting files of a moment back: to where they were, or into a chosen folder. Nothing at the
// place is lost: a file there that differs is first kept in a run folder of the mirror's
// versions, marked as a restore's, so that the restore can be undone from the same moments.
// Each file is written whole under a temporary name beside its place and then renamed into it,
// with its times and permissions; nothing at the place is ever deleted.

#include "mirror/moments.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace synk32 {

struct RestoreProgress
{
    qint64 files = 0; // files done, restored or not
    qint64 filesTotal = 0;
    qint64 bytes = 0;
    qint64 bytesTotal = 0;
    QString current; // the relative path being written
};

struct RestoreResult
{
    qint64 restored = 0; // written, or already there as they were
    qint64 notRestored = 0;
    qint64 kept = 0; // files of the place kept as versions first
    QString keptIn; // the run folder they are in; empty for none
    QStringList problems; // one plain line a file: what went wrong and what to do
    bool cancelled = false;
    QString summary() const; // the result line
};

// The place a moment's files go back to: the folder a restore's files were taken from, else the
// source the mirror's mark names; empty when neither is known.
QString originalPlace(const MirrorHistory &history, int moment);

// Restores the files at or below `paths` (relative; empty for all) of `moment` into `into`, or
// back to originalPlace() when `into` is empty. `progress` is called as the work goes on; once
// `cancelled` is set the file under way is dropped and nothing more is done.
RestoreResult restoreFiles(const MirrorHistory &history, int moment, const QStringList &paths,
                           const QString &into,
                           const std::function<void(const RestoreProgress &)> &progress,
                           const std::atomic<bool> &cancelled);

} // namespace synk32
