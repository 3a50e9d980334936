#pragma once

// How a run's folder in the versions folder is named, and the list of the files the run added,
// which it keeps there: what a reader of the mirror needs to tell what stood in it after a run.

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace synk32 {

// The list of files a run added to the target, kept in the root of its run folder: one path
// relative to the target a line, as rsync writes names (a control character as \#ooo). The name
// is left alone in the target, so no version can take it.
inline const QString AddedListName = QStringLiteral(".synk32-nye");

// "2026-12-15 10.40.00", the run's start; a second run in the same second adds "-2", and so on.
QString runFolderName(const QDateTime &time);
// The time of a folder named by runFolderName(), with `sequence` 1 for no suffix; invalid for any
// other name, which is the user's own.
QDateTime runFolderTime(const QString &name, int *sequence = nullptr);

// rsync's options that make it log what it adds into the run folder as it copies.
QStringList addedListOptions(const QString &runFolder);
// Turns rsync's log in the run folder into the list of added files; removes it where the run
// added nothing.
void recordAdded(const QString &runFolder);
// The paths a run folder's list names; empty where it has none.
QStringList readAdded(const QString &runFolder);

} // namespace synk32
