/*
 * Runs the program's start and shut-down without its windows. Each run opens the log, calls
 * StartUp with the arguments, optionally acts while the program runs, then calls ShutDown and
 * keeps the log's lines and texts before the log stops. The fixture gives each test a temporary
 * environment, USERNAME tester, an empty in-memory registry in place of the system one, and a user
 * interface that records errors instead of showing them. The tests check the folder tree, the
 * settings keys, what is logged under which switches and settings, and how the log is reloaded,
 * cleared and saved. They also check what is reported when the settings file or the log cannot be
 * read or written.
 */
#include "app/startup.h"

#include "platform/codepage.h"
#include "platform/environment.h"
#include "platform/fileops.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "shared/kv_reg/identity.h"
#include "shared/textfil.h"
#include "tests/common/child.h"
#include "tests/common/networkshare.h"
#include "tests/common/tempenv.h"
#include "tests/housekeeping/logtexts.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

namespace {

// The tree's folders, in the order their log lines are expected. Each name is also a settings
// key's prefix, as in data\vexmoor_folder. There are 24, which is the error count when all of them
// exist.
const QStringList TreeEntries = {
    "archive",     "backup",      "data",        "data\\vexmoor", "data\\quonta",
    "data\\zr4",   "data\\docs",  "data\\plx",   "etc",           "export",
    "export\\xml", "export\\pdf", "export\\csv", "export\\html",  "export\\html\\varer",
    "import",      "images",      "spool",       "tmp",           "xml",
    "log",         "maler",       "maler\\docs", "maler\\zr4",
};

// Turns an entry into its path below the root; data\docs, for example, becomes data/docs.
QString onDisk(QString entry)
{
    return entry.replace('\\', '/');
}

class StartUpTest : public ::testing::Test
{
protected:
    void SetUp() override { resetProcessState(); }
    void TearDown() override { resetProcessState(); }

    // The log's switches and counters, and the user and IP overrides, are process-wide. So they
    // are cleared around each test and before each run, and no case's values reach the next.
    static void resetProcessState()
    {
        textfil::LogEnabled = false;
        textfil::Verbose = false;
        textfil::ErrorCount = 0;
        textfil::WarningCount = 0;
        textfil::HintCount = 0;
        kv_reg::UserOverride.clear();
        kv_reg::IpOverride.clear();
        kv_reg::ResetUserCache();
    }

    // One run of the program from the start of the log to its stop, without the windows.
    // `texts` are the log texts at shut-down; `lines` the log lines as saved.
    void run(const QStringList &arguments, const std::function<void()> &whileRunning = {})
    {
        resetProcessState();
        textfil::StartLog();
        startup::StartUp(arguments);
        if (whileRunning)
            whileRunning();
        startup::ShutDown();
        // Taken before StopLog, while the log still holds this run's lines.
        lines = textfil::AllLogLines();
        texts = logTexts();
        textfil::StopLog();
    }

    QString ini() const { return env.root() + "etc/tavrolin.ini"; }
    QString logFile() const { return env.root() + "log/startup_tests.log"; }
    void writeSettings(const QByteArray &standard)
    {
        // The content follows the STANDARD section header, with CR LF line ends like the rest of
        // the settings file.
        TempEnvironment::writeFile(ini(), "[STANDARD]\r\n" + standard);
    }
    // A key's value as the settings file holds it; keys are unique in the file in these tests.
    QString iniValue(const QString &key) const
    {
        const QStringList fileLines
            = QString::fromUtf8(TempEnvironment::readFile(ini())).split("\r\n");
        for (const QString &line : fileLines) {
            if (line.startsWith(key + '='))
                return line.mid(key.size() + 1);
        }
        // A value of its own, so a missing key never equals an expected path or an empty text.
        return "<missing>";
    }
    // A workstation where the tree has been installed: its data and log folders exist.
    void makeInstalled()
    {
        QDir().mkpath(env.root() + "data");
        QDir().mkpath(env.root() + "log");
    }
    // The tree's lines when the given entries exist beforehand.
    QStringList treeLines(const QStringList &existing) const
    {
        QStringList expected;
        for (const QString &entry : TreeEntries) {
            const QString path = env.root() + onDisk(entry);
            // An existing folder gives mkdirsafe's error line and any other says it is created.
            // With { "etc" }, the first eight lines say Oppretter and the ninth, for etc, is the
            // error.
            expected.append(existing.contains(entry)
                                ? "FEIL: [mkdirsafe:183] kan ikke opprette mappen " + path
                                : "Oppretter mappen " + path);
        }
        return expected;
    }

