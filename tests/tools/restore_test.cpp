#include "mirror/moments.h"
#include "mirror/restore.h"
#include "mirror/targetmark.h"
#include "platform/descriptor.h"
#include "tests/common/child.h"
#include "tests/common/diskimage.h"
#include "tests/common/tempenv.h"
#include "tests/common/wait.h"
#include "tests/tools/toolprocess.h"
#include "tests/tools/toolrun.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Snapshot = QMap<QString, QByteArray>; // relative path: content, or "-> target" for a link

QByteArray contentOf(const QString &path)
{
    char link[4096];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), link, sizeof link);
    return length >= 0 ? "-> " + QByteArray(link, length) : TempEnvironment::readFile(path);
}

// The files and links below `folder`, without the tool's own entries in its root.
Snapshot snapshot(const QString &folder)
{
    Snapshot files;
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (!relative.startsWith(QStringLiteral(".synk32")))
            files.insert(relative, contentOf(path));
    }
    return files;
}

Snapshot treeOf(const synk32::MirrorHistory &history, int moment)
{
    Snapshot files;
    for (const synk32::MomentFile &file : history.tree(moment))
        files.insert(file.path, contentOf(file.content));
    return files;
}

void mirrorRun(const QString &source, const QString &target)
{
    const ToolResult r = runTool(toolPath(QStringLiteral("synk32.exe")),
                                 { source, target, "-R", "-O", "-C", "-M" }, noDisplay());
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
}

// A source mirrored five times, with files added, changed, deleted and renamed between the runs;
// the source as it was after each run, oldest first.
struct History
{
    TempEnvironment env;
    QString source = env.path() + "/kilde";
    QString target = env.path() + "/speil";
    QList<Snapshot> after;

    History()
    {
        const auto write = [&](const char *path, const QByteArray &content) {
            TempEnvironment::writeFile(source + '/' + path, content);
        };
        const auto remove = [&](const char *path) { QFile::remove(source + '/' + path); };
        // Each change alters the size too: rsync tells changed files by size and time.
        const QList<std::function<void()>> changes = {
            [&] {
                write("a.txt", "a1");
                write("sub/b.txt", "b1");
                write("c.txt", "c1");
            },
            [&] {
                write("a.txt", "a22");
                write("d.txt", "d1");
                remove("c.txt");
            },
            [&] {
                QFile::rename(source + "/sub/b.txt", source + "/sub/b2.txt");
                write("ny/e.txt", "e1");
                write("d.txt", "d22");
            },
            [&] {
                QDir(source + "/ny").removeRecursively();
                write("c.txt", "c4444");
                remove("d.txt");
                write("d.txt/inni.txt", "nå en mappe");
                QFile::link("a.txt", source + "/lenke");
            },
            [&] {
                write("a.txt", "a55555");
                write("ny/e.txt", "e5");
                remove("lenke");
            },
        };
        for (const auto &change : changes) {
            change();
            mirrorRun(source, target);
            after << snapshot(source);
        }
    }
};

// The local disk, with the folders asked for written down.
class CountingLister : public synk32::FolderLister
{
public:
    synk32::Listing
    entries(const QString &folder,
            const std::function<bool(const synk32::ListedEntry &)> &each) const override
    {
        listed << folder;
        return local->entries(folder, each);
    }
    std::optional<synk32::ListedEntry> facts(const QString &path) const override
    {
        return local->facts(path);
    }

    mutable QStringList listed;
    std::shared_ptr<const synk32::FolderLister> local = synk32::localLister();
};

// Every folder that holds a file of the snapshot, sorted.
QStringList foldersOf(const Snapshot &files)
{
    QStringList folders;
    for (const QString &path : files.keys()) {
        for (qsizetype slash = path.indexOf('/'); slash >= 0; slash = path.indexOf('/', slash + 1))
            folders << path.left(slash);
    }
    folders.removeDuplicates();
    folders.sort();
    return folders;
}

int momentNamed(const synk32::MirrorHistory &history, const QString &name)
{
    for (int i = 0; i < history.moments().size(); ++i) {
        if (history.moments()[i].name == name)
            return i;
    }
    return -1;
}

} // namespace

TEST(Restore, EveryMomentHoldsWhatTheSourceHeldAfterItsRun)
{
    History h;
    const synk32::MirrorHistory history = synk32::MirrorHistory::read(h.target);
    EXPECT_TRUE(history.problems().isEmpty()) << history.problems().join('\n').toStdString();
    ASSERT_EQ(history.moments().size(), 6); // "Nå" and the five runs, newest first
    EXPECT_EQ(history.moments()[0].name, "Nå");
    EXPECT_EQ(treeOf(history, 0), h.after[4]);
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run + 1);
        EXPECT_EQ(treeOf(history, 5 - run), h.after[run]);
    }
    // A file of the second run that no later moment holds is marked; d.txt, a file until the
    // fourth run, is not.
    for (const synk32::MomentFile &file : history.tree(4))
        EXPECT_EQ(file.deleted, file.path == "sub/b.txt") << file.path.toStdString();
    // a.txt had three contents, newest first; the second stood from the second run to the fourth.
    const QList<synk32::FileVersion> versions = history.versions("a.txt");
    ASSERT_EQ(versions.size(), 3);
    EXPECT_EQ(versions[0].size, 6);
    EXPECT_EQ(versions[1].newest, 2);
    EXPECT_EQ(versions[1].oldest, 4);
    EXPECT_EQ(versions[2].size, 2);
    EXPECT_EQ(versions[2].oldest, 5);
}

