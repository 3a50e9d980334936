#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// What makes a folder the tool's own: a hidden mark in the folder's root that names the source
// it mirrors, the machine that mirrors it, and the folders inside it that mirrors of other
// sources own. Beside it, on the machine, the record of where the tool's targets lay.
namespace synk32 {

inline const QString MarkName = QStringLiteral(".synk32");
// The folder in an owned target's root where replaced and deleted files are kept.
inline const QString VersionsName = QStringLiteral(".synk32-versjoner");

struct Mark
{
    bool present = false; // the folder holds a mark, readable or not
    QString source; // the mirrored source's real path
    QString machine; // platform::machineId() of the machine that mirrors; empty in an older mark
    QStringList others; // relative paths of the other mirrors inside the folder

    // Two machines may have sources of the same path. A mark from before marks named the
    // machine counts as the running machine's, so that an update warns of no mirror.
    bool madeHere() const;
};

Mark readMark(const QString &folder);
bool writeMark(const QString &folder, const Mark &mark);

// What a folder holds, apart from its own mark, its versions and the other mirrors inside it.
struct Contents
{
    bool holdsFiles = false; // anything but folders, or a folder that cannot be read to its end
    QStringList others; // relative paths of the folders inside that hold a mark
};

Contents survey(const QString &folder);

// The nearest folder above `path` that holds a mark; empty when none does.
QString markedAncestor(const QString &path);

// Each target the tool has owned, with the folder its disk was mounted at
// (APPDATA/Tavrolin/etc/synk32-speil.txt).
QString targetRecordPath();
// Every target in the record.
QStringList recordedTargets();
// The mount root recorded for `target`; empty when the tool has not owned it.
QString recordedMountRoot(const QString &target);
// Records `mountRoot` for `target`, writing the record only when that changes it.
bool recordMountRoot(const QString &target, const QString &mountRoot);

// How the runs into each target ended (APPDATA/Tavrolin/log/synk32-kjoringer.txt), so that the
// program can tell when a folder was last backed up and whether its disk was missing.
struct RunRecord
{
    QDateTime lastSuccess; // UTC; invalid when no run copied everything
    QDateTime lastAttempt; // UTC; invalid when no run has ended
    bool diskMissing = false; // the last run found the target's disk absent
};
QString runRecordPath();
// By the target's resolved path; a target on another computer by its text (RemoteTarget::text).
RunRecord recordedRun(const QString &target);
// Keeps the end of a run at `at`; a success is a run that copied everything.
bool recordRun(const QString &target, bool success, bool diskMissing, const QDateTime &at);

} // namespace synk32
