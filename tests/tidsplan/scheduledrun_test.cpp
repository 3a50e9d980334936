/*
 * Runs the built Sikkerhetskopi binary the way a timer check would, with no display, then reads
 * its log files and the copied target. Each test's temporary root holds etc/tavrolin.ini written
 * by writeSettings, two sample data files under data/, and logs under log/. Repeated runs with
 * --planlagt and --innlogging drive the schedule rules end to end, and counting "OK: " lines in
 * the tool log tells how many copies happened. The last test starts a notification server and
 * passes its environment to the program, so desktop notices can be counted although the program
 * has no display.
 */
#include "platform/mounts.h"
#include "tests/common/notificationserver.h"
#include "tests/common/tempenv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTime>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// An exitCode of -1 means the program timed out or crashed; errors holds its stderr.
struct Ended
{
    int exitCode = -1;
    QByteArray errors;
};

// The program as the timer starts it: no display, the check's switches, the user's folders.
Ended runProgram(const TempEnvironment &env, const QStringList &switches,
                 QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    // The three display variables are removed so the program cannot reach a display, as under a
    // timer.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(env.workDir());
    program.start(TAVROLIN_BIN_DIR "/Sikkerhetskopi", switches);
    // After 120 s the program is killed and reaped, and a default Ended with -1 is returned.
    if (!program.waitForFinished(120000)) {
        program.kill();
        program.waitForFinished();
        return {};
    }
    return { program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
             program.readAllStandardError() };
}

// Builds the settings with CRLF line ends, so `standard` and `schedule` must end in "\r\n"
// themselves. For example, settings("", "/t/kopi/", "mode=login\r\n") gives [STANDARD] with
// LogToFile=1, [FOLDERS] with backup_folder=/t/kopi/, [BACKUP] with backup_data=1, then [TIDSPLAN]
// with mode=login.
QByteArray settings(const QByteArray &standard, const QString &target, const QByteArray &schedule)
{
    return "[STANDARD]\r\nLogToFile=1\r\n" + standard + "[FOLDERS]\r\nbackup_folder="
        + target.toUtf8() + "\r\n[BACKUP]\r\nbackup_data=1\r\n[TIDSPLAN]\r\n" + schedule;
}

int count(const QByteArray &text, const QByteArray &part)
{
    // Narrowed to int so EXPECT_EQ can compare it with int literals.
    return int(text.count(part));
}

class ScheduledRunTest : public ::testing::Test
{
protected:
    TempEnvironment env;
    // The trailing slash lets target + "data/..." form the copied paths.
    QString target = env.path() + "/kopi/";

    void SetUp() override
    {
        // The work folder must exist before a run, because it becomes the program's working
        // directory.
        QDir().mkpath(env.workDir());
        TempEnvironment::writeFile(env.root() + "data/firma/kunder.dat", "kunder");
        TempEnvironment::writeFile(env.root() + "data/notat.txt", "notat");
    }
    void writeSettings(const QByteArray &standard, const QByteArray &schedule)
    {
        TempEnvironment::writeFile(env.root() + "etc/tavrolin.ini",
                                   settings(standard, target, schedule));
    }
    QByteArray log() const
    {
        return TempEnvironment::readFile(env.root() + "log/Sikkerhetskopi.log");
    }
    QByteArray toolLog() const { return TempEnvironment::readFile(env.root() + "log/synk32.log"); }
    void expectCopied() const
    {
        EXPECT_EQ(TempEnvironment::readFile(target + "data/firma/kunder.dat"), "kunder");
        EXPECT_EQ(TempEnvironment::readFile(target + "data/notat.txt"), "notat");
    }
};

// A time of day that fell due hours ago and will not again while the test runs.
QByteArray dueHoursAgo()
{
    // QTime::addSecs wraps at midnight, so at 03:00 this gives time=21:00, which fell due the
    // evening before.
    return "mode=daily\r\ntime="
        + QTime::currentTime().addSecs(-6 * 3600).toString("HH:mm").toUtf8() + "\r\n";
}