// The window reads a moment a folder at a time: walked from its top, the folders give what the
// whole tree gives, and hold no folder that had no file then.
TEST(Restore, AMomentReadAFolderAtATimeHoldsItsTreeAndOnlyTheFoldersThatHeldFiles)
{
    History h;
    const auto lister = std::make_shared<CountingLister>();
    const synk32::MirrorHistory history = synk32::MirrorHistory::read(h.target, lister);
    const QString versions = h.target + '/' + synk32::VersionsName;
    EXPECT_EQ(lister->listed, (QStringList { h.target, versions, versions + "/.synk32-nye" }));

    // One folder of the oldest moment: that folder and the tops above it, nothing beside it.
    lister->listed.clear();
    history.folder(5, "sub");
    QStringList tops;
    for (const synk32::Moment &moment : history.moments())
        tops << moment.folder;
    for (const QString &folder : std::as_const(lister->listed))
        EXPECT_TRUE(tops.contains(folder) || folder.endsWith("/sub")) << folder.toStdString();

    struct Walked
    {
        Snapshot files;
        QStringList folders;
    };
    const auto walk = [&](int moment) {
        Walked walked;
        const auto below = [&](const QString &folder, const auto &self) -> void {
            for (const synk32::MomentFile &entry : history.folder(moment, folder)) {
                if (entry.isFolder) {
                    walked.folders << entry.path;
                    self(entry.path, self);
                } else {
                    walked.files.insert(entry.path, contentOf(entry.content));
                }
            }
        };
        below(QString(), below);
        walked.folders.sort();
        return walked;
    };
    for (int moment = 0; moment < 6; ++moment) {
        SCOPED_TRACE(moment);
        const Snapshot &after = h.after[moment == 0 ? 4 : 5 - moment];
        const Walked walked = walk(moment);
        EXPECT_EQ(walked.files, after);
        EXPECT_EQ(walked.folders, foldersOf(after));
    }
}

TEST(Restore, AMomentRestoredIntoAnEmptyFolderIsItsTreeWithTimesAndPermissions)
{
    History h;
    ::chmod(QFile::encodeName(h.source + "/sub/b2.txt").constData(), 0640);
    mirrorRun(h.source, h.target);
    const synk32::MirrorHistory history = synk32::MirrorHistory::read(h.target);
    for (int moment : { 0, 3, 4 }) {
        SCOPED_TRACE(moment);
        const QString into = h.env.path() + QStringLiteral("/tilbake%1").arg(moment);
        std::atomic<bool> cancelled = false;
        const synk32::RestoreResult result
            = synk32::restoreFiles(history, moment, {}, into, {}, cancelled);
        EXPECT_EQ(result.notRestored, 0) << result.problems.join('\n').toStdString();
        EXPECT_EQ(snapshot(into), treeOf(history, moment));
    }
    // The third run's moment: b2.txt as the source has it, mode and time included.
    struct stat was, back;
    ASSERT_EQ(::stat(QFile::encodeName(h.source + "/sub/b2.txt").constData(), &was), 0);
    ASSERT_EQ(::stat(QFile::encodeName(h.env.path() + "/tilbake3/sub/b2.txt").constData(), &back),
              0);
    EXPECT_EQ(back.st_mode & 07777, 0640u);
    EXPECT_EQ(back.st_mtim.tv_sec, was.st_mtim.tv_sec);
}

TEST(Restore, AChangedFileIsKeptAsAVersionAndASecondRestoreBringsItBack)
{
    History h;
    synk32::MirrorHistory history = synk32::MirrorHistory::read(h.target);
    std::atomic<bool> cancelled = false;
    // a.txt of the first run over the source's own, changed since the last run; sub/b.txt, which
    // the source holds no more, only comes back.
    TempEnvironment::writeFile(h.source + "/a.txt", "endret etter siste kjøring");
    synk32::RestoreResult result
        = synk32::restoreFiles(history, 5, { "a.txt", "sub/b.txt" }, {}, {}, cancelled);
    EXPECT_EQ(result.restored, 2) << result.problems.join('\n').toStdString();
    EXPECT_EQ(result.kept, 1);
    EXPECT_EQ(TempEnvironment::readFile(h.source + "/a.txt"), "a1");
    EXPECT_EQ(TempEnvironment::readFile(h.source + "/sub/b.txt"), "b1");

    history = synk32::MirrorHistory::read(h.target);
    ASSERT_EQ(history.moments().size(), 7);
    const synk32::Moment &undo = history.moments()[1];
    EXPECT_TRUE(undo.isRestore());
    EXPECT_EQ(undo.restoredInto, h.source);
    EXPECT_EQ(treeOf(history, 1), (Snapshot { { "a.txt", "endret etter siste kjøring" } }));
    // The restore's own folder leaves the runs' moments as they were.
    EXPECT_EQ(treeOf(history, 6), h.after[0]);

    result = synk32::restoreFiles(history, 1, {}, {}, {}, cancelled);
    EXPECT_EQ(result.restored, 1);
    EXPECT_EQ(TempEnvironment::readFile(h.source + "/a.txt"), "endret etter siste kjøring");
}