    QStringList startLines(bool login) const
    {
        QStringList start
            = { "START: " + platform::programFilePath(), "INIFIL: " + ini(), "BRUKER: TESTER" };
        if (login)
            start.append(Login);
        return start;
    }
    QStringList summary(int errors, int warnings) const
    {
        // The settings file is updated at shut-down, and then the errors and warnings counted over
        // the run are given.
        return {
            "Oppdaterer " + ini(),
            QString("AVSLUTTER PROGRAM. %1 feilmeldinger og %2 advarsler").arg(errors).arg(warnings)
        };
    }

    // The empty registry: the user from USERNAME, no machine name, no domain and so no address.
    const QString Login = "LOGIN: tester  node: . IP:";

    TempEnvironment env;
    ScopedEnv user { "USERNAME", QStringLiteral("tester") };
    // Declared before scopedRegistry, so the registry exists before the scope installs it and, in
    // reverse destruction order, outlives it.
    platform::MemoryRegistry registry;
    platform::ScopedRegistry scopedRegistry { registry };
    platform::ScopedRecordingUi ui;
    QStringList lines;
    QStringList texts;
};

TEST_F(StartUpTest, FirstStartWithoutArgumentsBuildsTheTreeSilently)
{
    // The empty settings turn no logging on, so the tree is built with no line logged and the log
    // file is created empty.
    run({});

    EXPECT_EQ(lines, QStringList());
    EXPECT_EQ(TempEnvironment::readFile(logFile()), QByteArray());
    EXPECT_TRUE(platform::fileExists(logFile()));
    EXPECT_EQ(ui.errors, QStringList());

    for (const QString &entry : TreeEntries) {
        EXPECT_TRUE(platform::isFolder(env.root() + onDisk(entry))) << qPrintable(entry);
        EXPECT_EQ(iniValue(entry + "_folder"), env.root() + onDisk(entry) + '/');
    }
    EXPECT_EQ(iniValue("etc_folder"), env.root() + "etc/");
    EXPECT_EQ(iniValue("bin_folder"), platform::programFolder());
    // bin_folder is the program's folder and doc_folder its sibling doc; doc_folder is recorded
    // but never created.
    const QString doc = QDir::cleanPath(platform::programFolder() + "../doc") + '/';
    EXPECT_EQ(iniValue("doc_folder"), doc);
    EXPECT_FALSE(platform::fileExists(doc));
}

TEST_F(StartUpTest, SwitchesAndSettingsDecideWhatIsLogged)
{
    struct Case
    {
        QStringList arguments;
        QByteArray settings;
        bool logEnabled, verbose; // after the start
    };
    // Only the exact --debug makes logging verbose, with or without a log file. VerboseLogging
    // needs LogToFile too. The last case shows that other spellings and -Install are ignored,
    // since no tree line is logged.
    const Case cases[] = {
        { { "--debug" }, "LogToFile=1\r\n", true, true },
        { { "--debug" }, "LogToFile=0\r\nVerboseLogging=1\r\n", false, true },
        { {}, "LogToFile=1\r\nVerboseLogging=1\r\n", true, true },
        { {}, "VerboseLogging=1\r\n", false, false },
        { {}, "LogToFile=1\r\n", true, false },
        { { "--DEBUG", "-debug", "debug", "-Install" }, "LogToFile=1\r\n", true, false },
    };
    makeInstalled();
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.arguments.join(' ') + " / " + c.settings));
        writeSettings(c.settings);
        QFile::remove(logFile());
        bool logEnabled = false, verbose = false;

        // The flags are read while the program runs, as StartUp left them, before ShutDown and
        // StopLog.
        run(c.arguments, [&] {
            logEnabled = textfil::LogEnabled;
            verbose = textfil::Verbose;
        });

        EXPECT_EQ(logEnabled, c.logEnabled);
        EXPECT_EQ(verbose, c.verbose);
        QStringList expected;
        // With a log come the start lines, LOGIN only when verbose; the summary comes only when
        // both are on. The first case gives four start lines and two summary lines.
        if (c.logEnabled)
            expected = startLines(c.verbose);
        if (c.logEnabled && c.verbose)
            expected += summary(0, 0);
        EXPECT_EQ(texts, expected);
    }
}

