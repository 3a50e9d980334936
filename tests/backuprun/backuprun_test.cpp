/*
 * Tests of the backup run. Each test writes target folders into the FOLDERS settings, calls a
 * parameter builder or RunBackup with a Selection of ticked boxes, and checks four things: the
 * texts in textfil::LogLines, the batch file, the tool calls, and the folder trees the tool
 * mirrored. The fixture opens the settings and turns logging on for each test, then undoes both
 * afterwards; TempEnvironment gives every test its own folders. The tools run detached, so a test
 * first waits for the tool's result log, or for the recording tool's file, to reach a count of
 * lines, and only then compares trees or calls.
 */
#include "app/backuprun.h"

#include "platform/codepage.h"
#include "platform/environment.h"
#include "platform/fileops.h"
#include "platform/shellfolders.h"
#include "platform/ui.h"
#include "shared/kv_reg/settings.h"
#include "shared/textfil.h"
#include "tests/common/tempenv.h"
#include "tests/common/wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <gtest/gtest.h>

#include <initializer_list>
#include <sys/stat.h>
#include <utility>

using namespace backup;

namespace {

// The two FOLDERS keys that hold the targets. Tests often set both keys to different folders, so
// an expectation fails if the code reads the wrong one.
const QString WindowsKey = QStringLiteral("windows_backup_folder");
const QString TavrolinKey = QStringLiteral("backup_folder");
// The first and last texts of a run. expectRunLog finds the latest run by the last line that ends
// in Start.
const QString Start = QStringLiteral("Starter sikkerhetskopiering.");
const QString Done = QStringLiteral("Sikkerhetskopiering ferdig.");

// ScopedSection switches the section only for this scope; the parameter test checks that the
// current section is "STANDARD" again after each build.
void setFolderSetting(const QString &key, const QString &value)
{
    const kv_reg::ScopedSection section(QStringLiteral("FOLDERS"));
    kv_reg::IniWriteString(key, value);
}

// Ticks each listed box with its folder hint; a box listed twice keeps the later hint.
Selection select(std::initializer_list<std::pair<Box, QString>> ticked)
{
    Selection selection;
    for (const auto &[box, hint] : ticked)
        selection[box] = { true, hint };
    return selection;
}

// bin must end in a separator, since the tool's file name is added directly. For example, bin
// "/b/", source "/s" and target "/t" give "/b/synk32.exe" "/s" "/t" -R -O -C -M, with the quotes
// as shown.
QString commandLine(const QString &bin, const QString &source, const QString &target)
{
    return '"' + bin + "synk32.exe\" \"" + source + "\" \"" + target + "\" -R -O -C -M";
}

// The log texts of the last run, from its first line on. A log line is a time stamp, a blank and
// the text, so each line must end in a blank and the expected text.
void expectRunLog(const QStringList &expected)
{
    // Lines are read in place; every line is a stamp, a blank and the text, as WriteLog stores it.
    const QStringList &lines = textfil::LogLines;
    // first stays at lines.size() when no Start line exists; run is then empty and only an empty
    // expected list matches.
    qsizetype first = lines.size();
    // Scans backwards and stops at the first hit, so with two runs logged, only the lines from the
    // second Start on are compared.
    for (qsizetype i = lines.size() - 1; i >= 0 && first == lines.size(); --i) {
        if (lines[i].endsWith(' ' + Start))
            first = i;
    }
    const QStringList run = lines.mid(first);
    // Sizes must agree before any line is compared. The leading blank ties each expected text to
    // the start of the logged text.
    bool same = run.size() == expected.size();
    for (qsizetype i = 0; same && i < run.size(); ++i)
        same = run[i].endsWith(' ' + expected[i]);
    // On failure, both lists are printed whole, one entry per line.
    EXPECT_TRUE(same) << "logged:\n  " << qPrintable(run.join("\n  ")) << "\nexpected texts:\n  "
                      << qPrintable(expected.join("\n  "));
}

// Relative path -> content of every file below the folder, "path/" for a folder, leaving out
// the given relative paths and what lies below them.
QMap<QString, QByteArray> snapshot(const QString &folder, const QStringList &skip = {})
{
    // A QMap orders its keys, so two snapshots compare equal only by path and content, whatever
    // order the iterator visits entries in.
    QMap<QString, QByteArray> tree;
    const QDir base(folder);
    // Hidden and system entries count too, so dot folders such as .config are part of the
    // comparison.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        // Relative paths use '/' separators, which is what the skip prefixes and the trailing '/'
        // for folders rely on.
        const QString rel = base.relativeFilePath(info.filePath());
        // The mirroring tool's mark and versions.
        bool skipped = info.fileName() == ".synk32" || rel.split('/').contains(".synk32-versjoner");
        // A skip entry matches the path itself or anything below it: "log" leaves out "log" and
        // "log/x", but not "logg".
        for (const QString &s : skip)
            skipped = skipped || rel == s || rel.startsWith(s + '/');
        if (skipped)
            continue;
        // A folder is kept as "path/" with empty content, so an empty folder that is missing in
        // the copy is seen.
        if (info.isDir())
            tree.insert(rel + '/', {});
        else
            tree.insert(rel, TempEnvironment::readFile(info.filePath()));
    }
    return tree;
}

// The fatal assert stops only this helper, not the calling test. It keeps a wrong or empty source
// from passing as two equal empty trees.
void expectMirrored(const QString &source, const QString &target, const QStringList &skip = {})
{
    const auto expected = snapshot(source, skip);
    ASSERT_FALSE(expected.isEmpty()) << qPrintable(source);
    const auto copied = snapshot(target, skip);
    // The failure message lists only the paths of both trees, not their contents.
    EXPECT_TRUE(copied == expected)
        << qPrintable(target) << " holds:\n  " << qPrintable(copied.keys().join("\n  "))
        << "\nexpected:\n  " << qPrintable(expected.keys().join("\n  "));
}

void makeTree(const QString &folder,
              std::initializer_list<std::pair<const char *, QByteArray>> files)
{
    QDir().mkpath(folder);
    // A name ending in '/' becomes an empty folder; every other name is written as a file with its
    // content.
    for (const auto &[name, content] : files) {
        if (QString(name).endsWith('/'))
            QDir().mkpath(folder + '/' + name);
        else
            TempEnvironment::writeFile(folder + '/' + name, content);
    }
}

// Gives deterministic bytes that differ by seed and position, so a file copied from the wrong
// place or cut short shows up. For example, at i = 7 the step adds 7 * 31 + 1 = 218 to the seed
// before the result is converted to char.
QByteArray patternBytes(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 31 + i / 7);
    return bytes;
}