TEST(Restore, ACancelledRestoreLeavesNoPartialFile)
{
    TempEnvironment env;
    const QString source = env.path() + "/kilde", target = env.path() + "/speil";
    TempEnvironment::writeFile(source + "/stor.bin", QByteArray(8 << 20, 'x'));
    mirrorRun(source, target);
    const synk32::MirrorHistory history = synk32::MirrorHistory::read(target);
    std::atomic<bool> cancelled = false;
    const QString into = env.path() + "/tilbake";
    const synk32::RestoreResult result = synk32::restoreFiles(
        history, 0, {}, into,
        [&](const synk32::RestoreProgress &progress) {
            if (progress.bytes > 0)
                cancelled = true;
        },
        cancelled);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.restored, 0);
    EXPECT_TRUE(
        QDir(into).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

TEST(Restore, FoldersThatAreNoRunsAreNamedAndLeftOut)
{
    TempEnvironment env;
    const QString source = env.path() + "/kilde", target = env.path() + "/speil";
    TempEnvironment::writeFile(source + "/a.txt", "1");
    mirrorRun(source, target);
    const QString versions = target + '/' + synk32::VersionsName;
    const QString elsewhere = env.path() + "/annet";
    TempEnvironment::writeFile(elsewhere + "/a.txt", "fremmed");
    QFile::link(elsewhere, versions + "/2020-01-01 10.00.00");
    QDir().mkpath(versions + "/kopi av 2020-01-01 10.00.00");
    QDir().mkpath(versions + "/2020-01-01 10.00");

    synk32::MirrorHistory history = synk32::MirrorHistory::read(target);
    EXPECT_EQ(history.moments().size(), 2); // "Nå" and the run
    const QString problems = history.problems().join('\n');
    EXPECT_TRUE(problems.contains("2020-01-01 10.00.00 er en lenke")) << problems.toStdString();
    EXPECT_TRUE(problems.contains("kopi av 2020-01-01 10.00.00 er ikke en kjøring"));
    EXPECT_TRUE(problems.contains("2020-01-01 10.00 er ikke en kjøring"));

    // A versions folder that is a link is not read at all.
    QDir(versions).removeRecursively();
    QFile::link(elsewhere, versions);
    history = synk32::MirrorHistory::read(target);
    EXPECT_EQ(history.moments().size(), 1);
    EXPECT_TRUE(history.problems().join('\n').contains("er en lenke og ikke en mappe"));
}

TEST(Restore, APrunedVersionIsNamedAndTheRestGoesOn)
{
    History h;
    const synk32::MirrorHistory history = synk32::MirrorHistory::read(h.target);
    const int first = 5;
    history.tree(first); // read, as the window shows the moment before it is restored
    QFile::remove(history.moments()[4].folder + "/a.txt"); // pruned under the reader's feet
    std::atomic<bool> cancelled = false;
    const QString into = h.env.path() + "/tilbake";
    const synk32::RestoreResult result
        = synk32::restoreFiles(history, first, {}, into, {}, cancelled);
    EXPECT_EQ(result.notRestored, 1);
    EXPECT_EQ(result.restored, h.after[0].size() - 1);
    ASSERT_EQ(result.problems.size(), 1);
    EXPECT_TRUE(result.problems[0].startsWith("a.txt: versjonen finnes ikke lenger"));
}

TEST(Restore, TheCommandLineListsMomentsAndRestoresAFolder)
{
    History h;
    const QString tool = toolPath(QStringLiteral("gjenopprett"));
    const ToolResult list = runTool(tool, { h.target }, noDisplay());
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    const QStringList names = list.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(names.size(), 6);
    const QString into = h.env.path() + "/tilbake";
    const ToolResult r = runTool(tool, { h.target, names[3], into, "sub" }, noDisplay());
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(snapshot(into), (Snapshot { { "sub/b2.txt", "b1" } }));
    // A moment's files, one a line: path, size, time changed in the user's time zone.
    QProcessEnvironment east = noDisplay();
    east.insert("TZ", "UTC-3"); // three hours ahead of UTC, with no zone file needed
    const ToolResult files = runTool(tool, { h.target, names[3] }, east);
    ASSERT_EQ(files.exitCode, 0) << files.err.toStdString();
    QStringList listed, times;
    for (const QString &line : files.out.split('\n', Qt::SkipEmptyParts)) {
        listed << line.section('\t', 0, 0) + ' ' + line.section('\t', 1, 1);
        times << line.section('\t', 2, 2);
    }
    EXPECT_EQ(listed, (QStringList { "a.txt 3", "d.txt 3", "ny/e.txt 2", "sub/b2.txt 2" }));
    const synk32::MirrorHistory history = synk32::MirrorHistory::read(h.target);
    QStringList expected;
    for (const synk32::MomentFile &file : history.tree(momentNamed(history, names[3])))
        expected << QDateTime::fromSecsSinceEpoch(
                        QFileInfo(file.content).lastModified().toSecsSinceEpoch(),
                        QTimeZone(3 * 3600))
                        .toString("dd.MM.yyyy HH.mm.ss");
    EXPECT_EQ(times, expected);
    EXPECT_EQ(runTool(tool, { h.target, "1999-01-01 00.00.00", into }, noDisplay()).exitCode, 2);
}

// A run that adds files and keeps nothing leaves a list and no run folder, and is a moment all
// the same; pruning the oldest runs leaves the newer moments whole, for a moment needs only what
// the runs after it left.
TEST(Restore, RunsThatKeepNothingAreMomentsAndPruningLeavesNewerOnesWhole)
{
    TempEnvironment env;
    const QString source = env.path() + "/kilde", target = env.path() + "/speil";
    const QString versions = target + '/' + synk32::VersionsName;
    QList<Snapshot> after; // oldest first
    const auto runWith = [&](const std::function<void()> &change) {
        change();
        mirrorRun(source, target);
        after.prepend(snapshot(source));
    };
    runWith([&] {
        TempEnvironment::writeFile(source + "/a.txt", "a1");
        TempEnvironment::writeFile(source + "/b.txt", "b1");
    });
    runWith([&] { TempEnvironment::writeFile(source + "/a.txt", "a22"); });
    runWith([&] { TempEnvironment::writeFile(source + "/c.txt", "c1"); }); // keeps nothing
    runWith([&] {
        TempEnvironment::writeFile(source + "/d.txt", "d1");
        QFile::remove(source + "/b.txt");
    });
    mirrorRun(source, target); // unchanged: no moment

    synk32::MirrorHistory history = synk32::MirrorHistory::read(target);
    EXPECT_TRUE(history.problems().isEmpty()) << history.problems().join('\n').toStdString();
    ASSERT_EQ(history.moments().size(), 5);
    QStringList folders;
    for (int moment = 1; moment < 5; ++moment) {
        SCOPED_TRACE(moment);
        EXPECT_EQ(treeOf(history, moment), after[moment - 1]);
        if (QFileInfo(history.moments()[moment].folder).isDir())
            folders << history.moments()[moment].name;
    }
    // Only the second run and the fourth kept something.
    EXPECT_EQ(folders, (QStringList { history.moments()[1].name, history.moments()[3].name }));

    // The runs as if made days apart, the two oldest over 30 days ago: those go at the next run,
    // with their lists.
    QStringList old;
    const int daysAgo[] = { 2, 3, 43, 44 };
    for (int moment = 1; moment < 5; ++moment) {
        const QString name = QDateTime::currentDateTime()
                                 .addDays(-daysAgo[moment - 1])
                                 .toString("yyyy-MM-dd HH.mm.ss");
        const QString list = versions + "/.synk32-nye/" + history.moments()[moment].name;
        if (QFileInfo::exists(list)) {
            ASSERT_TRUE(QFile::rename(list, versions + "/.synk32-nye/" + name));
        }
        const QString folder = history.moments()[moment].folder;
        if (QFileInfo::exists(folder)) {
            ASSERT_TRUE(QFile::rename(folder, versions + '/' + name));
        }
        if (moment > 2)
            old << name;
    }
    runWith([&] { TempEnvironment::writeFile(source + "/a.txt", "a333"); });
    history = synk32::MirrorHistory::read(target);
    ASSERT_EQ(history.moments().size(), 4);
    for (const QString &name : std::as_const(old))
        EXPECT_EQ(momentNamed(history, name), -1) << name.toStdString();
    EXPECT_EQ(QDir(versions + "/.synk32-nye").entryList(QDir::Files).size(), 2); // c.txt's, d.txt's
    for (int moment = 1; moment < 4; ++moment) {
        SCOPED_TRACE(moment);
        EXPECT_EQ(treeOf(history, moment), after[moment - 1]);
    }
}

// A place the user may not write in: each file is named with what to do, nothing there is
// changed, nothing is kept for it, and no temporary file is left.
TEST(Restore, APlaceThatCannotBeWrittenNamesEachFileAndLosesNothing)
{
    History h;
    const QString place = h.env.path() + "/sted";
    TempEnvironment::writeFile(place + "/a.txt", "annet innhold");
    ::chmod(QFile::encodeName(h.env.path()).constData(), 0755);
    ::chmod(QFile::encodeName(place).constData(), 0755);
    ASSERT_TRUE(giveToNobody(h.target));
    const ChildResult child = runInChild([&](int out) {
        if (!dropToNobody())
            return 77;
        const synk32::MirrorHistory history = synk32::MirrorHistory::read(h.target);
        std::atomic<bool> cancelled = false;
        const synk32::RestoreResult result
            = synk32::restoreFiles(history, 0, {}, place, {}, cancelled);
        const QByteArray lines
            = (QStringList { result.summary() } + result.problems).join('\n').toUtf8();
        return ::write(out, lines.constData(), size_t(lines.size())) == lines.size() ? 0 : 1;
    });
    ASSERT_EQ(child.exitCode, 0);
    const QStringList lines = QString::fromUtf8(child.output).split('\n');
    ASSERT_EQ(lines.size(), 1 + h.after[4].size());
    EXPECT_EQ(lines[0],
              QStringLiteral("0 gjenopprettet, %1 ikke gjenopprettet.").arg(h.after[4].size()));
    const QStringList files = h.after[4].keys();
    for (qsizetype i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].toStdString());
        EXPECT_TRUE(lines[i + 1].startsWith(place + '/' + files[i] + ": "))
            << lines[i + 1].toStdString();
        EXPECT_TRUE(lines[i + 1].contains("(ingen tilgang)"));
        EXPECT_TRUE(lines[i + 1].endsWith("velg «Gjenopprett til...» og en mappe du kan skrive i"));
    }
    EXPECT_EQ(snapshot(place), (Snapshot { { "a.txt", "annet innhold" } }));
    EXPECT_EQ(QDir(place).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList { "a.txt" });
    EXPECT_EQ(synk32::MirrorHistory::read(h.target).moments().size(), 6); // no restore's moment
}

