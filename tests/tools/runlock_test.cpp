// The run lock of synk32.exe where the home folder lies on NFS. The real tool runs with a shim
// preloaded that gives flock() NFS's rule (an exclusive lock needs a descriptor opened for
// writing; see nfslock_shim.cpp), or makes the locks fail for another reason. Every run has a
// time limit, so that a run that waits for ever fails its test instead of hanging it.

#include "tests/common/tempenv.h"
#include "tests/common/wait.h"
#include "tests/tools/toolprocess.h"
#include "tests/tools/toolrun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace {

// The tool's environment: no display, so no window, and flock() as on NFS. `variables` adds
// the shim's or replaces others.
QProcessEnvironment onNfs(const QProcessEnvironment &base
                          = QProcessEnvironment::systemEnvironment(),
                          const QStringList &variables = {})
{
    QProcessEnvironment env = noDisplay(base);
    env.insert("LD_PRELOAD", QStringLiteral(NFSLOCK_SHIM));
    for (const QString &variable : variables)
        env.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    return env;
}

QStringList mirrorArgs(const QString &src, const QString &dst)
{
    return { src, dst, "-R", "-O", "-C", "-M" };
}

// The names, one after the other, for a test to compare.
std::string filesIn(const QString &folder)
{
    return QDir(folder)
        .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)
        .join(u' ')
        .toStdString();
}

// The name of a turn left by a run that died: the earliest start there can be.
const QString DeadTurn = QStringLiteral("synk32-00000000000000000001-0000000001.tur");

} // namespace

// The shim really keeps NFS's rule where it is preloaded, so the tests below test that rule.
TEST(RunLockOnNfs, ShimRefusesAnExclusiveLockWithoutWriting)
{
    const QString flock = QStandardPaths::findExecutable("flock");
    if (flock.isEmpty())
        GTEST_SKIP() << "util-linux flock is not installed";
    TempEnvironment env;
    // flock(1) opens a folder for reading only.
    QProcess plain;
    plain.start(flock, { "-n", "-x", env.path(), "true" });
    ASSERT_TRUE(plain.waitForFinished(60000));
    EXPECT_EQ(plain.exitCode(), 0) << plain.readAllStandardError().toStdString();

    QProcess shimmed;
    shimmed.setProcessEnvironment(onNfs());
    shimmed.start(flock, { "-n", "-x", env.path(), "true" });
    ASSERT_TRUE(shimmed.waitForFinished(60000));
    // flock(1) then tries the folder opened for writing, as on NFS, which a folder never is.
    EXPECT_NE(shimmed.exitCode(), 0);
}

// Runs one after another each take the lock and copy; neither the lock nor a turn stays behind.
TEST(RunLockOnNfs, RunsOneAfterAnotherCopy)
{
    TempEnvironment env;
    const QString src = env.path() + "/src", dst = env.path() + "/dst";
    TempEnvironment::writeFile(src + "/f.txt", "første");
    for (const char *content : { "første", "andre, lengre" }) {
        SCOPED_TRACE(content);
        TempEnvironment::writeFile(src + "/f.txt", content);
        ToolProcess run(mirrorArgs(src, dst), onNfs());
        EXPECT_EQ(run.finish(), 0) << run.out().toStdString() << run.err().toStdString();
        EXPECT_FALSE(run.out().contains(Waits)) << run.out().toStdString();
        EXPECT_EQ(TempEnvironment::readFile(dst + "/f.txt"), QByteArray(content));
        EXPECT_EQ(filesIn(env.root() + "tmp"), "");
    }
}

// A turn left by a run that died is tested through a descriptor that may lock it, found dead
// and removed; the run does not wait for it.
TEST(RunLockOnNfs, DeadRunsTurnIsRemoved)
{
    TempEnvironment env;
    const QString src = env.path() + "/src", dst = env.path() + "/dst";
    TempEnvironment::writeFile(src + "/f.txt", "f");
    TempEnvironment::writeFile(env.root() + "tmp/" + DeadTurn, {});
    ToolProcess run(mirrorArgs(src, dst), onNfs());
    EXPECT_EQ(run.finish(), 0) << run.out().toStdString() << run.err().toStdString();
    EXPECT_FALSE(run.out().contains(Waits)) << run.out().toStdString();
    EXPECT_EQ(TempEnvironment::readFile(dst + "/f.txt"), "f");
    EXPECT_EQ(filesIn(env.root() + "tmp"), "");
}