// The fixture that every test here shares.
class BackupRunTest : public ::testing::Test
{
protected:
    // Clearing LogLines and ErrorCount makes the FEIL lines and counts that a test reads come only
    // from its own runs.
    void SetUp() override
    {
        kv_reg::OpenSettings();
        textfil::LogLines.clear();
        textfil::LogEnabled = true;
        textfil::ErrorCount = 0;
    }
    // TearDown runs before the members are destroyed, and they go in reverse order: ui first, then
    // env.
    void TearDown() override
    {
        textfil::LogEnabled = false;
        kv_reg::CloseSettings();
    }

    // A program folder whose synk32.exe only notes its working folder and arguments, one line a
    // call: folder|argument|argument...
    QString useRecordingTool()
    {
        // The folder name has a blank in it, so a command line that fails to quote the tool's path
        // would split.
        const QString bin = env.path() + "/program med opptaker/";
        // IFS='|' makes "$*" join the arguments with '|'. pwd -P records the physical working
        // folder. $0.kall puts the record next to the script, so each call adds one line.
        TempEnvironment::writeFile(
            bin + "synk32.exe",
            "#!/bin/sh\nIFS='|'\nprintf '%s\\n' \"$(pwd -P)|$*\" >> \"$0.kall\"\n");
        // The owner needs to be able to execute the script, or no run could start it.
        QFile::setPermissions(bin + "synk32.exe",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Runs now take this folder as their program folder, so the expected command lines are
        // built from it.
        kv_reg::SetFolderPath(QStringLiteral("bin"), bin);
        return bin;
    }

    // The calls the recording tool has noted, sorted; waits for `count` of them.
    QStringList recordedCalls(const QString &bin, qsizetype count)
    {
        QStringList calls;
        // What waitUntil returns is ignored here. After a timeout, the caller's comparison shows
        // which calls are missing.
        waitUntil([&] {
            calls = QString::fromUtf8(TempEnvironment::readFile(bin + "synk32.exe.kall"))
                        .split('\n', Qt::SkipEmptyParts);
            return calls.size() >= count;
        });
        // The tools start detached and may finish in any order, so calls are compared sorted.
        calls.sort();
        return calls;
    }

    // The tools run detached; each run of synk32 ends by adding one line to its result log.
    void waitForToolRuns(qsizetype count)
    {
        // Every run of the tool appends one CR LF line to this log in the legacy page. Counts add
        // up over a test, so the second of two runs waits for four lines.
        const QString log = env.root() + "log/synk32.log";
        QStringList lines;
        if (waitUntil([&] {
                lines = platform::fromAnsi(TempEnvironment::readFile(log))
                            .split("\r\n", Qt::SkipEmptyParts);
                return lines.size() >= count;
            }))
            return;
        // This failure is fatal only inside the helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        FAIL() << count << " runs of synk32 expected, its log holds:\n"
               << qPrintable(lines.join('\n'));
    }

    // The result lines of the tool runs so far, without their time stamps.
    QStringList toolResults()
    {
        QStringList results;
        // Each result line holds a stamp, the quoted target, a colon and a blank; the text after
        // the first `": ` is kept, for example "OK: 2 filer kopiert".
        for (const QString &line :
             platform::fromAnsi(TempEnvironment::readFile(env.root() + "log/synk32.log"))
                 .split("\r\n", Qt::SkipEmptyParts))
            results << line.mid(line.indexOf("\": ") + 3);
        return results;
    }

    // Every run writes the batch file at this one place in the tmp folder, in direct mode as well.
    QString batFile() { return kv_reg::tavrolinpath(QStringLiteral("tmp")) + "BACKUP.BAT"; }

    // env is declared before ui, so it is built first and destroyed last.
    TempEnvironment env;
    platform::ScopedRecordingUi ui;
};

TEST_F(BackupRunTest, ParametersQuoteSourceAndTargetWithOneSeparatorBeforeTheSubfolder)
{
    // build is BuildWindowsParams or BuildTavrolinParams. key is the setting the case writes. An
    // empty expected text means the job is refused.
    struct Case
    {
        QString (*build)(const QString &, const QString &);
        QString key, setting, source, subfolder, expected;
    };
    // The first two rows differ only in the setting's trailing separator, and both expect a single
    // separator before the subfolder. An empty subfolder keeps the trailing separator on the
    // target.
    const Case cases[] = {
        { BuildWindowsParams, WindowsKey, "/kopi/win", "/home/ola/Mine Dokumenter",
          "Mine dokumenter",
          R"("/home/ola/Mine Dokumenter" "/kopi/win/Mine dokumenter" -R -O -C -M)" },
        { BuildWindowsParams, WindowsKey, "/kopi/win/", "/home/ola/Mine Dokumenter",
          "Mine dokumenter",
          R"("/home/ola/Mine Dokumenter" "/kopi/win/Mine dokumenter" -R -O -C -M)" },
        { BuildWindowsParams, WindowsKey, "/kopi/win", "/home/ola", "",
          R"("/home/ola" "/kopi/win/" -R -O -C -M)" },
        { BuildTavrolinParams, TavrolinKey, "/kopi/100% tav", "/app/Tavrolin/", "",
          R"("/app/Tavrolin/" "/kopi/100% tav/" -R -O -C -M)" },
        { BuildTavrolinParams, TavrolinKey, "/kopi/tav/", "/app/Tavrolin/xml/", "xml",
          R"("/app/Tavrolin/xml/" "/kopi/tav/xml" -R -O -C -M)" },
        // Jobs that would break the command line, or have nowhere to go, are refused.
        { BuildTavrolinParams, TavrolinKey, "", "/app/Tavrolin/", "", "" },
        { BuildWindowsParams, WindowsKey, "/kopi/\"win", "/home/ola", "", "" },
        { BuildWindowsParams, WindowsKey, "/kopi/win", "/home/ola\r", "", "" },
        { BuildWindowsParams, WindowsKey, "/kopi/win", "/home/ola\n", "", "" },
        // "~" is the home folder; other relative targets would land in the program folder.
        { BuildWindowsParams, WindowsKey, "~/kopi", "/home/ola", "",
          R"("/home/ola" "/hjem/ola/kopi/" -R -O -C -M)" },
        { BuildTavrolinParams, TavrolinKey, "~", "/app/Tavrolin/xml/", "xml",
          R"("/app/Tavrolin/xml/" "/hjem/ola/xml" -R -O -C -M)" },
        { BuildWindowsParams, WindowsKey, "kopi/win", "/home/ola", "", "" },
        { BuildWindowsParams, WindowsKey, "~ola/kopi", "/home/ola", "", "" },
        { BuildTavrolinParams, TavrolinKey, "./kopi", "/app/Tavrolin/", "", "" },
        // A target on another computer goes to the tool as typed, the subfolder appended as for
        // a local one.
        { BuildWindowsParams, WindowsKey, "kari@nas:/backup/", "/home/ola/Lokale instillinger",
          "Lokale instillinger",
          R"("/home/ola/Lokale instillinger" "kari@nas:/backup/Lokale instillinger" -R -O -C -M)" },
        { BuildTavrolinParams, TavrolinKey, "ssh://kari@nas:2222/kopi 100%", "/app/Tavrolin/xml/",
          "xml", R"("/app/Tavrolin/xml/" "ssh://kari@nas:2222/kopi 100%/xml" -R -O -C -M)" },
        { BuildWindowsParams, WindowsKey, "nas:/", "/home/ola", "",
          R"("/home/ola" "nas:/" -R -O -C -M)" },
        { BuildWindowsParams, WindowsKey, "kari@[fe80::1]:/kopi", "/home/ola/Mine Dokumenter",
          "Mine dokumenter/Mine bilder",
          R"("/home/ola/Mine Dokumenter" "kari@[fe80::1]:/kopi/Mine dokumenter/Mine bilder" -R -O -C -M)" },
        // "~" on the server is not this machine's home; a path there must be whole.
        { BuildWindowsParams, WindowsKey, "kari@nas:~/kopi", "/home/ola", "", "" },
        { BuildWindowsParams, WindowsKey, "nas:kopi", "/home/ola", "", "" },
        { BuildWindowsParams, WindowsKey, "-oProxyCommand=touch x:/kopi", "/home/ola", "", "" },
        { BuildWindowsParams, WindowsKey, "ssh://kari@nas:99999/kopi", "/home/ola", "", "" },
        { BuildWindowsParams, WindowsKey, "kari@nas:/kopi\"x", "/home/ola", "", "" },
        { BuildWindowsParams, WindowsKey, "kari@nas:/kopi", "/home/ola\n", "", "" },
    };
    // A fixed HOME makes "~" expand to a known folder in the expected texts.
    ScopedEnv home("HOME", "/hjem/ola");
    for (const Case &c : cases) {
        // The other key holds something else, so reading the wrong one shows.
        setFolderSetting(WindowsKey, "/feil/windows/");
        setFolderSetting(TavrolinKey, "/feil/tavrolin/");
        setFolderSetting(c.key, c.setting);
        // The setting is printed with a failure, since several rows share the same source.
        EXPECT_EQ(c.build(c.source, c.subfolder), c.expected) << qPrintable(c.setting);
        // The build must leave the settings in the section they were in before.
        EXPECT_EQ(kv_reg::CurrentSection(), "STANDARD");
    }
}

// The strip and the schedule look a set's last run up by what the tool records: a target on
// another computer by its one text, whichever way it was typed.
TEST_F(BackupRunTest, PlannedMirrorsNameARemoteTargetAsTheToolRecordsIt)
{
    struct Case
    {
        QString windowsTarget, tavrolinTarget;
        QStringList targets;
    };
    // Profil maps to the Windows target with no subfolder, and xml to the Tavrolin target with
    // "xml" appended.
    const Selection selection = select({ { Profil, "/p" }, { xml, "/T/xml/" } });
    // The expected names drop a trailing separator and write an ssh URL on port 22 in the short
    // host:path form. Targets the tool cannot use give empty names.
    const Case cases[] = {
        { "kari@nas:/backup/",
          "ssh://kari@nas:2222/kopi//",
          { "kari@nas:/backup", "ssh://kari@nas:2222/kopi/xml" } },
        { "ssh://kari@nas:22/backup", "nas:/", { "kari@nas:/backup", "nas:/xml" } },
        { "ssh://[fe80::1]:2200/", "/kopi/tav", { "ssh://[fe80::1]:2200/", "/kopi/tav/xml" } },
        { "nas:backup", "kari@nas:/kopi\"", { "", "" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.windowsTarget));
        setFolderSetting(WindowsKey, c.windowsTarget);
        setFolderSetting(TavrolinKey, c.tavrolinTarget);
        QStringList targets;
        // Only the targets are compared, in the order PlannedMirrors returns them.
        for (const PlannedMirror &mirror : PlannedMirrors(selection))
            targets << mirror.target;
        EXPECT_EQ(targets, c.targets);
    }
}

TEST_F(BackupRunTest, TickedBoxesGiveTheirJobsInRunOrder)
{
    using Job = std::pair<QString, QString>; // source, target
    // Both targets end in '/', so an expected target is the target text with the subfolder added
    // directly.
    const QString win = "/mål/win/", tav = "/mål/tav/";
    struct Case
    {
        const char *name;
        Selection selection;
        QList<Job> jobs;
    };
    // Each case lists the jobs in the order they should run, or none: a ticked set inside another
    // ticked set's folder gives no job of its own.
    const Case cases[] = {
        { "the whole profile holds every set inside it",
          select({ { Profil, "/p" },
                   { MineDokumenter, "/p/md" },
                   { MineBilder, "/p/mb" },
                   { LokaleInstillinger, "/p/li" },
                   { Programdata, "/p/a" },
                   { TavrolinProgram, "/p/a/T/" },
                   { data, "/p/a/T/data/" },
                   { etc, "/p/a/T/etc/" },
                   { xml, "/p/a/T/xml/" } }),
          { { "/p", win } } },
        // The desktop's folders, or the Tavrolin data, may lie elsewhere: then no other set
        // copies them.
        { "sets outside a ticked parent's folder are their own",
          select({ { Profil, "/p" },
                   { MineDokumenter, "/p/md" },
                   { Programdata, "/a" },
                   { TavrolinProgram, "/a/T/" },
                   { data, "/d/data/" } }),
          { { "/p", win }, { "/a", win + "Programdata" }, { "/d/data/", tav + "data" } } },
        { "application data holds the Tavrolin sets",
          select({ { Programdata, "/a" },
                   { TavrolinProgram, "/a/T/" },
                   { MineDokumenter, "/p/md" },
                   { data, "/a/T/data/" } }),
          { { "/p/md", win + "Mine dokumenter" }, { "/a", win + "Programdata" } } },
        { "pictures inside documents are copied too",
          select({ { MineBilder, "/p/mb" }, { MineDokumenter, "/p/md" } }),
          { { "/p/md", win + "Mine dokumenter" },
            { "/p/mb", win + "Mine dokumenter/Mine bilder" } } },
        { "the Tavrolin root holds its subfolders",
          select({ { data, "/a/T/data/" }, { TavrolinProgram, "/a/T/" } }),
          { { "/a/T/", tav } } },
        { "profile sets in order, then the Tavrolin subfolders",
          select({ { etc, "/a/T/etc/" },
                   { data, "/a/T/data/" },
                   { xml, "/a/T/xml/" },
                   { MineDokumenter, "/p/md" },
                   { LokaleInstillinger, "/p/li" } }),
          { { "/p/li", win + "Lokale instillinger" },
            { "/p/md", win + "Mine dokumenter" },
            { "/a/T/xml/", tav + "xml" },
            { "/a/T/data/", tav + "data" },
            { "/a/T/etc/", tav + "etc" } } },
        { "nothing ticked", Selection {}, {} },
    };
    const QString bin = useRecordingTool();
    setFolderSetting(WindowsKey, win);
    setFolderSetting(TavrolinKey, tav);
    // The recording tool notes its working folder as pwd -P resolves it, so expected calls use the
    // canonical path.
    const QString canonicalBin = QFileInfo(bin).canonicalFilePath();
    QStringList calls;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Direct mode; every case adds its jobs to calls, because the recording file is never
        // emptied between cases.
        RunBackup(c.selection, false);
        QStringList expected { Start };
        for (const auto &[source, target] : c.jobs)
            expected << commandLine(bin, source, target);
        // The log of each case must be Start, one command line per job, then Done.
        expectRunLog(expected << Done);
        for (const auto &[source, target] : c.jobs)
            calls << canonicalBin + '|' + source + '|' + target + "|-R|-O|-C|-M";
    }
    EXPECT_TRUE(ui.errors.isEmpty());
    // Each tool started in the program folder, source and target one argument each.
    calls.sort();
    // Waits until every case's tool calls are recorded, then compares them all at once.
    EXPECT_EQ(recordedCalls(bin, calls.size()).join('\n'), calls.join('\n'));
}

TEST_F(BackupRunTest, DirectRunCopiesTheProfileSetsAndLeavesTheBatchFileEmpty)
{
    // Besides the ticked sets, the profile holds a file outside them, which must not show up in
    // any copy.
    const QString profile = env.userProfile();
    makeTree(profile,
             { { "Mine Dokumenter/brev.txt", "Kjære deg\r\n" },
               { "Mine Dokumenter/arkiv/2023/regnskap.xls", patternBytes(300000, 'r') },
               { "Mine Dokumenter/tomt/", {} },
               { "Mine Dokumenter/Mine bilder/hytta.jpg", patternBytes(120000, 'j') },
               { "Lokale instillinger/app/innstillinger.dat", patternBytes(500, 'i') },
               { "ikke med.txt", "utenfor settene" } });
    makeTree(env.appData(), { { "Leverandør/konfig.ini", "[a]\r\nb=1\r\n" } });
    // Old content in the batch file shows whether the direct run empties it.
    TempEnvironment::writeFile(batFile(), "gammelt innhold\r\n");
    const QString target = env.path() + "/kopi/windows"; // no trailing separator
    setFolderSetting(WindowsKey, target);
    setFolderSetting(TavrolinKey, env.path() + "/kopi/tavrolin/");

    // TavrolinProgram is ticked but gets no job: the test expects its folder to be copied as part
    // of the Programdata set, and its own target never to be created.
    RunBackup(select({ { LokaleInstillinger, profile + "/Lokale instillinger" },
                       { MineDokumenter, profile + "/Mine Dokumenter" },
                       { MineBilder, profile + "/Mine Dokumenter/Mine bilder" },
                       { Programdata, env.appData() },
                       { TavrolinProgram, env.root() } }),
              false);

    // The program folder did not exist, so the run uses the one the tools were built into.
    const QString bin = platform::programFolder();
    expectRunLog(
        { Start,
          commandLine(bin, profile + "/Lokale instillinger", target + "/Lokale instillinger"),
          commandLine(bin, profile + "/Mine Dokumenter", target + "/Mine dokumenter"),
          commandLine(bin, profile + "/Mine Dokumenter/Mine bilder",
                      target + "/Mine dokumenter/Mine bilder"),
          commandLine(bin, env.appData(), target + "/Programdata"), Done });
    // Even in direct mode, the batch file must exist afterwards and be empty.
    EXPECT_TRUE(QFileInfo::exists(batFile()));
    EXPECT_EQ(TempEnvironment::readFile(batFile()), QByteArray());

    // Four jobs are expected, so the tests waits for four result lines before any tree is
    // compared.
    ASSERT_NO_FATAL_FAILURE(waitForToolRuns(4));
    expectMirrored(profile + "/Lokale instillinger", target + "/Lokale instillinger");
    expectMirrored(profile + "/Mine Dokumenter", target + "/Mine dokumenter");
    // The tools add to their result log there, and to their record of targets, while the copies
    // run.
    expectMirrored(env.appData(), target + "/Programdata",
                   { "Tavrolin/log", "Tavrolin/etc/synk32-speil.txt" });
    EXPECT_FALSE(QFileInfo::exists(env.path() + "/kopi/tavrolin"));
    EXPECT_TRUE(ui.errors.isEmpty());
    // Read only now: it rewrites the settings file, which the copy of application data holds.
    EXPECT_EQ(kv_reg::tavrolinpath("bin"), bin);
}

TEST_F(BackupRunTest, WithoutTheProfilesOwnFoldersTheDesktopsFoldersAreCopied)
{
    // A Linux desktop in Norwegian: its user folders are named by user-dirs.dirs below HOME.
    const QString home = env.userProfile();
    // Only the documents folder is named in user-dirs.dirs. The test then asserts that local
    // settings resolve to .config below the home folder.
    makeTree(home,
             { { ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumenter\"\n" },
               { ".config/redigering/innstillinger.conf", "farge=blå\n" },
               { "Dokumenter/brev.odt", patternBytes(90000, 'b') },
               { "Dokumenter/arkiv/2024/regnskap.ods", patternBytes(30000, 'r') },
               { "ikke med.txt", "utenfor settene" } });
    // The paths are asserted first, so a wrong lookup stops the test before any run.
    const QString documents = platform::shellFolder(platform::ShellFolder::Documents);
    const QString settings = platform::shellFolder(platform::ShellFolder::LocalSettings);
    ASSERT_EQ(documents, home + "/Dokumenter");
    ASSERT_EQ(settings, home + "/.config");
    const QString target = env.path() + "/kopi/windows/";
    setFolderSetting(WindowsKey, target);

    // Direct mode with two sets; the log must list local settings first, then documents.
    RunBackup(select({ { MineDokumenter, documents }, { LokaleInstillinger, settings } }), false);

    // The target subfolders keep their names whatever folder the desktop uses.
    const QString bin = platform::programFolder();
    expectRunLog({ Start, commandLine(bin, settings, target + "Lokale instillinger"),
                   commandLine(bin, documents, target + "Mine dokumenter"), Done });
    ASSERT_NO_FATAL_FAILURE(waitForToolRuns(2));
    expectMirrored(documents, target + "Mine dokumenter");
    expectMirrored(settings, target + "Lokale instillinger");
    EXPECT_TRUE(ui.errors.isEmpty());
}

TEST_F(BackupRunTest, TheBatchFileIsNotWrittenThroughALinkInItsPlace)
{
    // The link at the batch file's name points at a file outside the environment, whose content
    // must survive the run.
    const QString outside = env.path() + "/utenfor/autoexec.bat";
    TempEnvironment::writeFile(outside, "@echo beholdes\r\n");
    ASSERT_TRUE(QFile::link(outside, batFile()));

    // No box is ticked, but the run still writes the empty batch file.
    RunBackup(select({}), false);

    EXPECT_EQ(TempEnvironment::readFile(outside), "@echo beholdes\r\n");
    // The link itself must be replaced by a plain file.
    EXPECT_FALSE(QFileInfo(batFile()).isSymLink());
    EXPECT_TRUE(QFileInfo(batFile()).isFile());
    EXPECT_EQ(TempEnvironment::readFile(batFile()), QByteArray());
    EXPECT_TRUE(ui.errors.isEmpty());
}

TEST_F(BackupRunTest, DesktopPicturesCopyInsideTheDocumentsCopySurvivesTheNextRun)
{
    // On Windows the pictures lie inside the documents; on a Linux desktop they do not, while
    // their copy still lies inside the documents' copy.
    const QString home = env.userProfile();
    makeTree(home,
             { { ".config/user-dirs.dirs",
                 "XDG_DOCUMENTS_DIR=\"$HOME/Dokumenter\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n" },
               { "Dokumenter/brev.odt", patternBytes(9000, 'b') },
               { "Bilder/hytta.jpg", patternBytes(12000, 'j') } });
    const QString target = env.path() + "/kopi/windows/";
    setFolderSetting(WindowsKey, target);
    // With the desktop layout here, the pictures folder does not lie inside the documents folder,
    // but its copy lies inside the documents' copy.
    const Selection selection
        = select({ { MineDokumenter, platform::shellFolder(platform::ShellFolder::Documents) },
                   { MineBilder, platform::shellFolder(platform::ShellFolder::Pictures) } });

    const QString picture = target + "Mine dokumenter/Mine bilder/hytta.jpg";
    // The inode of the first run's copy of the picture; the second run must leave the same file in
    // place.
    ino_t firstCopy = 0;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        RunBackup(selection, false);
        // Two jobs per run, and the count adds up, so run 2 waits for four result lines.
        ASSERT_NO_FATAL_FAILURE(waitForToolRuns(2 * run));
        // The pictures' copy is left out here, because the documents source does not hold it.
        expectMirrored(home + "/Dokumenter", target + "Mine dokumenter", { "Mine bilder" });
        expectMirrored(home + "/Bilder", target + "Mine dokumenter/Mine bilder");
        // Value-initialized, so an unfilled field reads as zero.
        struct stat info
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(picture).constData(), &info), 0);
        if (run == 1)
            firstCopy = info.st_ino;
        else // the documents' mirror neither deleted it nor had it copied again
            EXPECT_EQ(info.st_ino, firstCopy);
    }
}