// A USB disk people restore onto: what it cannot hold, by name or by room, is told per file, and
// neither a half-written file nor a temporary is left on it.
TEST(Restore, WhatThePlacesDiskCannotTakeIsNamedAndTheRestIsRestored)
{
    TempEnvironment env;
    const QString source = env.path() + "/kilde", target = env.path() + "/speil";
    TempEnvironment::writeFile(source + "/vanlig.txt", "vanlig");
    TempEnvironment::writeFile(source + "/spørsmål?.txt", "navnet tåles ikke");
    TempEnvironment::writeFile(source + "/stor.bin", QByteArray(64 << 20, 'x')); // > the disk
    mirrorRun(source, target);
    DiskImage disk(DiskImage::ExFat, env.path() + "/usb");
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().toStdString();

    const synk32::MirrorHistory history = synk32::MirrorHistory::read(target);
    std::atomic<bool> cancelled = false;
    const QString into = disk.mountPoint() + "/tilbake";
    const synk32::RestoreResult result = synk32::restoreFiles(history, 0, {}, into, {}, cancelled);
    EXPECT_EQ(result.restored, 1);
    EXPECT_EQ(result.notRestored, 2);
    const QString problems = result.problems.join('\n');
    EXPECT_EQ(result.problems.size(), 2) << problems.toStdString();
    EXPECT_TRUE(problems.contains(into + "/stor.bin: ")
                && problems.contains("gjør plass på disken"))
        << problems.toStdString();
    EXPECT_TRUE(problems.contains(into + "/spørsmål?.txt: ")
                && problems.contains("en mappe på en annen disk"))
        << problems.toStdString();
    EXPECT_EQ(QDir(into).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList { "vanlig.txt" });
    EXPECT_EQ(TempEnvironment::readFile(into + "/vanlig.txt"), "vanlig");
}

