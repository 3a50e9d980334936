#pragma once

#include "app/backuprun.h"
#include "platform/usersession.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>

// Backups that run by themselves ("Tidsplan"): the schedule in the settings, the rules that
// decide whether a check runs the saved selection, what is installed in the user's session to
// start the checks, and how old the selection's newest backups are.
namespace tidsplan {

inline constexpr int DefaultWarnDays = 7;

// The program's switches for a check: without its window, and at login.
inline const QString ScheduledSwitch = QStringLiteral("--planlagt");
inline const QString LoginSwitch = QStringLiteral("--innlogging");

// While the user is logged in a check comes this often; a disk found absent is tried again no
// sooner than after the pause.
inline constexpr int CheckMinutes = 15;
inline constexpr int RetryPauseMinutes = 10;

enum class Mode { Off, Daily, Login };

struct Schedule
{
    Mode mode = Mode::Off;
    QTime time; // for Daily
    bool operator==(const Schedule &) const = default;
};

struct ParsedSchedule
{
    Schedule schedule; // off when the settings are not understood
    QString error; // a "FEIL: " line when they are not
};
ParsedSchedule ParseSchedule(const QString &mode, const QString &time);
ParsedSchedule ReadSchedule();
void WriteSchedule(const Schedule &schedule);
// The age in days past which the selection's backup is a warning; the default when the setting
// is missing or not a whole number above 0.
int WarnAfterDays();
void WriteWarnAfterDays(int days);

// What a check knows; all times are instants.
struct Facts
{
    QDateTime now;
    QDateTime lastSuccess; // the oldest of the sets' newest backups; invalid when one has none
    QDateTime loginAt; // the login the check belongs to; invalid when not known
    QDateTime diskMissingAt; // when a run last found a target's disk absent; invalid if not
};

enum class Verdict {
    Off, // no schedule
    UpToDate, // backed up since the schedule last fell due
    WaitForDisk, // a target's disk was absent only a moment ago
    Run,
};

// When the schedule last fell due at `now`: today's time, or yesterday's before it; the login.
QDateTime DueSince(const Schedule &schedule, const QDateTime &now, const QDateTime &loginAt);
Verdict Decide(const Schedule &schedule, const Facts &facts);

// "i dag 09.12", "i går 18.40", "for 9 dager siden", "aldri".
QString AgeText(const QDateTime &lastSuccess, const QDateTime &now);

struct SetAge
{
    QString name;
    QDateTime lastSuccess; // invalid: never, or the set has no usable target
};
// The selection's mirrors with the newest backup the tool recorded of each.
QList<SetAge> SelectionAges(const backup::Selection &selection);

struct StripState
{
    QString text;
    bool warning = false;
};
// What the main window says of the last good backup of the selection.
StripState LastBackupState(const QList<SetAge> &ages, const QDateTime &now, int warnDays);
// The warning a check gives, a line for each set backed up never or more than `warnDays` ago;
// empty when there is none.
QString StaleWarning(const QList<SetAge> &ages, const QDateTime &now, int warnDays);

// The timer and services that start the checks with `program`. The names are ours.
QList<platform::NamedFile> SystemdUnits(const Schedule &schedule, const QString &program);
// The entry that starts a check at login where no systemd user manager runs.
QByteArray AutostartEntry(const QString &program);

// Removes what an earlier schedule installed and installs the checks for `schedule` (nothing for
// Off). On failure nothing of ours stays installed; the text says what went wrong.
QString Install(const Schedule &schedule, const QString &program);

// Writes a "FEIL: " line to the log when the settings hold a schedule that is not understood.
void LogScheduleProblem();

// The check behind --planlagt: runs the saved selection, unattended, when the rules say so.
// Returns the program's exit code.
int RunScheduled(bool atLogin);

} // namespace tidsplan
