#pragma once

// How a run's folder in the versions folder is named, and the list of the files the run added:
// what a reader of the mirror needs to tell what stood in it after a run.

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace synk32 {

// The folder in the versions folder that holds, for each run that added files, a list named as
// its run folder: one path relative to the target a line, as rsync writes names (a control
// character as \#ooo). A run that added files but kept nothing has its list and no run folder.
// The lists lie beside the run folders, not in them, where a kept file could have their name.
inline const QString AddedListsName = QStringLiteral(".synk32-nye");
// The folder in the versions folder of a mirror on another computer where rsync keeps what a
// broken link left of a file, so that the next run goes on from there and no half file takes the
// place of a good one.
inline const QString PartialName = QStringLiteral(".synk32-delvis");

// "2026-12-15 10.40.00", the run's start; a second run in the same second adds "-2", and so on.
QString runFolderName(const QDateTime &time);
// The time of a folder named by runFolderName(), with `sequence` 1 for no suffix; invalid for any
// other name, which is the user's own.
QDateTime runFolderTime(const QString &name, int *sequence = nullptr);

// The list of the run whose folder is `runFolder`, which need not exist.
QString addedListPath(const QString &runFolder);
// rsync's options that make it log what it adds into the run's list as it copies.
QStringList addedListOptions(const QString &runFolder);
// Turns rsync's log into the run's list of added files; removes it where the run added nothing.
void recordAdded(const QString &runFolder);
// A name as rsync writes it in logs and listings, with \#ooo for a byte it does not print, back
// to the name.
QString unescapedName(QByteArrayView written);
// The paths the run's list names; empty where it has none.
QStringList readAdded(const QString &runFolder);

} // namespace synk32