// A mirror's disk that is read-only cannot keep what a restore would replace, so the place's
// differing file stays as it is, and a file that is not there yet still comes back.
TEST(Restore, AReadOnlyMirrorReplacesNothingItCannotKeep)
{
    History h;
    const QString place = h.env.path() + "/sted";
    TempEnvironment::writeFile(place + "/a.txt", "endret siden");
    const auto mount = [](const QStringList &args) {
        return QProcess::execute(QStringLiteral("mount"), args) == 0;
    };
    if (!mount({ "--bind", h.target, h.target }))
        GTEST_SKIP() << "no bind mount here";
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", { h.target }); });
    ASSERT_TRUE(mount({ "-o", "remount,bind,ro", h.target }));

    const synk32::MirrorHistory history = synk32::MirrorHistory::read(h.target);
    std::atomic<bool> cancelled = false;
    const synk32::RestoreResult result
        = synk32::restoreFiles(history, 0, { "a.txt", "c.txt" }, place, {}, cancelled);
    EXPECT_EQ(result.restored, 1);
    EXPECT_EQ(result.notRestored, 1);
    ASSERT_EQ(result.problems.size(), 1);
    EXPECT_TRUE(result.problems[0].startsWith(place + "/a.txt: "));
    EXPECT_TRUE(result.problems[0].contains("skrivebeskyttet")) << result.problems[0].toStdString();
    EXPECT_EQ(snapshot(place),
              (Snapshot { { "a.txt", "endret siden" }, { "c.txt", h.after[4]["c.txt"] } }));
}

