/*
 * Tests the schedule installer, Install, against a temporary home with XDG_CONFIG_HOME and
 * XDG_RUNTIME_DIR pointed into it, so every file it touches lands below `config` and filesBelow
 * can prove nothing stray is left. Which path Install takes is steered by whether the user
 * manager's private socket exists under the runtime folder: systemd user units when it does, an
 * autostart entry when it does not. Failures are driven through PATH, either with a script
 * systemctl that exits 1 or with an empty folder that has no systemctl at all. UnitFilesTest adds
 * systemd-analyze to verify the generated units and parse their calendars, and skips where that
 * tool cannot run.
 */
#include "app/tidsplan.h"

#include "platform/usersession.h"
#include "tests/common/child.h"
#include "tests/common/tempenv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tidsplan;

namespace {

// The unit test below expects this schedule to give the calendar "*-*-* 09:30:00".
const Schedule Daily { Mode::Daily, QTime(9, 30) };
// A login schedule carries no time, so its QTime stays invalid.
const Schedule Login { Mode::Login, {} };

// Every file and link below `folder`, folders left out.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    // Subdirectories walks the whole tree, and Hidden and System widen the listing to dot-files
    // and non-regular entries. An empty result therefore means no file anywhere below `folder`,
    // though empty folders may remain.
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

class InstallerTest : public ::testing::Test
{
protected:
    // Must stay the first field: fields are initialised in declaration order, and the paths below
    // call env.path().
    TempEnvironment env;
    QString config = env.path() + "/config";
    QString runtime = env.path() + "/run";
    // Points the config home into the temporary tree; the first test asserts that
    // platform::systemdUserFolder follows it.
    ScopedEnv configHome { "XDG_CONFIG_HOME", config };
    ScopedEnv runtimeDir { "XDG_RUNTIME_DIR", runtime };
    QString program = QStringLiteral(TAVROLIN_BIN_DIR "/Sikkerhetskopi");

