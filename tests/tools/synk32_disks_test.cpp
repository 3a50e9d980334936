#include "tests/common/diskimage.h"
#include "tests/common/networkshare.h"
#include "tests/common/tempenv.h"
#include "tests/tools/toolprocess.h"
#include "tests/tools/toolrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

#include <gtest/gtest.h>

// The disks people carry, as the Linux drivers mount them, and a home on a file server, against the
// mirror's promises: a run that finds nothing changed copies nothing and says OK, what goes from
// the source is kept as a version, and what the disk cannot hold is told once per run in plain
// words.

namespace {

struct Disk
{
    DiskImage::Kind kind;
    bool links; // the disk stores symbolic links
    bool windowsNames; // a name with : or ? cannot be stored
    bool foldsCase; // "Brev.txt" and "brev.txt" are one file
};

const Disk Disks[] = {
    { DiskImage::ExFat, false, true, true },
    { DiskImage::Ntfs, true, false, false }, // ntfs-3g stores any name Linux gives it
    { DiskImage::Fat, false, true, true },
};

std::string diskName(const testing::TestParamInfo<Disk> &info)
{
    return DiskImage::name(info.param.kind);
}

ToolResult mirror(const QString &source, const QString &target)
{
    return runTool(toolPath(QStringLiteral("synk32.exe")),
                   { source, target, "-R", "-O", "-C", "-M" }, noDisplay());
}

std::string shown(const ToolResult &r)
{
    return (r.out + r.err).toStdString();
}

// The problem lines the last run wrote below its result line in the tool's log.
QStringList lastRunProblems(const TempEnvironment &env)
{
    const QStringList lines
        = QString::fromLocal8Bit(TempEnvironment::readFile(env.root() + "log/synk32.log"))
              .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QStringList problems;
    for (const QString &line : lines) {
        if (!line.startsWith(u' '))
            problems.clear();
        else
            problems << line.trimmed();
    }
    return problems;
}

QStringList versionRuns(const QString &target)
{
    return QDir(target + "/.synk32-versjoner").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

class Synk32Disk : public testing::TestWithParam<Disk>
{
protected:
    void SetUp() override
    {
        disk = std::make_unique<DiskImage>(GetParam().kind, env.path());
        if (!disk->mounted())
            GTEST_SKIP() << DiskImage::name(GetParam().kind)
                         << " not mounted: " << disk->why().toStdString();
        source = env.path() + "/src";
        target = disk->mountPoint() + "/kopi";
    }

    TempEnvironment env;
    std::unique_ptr<DiskImage> disk;
    QString source;
    QString target;
};

} // namespace

TEST_P(Synk32Disk, UnchangedRunIsOkAndWhatGoesIsKept)
{
    TempEnvironment::writeFile(source + "/f1.txt", "en");
    TempEnvironment::writeFile(source + "/mappe/f2.txt", "to");
    const ToolResult first = mirror(source, target);
    ASSERT_EQ(first.exitCode, 0) << shown(first);
    EXPECT_EQ(TempEnvironment::readFile(target + "/mappe/f2.txt"), "to");

    const ToolResult unchanged = mirror(source, target);
    EXPECT_EQ(unchanged.exitCode, 0) << shown(unchanged);
    EXPECT_TRUE(unchanged.out.contains("OK: 0 filer kopiert\n")) << shown(unchanged);
    EXPECT_TRUE(versionRuns(target).isEmpty()) << versionRuns(target).join(", ").toStdString();
    EXPECT_TRUE(lastRunProblems(env).isEmpty()) << lastRunProblems(env).join('\n').toStdString();

    ASSERT_TRUE(QFile::remove(source + "/f1.txt"));
    const ToolResult deleted = mirror(source, target);
    EXPECT_EQ(deleted.exitCode, 0) << shown(deleted);
    EXPECT_TRUE(deleted.out.contains(
        "OK: 0 filer kopiert; 1 fil som er borte fra kilden, er flyttet til versjonene;"))
        << shown(deleted);
    EXPECT_FALSE(QFileInfo::exists(target + "/f1.txt"));
    const QStringList runs = versionRuns(target);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(TempEnvironment::readFile(target + "/.synk32-versjoner/" + runs[0] + "/f1.txt"),
              "en");
    EXPECT_TRUE(lastRunProblems(env).isEmpty()) << lastRunProblems(env).join('\n').toStdString();
}

TEST_P(Synk32Disk, WhatTheDiskCannotHoldIsToldOncePerRun)
{
    TempEnvironment::writeFile(source + "/f.txt", "f");
    ASSERT_TRUE(QFile::link("f.txt", source + "/lenke"));
    const QString linkLine
        = "lenke: er en lenke eller spesialfil, som disken ikke kan lagre, og ble "
          "ikke kopiert";
    const QStringList linkProblems = GetParam().links ? QStringList() : QStringList { linkLine };

    // A link the disk cannot hold is no reason to warn: everything else was copied.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const ToolResult r = mirror(source, target);
        EXPECT_EQ(r.exitCode, 0) << shown(r);
        EXPECT_EQ(lastRunProblems(env), linkProblems);
        EXPECT_EQ(QFileInfo(target + "/lenke").isSymLink(), GetParam().links);
    }