// Where a restore cannot set up the folder that keeps what it replaces, it replaces nothing,
// and leaves no folder behind that would pass for a backup's versions.
TEST(Restore, WhatCannotBeKeptIsNotReplacedAndNoUnmarkedFolderStays)
{
    History h;
    const QString place = h.env.path() + "/sted";
    TempEnvironment::writeFile(place + "/a.txt", "endret siden");
    TempEnvironment::writeFile(place + "/c.txt", "også endret");
    const synk32::MirrorHistory history = synk32::MirrorHistory::read(h.target);
    const QString versions = h.target + "/.synk32-versjoner";
    const QString lists = versions + "/.synk32-nye";
    ASSERT_TRUE(QFile::rename(lists, h.env.path() + "/lister"));
    TempEnvironment::writeFile(lists, "en fil der listene skulle ligge");
    const auto runs = [&] {
        return QDir(versions).entryList(QDir::Dirs | QDir::NoDotAndDotDot).join(", ").toStdString();
    };
    const std::string runsBefore = runs();

    std::atomic<bool> cancelled = false;
    const synk32::RestoreResult result
        = synk32::restoreFiles(history, 0, { "a.txt", "c.txt" }, place, {}, cancelled);
    EXPECT_EQ(result.restored, 0);
    EXPECT_EQ(result.notRestored, 2) << result.problems.join('\n').toStdString();
    EXPECT_EQ(snapshot(place),
              (Snapshot { { "a.txt", "endret siden" }, { "c.txt", "også endret" } }));
    EXPECT_EQ(runs(), runsBefore);
}

// A tree comes in the order of its paths, also where a folder's name sorts otherwise than its
// files' paths do (a slash sorts after a space, '-' and '.', before digits and letters); the tree
// given a folder at a time is the same, and chosen paths that overlap give each file once.
TEST(Restore, ATreeComesInTheOrderOfItsPathsWholeAndAFolderAtATime)
{
    TempEnvironment env;
    const QString source = env.path() + "/kilde", mirror = env.path() + "/speil";
    const QStringList sorted = { "B", "a b/y", "a-b", "a.txt", "a/x", "a/y/z", "a0" };
    for (const QString &path : sorted)
        TempEnvironment::writeFile(source + '/' + path, path.toUtf8());
    mirrorRun(source, mirror);
    const synk32::MirrorHistory history = synk32::MirrorHistory::read(mirror);
    const auto pathsOf = [](const QList<synk32::MomentFile> &files) {
        QStringList paths;
        for (const synk32::MomentFile &file : files)
            paths << file.path;
        return paths;
    };
    EXPECT_EQ(pathsOf(history.tree(0)), sorted);
    QStringList byFolder;
    history.tree(0, [&](const QList<synk32::MomentFile> &files) { byFolder << pathsOf(files); });
    EXPECT_EQ(byFolder, sorted);
    EXPECT_EQ(pathsOf(history.tree(0, { "a0", "a/y", "a", "a-b", "a/x" })),
              (QStringList { "a-b", "a/x", "a/y/z", "a0" }));
}

// Each file's facts, looked up a folder at a time, are the facts of its own content: a moment's
// tree takes its files from the mirror and from run folders in turn, and a file may be gone.
TEST(Restore, EachFileOfATreeHasTheFactsOfItsOwnContent)
{
    History h;
    for (const std::shared_ptr<const synk32::FolderLister> &lister :
         { synk32::localLister(),
           std::shared_ptr<const synk32::FolderLister>(std::make_shared<CountingLister>()) }) {
        const synk32::MirrorHistory history = synk32::MirrorHistory::read(h.target, lister);
        for (int moment = 0; moment < history.moments().size(); ++moment) {
            SCOPED_TRACE(moment);
            QList<synk32::MomentFile> files = history.tree(moment);
            files.insert(files.size() / 2, { "borte.txt", h.target + "/borte.txt", false, false });
            const QList<std::optional<synk32::ListedEntry>> facts = history.facts(files);
            ASSERT_EQ(facts.size(), files.size());
            for (qsizetype i = 0; i < files.size(); ++i) {
                SCOPED_TRACE(files[i].content.toStdString());
                struct stat info;
                const bool there
                    = ::lstat(QFile::encodeName(files[i].content).constData(), &info) == 0;
                ASSERT_EQ(facts[i].has_value(), there);
                if (!there)
                    continue;
                EXPECT_EQ(facts[i]->name, QFileInfo(files[i].content).fileName());
                EXPECT_EQ(facts[i]->size, info.st_size);
                EXPECT_EQ(facts[i]->modified, info.st_mtim.tv_sec);
                EXPECT_EQ(facts[i]->kind == synk32::ListedEntry::Link, S_ISLNK(info.st_mode));
            }
        }
    }
}