TEST_F(BackupRunTest, BatchRunWritesThreeLinesPerJobAndTheRunnerCopies)
{
    // The batch file is in the legacy page the command processor reads.
    ScopedEnv codepage("TAVROLIN_ANSI_CODEPAGE", "windows-1252");
    const QString profile = env.userProfile();
    makeTree(profile,
             { { "Lokale instillinger/historikk.txt", "linje 1\nlinje 2\n" },
               { "Lokale instillinger/cache/blob.bin", patternBytes(70000, 'c') } });
    // The data folder at the Tavrolin "data" path; its job uses the Tavrolin target.
    const QString dataFolder = kv_reg::tavrolinpath("data");
    makeTree(dataFolder,
             { { "kunder.dat", patternBytes(40000, 'k') }, { "ordre/2024.dat", "ordre" } });
    // A '%' in the target tests the doubling in the batch file; the 'å' in the other target tests
    // the legacy page.
    const QString windowsTarget = env.path() + "/kopi 100%/windows/";
    const QString tavrolinTarget = env.path() + "/måltavrolin";
    setFolderSetting(WindowsKey, windowsTarget);
    setFolderSetting(TavrolinKey, tavrolinTarget);

    RunBackup(
        select({ { data, dataFolder }, { LokaleInstillinger, profile + "/Lokale instillinger" } }),
        true);

    const QString bin = kv_reg::tavrolinpath("bin");
    const QString first
        = commandLine(bin, profile + "/Lokale instillinger", windowsTarget + "Lokale instillinger");
    const QString second = commandLine(bin, dataFolder, tavrolinTarget + "/data");
    // Each job takes three CR LF lines: the first two characters of the program folder, a CD into
    // it, and the command.
    QString expected;
    for (const QString &command : { first, second }) {
        expected += bin.left(2) + "\r\n";
        expected += "CD \"" + bin + "\"\r\n";
        // In the batch text, '%' is doubled: "/kopi 100%/windows/" becomes "/kopi 100%%/windows/",
        // as the check below also requires.
        expected += QString(command).replace("%", "%%") + "\r\n";
    }
    const QByteArray bat = TempEnvironment::readFile(batFile());
    EXPECT_EQ(bat, platform::toAnsi(expected));
    // Checks the bytes of the target line directly, without going through toAnsi.
    EXPECT_TRUE(bat.contains("/m\xe5ltavrolin/data\" -R -O -C -M\r\n"));
    EXPECT_TRUE(bat.contains("/kopi 100%%/windows/"));
    // In batch mode each command is logged twice, so the expected texts repeat it.
    expectRunLog({ Start, first, first, second, second, Done });

    ASSERT_NO_FATAL_FAILURE(waitForToolRuns(2));
    expectMirrored(profile + "/Lokale instillinger", windowsTarget + "Lokale instillinger");
    expectMirrored(dataFolder, tavrolinTarget + "/data");
}