    const QString name = "navn: med kolon?.txt";
    TempEnvironment::writeFile(source + '/' + name, "n");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const ToolResult r = mirror(source, target);
        QStringList expected = linkProblems;
        if (GetParam().windowsNames)
            expected << target + '/' + name + ": navnet har tegn som disken ikke tillater: :?";
        EXPECT_EQ(r.exitCode, GetParam().windowsNames ? 1 : 0) << shown(r);
        // rsync counts the file it could not write as transferred; it is not copied.
        const char *copied = GetParam().windowsNames ? "; 0 filer kopiert\n"
            : run == 0                               ? ": OK: 1 fil kopiert\n"
                                                     : ": OK: 0 filer kopiert\n";
        EXPECT_TRUE(r.out.endsWith(copied)) << shown(r);
        EXPECT_EQ(lastRunProblems(env).join('\n').toStdString(), expected.join('\n').toStdString());
        EXPECT_EQ(TempEnvironment::readFile(target + '/' + name),
                  GetParam().windowsNames ? "" : "n");
    }
}

// A file renamed in case only is the same file to a disk that folds case: the mirror keeps it,
// changed or not, where taking the old name away would take the file itself.
TEST_P(Synk32Disk, ANameChangedInCaseOnlyStaysInTheMirror)
{
    TempEnvironment::writeFile(source + "/mappe/Sak.txt", "sak");
    TempEnvironment::writeFile(source + "/mappe/Brev.txt", "brev");
    ASSERT_EQ(mirror(source, target).exitCode, 0);
    ASSERT_TRUE(QFile::rename(source + "/mappe/Sak.txt", source + "/mappe/sak.txt"));
    ASSERT_TRUE(QFile::remove(source + "/mappe/Brev.txt"));
    TempEnvironment::writeFile(source + "/mappe/brev.txt", "ny brev");

    const ToolResult r = mirror(source, target);
    EXPECT_EQ(r.exitCode, 0) << shown(r);
    EXPECT_EQ(TempEnvironment::readFile(target + "/mappe/sak.txt"), "sak");
    EXPECT_EQ(TempEnvironment::readFile(target + "/mappe/brev.txt"), "ny brev");
    EXPECT_TRUE(lastRunProblems(env).isEmpty()) << lastRunProblems(env).join('\n').toStdString();
    EXPECT_EQ(r.out.contains("2 filer som er borte fra kilden"), !GetParam().foldsCase) << shown(r);
}

