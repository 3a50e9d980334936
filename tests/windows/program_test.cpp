/*
 * Runs the built Sikkerhetskopi program as a child process and checks what it leaves behind: the
 * settings file, its log and its exit status. Each test points APPDATA, USERPROFILE and the
 * working folder at a TempEnvironment and uses the offscreen Qt platform. The program is then
 * stopped in one of three ways: stop signals sent once start-up has made the log folder, a plain
 * kill, or a start as a user without any home folder. readIni turns the written settings into
 * nested maps, so the tests can compare whole sections and single keys.
 */
#include "tests/common/child.h"
#include "tests/common/tempenv.h"
#include "tests/common/wait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

using Ini = QMap<QString, QMap<QString, QString>>;

// Parses INI text into a map of section, then key, then value. Lines are trimmed, so CRLF endings
// lose their carriage return. A line with '=' is split at the first '=', so "a=b=c" gives key a
// and value "b=c". Keys before any header go under the empty section name. A repeated key keeps
// the last value, and lines with neither brackets nor '=' are dropped.
Ini readIni(const QByteArray &content)
{
    Ini ini;
    QString section;
    for (const QByteArray &raw : content.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith('[') && line.endsWith(']'))
            section = line.mid(1, line.size() - 2);
        else if (line.contains('='))
            ini[section][line.section('=', 0, 0)] = line.section('=', 1);
    }
    return ini;
}

// Outcome of one run in startAndSignal. Every path that gives up returns the defaults, -1 and
// CrashExit, so a test that expects code 0 and NormalExit fails on them.
struct Ending
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
};

// Starts the program with `env`'s folders on the offscreen platform.
void startProgram(QProcess &program, const TempEnvironment &env)
{
    // Keeps the rest of the test's own environment. Only the two profile folders and the Qt
    // platform are replaced, and offscreen means no display is needed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("APPDATA", env.appData());
    environment.insert("USERPROFILE", env.userProfile());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(env.workDir());
    // TAVROLIN_BIN_DIR is joined with the program name at compile time, and the program gets no
    // arguments.
    program.start(TAVROLIN_BIN_DIR "/Sikkerhetskopi", {});
}

// Starts the program in `env`, waits until start-up has made the log folder (the signals are
// caught by then), then sends the signals.
Ending startAndSignal(const TempEnvironment &env, std::initializer_list<int> toSend)
{
    QProcess program;
    // The program's standard error is forwarded to the test output, so its messages show up in a
    // failing run.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startProgram(program, env);
    // A program that never starts gives the default Ending, which the callers' expectations
    // reject.
    if (!program.waitForStarted(30000))
        return {};
    // A failure here is only recorded, and the state check below still decides whether signals can
    // be sent.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(env.root() + "log").isDir(); }));
    // An end seen while waiting leaves no process id, and 0 would signal the tests themselves.
    if (program.state() != QProcess::Running)
        return {};
    // The signals are sent one after another without waiting, so a test that sends several checks
    // that they arrive close together.
    for (int signal : toSend)
        ::kill(program.processId(), signal);
    // A program still running after 30 s is killed and reaped, so no child outlives the test, and
    // the default Ending marks the failure.
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
        return {};
    }
    return { program.exitCode(), program.exitStatus() };
}