// The profile's copy holds the sets inside it; the Tavrolin data, here outside the profile, is a
// set of its own and is not skipped.
TEST_F(BackupRunTest, WholeProfileHoldsTheSetsInsideItOnly)
{
    const QString profile = env.userProfile();
    // Local settings are ticked only through the profile; only the profile's own subfolders and
    // dot files go with its copy.
    makeTree(profile,
             { { ".config/app.conf", "x=1" },
               { "Mine Dokumenter/notat.txt", "notat" },
               { "Lokale instillinger/temp/", {} } });
    const QString target = env.path() + "/kopi/profil/";
    setFolderSetting(WindowsKey, target);
    setFolderSetting(TavrolinKey, env.path() + "/kopi/tavrolin/");

    // Two jobs are expected: the profile, and TavrolinProgram on its own. MineDokumenter and xml
    // lie inside ticked folders and get no jobs.
    RunBackup(select({ { Profil, profile },
                       { MineDokumenter, profile + "/Mine Dokumenter" },
                       { TavrolinProgram, env.root() },
                       { xml, kv_reg::tavrolinpath("xml") } }),
              false);

    expectRunLog(
        { Start, commandLine(platform::programFolder(), profile, target),
          commandLine(platform::programFolder(), env.root(), env.path() + "/kopi/tavrolin/"),
          Done });
    ASSERT_NO_FATAL_FAILURE(waitForToolRuns(2));
    expectMirrored(profile, target);
    // The tool's result log gains the run's own line after its copy, and its record of targets
    // gains the profile's target when that run comes after this one.
    expectMirrored(env.root(), env.path() + "/kopi/tavrolin/", { "log", "etc/synk32-speil.txt" });
}