// A disk pulled out while a file is being written to it: the run fails in plain words, and what
// was moved into the versions beside the copy stays there and is named. With the disk back, the
// next run finishes the mirror, and what the copy left half-written counts as no file the user
// deleted.
TEST_P(Synk32Disk, ADiskPulledOutDuringTheCopyFailsAndTheNextRunFinishes)
{
    if (disk->driverProcess() == 0)
        GTEST_SKIP() << "mounted by the kernel's driver: no process whose end pulls it out";
    TempEnvironment::writeFile(source + "/gammel.txt", "gammel");
    TempEnvironment::writeFile(source + "/f.txt", "f");
    ASSERT_EQ(mirror(source, target).exitCode, 0);
    ASSERT_TRUE(QFile::remove(source + "/gammel.txt"));
    TempEnvironment::writeFile(source + "/stor.bin", QByteArray(4 * 1024 * 1024, 's'));
    // Slow enough that the disk goes while the file is written.
    TempEnvironment::writeFile(env.root() + "etc/tavrolin.ini",
                               "[BACKUP]\r\nmax_kb_per_second=1000\r\n");

    const QByteArray quoted = "'" + target.toUtf8() + "'";
    const QByteArray pullOut = "( for i in $(seq 1200); do [ -e " + quoted
        + "/.synk32-versjoner/*/gammel.txt ] && ls -a " + quoted
        + " | grep -q '^[.]stor[.]bin[.]' && break; sleep 0.05; done; kill -9 "
        + QByteArray::number(disk->driverProcess()) + " ) >/dev/null 2>&1 &";
    const ToolResult pulled = runTool(toolPath(QStringLiteral("synk32.exe")),
                                      { source, target, "-R", "-O", "-C", "-M" },
                                      aroundRsync(env.path() + "/bin", pullOut, ""));
    EXPECT_EQ(pulled.exitCode, 2) << shown(pulled);
    EXPECT_TRUE(pulled.out.contains(": FEIL: kopieringen stoppet, fordi noe ikke kunne leses eller "
                                    "skrives; se etter om disken med målmappen er full eller "
                                    "koblet fra;"))
        << shown(pulled);
    const QStringList problems = lastRunProblems(env);
    EXPECT_TRUE(problems.contains("gammel.txt: ble flyttet til versjonene og kunne ikke flyttes "
                                  "tilbake (disken er ikke lenger tilkoblet)"))
        << problems.join('\n').toStdString();
    EXPECT_TRUE(problems.contains(target
                                  + "/stor.bin: kunne ikke skrives (disken er ikke lenger "
                                    "tilkoblet)"))
        << problems.join('\n').toStdString();
    // While it is out, a run from it does not call the files on it gone.
    const ToolResult fromIt = mirror(target, env.path() + "/kopi");
    EXPECT_EQ(fromIt.exitCode, 2) << shown(fromIt);
    EXPECT_TRUE(fromIt.out.endsWith(
        ": FEIL: kildemappen kan ikke leses (disken er ikke lenger tilkoblet)\n"))
        << shown(fromIt);

    ASSERT_TRUE(disk->plugInAgain()) << disk->why().toStdString();
    // Both drivers write a new file's name through at once.
    ASSERT_EQ(QDir(target).entryList({ ".stor.bin.*" }, QDir::Files | QDir::Hidden).size(), 1)
        << "rsync's temporary file is not on the disk";
    const ToolResult again = mirror(source, target);
    EXPECT_EQ(again.exitCode, 0) << shown(again);
    EXPECT_TRUE(again.out.contains("OK: 1 fil kopiert; 1 fil som en avbrutt kopiering lot ligge "
                                   "halvferdig, er flyttet til versjonene;"))
        << shown(again);
    EXPECT_EQ(TempEnvironment::readFile(target + "/stor.bin"), QByteArray(4 * 1024 * 1024, 's'));
    EXPECT_EQ(TempEnvironment::readFile(target + "/f.txt"), "f");
    EXPECT_FALSE(QFileInfo::exists(target + "/gammel.txt"));
    QStringList keptOld;
    for (const QString &run : versionRuns(target)) {
        if (QFileInfo::exists(target + "/.synk32-versjoner/" + run + "/gammel.txt"))
            keptOld << run;
    }
    EXPECT_EQ(keptOld.size(), 1) << "the file gone from the source is kept once";
}

INSTANTIATE_TEST_SUITE_P(Disks, Synk32Disk, testing::ValuesIn(Disks), diskName);