TEST_F(ScheduledRunTest, RunsTheSavedSelectionUnattendedOnceADayInBothModes)
{
    // The batch-file setting changes how the copy is started, so both modes must behave the same.
    for (const bool genBat : { false, true }) {
        SCOPED_TRACE(genBat ? "batch" : "direct");
        // The target and all three logs are cleared so the counts start at zero. Removing
        // synk32-kjoringer.txt too keeps the previous mode's success from making this first check
        // find nothing due.
        QDir(target).removeRecursively();
        QFile::remove(env.root() + "log/synk32.log");
        QFile::remove(env.root() + "log/Sikkerhetskopi.log");
        QFile::remove(env.root() + "log/synk32-kjoringer.txt");
        writeSettings(genBat ? "GenerateBackupBatFile=1\r\n" : "", dueHoursAgo());

        const Ended first = runProgram(env, { "--planlagt" });
        ASSERT_EQ(first.exitCode, 0) << first.errors.constData();
        // Waited for: the copy is there when the program has ended.
        expectCopied();
        EXPECT_EQ(count(toolLog(), "OK: "), 1) << toolLog().constData();
        const QByteArray lines = log();
        EXPECT_EQ(count(lines, "Tidsplan: starter planlagt sikkerhetskopi."), 1)
            << lines.constData();
        EXPECT_EQ(count(lines, "Starter sikkerhetskopiering."), 1);
        // The tool's argument line is logged twice when a batch file is generated and once
        // otherwise.
        EXPECT_EQ(count(lines, "\" -R -O -C -M -U"), genBat ? 2 : 1) << lines.constData();
        EXPECT_EQ(count(lines, "Sikkerhetskopiering ferdig."), 1);

        const Ended second = runProgram(env, { "--planlagt" });
        ASSERT_EQ(second.exitCode, 0) << second.errors.constData();
        // The second check on the same day must not copy again.
        EXPECT_EQ(count(toolLog(), "OK: "), 1) << "nothing to do the same day";
        EXPECT_EQ(count(log(), "Starter sikkerhetskopiering."), 1);
    }
}

TEST_F(ScheduledRunTest, EveryLoginRunsOnceAndTheChecksBetweenDoNothing)
{
    // `{}` leaves the [STANDARD] section with only LogToFile=1.
    writeSettings({}, "mode=login\r\n");
    struct Step
    {
        QStringList switches;
        int runs; // tool runs so far
    };
    // --innlogging marks a login in either order, and only a login makes a login schedule copy
    // again.
    const Step steps[] {
        { { "--planlagt", "--innlogging" }, 1 },
        { { "--planlagt" }, 1 },
        { { "--innlogging", "--planlagt" }, 2 },
        { { "--planlagt" }, 2 },
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.switches.join(' ').toStdString());
        const Ended ended = runProgram(env, step.switches);
        ASSERT_EQ(ended.exitCode, 0) << ended.errors.constData();
        EXPECT_EQ(count(toolLog(), "OK: "), step.runs) << toolLog().constData();
    }
    expectCopied();
}

// A hand-edited time must not become a schedule that fires all the time.
TEST_F(ScheduledRunTest, ATimeThatIsNoTimeIsLoggedAtStartUpAndRunsNothing)
{
    // One time is out of range and one is not a time at all.
    for (const QByteArray time : { "25:99", "halv ni" }) {
        SCOPED_TRACE(time.constData());
        QFile::remove(env.root() + "log/Sikkerhetskopi.log");
        writeSettings({}, "mode=daily\r\ntime=" + time + "\r\n");
        const Ended ended = runProgram(env, { "--planlagt" });
        // A bad time still ends with exit code 0.
        ASSERT_EQ(ended.exitCode, 0);
        EXPECT_TRUE(
            log().contains("FEIL: Klokkeslettet for tidsplanen i innstillingene ([TIDSPLAN] "
                           "time="
                           + time + ") er ikke et klokkeslett"))
            << log().constData();
        EXPECT_TRUE(ended.errors.contains("FEIL: Klokkeslettet")) << ended.errors.constData();
        // The tool never started, so no tool log exists.
        EXPECT_FALSE(QFile::exists(env.root() + "log/synk32.log"));
    }
}