TEST_F(StartUpTest, TheCleanUpLogsEachFileOnlyUnderASwitch)
{
    // VerboseLogging takes effect after the clean-up; the switch before it.
    const QString tmp = env.root() + "tmp/";
    const QString intro = "Sletter midlertidige filer opprettet av Tavrolin programmer";
    makeInstalled();
    writeSettings("LogToFile=1\r\nVerboseLogging=1\r\nDeleteTemporaryFiles=1\r\n");
    for (const QStringList &arguments : { QStringList(), QStringList({ "--debug" }) }) {
        SCOPED_TRACE(qPrintable(arguments.join(' ')));
        // A fresh file for each argument list, since the previous run's clean-up deleted the last
        // one.
        TempEnvironment::writeFile(tmp + "f", "x");
        QFile::remove(logFile());

        run(arguments);

        QStringList expected = { intro };
        if (!arguments.isEmpty())
            expected += { "Sletter mappen " + tmp, "Sletter " + tmp + "f" };
        EXPECT_EQ(texts, expected + startLines(true) + summary(0, 0));
        EXPECT_FALSE(platform::fileExists(tmp + "f"));
    }
}

TEST_F(StartUpTest, TheNamesAfterUserAndIpAreAlsoComparedWithTheSwitches)
{
    struct Case
    {
        QStringList arguments;
        QString user;
        QString login; // empty: no LOGIN line
    };
    // A switch with no name after it leaves the user as it was. A name that is itself a switch
    // becomes the user and still acts as that switch. A repeated --user keeps the last name, and
    // -ip puts its address into the LOGIN line.
    const Case cases[] = {
        { { "--debug", "--user" }, "TESTER", Login },
        { { "--user", "--debug" }, "--DEBUG", Login },
        { { "--user", "ola", "--user", "kåre" }, "KÅRE", "" },
        { { "-ip", "10.1.2.3", "--debug" }, "TESTER", "LOGIN: tester  node: . IP:10.1.2.3" },
    };
    makeInstalled();
    writeSettings("LogToFile=1\r\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.arguments.join(' ')));
        QFile::remove(logFile());

        run(c.arguments);

        // START, INIFIL and BRUKER come first, so the user is the third text and LOGIN, if any, is
        // the fourth.
        ASSERT_GE(texts.size(), 3);
        EXPECT_EQ(texts[2], "BRUKER: " + c.user);
        EXPECT_EQ(texts.size() > 3 ? texts[3] : QString(), c.login);
    }
}

TEST_F(StartUpTest, InstallOnAFreshWorkstationBuildsTheTreeOnce)
{
    run({ "-install" });

    // The etc line is expected to be the error line, so etc already exists when the tree is made;
    // the saved log must equal the lines held at shut-down.
    EXPECT_EQ(texts, treeLines({ "etc" }));
    EXPECT_EQ(platform::decodeLines(TempEnvironment::readFile(logFile())).lines, lines);
}

TEST_F(StartUpTest, InstallOnAnExistingTreeLogsEveryFolderAndResetsItsKeys)
{
    run({});
    // The first run wrote every folder key with its default. One key is now changed by hand, and a
    // second STANDARD section turns logging on.
    QByteArray settings = TempEnvironment::readFile(ini());
    settings.replace(("backup_folder=" + env.root() + "backup/").toUtf8(),
                     "backup_folder=/srv/kopi/");
    settings += "[STANDARD]\r\nLogToFile=1\r\n";
    TempEnvironment::writeFile(ini(), settings);
    ASSERT_EQ(iniValue("backup_folder"), "/srv/kopi/");

    run({ "-install" });

    // Every folder exists now, so each of the 24 tree lines is an error and the summary counts 24;
    // the changed key is set back to its default.
    EXPECT_EQ(texts, treeLines(TreeEntries) + startLines(true) + summary(24, 0));
    EXPECT_EQ(iniValue("backup_folder"), env.root() + "backup/");
}