// A restore that was killed leaves its temporary files beside their places, those of what it was
// keeping in the versions' folder of lists, and one from another computer its fetch folder at the
// place. The next restore into those folders, and the next that keeps something, removes the ones
// of processes that are gone, and leaves every other name, however alike, and every other kind.
TEST(Restore, TemporariesOfARestoreThatIsGoneAreRemovedAndNothingElse)
{
    History h;
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    QProcess running;
    running.start("sleep", { "600" });
    ASSERT_TRUE(running.waitForStarted());
    const QString gone = QString::number(ended), live = QString::number(running.processId());

    const QString place = h.env.path() + "/sted";
    struct Left
    {
        QString path;
        bool stays;
    };
    const QList<Left> left = {
        { ".a.txt.synk32-" + gone, false },
        { "sub/.b2.txt.synk32-" + gone, false },
        { ".x.synk32-1.synk32-" + gone, false },
        { ".a.txt.synk32-" + live, true },
        { "a.txt.synk32-" + gone, true },
        { ".synk32-" + gone, true },
        { ".a.txt.synk32-" + gone + "x", true },
        { ".a.txt.synk32-0" + gone, true },
        { ".a.txt.synk32-", true },
        { ".a.txt.synk32-" + gone + ".bak", true },
        { "sub/b2.txt.synk32-" + gone, true },
    };
    const QString lists = h.target + '/' + synk32::VersionsName + "/.synk32-nye";
    // The lists folder is read at its top only: what lies in a folder there is no keeper's.
    const auto isIn = [&](const QString &root, const Left &file) {
        return root == place || !file.path.contains('/');
    };
    for (const QString &root : { place, lists }) {
        for (const Left &file : left) {
            if (isIn(root, file))
                TempEnvironment::writeFile(root + '/' + file.path, "brukerens");
        }
        TempEnvironment::writeFile(root + "/.mappe.synk32-" + gone + "/inni.txt", "brukerens");
        ASSERT_TRUE(QFile::link("a.txt", root + "/.lenke.synk32-" + gone));
    }
    TempEnvironment::writeFile(place + "/a.txt", "endret siden"); // kept before it is replaced
    const QList<Left> folders = {
        { ".synk32-henter.synk32-" + gone, false }, { ".synk32-henter.synk32-" + live, true },
        { "synk32-henter.synk32-" + gone, true },   { ".synk32-henter.x.synk32-" + gone, true },
        { ".synk32-henter-AbC123", true },
    };
    for (const Left &folder : folders)
        TempEnvironment::writeFile(place + '/' + folder.path + "/AbC123/hentet/inni.txt",
                                   "brukerens");
    // A link by a fetch folder's name is no folder of ours: neither it nor what it leads to goes.
    const QString folderLink = place + "/sub/.synk32-henter.synk32-" + gone;
    ASSERT_TRUE(QFile::link("../.synk32-henter.synk32-" + live, folderLink));

    const synk32::MirrorHistory history = synk32::MirrorHistory::read(h.target);
    std::atomic<bool> cancelled = false;
    const synk32::RestoreResult result = synk32::restoreFiles(history, 0, {}, place, {}, cancelled);
    EXPECT_EQ(result.notRestored, 0) << result.problems.join('\n').toStdString();
    EXPECT_EQ(result.restored, h.after[4].size());
    EXPECT_EQ(result.kept, 1);
    for (const QString &root : { place, lists }) {
        SCOPED_TRACE(root.toStdString());
        for (const Left &file : left) {
            SCOPED_TRACE(file.path.toStdString());
            if (!isIn(root, file))
                continue;
            EXPECT_EQ(QFileInfo::exists(root + '/' + file.path), file.stays);
            if (file.stays)
                EXPECT_EQ(TempEnvironment::readFile(root + '/' + file.path), "brukerens");
        }
        EXPECT_EQ(TempEnvironment::readFile(root + "/.mappe.synk32-" + gone + "/inni.txt"),
                  "brukerens");
        EXPECT_TRUE(QFileInfo(root + "/.lenke.synk32-" + gone).isSymLink());
    }
    for (const Left &folder : folders) {
        SCOPED_TRACE(folder.path.toStdString());
        EXPECT_EQ(QFileInfo::exists(place + '/' + folder.path), folder.stays);
        if (folder.stays) {
            EXPECT_EQ(
                TempEnvironment::readFile(place + '/' + folder.path + "/AbC123/hentet/inni.txt"),
                "brukerens");
        }
    }
    EXPECT_TRUE(QFileInfo(folderLink).isSymLink());
    for (auto it = h.after[4].cbegin(); it != h.after[4].cend(); ++it)
        EXPECT_EQ(contentOf(place + '/' + it.key()), it.value()) << it.key().toStdString();
    // The keeper's own temporary is gone too, and what it kept is a moment.
    QStringList hidden = QDir(lists).entryList({ ".*" }, QDir::Files | QDir::Hidden | QDir::System);
    QStringList stayed { ".lenke.synk32-" + gone };
    for (const Left &file : left) {
        if (file.stays && isIn(lists, file) && file.path.startsWith('.'))
            stayed << file.path;
    }
    hidden.sort();
    stayed.sort();
    EXPECT_EQ(hidden, stayed);
    const synk32::MirrorHistory after = synk32::MirrorHistory::read(h.target);
    EXPECT_TRUE(after.problems().isEmpty()) << after.problems().join('\n').toStdString();
    ASSERT_TRUE(after.moments()[1].isRestore());
    EXPECT_EQ(treeOf(after, 1), (Snapshot { { "a.txt", "endret siden" } }));
    running.kill();
    running.waitForFinished();
}