TEST_F(BackupRunTest, TavrolinRootIsMirroredIntoItsOwnBackupFolderWithoutItself)
{
    const QString root = env.root();
    // The backup folder lies inside the root, so the copy must leave out the target itself.
    makeTree(root,
             { { "data/firma/kunder.dat", patternBytes(20000, 'd') },
               { "xml/eksport.xml", "<a/>" },
               { "backup/", {} } });
    setFolderSetting(TavrolinKey, root + "backup/");
    setFolderSetting(WindowsKey, env.path() + "/kopi/windows/");

    // data lies inside the ticked root, so one job for the root is expected.
    RunBackup(select({ { TavrolinProgram, root }, { data, root + "data/" } }), false);

    expectRunLog({ Start, commandLine(platform::programFolder(), root, root + "backup/"), Done });
    ASSERT_NO_FATAL_FAILURE(waitForToolRuns(1));
    // Leaving out "backup" on both sides compares only the root's other content; the log changes
    // while the tool runs.
    expectMirrored(root, root + "backup", { "backup", "log" });
    // A nested "backup" inside the copy would mean the target was copied into itself.
    EXPECT_FALSE(QFileInfo::exists(root + "backup/backup"));
}

TEST_F(BackupRunTest, SubfoldersOfTheTavrolinRootAreCopiedInOrder)
{
    const QString root = env.root();
    makeTree(root,
             { { "xml/inn/ordre.xml", "<ordre/>" },
               { "data/lager.dat", patternBytes(9000, 'l') },
               { "etc/oppsett.ini", "[x]\r\n" } });
    const QString target = env.path() + "/kopi/tavrolin/";
    setFolderSetting(TavrolinKey, target);
    setFolderSetting(WindowsKey, env.path() + "/kopi/windows/");

    // The boxes are ticked as etc, xml, data, but the expected log runs xml, data, etc.
    RunBackup(select({ { etc, root + "etc/" }, { xml, root + "xml/" }, { data, root + "data/" } }),
              false);

    const QString bin = platform::programFolder();
    expectRunLog({ Start, commandLine(bin, root + "xml/", target + "xml"),
                   commandLine(bin, root + "data/", target + "data"),
                   commandLine(bin, root + "etc/", target + "etc"), Done });
    ASSERT_NO_FATAL_FAILURE(waitForToolRuns(3));
    expectMirrored(root + "xml", target + "xml");
    expectMirrored(root + "data", target + "data");
    // The settings file is rewritten by the run itself, before the copy starts. The record of
    // targets is rewritten by each of the three runs, in whatever order the lock lets them in.
    expectMirrored(root + "etc", target + "etc", { "synk32-speil.txt" });
}

