#pragma once

#include <QString>

#include <array>

// One backup run: the ticked folder sets become command lines for the mirroring tool, started at
// once (direct mode) or written into BACKUP.BAT, which is started at the end (batch mode).
namespace backup {

// The Oppsett dialog's fields for the two targets, as the user reads them there.
inline const QString TavrolinTargetField = QStringLiteral("Tavrolin sikkerhetskopi målmappe");
inline const QString WindowsTargetField = QStringLiteral("Windows sikkerhetskopi målmappe");

// The nine folder-set boxes of the main window.
enum Box {
    Profil,
    MineDokumenter,
    MineBilder,
    LokaleInstillinger,
    Programdata,
    TavrolinProgram,
    data,
    etc,
    xml,
    BoxCount
};

struct BoxState
{
    bool ticked = false;
    QString hint; // the set's source folder
};
using Selection = std::array<BoxState, BoxCount>;

// The set's name, as its box reads.
QString SetName(Box box);
// The folder the set copies.
QString SetFolder(Box box);

// The selection stored in [BACKUP], each set with its folder; Tavrolin programdata when none is
// ticked.
Selection SavedSelection();
void SaveSelection(const Selection &selection);

// Whether a ticked set above `box` in the folder tree already copies the box's folder: the box's
// folder lies within that set's folder. A set whose folder lies elsewhere (the desktop's pictures
// folder beside its documents folder) is not covered and stays a choice of its own.
bool CoveredByTickedParent(const Selection &selection, Box box);

// The whole run behind the Start button. A target may be a folder on another computer
// (bruker@vert:/sti, ssh://bruker@vert:port/sti), passed to the tool as typed. A job whose target
// setting is empty or unusable, or whose source or target holds a double quote or a line break,
// is not started; the log says why and one "FEIL"
// box per run tells the user, naming the Oppsett field to change.
// Unattended (a scheduled run), the tool gets -U and each job, or the batch file, is waited for.
void RunBackup(const Selection &selection, bool genBat, bool unattended = false);

// A mirror that a run of the selection makes.
struct PlannedMirror
{
    Box box;
    QString source;
    // What the tool records the run under: the local folder as the tool is given it, or the
    // text of a target on another computer (RemoteTarget::text()). Empty when the job would be
    // refused.
    QString target;
};
// In the order a run starts them.
QList<PlannedMirror> PlannedMirrors(const Selection &selection);

// The tool's parameter text for one job, reading the target from [FOLDERS] windows_backup_folder
// or backup_folder; an empty subfolder means none. Empty when the job would be refused.
QString BuildWindowsParams(const QString &source, const QString &subfolder);
QString BuildTavrolinParams(const QString &source, const QString &subfolder);

} // namespace backup
