/*
 * Handles the backup schedule: off, daily at a clock time, or at login, kept in the settings.
 * Install removes any earlier setup, then writes systemd user units when a user manager runs, or
 * otherwise a desktop autostart entry. Those units start the program, which enters RunScheduled.
 * RunScheduled takes a lock and gathers each planned set's last success and any missing-disk
 * attempt. Decide then chooses whether to run, wait or do nothing, and stale sets are warned about
 * afterwards. SelectionAges and LastBackupState give the main window its strip text from the same
 * age rules.
 */
#include "app/tidsplan.h"

#include "mirror/mirror.h"
#include "mirror/targetmark.h"
#include "platform/environment.h"
#include "platform/ui.h"
#include "shared/kv_reg/settings.h"
#include "shared/textfil.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

namespace tidsplan {

namespace {

// The values stored in the settings; ParseSchedule compares against them after trimming and
// lowering case.
const QString OffValue = QStringLiteral("off");
const QString DailyValue = QStringLiteral("daily");
const QString LoginValue = QStringLiteral("login");

// installedUnits and removeInstalled find our files by these same names, so renaming one leaves
// old files behind.
const QString TimerName = QStringLiteral("sikkerhetskopi-tidsplan.timer");
const QString CheckServiceName = QStringLiteral("sikkerhetskopi-tidsplan.service");
const QString LoginServiceName = QStringLiteral("sikkerhetskopi-innlogging.service");
const QString AutostartName = QStringLiteral("sikkerhetskopi-tidsplan.desktop");
// Where `systemctl enable` links the units, by their [Install] sections.
const QString TimerWants = QStringLiteral("timers.target.wants/");
const QString LoginWants = QStringLiteral("default.target.wants/");

// The variables that choose the program's folders, kept for the checks as the program has them.
const char *const FolderVariables[] = { "APPDATA", "USERPROFILE", "TAVROLIN_ANSI_CODEPAGE" };

QString timeText(const QTime &time)
{
    // A 24-hour, two-digit form such as 09:05, which ParseSchedule's clock pattern reads back.
    return time.toString(QStringLiteral("HH:mm"));
}

// A value in a unit file, quoted as systemd reads it.
QString unitQuoted(QString text)
{
    // Backslashes are doubled first, so the ones added before quotes are not doubled again. The %
    // is doubled because systemd treats it as a specifier. For example, a%b"c becomes "a%%b\"c".
    text.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + text.replace(u'%', QStringLiteral("%%")) + u'"';
}

// systemd starts no program whose path holds a quote, a backslash or a control character.
bool startableBySystemd(const QString &program)
{
    for (const QChar c : program) {
        // Other_Control covers characters such as newline and tab.
        if (c == u'"' || c == u'\'' || c == u'\\' || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// One argument of a desktop entry's Exec line, quoted by its rules and then escaped as the
// entry's string value.
QString execArgument(QString text)
{
    static const QRegularExpression reserved(QStringLiteral("([\"`$\\\\])"));
    text.replace(reserved, QStringLiteral("\\\\1"));
    text = u'"' + text + u'"';
    return text.replace(u'\\', QStringLiteral("\\\\")).replace(u'%', QStringLiteral("%%"));
}

// When the user last logged in, and when the last desktop warning about old backups went out.
const QString LoginStamp = QStringLiteral("tidsplan-innlogging.txt");
const QString WarningStamp = QStringLiteral("tidsplan-varslet.txt");

QString stampPath(const QString &name)
{
    return kv_reg::tavrolinpath(QStringLiteral("etc")) + name;
}

QDateTime readStamp(const QString &name)
{
    QFile file(stampPath(name));
    // A missing or unreadable stamp gives an invalid time, which callers treat as never.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QDateTime::fromString(QString::fromLatin1(file.readAll().trimmed()), Qt::ISODate);
}

void writeStamp(const QString &name, const QDateTime &at)
{
    // QSaveFile replaces the old stamp only on commit, so a failed write leaves the previous time
    // in place. The stamp is stored in UTC.
    QSaveFile file(stampPath(name));
    const QByteArray text = at.toUTC().toString(Qt::ISODate).toLatin1() + '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        textfil::WriteLog(QStringLiteral("FEIL: Tidsplan: ") + stampPath(name)
                          + QStringLiteral(" kan ikke skrives."));
}

// Every check logs an old backup; the desktop hears of it at login and at most once a day
// besides, or the user learns to close the notice unread.
void warnIfStale(const backup::Selection &selection, const QDateTime &now, bool atLogin)
{
    const QString warning = StaleWarning(SelectionAges(selection), now, WarnAfterDays());
    if (warning.isEmpty())
        return;
    textfil::WriteLog(QStringLiteral("ADVARSEL: ") + warning);
    const QDateTime warned = readStamp(WarningStamp);
    // Outside login, a warning within the last 24 hours keeps the desktop quiet. For example,
    // warned at 08:00 and checked at 20:00 gives 43 200 seconds, so no notice. A stamp later than
    // now does not count.
    if (!atLogin && warned.isValid() && warned <= now && warned.secsTo(now) < 24 * 60 * 60)
        return;
    // The stamp is written before the notice, so a notice that fails still counts as sent.
    writeStamp(WarningStamp, now);
    synk32::showNotice(false, QStringLiteral("Sikkerhetskopien er gammel"), warning,
                       textfil::LogFileName());
}

int daysBetween(const QDateTime &from, const QDateTime &to)
{
    // Counts calendar days in local time, not 24-hour spans: 23:50 to 00:10 the next day is 1.
    return int(from.toLocalTime().date().daysTo(to.toLocalTime().date()));
}

// The set that was backed up longest ago; one never backed up comes first.
const SetAge *oldest(const QList<SetAge> &ages)
{
    const SetAge *found = nullptr;
    for (const SetAge &age : ages) {
        // Once a never-backed-up set is found, nothing replaces it. Among valid times the earlier
        // wins, and on a tie the first stays. An empty list gives null.
        if (!found
            || (found->lastSuccess.isValid()
                && (!age.lastSuccess.isValid() || age.lastSuccess < found->lastSuccess)))
            found = &age;
    }
    return found;
}

bool stale(const SetAge &age, const QDateTime &now, int warnDays)
{
    // With warnDays 7, a backup 7 days old is not stale and one 8 days old is.
    return !age.lastSuccess.isValid() || daysBetween(age.lastSuccess, now) > warnDays;
}

QStringList installedUnits()
{
    QStringList units;
    for (const QString &name : { TimerName, CheckServiceName, LoginServiceName }) {
        // Only the three unit files in the folder count; the links and the autostart entry do not.
        if (QFileInfo::exists(platform::systemdUserFolder() + name))
            units << name;
    }
    return units;
}

// Removes every file of ours, also the links `enable` made, whatever systemctl says.
QString removeInstalled()
{
    const QString units = platform::systemdUserFolder();
    // systemctl is called only if units existed and the manager runs, but the files below are
    // removed in every case.
    const bool hadUnits = !installedUnits().isEmpty();
    if (hadUnits && platform::userManagerRuns())
        platform::systemctlUser(
            { QStringLiteral("disable"), QStringLiteral("--now"), TimerName, LoginServiceName });
    QStringList left;
    for (const QString &path :
         { units + TimerWants + TimerName, units + LoginWants + LoginServiceName, units + TimerName,
           units + CheckServiceName, units + LoginServiceName,
           platform::autostartFolder() + AutostartName }) {
        const QFileInfo info(path);
        // exists() follows a link and is false for a broken one, so isSymLink keeps such links
        // from being left behind.
        if ((info.exists() || info.isSymLink()) && !QFile::remove(path))
            left << path;
    }
    if (hadUnits && platform::userManagerRuns())
        platform::systemctlUser({ QStringLiteral("daemon-reload") });
    if (!left.isEmpty())
        return QStringLiteral("Den forrige tidsplanen kunne ikke fjernes helt; disse filene ble "
                              "liggende:\n%1")
            .arg(left.join(u'\n'));
    return {};
}

QString installSystemd(const Schedule &schedule, const QString &program)
{
    if (!startableBySystemd(program))
        return QStringLiteral("Programmet ligger i en mappe med anførselstegn eller skråstrek "
                              "bakover i navnet (%1), og slike programmer starter ikke systemd. "
                              "Legg programmet i en mappe uten slike tegn.")
            .arg(program);
    const QString error
        = platform::writeFilesInto(platform::systemdUserFolder(), SystemdUnits(schedule, program));
    if (!error.isEmpty())
        return error;
    // daemon-reload comes first so the manager sees the new files. The timer is enabled and
    // started now, while the login service is only enabled.
    QList<QStringList> steps { { QStringLiteral("daemon-reload") },
                               { QStringLiteral("enable"), QStringLiteral("--now"), TimerName } };
    if (schedule.mode == Mode::Login)
        steps.append({ QStringLiteral("enable"), LoginServiceName });
    for (const QStringList &step : std::as_const(steps)) {
        // A failed step undoes the whole install, so no half-enabled schedule stays. The caller
        // gets systemctl's message.
        if (const QString failed = platform::systemctlUser(step); !failed.isEmpty()) {
            removeInstalled();
            return failed;
        }
    }
    return {};
}

} // namespace

ParsedSchedule ParseSchedule(const QString &mode, const QString &time)
{
    const QString wanted = mode.trimmed().toLower();
    // An empty or "off" mode gives an empty result without an error.
    if (wanted.isEmpty() || wanted == OffValue)
        return {};
    // Login takes no clock time, so a malformed time is no error here.
    if (wanted == LoginValue)
        return { { Mode::Login, {} }, {} };
    if (wanted != DailyValue)
        return { {},
                 QStringLiteral("FEIL: Tidsplanen i innstillingene ([%1] %2=%3) er ukjent; "
                                "gyldige verdier er %4, %5 og %6. Tidsplanen er slått av.")
                     .arg(kv_reg::keys::ScheduleMode.section, kv_reg::keys::ScheduleMode.name, mode,
                          OffValue, DailyValue, LoginValue) };
    // The hour is 0–23 with one or two digits and the minutes have two digits. "9:30" and "09:30"
    // pass; "24:00" and "9:5" fail.
    static const QRegularExpression clock(QStringLiteral("^([01]?[0-9]|2[0-3]):([0-5][0-9])$"));
    const QRegularExpressionMatch match = clock.match(time.trimmed());
    if (!match.hasMatch())
        return { {},
                 QStringLiteral("FEIL: Klokkeslettet for tidsplanen i innstillingene ([%1] "
                                "%2=%3) er ikke et klokkeslett som 09:30. Tidsplanen er slått av.")
                     .arg(kv_reg::keys::ScheduleTime.section, kv_reg::keys::ScheduleTime.name,
                          time) };
    // For example, " 7:45 " is trimmed and matched, giving QTime(7, 45).
    return { { Mode::Daily, QTime(match.captured(1).toInt(), match.captured(2).toInt()) }, {} };
}

ParsedSchedule ReadSchedule()
{
    return ParseSchedule(kv_reg::read(kv_reg::keys::ScheduleMode),
                         kv_reg::read(kv_reg::keys::ScheduleTime));
}

void WriteSchedule(const Schedule &schedule)
{
    kv_reg::write(kv_reg::keys::ScheduleMode,
                  schedule.mode == Mode::Daily       ? DailyValue
                      : schedule.mode == Mode::Login ? LoginValue
                                                     : OffValue);
    // Only Daily writes the time, so an earlier time stays in the settings under the other modes.
    if (schedule.mode == Mode::Daily)
        kv_reg::write(kv_reg::keys::ScheduleTime, timeText(schedule.time));
}

int WarnAfterDays()
{
    bool number = false;
    const int days = kv_reg::read(kv_reg::keys::WarnAfterDays).trimmed().toInt(&number);
    // A non-number, zero or a negative value falls back to DefaultWarnDays.
    return number && days > 0 ? days : DefaultWarnDays;
}

void WriteWarnAfterDays(int days)
{
    kv_reg::write(kv_reg::keys::WarnAfterDays, QString::number(days));
}

QDateTime DueSince(const Schedule &schedule, const QDateTime &now, const QDateTime &loginAt)
{
    switch (schedule.mode) {
    case Mode::Off:
        return {};
    case Mode::Login:
        return loginAt;
    case Mode::Daily:
        break;
    }
    const QDateTime local = now.toLocalTime();
    const QDateTime today(local.date(), schedule.time);
    // This is the latest occurrence of the clock time at or before now, in local time. With 09:30,
    // at 08:00 it gives yesterday 09:30 and at 10:00 it gives today 09:30.
    return today <= local ? today : QDateTime(local.date().addDays(-1), schedule.time);
}

Verdict Decide(const Schedule &schedule, const Facts &facts)
{
    if (schedule.mode == Mode::Off)
        return Verdict::Off;
    const QDateTime due = DueSince(schedule, facts.now, facts.loginAt);
    // A success stamped more than a day ahead was made under a wrong clock and proves nothing.
    const bool believable
        = facts.lastSuccess.isValid() && facts.lastSuccess <= facts.now.addDays(1);
    // With no due point, as in Login with no login stamp, any believable success is enough. For
    // daily 09:30 checked at 10:00, a success at 09:45 is up to date, but one from 20:00 yesterday
    // is not.
    if (believable && (!due.isValid() || facts.lastSuccess >= due))
        return Verdict::UpToDate;
    // A missing disk postpones the run only when it was seen within the last RetryPauseMinutes and
    // not in the future; otherwise the run goes ahead.
    if (facts.diskMissingAt.isValid() && facts.diskMissingAt <= facts.now
        && facts.diskMissingAt.secsTo(facts.now) < RetryPauseMinutes * 60)
        return Verdict::WaitForDisk;
    return Verdict::Run;
}

QString AgeText(const QDateTime &lastSuccess, const QDateTime &now)
{
    if (!lastSuccess.isValid())
        return QStringLiteral("aldri");
    const QDateTime local = lastSuccess.toLocalTime();
    const int days = daysBetween(lastSuccess, now);
    const QString clock = local.toString(QStringLiteral("HH.mm"));
    // Negative means the success falls on a later local date than now, so the full date is shown
    // instead.
    if (days < 0)
        return local.toString(QStringLiteral("dd.MM.yyyy HH.mm"));
    if (days == 0)
        return QStringLiteral("i dag ") + clock;
    if (days == 1)
        return QStringLiteral("i går ") + clock;
    // From two days on only the count is shown, for example "for 2 dager siden".
    return QStringLiteral("for %1 dager siden").arg(days);
}

QList<SetAge> SelectionAges(const backup::Selection &selection)
{
    QList<SetAge> ages;
    for (const backup::PlannedMirror &mirror : backup::PlannedMirrors(selection))
        ages.append({ backup::SetName(mirror.box),
                      mirror.target.isEmpty() ? QDateTime()
                                              : synk32::recordedRun(mirror.target).lastSuccess });
    return ages;
}

StripState LastBackupState(const QList<SetAge> &ages, const QDateTime &now, int warnDays)
{
    const SetAge *worst = oldest(ages);
    if (!worst)
        return { QStringLiteral("Ingen mapper er valgt."), false };
    const bool warning = stale(*worst, now, warnDays);
    const QString age = AgeText(worst->lastSuccess, now);
    // A set is named only where it alone is that old: naming one of two would call the other fresh.
    const bool named = warning && ages.size() > 1
        && std::count_if(ages.cbegin(), ages.cend(),
                         [&](const SetAge &set) { return AgeText(set.lastSuccess, now) == age; })
            == 1;
    const QString text = named ? QStringLiteral("Siste sikkerhetskopi av %1: %2").arg(worst->name)
                               : QStringLiteral("Siste sikkerhetskopi: %2");
    // arg fills the lowest placeholder. The named text gets the name in %1 and keeps %2 for here,
    // while the plain text has only %2.
    return { text.arg(age), warning };
}

QString StaleWarning(const QList<SetAge> &ages, const QDateTime &now, int warnDays)
{
    QStringList lines;
    for (const SetAge &age : ages) {
        // One line per stale set; the result is empty when none is stale.
        if (!stale(age, now, warnDays))
            continue;
        lines << (age.lastSuccess.isValid()
                      ? QStringLiteral("Den nyeste sikkerhetskopien av %1 er %2 dager gammel.")
                            .arg(age.name)
                            .arg(daysBetween(age.lastSuccess, now))
                      : QStringLiteral("%1 er aldri sikkerhetskopiert.").arg(age.name));
    }
    return lines.join(u'\n');
}

QList<platform::NamedFile> SystemdUnits(const Schedule &schedule, const QString &program)
{
    QString environment;
    for (const char *name : FolderVariables) {
        // Only the variables that are set and non-empty are passed, each on its own quoted
        // Environment= line.
        if (const QString value = platform::envValue(name); !value.isEmpty())
            environment += QStringLiteral("Environment=")
                + unitQuoted(QString::fromLatin1(name) + u'=' + value) + u'\n';
    }
    const auto service = [&](const QString &description, const QString &switches) {
        // A oneshot service without a start timeout lets a long backup finish. The "-" keeps a
        // missing working folder from failing the start, and that folder is the one current at
        // install.
        return QStringLiteral("[Unit]\nDescription=Tavrolin Sikkerhetskopi: ") + description
            + QStringLiteral("\n\n[Service]\nType=oneshot\nTimeoutStartSec=infinity\n"
                             "WorkingDirectory=-")
            + QDir::currentPath().replace(u'%', QStringLiteral("%%")) + u'\n' + environment
            + QStringLiteral("ExecStart=") + unitQuoted(program) + u' ' + switches + u'\n';
    };
    QString calendar = QStringLiteral("OnCalendar=*:0/%1\n").arg(CheckMinutes);
    // The timer checks every CheckMinutes minutes. For Daily, a line such as "OnCalendar=*-*-*
    // 09:30:00" is added ahead, and Persistent makes up for a time missed while the machine was
    // off.
    if (schedule.mode == Mode::Daily)
        calendar.prepend(QStringLiteral("OnCalendar=*-*-* %1:00\n").arg(timeText(schedule.time)));
    QList<platform::NamedFile> units {
        { CheckServiceName,
          service(QStringLiteral("planlagt sikkerhetskopi"), ScheduledSwitch).toUtf8() },
        { TimerName,
          (QStringLiteral("[Unit]\nDescription=Tavrolin Sikkerhetskopi: tidsplan\n\n[Timer]\n")
           + calendar + QStringLiteral("Persistent=true\nUnit=") + CheckServiceName
           + QStringLiteral("\n\n[Install]\nWantedBy=timers.target\n"))
              .toUtf8() },
    };
    if (schedule.mode == Mode::Login)
        units.append({ LoginServiceName,
                       (service(QStringLiteral("sikkerhetskopi ved innlogging"),
                                ScheduledSwitch + u' ' + LoginSwitch)
                        + QStringLiteral("\n[Install]\nWantedBy=default.target\n"))
                           .toUtf8() });
    return units;
}

QByteArray AutostartEntry(const QString &program)
{
    QString exec;
    bool anyVariable = false;
    for (const char *name : FolderVariables) {
        if (const QString value = platform::envValue(name); !value.isEmpty()) {
            exec += execArgument(QString::fromLatin1(name) + u'=' + value) + u' ';
            anyVariable = true;
        }
    }
    // env is put in front only when at least one variable was added.
    if (anyVariable)
        exec.prepend(QStringLiteral("env "));
    exec += execArgument(program) + u' ' + ScheduledSwitch + u' ' + LoginSwitch;
    QString directory = QDir::currentPath();
    directory.replace(u'\\', QStringLiteral("\\\\"));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Tavrolin Sikkerhetskopi, tidsplan\n"
                          "Comment=Tar sikkerhetskopi av de valgte mappene ved innlogging\n"
                          "Exec=%1\n"
                          "Path=%2\n"
                          "NoDisplay=true\n"
                          "Terminal=false\n")
        .arg(exec, directory)
        .toUtf8();
}

QString Install(const Schedule &schedule, const QString &program)
{
    // If an old file could not be removed, nothing new is installed.
    if (const QString error = removeInstalled(); !error.isEmpty())
        return error;
    if (schedule.mode == Mode::Off)
        return {};
    if (platform::userManagerRuns())
        return installSystemd(schedule, program);
    // The autostart entry always passes LoginSwitch, so without a user manager every mode is
    // checked only at login.
    return platform::writeFilesInto(platform::autostartFolder(),
                                    { { AutostartName, AutostartEntry(program) } });
}

void LogScheduleProblem()
{
    if (const QString error = ReadSchedule().error; !error.isEmpty())
        textfil::WriteLog(error);
}

int RunScheduled(bool atLogin)
{
    const ParsedSchedule parsed = ReadSchedule();
    if (!parsed.error.isEmpty())
        platform::printError(parsed.error);
    if (parsed.schedule.mode == Mode::Off)
        return 0;
    // A check at login and one from the timer may come at once; one run is enough.
    QLockFile lock(kv_reg::tavrolinpath(QStringLiteral("tmp")) + QStringLiteral("tidsplan.lock"));
    // tryLock(0) returns at once. The lock is released when lock is destroyed on return.
    if (!lock.tryLock(0)) {
        textfil::WriteLog(QStringLiteral("Tidsplan: en annen planlagt sikkerhetskopi pågår."));
        return 0;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The stamp is written before Decide, so in Login mode the due point is this very moment.
    if (atLogin)
        writeStamp(LoginStamp, now);

    const backup::Selection selection = backup::SavedSelection();
    Facts facts { now, {}, atLogin ? now : readStamp(LoginStamp), {} };
    // A set the run would refuse (no target chosen) is left to the run's own "FEIL" line.
    QList<SetAge> runnable;
    for (const backup::PlannedMirror &mirror : backup::PlannedMirrors(selection)) {
        if (mirror.target.isEmpty())
            continue;
        const synk32::RunRecord run = synk32::recordedRun(mirror.target);
        runnable.append({ backup::SetName(mirror.box), run.lastSuccess });
        // The newest attempt that found the disk missing is kept.
        if (run.diskMissing
            && (!facts.diskMissingAt.isValid() || run.lastAttempt > facts.diskMissingAt))
            facts.diskMissingAt = run.lastAttempt;
    }
    // The oldest success decides, so one never-backed-up set makes the run due. With no runnable
    // set, lastSuccess stays invalid and Decide does not report up to date.
    if (const SetAge *worst = oldest(runnable))
        facts.lastSuccess = worst->lastSuccess;

    switch (Decide(parsed.schedule, facts)) {
    case Verdict::Off:
        return 0;
    case Verdict::UpToDate:
        break;
    case Verdict::WaitForDisk:
        textfil::WriteLog(QStringLiteral("Tidsplan: disken med målmappen manglet for litt siden; "
                                         "prøver igjen ved neste kontroll."));
        break;
    case Verdict::Run:
        textfil::WriteLog(QStringLiteral("Tidsplan: starter planlagt sikkerhetskopi."));
        backup::RunBackup(selection, kv_reg::read(kv_reg::keys::GenerateBackupBatFile), true);
        break;
    }
    // Uses a fresh time after the run, and the whole selection, including sets without a target.
    warnIfStale(selection, QDateTime::currentDateTimeUtc(), atLogin);
    return 0;
}

} // namespace tidsplan