TEST_F(BackupRunTest, LongProgramFolderIsUsedWhole)
{
    // Four components of 70 letters each make the folder alone longer than 280 characters.
    QString bin = env.path();
    for (int i = 0; i < 4; ++i)
        bin += '/' + QString(70, QChar(char16_t(u'a' + i)));
    bin += '/';
    // Makes sure the tool's path really goes beyond 255 characters before the run.
    ASSERT_GT((bin + "synk32.exe").size(), 255);
    ASSERT_TRUE(QDir().mkpath(bin));
    // The real tool is copied, so the copy really runs from the long folder.
    ASSERT_TRUE(QFile::copy(platform::programFolder() + "synk32.exe", bin + "synk32.exe"));
    kv_reg::SetFolderPath("bin", bin);
    const QString xmlFolder = kv_reg::tavrolinpath("xml");
    makeTree(xmlFolder, { { "a.xml", "<a/>" } });
    const QString target = env.path() + "/kopi/";
    setFolderSetting(TavrolinKey, target);

    RunBackup(select({ { xml, xmlFolder } }), false);

    expectRunLog({ Start, commandLine(bin, xmlFolder, target + "xml"), Done });
    ASSERT_NO_FATAL_FAILURE(waitForToolRuns(1));
    expectMirrored(xmlFolder, target + "xml");
}