TEST_F(StartUpTest, AnExistingLogIsReloadedInItsOwnEncodingBeforeTheLinesOfThisStart)
{
    // The legacy page makes a file without a mark differ from UTF-8.
    ScopedEnv page("TAVROLIN_ANSI_CODEPAGE", "windows-1252");
    struct Case
    {
        const char *name;
        QByteArray mark;
        QByteArray oldContent;
        const char *decoder;
    };
    const Case cases[] = {
        { "UTF-8 with its mark", "\xEF\xBB\xBF", "gammel linje \xC3\xB8\r\nandre", "UTF-8" },
        { "ANSI without a mark", "", "gammel linje \xF8\nandre\n", "windows-1252" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(env.root()).removeRecursively();
        writeSettings("LogToFile=1\r\n");
        TempEnvironment::writeFile(logFile(), c.mark + c.oldContent);

        // No data folder: the tree's lines, logged under --debug, come before the reload.
        run({ "--debug" });

        const QByteArray saved = TempEnvironment::readFile(logFile());
        // The saved log keeps the mark it had, or none, and is decoded with the case's own
        // decoder.
        ASSERT_TRUE(saved.startsWith(c.mark));
        QStringDecoder decode(c.decoder);
        QStringList savedLines = QString(decode(saved.mid(c.mark.size()))).split("\r\n");
        // Every saved line ends in CR LF, the last one too, so the split leaves an empty last
        // part; the ANSI case's LF ends are rewritten.
        EXPECT_EQ(savedLines.takeLast(), QString());
        EXPECT_EQ(savedLines, lines);

        // 2 reloaded lines, 24 tree lines, 4 start lines with LOGIN and 2 summary lines.
        ASSERT_EQ(lines.size(), 2 + 24 + 6);
        EXPECT_EQ(lines.mid(0, 2), QStringList({ "gammel linje ø", "andre" }));
        // The first two texts are the reloaded lines. etc and log exist from the files written
        // above, so their two error lines make the summary's 2.
        EXPECT_EQ(texts.mid(2), treeLines({ "etc", "log" }) + startLines(true) + summary(2, 0));
    }
}

TEST_F(StartUpTest, TheSummaryCountsItsOwnWarningAboutAReadOnlySettingsFile)
{
    makeInstalled();
    writeSettings("LogToFile=1\r\n");
    QByteArray before;

    // While the program runs: one error, one warning and two hints, since the lowercase hint: is
    // not counted. The settings file then turns read-only before shut-down, which adds the
    // program's own warning as the second.
    run({ "--debug" }, [&] {
        for (const char *text : { "ADVARSEL: a", "HINT: b", "FEIL: c", "HINT: d", "hint: e" })
            textfil::WriteLog(text);
        ASSERT_TRUE(platform::setReadOnly(ini(), true));
        before = TempEnvironment::readFile(ini());
    });

    EXPECT_EQ(texts.mid(texts.size() - 3),
              QStringList({ "ADVARSEL: " + ini() + " er skrivebeskyttet og vil ikke bli lagret.",
                            "AVSLUTTER PROGRAM. 1 feilmeldinger og 2 advarsler",
                            "Det ble gitt 2 hint i programmet" }));
    EXPECT_EQ(TempEnvironment::readFile(ini()), before);
}

TEST_F(StartUpTest, AnUnreadableSettingsFileIsReportedAndLeftAlone)
{
    makeInstalled();
    QDir().mkpath(ini()); // a folder in the file's place

    run({ "--debug" });

    ASSERT_EQ(ui.errors.size(), 1);
    EXPECT_TRUE(ui.errors[0].startsWith("FEIL: ")) << qPrintable(ui.errors[0]);
    EXPECT_TRUE(ui.errors[0].contains(ini())) << qPrintable(ui.errors[0]);
    // Logging stays off, so the error is the only text, though --debug is given.
    EXPECT_EQ(texts, QStringList({ ui.errors[0] }));
    EXPECT_TRUE(platform::isFolder(ini()));
    EXPECT_EQ(platform::decodeLines(TempEnvironment::readFile(logFile())).lines, lines);
}

TEST_F(StartUpTest, ALogFileThatCannotBeClearedIsReportedAndKept)
{
    makeInstalled();
    writeSettings("LogToFile=1\r\nClearLogFileOnStartup=1\r\n");
    TempEnvironment::writeFile(logFile(), "gammel\r\n");
    ASSERT_TRUE(platform::setReadOnly(logFile(), true));

    run({});

    // The code in brackets is what the failed clearing reports; the box shows the line as is, and
    // the log has it after FEIL:.
    const QString shown = "Feil under oppretting av ny fil: " + logFile() + "  (5)";
    EXPECT_EQ(ui.errors, QStringList({ shown }));
    // Six lines: the kept old line, the clear line, the error, and three start lines. LOGIN is
    // absent because no switch or VerboseLogging is given, and there is no summary.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], "gammel");
    EXPECT_TRUE(lines[1].endsWith(" LOGGFIL TØMT (TextFile.ClearLog).")) << qPrintable(lines[1]);
    EXPECT_EQ(texts.mid(2), QStringList({ "FEIL: " + shown }) + startLines(false));
    // The read-only file still holds only its old line, since nothing could be saved to it.
    EXPECT_EQ(TempEnvironment::readFile(logFile()), "gammel\r\n");
}

TEST_F(StartUpTest, ClearingAnExistingLogAtEveryStartKeepsOneClearLine)
{
    makeInstalled();
    writeSettings("LogToFile=1\r\nClearLogFileOnStartup=1\r\n");
    TempEnvironment::writeFile(logFile(), "gammel\r\n");
    const QString cleared = " LOGGFIL TØMT (TextFile.ClearLog).";
    // The second start finds the log the first one left.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);

        run({ "--debug" });

        const QStringList saved = platform::decodeLines(TempEnvironment::readFile(logFile())).lines;
        EXPECT_EQ(saved, lines);
        // One clear line, four start lines and two summary lines: the old line and the previous
        // start's lines are gone each time.
        ASSERT_EQ(lines.size(), 1 + 4 + 2);
        EXPECT_TRUE(lines[0].endsWith(cleared)) << qPrintable(lines[0]);
        EXPECT_EQ(texts.mid(1), startLines(true) + summary(0, 0));
    }
    EXPECT_EQ(ui.errors, QStringList());
}