// With no settings file at the start, SIGTERM must give a normal exit with code 0. The file
// written by then holds the creation version, a modification stamp, the default selection with
// only backup_tavrolinprogram ticked, and the etc, tmp and log folders under the root, each ending
// in '/'.
TEST(Program, TerminatedOnFirstStartStoresTheStampAndTheDefaultSelection)
{
    TempEnvironment env;
    const Ending ending = startAndSignal(env, { SIGTERM });
    EXPECT_EQ(ending.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(ending.exitCode, 0);

    const Ini ini = readIni(TempEnvironment::readFile(env.root() + "etc/tavrolin.ini"));
    EXPECT_EQ(ini["INI_SELF"]["CREATED_INIVERSION"], "5.36");
    EXPECT_FALSE(ini["INI_SELF"]["MODIFIED_TIME"].isEmpty());
    const QMap<QString, QString> expected {
        { "backup_profile", "0" },     { "backup_minedokumenter", "0" },
        { "backup_minebilder", "0" },  { "backup_lokaleinstillinger", "0" },
        { "backup_programdata", "0" }, { "backup_tavrolinprogram", "1" },
        { "backup_data", "0" },        { "backup_etc", "0" },
        { "backup_xml", "0" }
    };
    EXPECT_EQ(ini["BACKUP"], expected);
    // The streamed folder name tells which of the three comparisons failed.
    for (const QString folder : { "etc", "tmp", "log" })
        EXPECT_EQ(ini["FOLDERS"][folder + "_folder"], env.root() + folder + '/')
            << folder.toStdString();
}

// What the start stores reaches the disk once the window is shown, without waiting for a stop, and
// whole: a program killed then keeps it.
TEST(Program, KilledAfterItsWindowIsShownKeepsWhatItsStartStored)
{
    TempEnvironment env;
    const QString iniFile = env.root() + "etc/tavrolin.ini";
    QProcess program;
    startProgram(program, env);
    ASSERT_TRUE(program.waitForStarted(30000));
    // Waits for the settings file or for the end of the program. The state check after it then
    // tells an early end apart from a written file.
    EXPECT_TRUE(waitUntil(
        [&] { return QFileInfo(iniFile).isFile() || program.state() != QProcess::Running; }));
    EXPECT_EQ(program.state(), QProcess::Running);
    // QProcess::kill sends SIGKILL on this platform, so no stop handling can run; whatever is read
    // afterwards was written during start-up.
    program.kill();
    program.waitForFinished();

    const Ini ini = readIni(TempEnvironment::readFile(iniFile));
    EXPECT_EQ(ini["INI_SELF"]["CREATED_INIVERSION"], "5.36");
    EXPECT_FALSE(ini["INI_SELF"]["MODIFIED_TIME"].isEmpty());
    // Unlike the signal test, the data folder must be stored here too.
    for (const QString folder : { "etc", "tmp", "log", "data" })
        EXPECT_EQ(ini["FOLDERS"][folder + "_folder"], env.root() + folder + '/')
            << folder.toStdString();
}

TEST(Program, RepeatedSignalsCloseOnceAndKeepTheRestoredSelection)
{
    TempEnvironment env;
    // The stored selection has minebilder and xml ticked and uses CRLF line ends. The stop must
    // keep this selection rather than the first-start default.
    TempEnvironment::writeFile(env.root() + "etc/tavrolin.ini",
                               "[STANDARD]\r\nLogToFile=1\r\n"
                               "[BACKUP]\r\nbackup_minebilder=1\r\nbackup_xml=1\r\n");
    const QString stampedFile = env.root() + "etc/tavrolin.ini";

    const Ending ending = startAndSignal(env, { SIGINT, SIGHUP, SIGTERM });
    EXPECT_EQ(ending.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(ending.exitCode, 0);

    const Ini ini = readIni(TempEnvironment::readFile(stampedFile));
    EXPECT_FALSE(ini["INI_SELF"]["MODIFIED_TIME"].isEmpty());
    EXPECT_EQ(ini["BACKUP"]["backup_minebilder"], "1");
    EXPECT_EQ(ini["BACKUP"]["backup_xml"], "1");
    // The restored selection replaces the default, so the Tavrolin data box that a first start
    // ticks is stored as 0.
    EXPECT_EQ(ini["BACKUP"]["backup_tavrolinprogram"], "0");
    // The log was written at the end, after the settings.
    const QByteArray log = TempEnvironment::readFile(env.root() + "log/Sikkerhetskopi.log");
    EXPECT_TRUE(log.contains("START: ")) << log.toStdString();
}

// Unreadable as settings: a UTF-8 mark before bytes that are no UTF-8. (Without a mark any bytes
// read as windows-1252.)
QByteArray damagedSettings()
{
    // The UTF-8 mark comes first, and a fixed formula makes the 4096 bytes after it. Every call
    // returns the same bytes, so the comparison after the run can build them again.
    QByteArray bytes("\xEF\xBB\xBF");
    for (int i = 0; i < 4096; ++i)
        bytes.append(char((i * 151 + 7) % 256));
    return bytes;
}

TEST(Program, AStopSignalDuringAStartUpMessageClosesItAndStopsTheNormalWay)
{
    // Each signal gets a fresh environment and process, so no files carry over from one run to the
    // next.
    for (int signal : { SIGTERM, SIGHUP, SIGINT }) {
        SCOPED_TRACE(::strsignal(signal));
        TempEnvironment env;
        const QString ini = env.root() + "etc/tavrolin.ini";
        TempEnvironment::writeFile(ini, damagedSettings());

        QProcess program;
        // Sets standard error as the read channel, so waitForReadyRead below wakes on the message
        // text.
        program.setReadChannel(QProcess::StandardError);
        startProgram(program, env);
        ASSERT_TRUE(program.waitForStarted(30000));

        // The text of a message box goes to standard error as the box opens.
        QByteArray shown;
        // One 30-second deadline bounds the whole loop. The 100 ms waits keep it checking whether
        // the program has already ended.
        QDeadlineTimer deadline(30000);
        while (!shown.contains("Kan ikke lese innstillingsfilen") && !deadline.hasExpired()
               && program.state() == QProcess::Running) {
            program.waitForReadyRead(100);
            shown += program.readAllStandardError();
        }
        ASSERT_TRUE(shown.contains("Kan ikke lese innstillingsfilen")) << shown.toStdString();
        ::kill(program.processId(), signal);
        // The result is kept before the cleanup kill, so the assertion reports whether the signal
        // alone stopped the program.
        const bool finished = program.waitForFinished(30000);
        if (!finished) {
            program.kill();
            program.waitForFinished();
        }
        ASSERT_TRUE(finished) << "the message box kept the program from stopping";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);

        // The start went on after the box, the settings file that could not be read is kept,
        // and the log was saved at the stop.
        EXPECT_TRUE(QFileInfo(env.root() + "data").isDir());
        // The unreadable file must be unchanged byte for byte, neither rewritten nor replaced.
        EXPECT_EQ(TempEnvironment::readFile(ini), damagedSettings());
        EXPECT_TRUE(QFileInfo(env.root() + "log/Sikkerhetskopi.log").isFile());
    }
}

TEST(Program, WithoutAnyHomeItSaysSoAndStopsBeforeWritingAnything)
{
    QTemporaryDir work;
    // Gives every user read, write and execute, so the dropped user can enter the folder, and an
    // empty folder afterwards means nothing was written.
    ASSERT_TRUE(QFile::setPermissions(work.path(), QFileDevice::Permissions(0x7777)));
    // The paths are encoded before the child starts, so the child only hands ready byte strings to
    // chdir and execve.
    const QByteArray workPath = QFile::encodeName(work.path());
    QTemporaryDir reachable;
    const QByteArray programPath
        = QFile::encodeName(reachableCopy(TAVROLIN_BIN_DIR "/Sikkerhetskopi", reachable.path()));
    // An empty path means the copy could not be made, and the test stops before any child starts.
    ASSERT_FALSE(programPath.isEmpty());
    // The lambda runs in the child, and its return value becomes child.exitCode; out receives the
    // child's standard error.
    const ChildResult child = runInChild([&](int out) {
        if (!dropToUnknownUser())
            return 77;
        // Code 78 marks a child that could not enter the folder or redirect standard error, and
        // either way the test fails.
        if (::chdir(workPath.constData()) != 0 || ::dup2(out, STDERR_FILENO) < 0)
            return 78;
        // A program that started anyway would wait for its window to be closed.
        ::alarm(60);
        const char *program = programPath.constData();
        const char *const arguments[] = { program, nullptr };
        // No HOME and no profile variables are given, so the program has nowhere to look for a
        // home folder.
        const char *const environment[]
            = { "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin", nullptr };
        ::execve(program, const_cast<char *const *>(arguments),
                 const_cast<char *const *>(environment));
        // execve only returns on failure, so 79 marks a program that could not be run.
        return 79;
    });
    // Code 77 comes only from a failed dropToUnknownUser, so the test is skipped rather than
    // failed.
    if (child.exitCode == 77)
        GTEST_SKIP() << "needs root to become a user the user database does not know";
    EXPECT_EQ(child.exitCode, 1) << child.output.toStdString();
    EXPECT_TRUE(child.output.contains("Finner ingen hjemmemappe")) << child.output.toStdString();
    // The working folder the program could write to stays empty.
    EXPECT_TRUE(QDir(work.path()).isEmpty());
}

} // namespace
