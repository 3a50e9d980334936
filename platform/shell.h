#pragma once

#include <QString>
#include <QStringList>

// The shell's start of a file with its default verb.
namespace platform {

// Splits a parameter text by the Windows rule: blanks separate, double quotes group and are
// removed, a backslash escapes nothing (so "D:\Kopi\" stays one argument).
QStringList splitWindowsArguments(const QString &parameters);

// An executable file is spawned directly and detached, in `folder` (the current folder when
// empty); a .BAT or .CMD file goes to the batch runner beside the program; any other file is
// opened with xdg-open. Returns whether a process was started.
bool shellStart(const QString &file, const QString &parameters, const QString &folder);

// Name of the batch runner that executes BACKUP.BAT, in the program folder.
inline constexpr char BatchRunnerName[] = "batchrunner";

} // namespace platform