// Told to stop while it restores (the session ends: SIGTERM), the command line and the window end
// alike, as "Avbryt" ends a restore: what was written whole takes its place, with what it
// replaced kept as a version; the file under way is dropped; nothing after it is begun; and the
// program ends. The file under way is a pipe in the mirror, so that the test holds the restore
// in the middle of it and sees the stop come there.
TEST(Restore, AStopSignalCancelsTheRestoreInTheCommandLineAndTheWindowAlike)
{
    struct Program
    {
        QString name;
        int exitCode; // the command line says that not all was restored
    };
    const auto quietPipe = std::signal(SIGPIPE, SIG_IGN); // the pipe is fed until the end
    const auto restorePipe = qScopeGuard([&] { std::signal(SIGPIPE, quietPipe); });
    for (const Program &program :
         { Program { "gjenopprett", 1 }, Program { "restorewindowprobe", 0 } }) {
        SCOPED_TRACE(program.name.toStdString());
        TempEnvironment env;
        const QString source = env.path() + "/kilde", mirror = env.path() + "/speil",
                      place = env.path() + "/sted";
        TempEnvironment::writeFile(source + "/a.txt", "a");
        TempEnvironment::writeFile(source + "/z.txt", "z");
        mirrorRun(source, mirror);
        const QByteArray pipe = QFile::encodeName(mirror + "/m.fifo");
        ASSERT_EQ(::mkfifo(pipe.constData(), 0644), 0);
        TempEnvironment::writeFile(place + "/a.txt", "brukerens");

        QProcessEnvironment environment = noDisplay();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("APPDATA", env.appData());
        QProcess restoring;
        restoring.setProcessEnvironment(environment);
        restoring.start(toolPath(program.name),
                        program.name == "gjenopprett" ? QStringList { mirror, "Nå", place }
                                                      : QStringList { mirror, place });
        ASSERT_TRUE(restoring.waitForStarted());
        int writer = -1;
        ASSERT_TRUE(waitUntil([&] {
            writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer >= 0 || restoring.state() == QProcess::NotRunning;
        }));
        const platform::Descriptor feed(writer);
        ASSERT_TRUE(feed.isOpen()) << restoring.readAllStandardError().toStdString();
        ASSERT_EQ(::write(feed.get(), "halv", 4), 4);
        const auto temporaries
            = [&] { return QDir(place).entryList({ "*.synk32-*" }, QDir::Files | QDir::Hidden); };
        // a.txt waits whole under its temporary name for the disk to be synced; m.fifo is half.
        ASSERT_TRUE(waitUntil([&] {
            const QStringList half
                = QDir(place).entryList({ ".m.fifo.synk32-*" }, QDir::Files | QDir::Hidden);
            return half.size() == 1 && QFileInfo(place + '/' + half[0]).size() == 4;
        }));
        ::kill(restoring.processId(), SIGTERM);
        // The copy reads on only as it is fed: it sees the stop at its next piece.
        EXPECT_TRUE(waitUntil([&] {
            [[maybe_unused]] const ssize_t fed = ::write(feed.get(), "x", 1);
            return restoring.state() == QProcess::NotRunning;
        }));
        EXPECT_EQ(restoring.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(restoring.exitCode(), program.exitCode)
            << restoring.readAllStandardError().toStdString();
        EXPECT_TRUE(temporaries().isEmpty()) << temporaries().join(' ').toStdString();
        EXPECT_EQ(snapshot(place), (Snapshot { { "a.txt", "a" } }));
        const synk32::MirrorHistory history = synk32::MirrorHistory::read(mirror);
        ASSERT_GE(history.moments().size(), 2);
        ASSERT_TRUE(history.moments()[1].isRestore()); // the newest: what the restore kept
        EXPECT_EQ(treeOf(history, 1), (Snapshot { { "a.txt", "brukerens" } }));
    }
}