// Runs started together wait for each other and go in the order they were started; the copy
// inherits the lock, in a file that a backup of the Tavrolin folder leaves out.
TEST(RunLockOnNfs, RunsAtOnceGoOneAtATimeInStartOrder)
{
    TempEnvironment env;
    HeldRsync rsync(env.path());
    QStringList targets;
    for (int i = 0; i < 3; ++i) {
        TempEnvironment::writeFile(env.path() + QString("/src%1/f.txt").arg(i), "f");
        targets << env.path() + QString("/dst%1").arg(i);
    }
    const auto start = [&](int i) {
        return std::make_unique<ToolProcess>(
            mirrorArgs(env.path() + QString("/src%1").arg(i), targets[i]),
            onNfs(rsync.environment()));
    };
    const auto first = start(0);
    ASSERT_TRUE(waitUntil([&] { return rsync.calls().size() == 1; }))
        << first->finish() << first->out().toStdString() << first->err().toStdString();
    const auto second = start(1);
    ASSERT_TRUE(second->says(Waits)) << second->out().toStdString();
    const auto third = start(2);
    ASSERT_TRUE(third->says(Waits)) << third->out().toStdString();
    QThread::msleep(300);
    EXPECT_EQ(rsync.calls().size(), 1);

    // The folder cannot carry the lock here, so a file in it does; the copy holds it open.
    const QString tmp = QFileInfo(env.root() + "tmp").canonicalFilePath() + u'/';
    const QRegularExpression excluded(
        QRegularExpression::wildcardToRegularExpression("synk32-*.tur*"));
    QStringList lockFiles;
    for (const QString &open : rsync.openFiles()) {
        if (open.startsWith(tmp))
            lockFiles << open.mid(tmp.size());
    }
    ASSERT_EQ(lockFiles.size(), 1) << rsync.openFiles().join(", ").toStdString();
    EXPECT_TRUE(excluded.match(lockFiles[0]).hasMatch()) << lockFiles[0].toStdString();

    rsync.release();
    EXPECT_EQ(first->finish(), 0) << first->out().toStdString();
    EXPECT_EQ(second->finish(), 0) << second->out().toStdString();
    EXPECT_EQ(third->finish(), 0) << third->out().toStdString();
    EXPECT_EQ(rsync.calls(), QStringList({ targets[0] + '/', targets[1] + '/', targets[2] + '/' }));
    EXPECT_FALSE(first->out().contains(Waits));
    EXPECT_TRUE(third->out().endsWith(": OK: 1 fil kopiert\n")) << third->out().toStdString();
    EXPECT_EQ(filesIn(env.root() + "tmp"), "");
}

// The lock file exists while the copy runs, and a backup of the Tavrolin folder leaves it out.
TEST(RunLockOnNfs, BackupOfTheTavrolinFolderLeavesTheLockOut)
{
    TempEnvironment env;
    const QString root = env.root(), backup = root + "backup/";
    TempEnvironment::writeFile(root + "data/kunder.dat", "kunder");
    ToolProcess run(mirrorArgs(root, backup), onNfs());
    EXPECT_EQ(run.finish(), 0) << run.out().toStdString() << run.err().toStdString();
    EXPECT_EQ(TempEnvironment::readFile(backup + "data/kunder.dat"), "kunder");
    EXPECT_EQ(filesIn(backup + "tmp"), "");
}

// A lock that fails for a reason other than another run holding it ends the run at once, with
// the reason, whichever lock it is: the run's own turn, an earlier run's turn or the lock itself.
TEST(RunLockOnNfs, OtherLockErrorsEndTheRunWithTheReason)
{
    struct Case
    {
        const char *what;
        const char *variable;
        bool deadTurn;
    };
    const QString noLocks = QString::number(ENOLCK);
    const Case cases[] = {
        { "every lock", "NFSLOCK_SHIM_ERROR", false },
        { "the lock", "NFSLOCK_SHIM_ERROR_NB", false },
        { "an earlier turn", "NFSLOCK_SHIM_ERROR_NB", true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempEnvironment env;
        const QString src = env.path() + "/src", dst = env.path() + "/dst";
        TempEnvironment::writeFile(src + "/f.txt", "f");
        if (c.deadTurn)
            TempEnvironment::writeFile(env.root() + "tmp/" + DeadTurn, {});
        ToolProcess run(mirrorArgs(src, dst),
                        onNfs(QProcessEnvironment::systemEnvironment(),
                              { QString::fromLatin1(c.variable) + u'=' + noLocks }));
        EXPECT_EQ(run.finish(), 2) << run.out().toStdString() << run.err().toStdString();
        EXPECT_LT(run.elapsed(), 10000);
        EXPECT_FALSE(run.out().contains(Waits)) << run.out().toStdString();
        EXPECT_TRUE(run.out().endsWith(": FEIL: låsen mot samtidige kjøringer kan ikke tas i "
                                       + env.root() + "tmp (filsystemet har ingen låser å gi)\n"))
            << run.out().toStdString();
        EXPECT_FALSE(QFileInfo::exists(dst));
        // The run's own turn is gone; a turn it could not test stays.
        EXPECT_EQ(filesIn(env.root() + "tmp"), c.deadTurn ? DeadTurn.toStdString() : "");
    }
}