TEST_F(BackupRunTest, JobsWithoutAUsableTargetOrSourceAreRefusedAndReportedOnce)
{
    struct Case
    {
        // refusedBecause holds one expected fragment for each FEIL line, in job order. The dialog
        // has to contain the first one.
        const char *name;
        QString windowsTarget, tavrolinTarget;
        Selection selection;
        QStringList refusedBecause; // a word of each FEIL line, in job order
        bool chooseTarget; // the box sends the user to Oppsett
        QList<std::pair<QString, QString>> started;
        // CR and LF in a source are shown as blanks, for example "/p/\nmd" as "/p/ md".
        QString refusedSource; // the first refused job's, as the box shows it
    };
    const QString win = "/mål/win/", tav = "/mål/tav/";
    const Case cases[] = {
        { "no Windows target",
          "",
          tav,
          select({ { MineDokumenter, "/p/md" }, { MineBilder, "/p/mb" }, { xml, "/T/xml/" } }),
          { "«Windows sikkerhetskopi målmappe»", "«Windows sikkerhetskopi målmappe»" },
          true,
          { { "/T/xml/", tav + "xml" } },
          "/p/md" },
        { "no Tavrolin target",
          win,
          "",
          select({ { LokaleInstillinger, "/p/li" }, { TavrolinProgram, "/T/" } }),
          { "Ingen målmappe er valgt. Velg en målmappe i Oppsett, i feltet «Tavrolin "
            "sikkerhetskopi "
            "målmappe»." },
          true,
          { { "/p/li", win + "Lokale instillinger" } },
          "/T/" },
        { "quote in the target",
          win,
          "/mål/\"tav",
          select({ { LokaleInstillinger, "/p/li" }, { data, "/T/data/" }, { etc, "/T/etc/" } }),
          { "Målmappen har anførselstegn", "Målmappen har anførselstegn" },
          true,
          { { "/p/li", win + "Lokale instillinger" } },
          "/T/data/" },
        { "line feed in a source",
          win,
          tav,
          select({ { MineDokumenter, "/p/\nmd" }, { etc, "/T/etc/" } }),
          { "Kildemappen" },
          false,
          { { "/T/etc/", tav + "etc" } },
          "/p/ md" },
        { "relative target",
          "kopi/win",
          tav,
          select({ { MineDokumenter, "/p/md" }, { xml, "/T/xml/" } }),
          { "fullstendig" },
          true,
          { { "/T/xml/", tav + "xml" } },
          "/p/md" },
        { "a target on another computer that the tool cannot use",
          "kari@nas:/backup/",
          "nas:kopi",
          select({ { LokaleInstillinger, "/p/li" }, { xml, "/T/xml/" } }),
          { "Stien på den andre maskinen må begynne med /: nas:kopi" },
          true,
          { { "/p/li", "kari@nas:/backup/Lokale instillinger" } },
          "/T/xml/" },
        { "carriage return in a source",
          win,
          tav,
          select({ { LokaleInstillinger, "/p/li\r" }, { xml, "/T/xml/" } }),
          { "Kildemappen" },
          false,
          { { "/T/xml/", tav + "xml" } },
          "/p/li " },
    };
    const QString bin = useRecordingTool();
    const QString canonicalBin = QFileInfo(bin).canonicalFilePath();
    QStringList calls;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Dialogs and errors are reset for each case, so exactly one dialog and the case's own
        // FEIL count are expected.
        ui.errors.clear();
        textfil::ErrorCount = 0;
        setFolderSetting(WindowsKey, c.windowsTarget);
        setFolderSetting(TavrolinKey, c.tavrolinTarget);

        RunBackup(c.selection, true);

        QString bat;
        QStringList commands;
        for (const auto &[source, target] : c.started) {
            commands << commandLine(bin, source, target);
            // The batch file must hold only the jobs that were started, three lines each, just as
            // in the batch run test.
            bat += bin.left(2) + "\r\nCD \"" + bin + "\"\r\n" + commands.last() + "\r\n";
            calls << canonicalBin + '|' + source + '|' + target + "|-R|-O|-C|-M";
        }
        EXPECT_EQ(TempEnvironment::readFile(batFile()), platform::toAnsi(bat));
        QStringList feil;
        // std::as_const keeps the loop from detaching the shared list.
        for (const QString &line : std::as_const(textfil::LogLines)) {
            if (line.contains(" FEIL: "))
                feil << line;
        }
        ASSERT_EQ(feil.size(), c.refusedBecause.size()) << qPrintable(feil.join('\n'));
        for (int i = 0; i < feil.size(); ++i)
            EXPECT_TRUE(feil[i].contains(c.refusedBecause[i])) << qPrintable(feil[i]);
        // Every FEIL line must count as exactly one error.
        EXPECT_EQ(textfil::ErrorCount, feil.size());
        // However many jobs are refused, the run shows one dialog.
        ASSERT_EQ(ui.errors.size(), 1);
        EXPECT_TRUE(ui.errors[0].contains(c.refusedBecause[0])) << qPrintable(ui.errors[0]);
        EXPECT_EQ(ui.errors[0].contains("i Oppsett, i feltet «"), c.chooseTarget)
            << qPrintable(ui.errors[0]);
        // The user reads the dialog's words, not the settings file's, and each path whole on a
        // line of its own.
        EXPECT_FALSE(ui.errors[0].contains("FOLDERS") || ui.errors[0].contains("_folder"))
            << qPrintable(ui.errors[0]);
        // The source must be on a line of its own, with newlines on both sides.
        EXPECT_TRUE(ui.errors[0].contains("\n" + c.refusedSource + "\n"))
            << qPrintable(ui.errors[0]);
        for (const QString &command : commands)
            EXPECT_EQ(textfil::LogLines.filter(command).size(), 2) << qPrintable(command);
        // Cleared, so the next case counts only its own FEIL lines.
        textfil::LogLines.clear();
        // The runner started the jobs that were written, in the program folder. The next run
        // empties the batch file, so it waits for them.
        calls.sort();
        // Calls build up across cases, because the recording file is kept.
        EXPECT_EQ(recordedCalls(bin, calls.size()).join('\n'), calls.join('\n'));
    }
}

// A target inside the source would bury the user's documents under a copy of the profile; the
// tool refuses it before anything is copied.
TEST_F(BackupRunTest, TargetInsideTheProfileLeavesTheDocumentsAlone)
{
    const QString profile = env.userProfile();
    makeTree(profile,
             { { "Documents/kontrakt.odt", patternBytes(3000, 'k') },
               { "Documents/Jobb/rapport.odt", patternBytes(2000, 'r') },
               { ".config/app.conf", "x=1" } });
    // The Windows target lies inside the profile, which is the source of the Profil set.
    setFolderSetting(WindowsKey, profile + "/Documents/");
    // The profile's state before any run; both modes have to leave it unchanged.
    const auto before = snapshot(profile);

    for (const bool genBat : { false, true }) {
        SCOPED_TRACE(genBat ? "batch mode" : "direct mode");
        RunBackup(select({ { Profil, profile } }), genBat);
        // The direct run goes first, so the batch run's result is the second line of the tool log.
        ASSERT_NO_FATAL_FAILURE(waitForToolRuns(genBat ? 2 : 1));
        // The refusal comes from the tool's own result line, not from RunBackup.
        EXPECT_TRUE(toolResults().last().startsWith("FEIL: målmappen ligger i kildemappen"))
            << qPrintable(toolResults().join('\n'));
        EXPECT_TRUE(snapshot(profile) == before);
    }
}