    void SetUp() override
    {
        // The runtime folder gets mode 0700, the mode the XDG base directory spec requires of
        // XDG_RUNTIME_DIR.
        ASSERT_TRUE(QDir().mkpath(runtime));
        ASSERT_EQ(::chmod(qPrintable(runtime), 0700), 0);
    }
    // The user manager's socket is where the installer looks for it.
    void userManagerRuns()
    {
        ASSERT_TRUE(QDir().mkpath(runtime + "/systemd"));
        // Writes an empty file at systemd/private. Tests that need the unit path call this first,
        // and the permissions test removes the file again to force the autostart path.
        TempEnvironment::writeFile(runtime + "/systemd/private", {});
    }
    // A real systemctl that fails, first in PATH.
    QString failingSystemctl()
    {
        const QString bin = env.path() + "/bin";
        QDir().mkpath(bin);
        // The script prints a bus error to stderr and exits 1. A test then expects that text in
        // the error Install returns.
        TempEnvironment::writeFile(bin + "/systemctl",
                                   "#!/bin/sh\necho 'Failed to connect to bus: No medium found' "
                                   ">&2\nexit 1\n");
        ::chmod(qPrintable(bin + "/systemctl"), 0755);
        // Returns a PATH value with the script's folder first so this systemctl wins the lookup;
        // the caller has to apply it itself.
        return bin + ':' + qEnvironmentVariable("PATH");
    }
};

TEST_F(InstallerTest, WithoutAUserManagerAnAutostartEntryRunsTheCheckAndOffRemovesIt)
{
    // Without this guard, units written outside `config` would escape every filesBelow check that
    // follows.
    ASSERT_TRUE(platform::systemdUserFolder().startsWith(config + "/systemd/user"));
    // No socket was created, so this takes the autostart path; an empty string means success.
    EXPECT_EQ(Install(Daily, program), "");
    const QString entry = config + "/autostart/sikkerhetskopi-tidsplan.desktop";
    const QByteArray text = TempEnvironment::readFile(entry);
    // APPDATA is passed through `env` inside the Exec line, with its value in double quotes.
    EXPECT_TRUE(text.contains("Exec=env \"APPDATA=" + env.appData().toUtf8() + "\""))
        << text.constData();
    EXPECT_TRUE(text.contains("/Sikkerhetskopi\" --planlagt --innlogging\n")) << text.constData();
    EXPECT_EQ(filesBelow(config + "/systemd"), QStringList());

    // A default-constructed Schedule is Off, and turning the schedule off must remove the entry
    // and leave no file below config.
    EXPECT_EQ(Install({}, program), "");
    EXPECT_EQ(filesBelow(config), QStringList());
}

// Whatever fails, nothing of ours stays installed, not even the links of an earlier schedule.
TEST_F(InstallerTest, AFailingOrMissingSystemctlLeavesNothingBehind)
{
    ASSERT_NO_FATAL_FAILURE(userManagerRuns());
    const QString units = config + "/systemd/user/";
    // What an earlier, working schedule left: its units and the links `enable` made.
    for (const auto &unit : SystemdUnits(Login, program))
        TempEnvironment::writeFile(units + unit.name, unit.content);
    // Recreates the wants link that `enable` makes for the timer, so the test can check that a
    // failed install removes old links too.
    QDir().mkpath(units + "timers.target.wants");
    QFile::link(units + "sikkerhetskopi-tidsplan.timer",
                units + "timers.target.wants/sikkerhetskopi-tidsplan.timer");
    // A unit of the user's own stays.
    TempEnvironment::writeFile(units + "annet.service", "[Service]\nExecStart=/bin/true\n");

    const QString empty = env.path() + "/tom";
    QDir().mkpath(empty);
    struct Case
    {
        const char *what;
        QString path;
        const char *said;
    };
    // failingSystemctl() runs while PATH is still the real one, so its result keeps the real PATH
    // after the script's folder.
    const Case cases[] {
        { "systemctl fails", failingSystemctl(), "Failed to connect to bus" },
        { "systemctl is missing", empty, "systemctl finnes ikke" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv path("PATH", c.path);
        // The second schedule starts from what the first failed attempt left, so both a replacing
        // install and an install from clean must leave only the user's own unit.
        for (const Schedule &schedule : { Daily, Login }) {
            const QString error = Install(schedule, program);
            EXPECT_TRUE(error.contains(c.said)) << qPrintable(error);
            // Only the user's annet.service survives; the earlier units and the timer link are
            // gone.
            EXPECT_EQ(filesBelow(config), QStringList { units + "annet.service" });
        }
    }
}

TEST_F(InstallerTest, AUnitFolderThatIsALinkOrNotWritableIsRefusedAndLeftAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(userManagerRuns());
    const QString elsewhere = env.path() + "/annensteds";
    QDir().mkpath(elsewhere);
    QDir().mkpath(config + "/systemd");
    // config/systemd/user becomes a link to `elsewhere`; Install must refuse it rather than write
    // through it.
    ASSERT_TRUE(QFile::link(elsewhere, config + "/systemd/user"));
    const QString error = Install(Daily, program);
    EXPECT_TRUE(error.contains("er en lenke")) << qPrintable(error);
    // Nothing was written at the link's destination.
    EXPECT_EQ(filesBelow(elsewhere), QStringList());
    // The link is removed so the second half can make a real folder at the same path.
    ASSERT_TRUE(QFile::remove(config + "/systemd/user"));

    // A folder owned by root is closed to a user that is not. The autostart case: no manager.
    struct Case
    {
        const char *what;
        bool manager;
        QString folder;
    };
    QDir().mkpath(config + "/systemd/user");
    // Reachable, as a user's own folders are; only root may write there.
    for (const QString &folder : { env.path(), config, runtime })
        ASSERT_EQ(::chmod(qPrintable(folder), 0755), 0);
    // The unit folder case runs first, while the socket still exists; the autostart case then
    // removes the socket so Install picks the autostart folder.
    const Case cases[] { { "unit folder", true, config + "/systemd/user" },
                         { "autostart folder", false, config + "/autostart" } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.manager)
            QFile::remove(runtime + "/systemd/private");
        // The child drops to nobody and sends Install's error text through the pipe. Exit code 99
        // means the drop failed, 98 a short write, and 0 that the text was sent.
        const ChildResult result = runInChild([&](int out) {
            if (!dropToNobody())
                return 99;
            const QByteArray error = Install(Daily, program).toUtf8();
            return ::write(out, error.constData(), error.size()) == error.size() ? 0 : 98;
        });
        ASSERT_EQ(result.exitCode, 0);
        // The refusal must name the folder that could not be written.
        EXPECT_TRUE(result.output.contains(c.folder.toUtf8())) << result.output.constData();
        EXPECT_EQ(filesBelow(config), QStringList());
    }
}

// systemd-analyze runs without a user manager, given a runtime folder of its own.
class UnitFilesTest : public InstallerTest
{
protected:
    // Both setups run in order, and GTEST_SKIP here skips the test body.
    void SetUp() override
    {
        InstallerTest::SetUp();
        QProcess probe;
        probe.start("systemd-analyze", { "--version" });
        // The test is skipped if systemd-analyze cannot start, times out after 30 s, or fails on
        // --version.
        if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
            GTEST_SKIP() << "systemd-analyze cannot run here";
    }
    // Returns the exit code, with stdout and stderr merged into `output`; a timeout or a crash
    // gives -1.
    static int analyze(const QStringList &arguments, QByteArray &output)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start("systemd-analyze", arguments);
        if (!process.waitForFinished(60000))
            return -1;
        output = process.readAll();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

TEST_F(UnitFilesTest, TheUnitsPassVerifyAndTheirCalendarsParse)
{
    // The program and its folders under names that need quoting in a unit.
    const QString folder = env.path() + "/100% sikker $kopi";
    QDir().mkpath(folder);
    ASSERT_TRUE(QFile::link(program, folder + "/Sikkerhetskopi"));
    // The data folder's name holds a backslash and double quotes, which the unit's environment
    // line must escape.
    ScopedEnv appData("APPDATA", folder + "/data \\ \"her\"");
    for (const Schedule &schedule : { Daily, Login }) {
        SCOPED_TRACE(schedule.mode == Mode::Daily ? "daily" : "login");
        // Each mode gets its own folder, so verify sees only that mode's units.
        const QString units = env.path() + (schedule.mode == Mode::Daily ? "/daglig/" : "/inn/");
        QDir().mkpath(units);
        QStringList paths;
        QStringList calendars;
        // MultilineOption makes ^ and $ match at each line, so every OnCalendar line in a unit is
        // captured.
        static const QRegularExpression onCalendar("^OnCalendar=(.*)$",
                                                   QRegularExpression::MultilineOption);
        for (const auto &unit : SystemdUnits(schedule, folder + "/Sikkerhetskopi")) {
            TempEnvironment::writeFile(units + unit.name, unit.content);
            paths << units + unit.name;
            for (auto it = onCalendar.globalMatch(QString::fromUtf8(unit.content)); it.hasNext();)
                calendars << it.next().captured(1);
        }
        // Daily produces two units and login three.
        EXPECT_EQ(paths.size(), schedule.mode == Mode::Daily ? 2 : 3);
        QByteArray output;
        EXPECT_EQ(analyze(QStringList { "verify", "--user" } + paths, output), 0)
            << output.constData();
        // Any mention of a sikkerhetskopi- unit in the output means verify complained about one of
        // ours, even if it exited 0.
        EXPECT_FALSE(output.contains("sikkerhetskopi-")) << output.constData();

        // Calendars are compared by index, so the order in which units and their OnCalendar lines
        // come out must match this list. Daily has its 09:30 time plus a quarter-hourly check;
        // login has only the check.
        const QStringList expected = schedule.mode == Mode::Daily
            ? QStringList { "*-*-* 09:30:00", "*-*-* *:00/15:00" }
            : QStringList { "*-*-* *:00/15:00" };
        ASSERT_EQ(calendars.size(), expected.size());
        for (qsizetype i = 0; i < calendars.size(); ++i) {
            EXPECT_EQ(analyze({ "calendar", calendars[i] }, output), 0) << output.constData();
            EXPECT_TRUE(output.contains("Normalized form: " + expected[i].toUtf8()))
                << output.constData();
        }
    }
}

// systemd refuses such a program path; the installer says so before it writes anything.
TEST_F(InstallerTest, AProgramPathSystemdCannotStartIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(userManagerRuns());
    // A double quote, a backslash and a single quote, each in a folder name of the program path.
    for (const QString name : { "a\"b", "a\\b", "a'b" }) {
        const QString error = Install(Daily, env.path() + '/' + name + "/Sikkerhetskopi");
        EXPECT_TRUE(error.contains("anførselstegn eller skråstrek")) << qPrintable(error);
        // The refusal happens before anything is written below config.
        EXPECT_EQ(filesBelow(config), QStringList());
    }
}

// A unit that systemd would reject is caught: the check above is no formality.
TEST_F(UnitFilesTest, VerifyRejectsAUnitWhoseProgramIsMissing)
{
    const QString units = env.path() + "/units/";
    QDir().mkpath(units);
    for (const auto &unit : SystemdUnits(Daily, env.path() + "/finnes-ikke/Sikkerhetskopi"))
        TempEnvironment::writeFile(units + unit.name, unit.content);
    QByteArray output;
    // Only the service is verified: its program path does not exist, so verify must exit non-zero.
    EXPECT_NE(analyze({ "verify", "--user", units + "sikkerhetskopi-tidsplan.service" }, output), 0)
        << output.constData();
}

} // namespace
