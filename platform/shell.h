#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;

// The shell's start of a file with its default verb.
namespace platform {

// Splits a parameter text by the Windows rule: blanks separate, double quotes group and are
// removed, a backslash escapes nothing (so "D:\Kopi\" stays one argument).
QStringList splitWindowsArguments(const QString &parameters);

// An executable file is spawned directly and detached, in `folder` (the current folder when
// empty); a .BAT or .CMD file goes to the batch runner beside the program; any other file is
// opened with xdg-open. Returns whether a process was started.
bool shellStart(const QString &file, const QString &parameters, const QString &folder);
// The same, started as a child that is waited for; its exit code, or -1 when it did not start or
// did not end normally.
int shellRunAndWait(const QString &file, const QString &parameters, const QString &folder);

// Opens a file or folder with the desktop's program for it (xdg-open), without waiting. When
// nothing opens it (the opener is missing, does not start, or ends with an error), `failed` is
// called on this thread, unless `context` is gone by then.
void openWithDesktop(const QString &path, QObject *context, std::function<void()> failed);

// Name of the batch runner that executes BACKUP.BAT, in the program folder.
inline constexpr char BatchRunnerName[] = "batchrunner";

} // namespace platform