// A target folder that others use keeps what it held, and each job's mirror keeps the other's.
TEST_F(BackupRunTest, SharedTargetsKeepUnrelatedFilesAndEachOthersCopies)
{
    const QString profile = env.userProfile(), root = env.root();
    makeTree(profile,
             { { "Lokale instillinger/historikk.txt", "linje\n" },
               { "Lokale instillinger/app/app.conf", "a=1\n" } });
    makeTree(root, { { "data/kunder.dat", patternBytes(4000, 'k') } });

    // Both targets set to one folder that already holds the user's pictures.
    const QString usb = env.path() + "/usb/Backup/";
    makeTree(usb, { { "bryllupsbilder.jpg", patternBytes(9000, 'b') } });
    setFolderSetting(WindowsKey, usb);
    setFolderSetting(TavrolinKey, usb);
    RunBackup(select({ { LokaleInstillinger, profile + "/Lokale instillinger" },
                       { TavrolinProgram, root } }),
              true);
    ASSERT_NO_FATAL_FAILURE(waitForToolRuns(2));
    QStringList results = toolResults();
    // The local settings set holds two files, which the first result line reports.
    EXPECT_TRUE((results[0] == "OK: 2 filer kopiert")) << qPrintable(results[0]);
    // The second job finds files in the shared folder that are not its own, and the expected
    // result says it deleted nothing.
    EXPECT_TRUE(
        results[1].startsWith("ADVARSEL: ingenting ble slettet i målmappen, fordi den holdt "
                              "andre filer fra før"))
        << qPrintable(results[1]);
    EXPECT_EQ(TempEnvironment::readFile(usb + "bryllupsbilder.jpg"), patternBytes(9000, 'b'));
    expectMirrored(profile + "/Lokale instillinger", usb + "Lokale instillinger");
    EXPECT_EQ(TempEnvironment::readFile(usb + "data/kunder.dat"), patternBytes(4000, 'k'));

    // The Tavrolin target around the Windows target, run after run.
    const QString x = env.path() + "/X/";
    setFolderSetting(WindowsKey, x + "Windows");
    setFolderSetting(TavrolinKey, x);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        // Run 2 deletes one source file in each set, so each mirror must now delete its copy.
        if (run == 2) {
            QFile::remove(profile + "/Lokale instillinger/historikk.txt");
            QFile::remove(root + "data/kunder.dat");
        }
        RunBackup(select({ { LokaleInstillinger, profile + "/Lokale instillinger" },
                           { TavrolinProgram, root } }),
                  true);
        ASSERT_NO_FATAL_FAILURE(waitForToolRuns(2 + 2 * run));
        // The first part of the test left two result lines, and each run adds two; run 1 reads
        // from index 2, run 2 from index 4.
        results = toolResults().mid(2 + 2 * (run - 1));
        EXPECT_TRUE(results[0].startsWith("OK: ") && results[1].startsWith("OK: "))
            << qPrintable(results.join('\n'));
        expectMirrored(profile + "/Lokale instillinger", x + "Windows/Lokale instillinger");
        // The Tavrolin log and the batch file change while the tools run.
        expectMirrored(root, x, { "Windows", "log", "tmp" });
    }
    // Both deletions from run 2 must have reached the copies.
    EXPECT_FALSE(QFileInfo::exists(x + "Windows/Lokale instillinger/historikk.txt"));
    EXPECT_FALSE(QFileInfo::exists(x + "data/kunder.dat"));
}

// The pictures' target lies inside the documents' target; in direct mode both tools start at
// once, and every run ends well.
TEST_F(BackupRunTest, PicturesInsideDocumentsEndWellInDirectModeEveryRun)
{
    const QString profile = env.userProfile();
    makeTree(profile,
             { { "Mine Dokumenter/brev.txt", "brev" },
               { "Mine Dokumenter/Mine bilder/hytta.jpg", patternBytes(80000, 'h') },
               { "Mine Dokumenter/Mine bilder/ferie/strand.jpg", patternBytes(60000, 's') } });
    const QString target = env.path() + "/kopi/";
    setFolderSetting(WindowsKey, target);
    // Three direct runs; the third first deletes a picture, which its copy has to lose.
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        if (run == 3)
            QFile::remove(profile + "/Mine Dokumenter/Mine bilder/hytta.jpg");
        RunBackup(select({ { MineDokumenter, profile + "/Mine Dokumenter" },
                           { MineBilder, profile + "/Mine Dokumenter/Mine bilder" } }),
                  false);
        ASSERT_NO_FATAL_FAILURE(waitForToolRuns(2 * run));
        // Each run adds two result lines; only this run's two are read.
        const QStringList results = toolResults().mid(2 * (run - 1));
        EXPECT_TRUE(results[0].startsWith("OK: ") && results[1].startsWith("OK: "))
            << qPrintable(results.join('\n'));
        expectMirrored(profile + "/Mine Dokumenter", target + "Mine dokumenter");
    }
    // After the third run the deleted picture must be gone from the copy inside the documents'
    // copy as well.
    EXPECT_FALSE(QFileInfo::exists(target + "Mine dokumenter/Mine bilder/hytta.jpg"));
}

// A batch file that cannot be written whole would run old jobs: it is not started.
TEST_F(BackupRunTest, BatchFileThatCannotBeWrittenIsNotStarted)
{
    const QString profile = env.userProfile();
    makeTree(profile, { { "Lokale instillinger/ny.txt", "ny" }, { "gammel/g.txt", "g" } });
    const QString bin = platform::programFolder();
    const QString oldTarget = env.path() + "/gammel kopi";
    // The batch file already holds a job for an older target. If that job ran, the old target
    // would appear.
    TempEnvironment::writeFile(batFile(),
                               platform::toAnsi(bin.left(2) + "\r\nCD \"" + bin + "\"\r\n"
                                                + commandLine(bin, profile + "/gammel", oldTarget)
                                                + "\r\n"));
    // Read-only, so the run cannot rewrite the batch file.
    ASSERT_TRUE(platform::setReadOnly(batFile(), true));
    const QString target = env.path() + "/kopi/";
    setFolderSetting(WindowsKey, target);
    const Selection selection
        = select({ { LokaleInstillinger, profile + "/Lokale instillinger" } });

    RunBackup(selection, true);

    const QString command
        = commandLine(bin, profile + "/Lokale instillinger", target + "Lokale instillinger");
    const QString notStarted = batFile() + " kunne ikke skrives ferdig og ble ikke startet";
    // The command is logged twice, as in any batch run; the run then ends with the FEIL line
    // instead of Done.
    expectRunLog(
        { Start, command, command, "FEIL: " + notStarted + "; ingen sikkerhetskopi ble tatt." });
    ASSERT_FALSE(ui.errors.isEmpty());
    // The box keeps the path whole on a line of its own and says what to do.
    EXPECT_TRUE(ui.errors.last().contains("ble ikke startet, så ingen sikkerhetskopi ble tatt:\n"
                                          + batFile() + "\nSjekk at disken har plass"))
        << qPrintable(ui.errors.join('\n'));

    // The next run, with a file it can write, runs this run's job and nothing older: runs of the
    // tool go in start order, so an old job started before would have logged first.
    ASSERT_TRUE(platform::setReadOnly(batFile(), false));
    ui.errors.clear();
    RunBackup(selection, true);
    expectRunLog({ Start, command, command, Done });
    ASSERT_NO_FATAL_FAILURE(waitForToolRuns(1));
    const QString log
        = platform::fromAnsi(TempEnvironment::readFile(env.root() + "log/synk32.log"));
    // Exactly one result line: only this run's job ran, and the old one never did.
    EXPECT_EQ(log.count("\r\n"), 1) << qPrintable(log);
    EXPECT_TRUE(log.contains("Lokale instillinger\": OK: 1 fil kopiert\r\n")) << qPrintable(log);
    // The old target was never created, so the old job never ran.
    EXPECT_FALSE(QFileInfo::exists(oldTarget));
    EXPECT_TRUE(ui.errors.isEmpty());
}

} // namespace