TEST_F(StartUpTest, ALogFileThatCannotBeReadIsReported)
{
    makeInstalled();
    writeSettings("LogToFile=1\r\n");
    QDir().mkpath(logFile());

    run({});

    // A folder at the log's path cannot be read as a file. The problem is shown, and it is also
    // the first text.
    const QString problem = "FEIL: Kan ikke lese loggfilen " + logFile();
    EXPECT_EQ(ui.errors, QStringList({ problem }));
    EXPECT_EQ(texts, QStringList({ problem }) + startLines(false));
    EXPECT_TRUE(platform::isFolder(logFile()));
}

// A home on a network share that is away at the start (a laptop before its network is up) and
// back before the program closes: its settings and log are there still, and the defaults and the
// new lines are not written over them.
TEST_F(StartUpTest, AHomeThatIsAwayAtTheStartIsNotWrittenOverWhenItComesBack)
{
    NetworkShare share(env.path());
    if (!share.mounted())
        GTEST_SKIP() << "no network share: " << share.why().toStdString();
    const ScopedEnv appData("APPDATA", share.mountPoint() + "/appdata");
    const QString root = share.mountPoint() + "/appdata/Tavrolin/";
    const QString settings = root + "etc/tavrolin.ini", log = root + "log/startup_tests.log";
    const QByteArray userSettings
        = "[STANDARD]\r\nLogToFile=1\r\n[BACKUP]\r\nmax_kb_per_second=777\r\n";
    TempEnvironment::writeFile(settings, userSettings);
    TempEnvironment::writeFile(log, "gammel\r\n");
    QDir().mkpath(root + "data");
    // The share is dropped only after the files are written, so the program starts with its home
    // away.
    ASSERT_TRUE(share.drop());

    // The share comes back while the program runs, before ShutDown would save the settings and the
    // log.
    run({}, [&] { ASSERT_TRUE(share.mountAgain()) << share.why().toStdString(); });

    EXPECT_EQ(ui.errors,
              QStringList({ "FEIL: Kan ikke lese innstillingsfilen " + settings
                                + " (disken er ikke lenger tilkoblet). Endringer i "
                                  "innstillingene blir ikke lagret.",
                            "FEIL: Kan ikke lese loggfilen " + log }));
    EXPECT_EQ(TempEnvironment::readFile(settings), userSettings);
    EXPECT_EQ(TempEnvironment::readFile(log), "gammel\r\n");
}