// A target on a disk that is not there fails and is not tried again at once; the next check
// after the pause tries it (the rules' table covers the pause).
TEST_F(ScheduledRunTest, AnAbsentDiskIsNotTriedAgainAtOnce)
{
    // A disk's folder in a mount location where nothing is mounted.
    target.clear();
    // The pid in the folder name keeps parallel test runs apart. A location qualifies only if it
    // is a folder, the target does not exist yet, and the target lies below an empty mount point.
    for (const QString &location : platform::removableMountLocations()) {
        const QString folder
            = location + "/sikkerhetskopi-usb-" + QString::number(::getpid()) + '/';
        if (QFileInfo(location).isDir() && !QFileInfo::exists(folder)
            && platform::belowEmptyMountPoint(folder, platform::removableMountLocations())) {
            target = folder;
            break;
        }
    }
    if (target.isEmpty())
        GTEST_SKIP() << "every mount location has a disk mounted here";
    writeSettings({}, dueHoursAgo());

    const Ended first = runProgram(env, { "--planlagt" });
    ASSERT_EQ(first.exitCode, 0) << first.errors.constData();
    // The first check runs the tool, which reports the missing target.
    EXPECT_TRUE(toolLog().contains("er disken koblet til?")) << toolLog().constData();
    // The tool must not create the missing target.
    EXPECT_FALSE(QFile::exists(target));

    const Ended second = runProgram(env, { "--planlagt" });
    ASSERT_EQ(second.exitCode, 0);
    // Still one failure: the second check, right after, does not start the tool again.
    EXPECT_EQ(count(toolLog(), "FEIL: "), 1) << toolLog().constData();
    EXPECT_TRUE(log().contains("Tidsplan: disken med målmappen manglet for litt siden"))
        << log().constData();
}

} // namespace

// The user hears of a set without a fresh backup on the desktop at login and at most once a day
// besides; the log hears of it at every check. The tool's failures reach the desktop too,
// although the check has no display.
TEST_F(ScheduledRunTest, AnOldBackupIsToldOnTheDesktopAtLoginAndOnceADay)
{
    NotificationServer server;
    // An empty failure() means the server started.
    ASSERT_TRUE(server.failure().isEmpty()) << qPrintable(server.failure());
    writeSettings({}, "mode=login\r\n");
    // Without rsync every run fails, so the set is never backed up.
    QDir().mkpath(env.path() + "/tom");
    QProcessEnvironment session = server.environment();
    // PATH holds only an empty folder, so the program finds none of the tools it looks for there.
    session.insert("PATH", env.path() + "/tom");

    // Login, check, login again; every run fails, so each one logs the old set.
    for (const QStringList &switches :
         { QStringList { "--planlagt", "--innlogging" }, QStringList { "--planlagt" },
           QStringList { "--innlogging", "--planlagt" } }) {
        const Ended ended = runProgram(env, switches, session);
        ASSERT_EQ(ended.exitCode, 0) << ended.errors.constData();
    }
    EXPECT_EQ(count(toolLog(), "FEIL: rsync finnes ikke"), 3) << toolLog().constData();
    EXPECT_EQ(count(log(), "ADVARSEL: Datamappe er aldri sikkerhetskopiert."), 3)
        << log().constData();

    // Five notices are expected: two about the old set and three failures.
    const QList<NotificationServer::Notice> got = server.received(5);
    ASSERT_EQ(got.size(), 5);
    int old = 0, failed = 0;
    for (const NotificationServer::Notice &notice : got) {
        if (notice.summary == "Sikkerhetskopien er gammel") {
            ++old;
            EXPECT_EQ(notice.body, "Datamappe er aldri sikkerhetskopiert.");
            EXPECT_TRUE(notice.actions.contains("Åpne loggen"));
        } else if (notice.summary == "Sikkerhetskopi feilet") {
            ++failed;
            // Urgency 2 is critical in the desktop notification spec.
            EXPECT_EQ(notice.urgency, 2);
        }
    }
    EXPECT_EQ(old, 2) << "one at each login, none at the check between";
    EXPECT_EQ(failed, 3);
}