// A home on a file server, mounted as a network share: its documents are mirrored to a disk here as
// any folder's, and while the server is away a run neither calls them gone nor touches the mirror;
// once it is back the next run finds nothing changed.
TEST(Synk32Share, AHomeOnANetworkShareIsMirroredAndItsAbsenceDeletesNothing)
{
    TempEnvironment env;
    NetworkShare share(env.path());
    if (!share.mounted())
        GTEST_SKIP() << "no network share: " << share.why().toStdString();
    const QString home = share.mountPoint() + "/hjem";
    const QString documents = home + "/Dokumenter", target = env.path() + "/speil";
    TempEnvironment::writeFile(documents + "/brev.txt", "brev");
    TempEnvironment::writeFile(documents + "/regnskap/2026.txt", "tall");
    TempEnvironment::writeFile(documents + "/gammel.txt", "gammel");
    // The tool's own folder, with its lock and log, lies in the home on the share too.
    QProcessEnvironment homeOnShare = noDisplay();
    homeOnShare.insert("APPDATA", home + "/AppData");
    const auto run = [&](const QProcessEnvironment &environment) {
        return runTool(toolPath(QStringLiteral("synk32.exe")),
                       { documents, target, "-R", "-O", "-C", "-M" }, environment);
    };
    const ToolResult first = run(homeOnShare);
    ASSERT_EQ(first.exitCode, 0) << shown(first);
    ASSERT_TRUE(QFile::remove(documents + "/gammel.txt"));
    TempEnvironment::writeFile(documents + "/brev.txt", "brev, endret");
    const ToolResult changed = run(homeOnShare);
    EXPECT_EQ(changed.exitCode, 0) << shown(changed);
    EXPECT_TRUE(changed.out.contains(": OK: 1 fil kopiert; 1 fil som er borte fra kilden, er "
                                     "flyttet til versjonene; 1 fil var endret i kilden, og den "
                                     "forrige utgaven er flyttet til versjonene;"))
        << shown(changed);

    ASSERT_TRUE(share.drop());
    // The tool's folder on the share cannot hold the lock; with it on this machine (the documents
    // alone kept on the server) the source cannot be read.
    const ToolResult homeAway = run(homeOnShare);
    EXPECT_EQ(homeAway.exitCode, 2) << shown(homeAway);
    EXPECT_TRUE(
        homeAway.out.endsWith(": FEIL: låsen mot samtidige kjøringer kan ikke tas i " + home
                              + "/AppData/Tavrolin/tmp (disken er ikke lenger tilkoblet)\n"))
        << shown(homeAway);
    const ToolResult documentsAway = run(noDisplay());
    EXPECT_EQ(documentsAway.exitCode, 2) << shown(documentsAway);
    EXPECT_TRUE(documentsAway.out.endsWith(
        ": FEIL: kildemappen kan ikke leses (disken er ikke lenger tilkoblet)\n"))
        << shown(documentsAway);
    EXPECT_EQ(TempEnvironment::readFile(target + "/brev.txt"), "brev, endret");
    EXPECT_EQ(TempEnvironment::readFile(target + "/regnskap/2026.txt"), "tall");

    ASSERT_TRUE(share.mountAgain()) << share.why().toStdString();
    const ToolResult back = run(homeOnShare);
    EXPECT_EQ(back.exitCode, 0) << shown(back);
    EXPECT_TRUE(back.out.endsWith(": OK: 0 filer kopiert\n")) << shown(back);
    const QStringList runs = versionRuns(target);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(TempEnvironment::readFile(target + "/.synk32-versjoner/" + runs[0] + "/gammel.txt"),
              "gammel");
    EXPECT_EQ(TempEnvironment::readFile(target + "/.synk32-versjoner/" + runs[0] + "/brev.txt"),
              "brev");
}

// A backup folder on a file server, mounted as a network share: what goes from the source is kept
// as a version there (moved with the share's own renames, which refuse "do not replace"), a run
// while the server is away says the backup folder is missing and changes nothing, and the files
// of an earlier run come back from the share as they were.
TEST(Synk32Share, ABackupFolderOnANetworkShareKeepsVersionsAndGivesThemBack)
{
    TempEnvironment env;
    NetworkShare share(env.path());
    if (!share.mounted())
        GTEST_SKIP() << "no network share: " << share.why().toStdString();
    const QString source = env.path() + "/src", target = share.mountPoint() + "/backup";
    TempEnvironment::writeFile(source + "/brev.txt", "brev");
    TempEnvironment::writeFile(source + "/arkiv/gammel.txt", "gammel");
    ASSERT_EQ(mirror(source, target).exitCode, 0);
    ASSERT_TRUE(QDir(source + "/arkiv").removeRecursively());

    const ToolResult deleted = mirror(source, target);
    EXPECT_EQ(deleted.exitCode, 0) << shown(deleted);
    EXPECT_TRUE(deleted.out.contains(
        ": OK: 0 filer kopiert; 1 fil som er borte fra kilden, er flyttet til versjonene;"))
        << shown(deleted);
    const QStringList runs = versionRuns(target);
    ASSERT_EQ(runs.size(), 1);

    ASSERT_TRUE(share.drop());
    const ToolResult away = mirror(source, target);
    EXPECT_EQ(away.exitCode, 2) << shown(away);
    EXPECT_TRUE(
        away.out.endsWith(": FEIL: målmappen " + target + " finnes ikke; er disken koblet til?\n"))
        << shown(away);
    ASSERT_TRUE(share.mountAgain()) << share.why().toStdString();
    EXPECT_EQ(versionRuns(target), runs);

    // The moments are now, after the deletion and after the first run.
    const QString restore = toolPath(QStringLiteral("gjenopprett"));
    const QStringList moments
        = runTool(restore, { target }, noDisplay()).out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(moments.size(), 3) << moments.join(u'\n').toStdString();
    const QString restored = env.path() + "/tilbake";
    const ToolResult back = runTool(restore, { target, moments.last(), restored }, noDisplay());
    EXPECT_EQ(back.exitCode, 0) << shown(back);
    EXPECT_EQ(TempEnvironment::readFile(restored + "/arkiv/gammel.txt"), "gammel");
    EXPECT_EQ(TempEnvironment::readFile(restored + "/brev.txt"), "brev");
}