TEST_F(StartUpTest, WhatCannotBeSavedIsToldOnceAtTheStart)
{
    const QString log = env.root() + "log/startup_tests.log";
    const QString nothing = "FEIL: Ingen skrivetilgang: innstillingene (" + ini() + ") og loggen ("
        + log + ") kan ikke lagres.";
    // Each hex digit of Qt's Permissions is one class's read, write and execute flags. So 0x7777
    // opens a path to every class, and 0x5555 leaves only read and execute.
    const auto openToAll = [](const QString &path) {
        return QFile::setPermissions(path, QFileDevice::Permissions(0x7777));
    };
    const auto closeToAll = [](const QString &path) {
        return QFile::setPermissions(path, QFileDevice::Permissions(0x5555));
    };
    const struct
    {
        const char *what;
        std::function<bool()> prepare; // on the installed tree, every folder open to all
        QStringList shown;
        bool needsRoot = false; // a file that belongs to another user
    } cases[] = {
        { "the user may write everything", [] { return true; }, {} },
        { "application data closed, no Tavrolin folder yet",
          [&] { return QDir(env.root()).removeRecursively() && closeToAll(env.appData()); },
          { nothing } },
        { "the log folder closed",
          [&] { return closeToAll(env.root() + "log"); },
          { "FEIL: Ingen skrivetilgang: loggen (" + log + ") kan ikke lagres." } },
        { "the settings file belongs to another user",
          [&] {
              return QFile::setPermissions(
                  ini(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
          },
          { "FEIL: Ingen skrivetilgang: innstillingene (" + ini() + ") kan ikke lagres." },
          true },
        { "the settings folder closed, its file open to all: written in place",
          [&] { return closeToAll(env.root() + "etc"); },
          {} },
        { "the settings file and the log are read-only",
          [&] { return platform::setReadOnly(ini(), true) && platform::setReadOnly(log, true); },
          {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // This case runs only as root, whose files belong to another user as seen from nobody.
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        // Each case starts from a fresh installed tree with logging off, an empty log and
        // everything open, then closes only what the case closes.
        QDir(env.appData()).removeRecursively();
        makeInstalled();
        writeSettings("LogToFile=0\r\n");
        TempEnvironment::writeFile(log, "");
        for (const QString &folder : { env.path(), env.appData(), env.root(), env.root() + "data",
                                       env.root() + "etc", env.root() + "log", env.workDir() })
            ASSERT_TRUE(openToAll(folder));
        for (const QString &file : { ini(), log })
            ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::Permissions(0x6666)));
        ASSERT_TRUE(c.prepare());

        // The fixture's ui is filled in the child, so its errors come back as text written to
        // `out`. The codes 10 and 11 tell a failed drop or a short write apart from a result.
        const ChildResult child = runInChild([this](int out) {
            if (!dropToNobody())
                return 10;
            run({});
            const QByteArray shown = ui.errors.join(u'\n').toUtf8();
            return ::write(out, shown.constData(), shown.size()) == shown.size() ? 0 : 11;
        });
        ASSERT_EQ(child.exitCode, 0) << "10: could not drop root";
        EXPECT_EQ(child.output, c.shown.join(u'\n').toUtf8());
        // Reopened so the next case's removeRecursively can delete the tree.
        openToAll(env.appData());
    }
}

} // namespace
