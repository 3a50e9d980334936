// Reading and restoring a mirror on another computer, made by the real synk32.exe through a real
// sshd that the tests start on 127.0.0.1. The server's folder lies on this disk, so the reading
// over SSH can be held against the reading of the same folder here.

#include "mirror/moments.h"
#include "mirror/remotelister.h"
#include "mirror/restore.h"
#include "tests/common/sshserver.h"
#include "tests/common/tempenv.h"
#include "tests/common/wait.h"
#include "tests/tools/toolprocess.h"
#include "tests/tools/toolrun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every file below `folder`, hidden ones too, relative: content.
QMap<QString, QByteArray> filesIn(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), TempEnvironment::readFile(path));
    }
    return files;
}

const QString Odd = QStringLiteral("mappe; \"q\"/it's $(touch PWNED2) `x`\nny linje.txt");
const QString Bracketed = QStringLiteral("Bilder [2019]");

ToolResult tool(const TestSshServer &server, const char *name, const QStringList &args)
{
    return runTool(toolPath(name), args, server.environment(noDisplay()));
}

// One server and one mirror made over three runs for the suite, which only reads it: a test that
// changes a mirror works on a copy.
class RestoreSsh : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        suiteEnv = new TempEnvironment;
        server = new TestSshServer;
        dst = server->serverRoot() + QStringLiteral("speil $(touch PWNED) 'x'");
        if (!server->isRunning())
            return;
        server->trust();
        const QString src = suiteEnv->path() + QStringLiteral("/kilde");
        // Added, changed, deleted, and a name that a shell would act on.
        const QList<QList<std::pair<QString, QByteArray>>> runs = {
            // A folder whose name rsync would read as a pattern matching its neighbour.
            { { "a.txt", "a1" },
              { "sub/b.txt", "b1" },
              { Odd, "odd1" },
              { Bracketed + "/x.txt", "x1" },
              { "Bilder 2/y.txt", "y1" } },
            { { "a.txt", "a22" }, { "c.txt", "c1" }, { "sub/b.txt", {} } },
            { { "a.txt", "a333" }, { Odd, "odd22" }, { "sub/d.txt", "d1" } },
        };
        for (const auto &changes : runs) {
            for (const auto &[path, content] : changes) {
                if (content.isNull())
                    QFile::remove(src + '/' + path);
                else
                    TempEnvironment::writeFile(src + '/' + path, content);
            }
            made = tool(*server, "synk32.exe",
                        { src, server->target(dst), "-R", "-M", "-O", "-C", "-U", "-V:30" });
            if (made.exitCode != 0)
                return;
        }
    }
    static void TearDownTestSuite()
    {
        delete server;
        delete suiteEnv;
    }

    void SetUp() override
    {
        if (!server->isRunning())
            GTEST_FAIL() << qPrintable(server->errorText());
        ASSERT_EQ(made.exitCode, 0) << qPrintable(made.out + made.err);
        TempEnvironment::writeFile(server->knownHosts(), {});
        server->trust();
    }

    // The remote reading of `mirror`, through the test's key and known_hosts.
    static synk32::MirrorHistory remote(const QString &mirror)
    {
        ScopedEnv home("HOME", server->home());
        QString failed;
        synk32::MirrorHistory history = synk32::readMirror(server->target(mirror), {}, &failed);
        EXPECT_TRUE(failed.isEmpty()) << qPrintable(failed);
        return history;
    }

    static inline TempEnvironment *suiteEnv = nullptr;
    static inline TestSshServer *server = nullptr;
    static inline QString dst;
    static inline ToolResult made;
    TempEnvironment env;
};

TEST_F(RestoreSsh, RemoteReadingEqualsTheLocalOne)
{
    const synk32::MirrorHistory local = synk32::MirrorHistory::read(dst);
    const synk32::MirrorHistory over = remote(dst);
    ASSERT_EQ(local.moments().size(), 4) << qPrintable(local.problems().join('\n'));
    EXPECT_EQ(over.source(), local.source());
    EXPECT_TRUE(over.problems().isEmpty()) << qPrintable(over.problems().join('\n'));
    ASSERT_EQ(over.moments().size(), local.moments().size());
    for (int m = 0; m < local.moments().size(); ++m) {
        SCOPED_TRACE(m);
        EXPECT_EQ(over.moments()[m].label(), local.moments()[m].label());
        const QList<synk32::MomentFile> tree = local.tree(m);
        const QList<synk32::MomentFile> overTree = over.tree(m);
        ASSERT_EQ(overTree.size(), tree.size());
        for (qsizetype i = 0; i < tree.size(); ++i) {
            EXPECT_EQ(overTree[i].path, tree[i].path);
            EXPECT_EQ(overTree[i].content, tree[i].content);
            EXPECT_EQ(overTree[i].deleted, tree[i].deleted);
            const QList<synk32::FileVersion> versions = local.versions(tree[i].path);
            const QList<synk32::FileVersion> overVersions = over.versions(tree[i].path);
            ASSERT_EQ(overVersions.size(), versions.size());
            for (qsizetype v = 0; v < versions.size(); ++v) {
                EXPECT_EQ(overVersions[v].content, versions[v].content);
                EXPECT_EQ(overVersions[v].newest, versions[v].newest);
                EXPECT_EQ(overVersions[v].oldest, versions[v].oldest);
                EXPECT_EQ(overVersions[v].size, versions[v].size);
                EXPECT_EQ(overVersions[v].modified, versions[v].modified);
            }
        }
        for (const QString &folder : { QString(), QStringLiteral("sub"), Bracketed }) {
            const auto names = [](const QList<synk32::MomentFile> &files) {
                QStringList paths;
                for (const synk32::MomentFile &file : files)
                    paths << file.path + (file.deleted ? "*" : "") + (file.isFolder ? "/" : "");
                return paths;
            };
            EXPECT_EQ(names(over.folder(m, folder)), names(local.folder(m, folder)));
        }
    }
    EXPECT_TRUE(local.tree(0, { Odd }).size() == 1);
}

// Each moment restored into an empty folder is that moment's tree, with nothing of the fetch left
// behind and nothing run on either side; the command restores the same way.
TEST_F(RestoreSsh, EachMomentRestoresIntoAnEmptyFolder)
{
    const synk32::MirrorHistory local = synk32::MirrorHistory::read(dst);
    const synk32::MirrorHistory over = remote(dst);
    const std::atomic<bool> never = false;
    for (int m = 0; m < local.moments().size(); ++m) {
        SCOPED_TRACE(m);
        const QString into = env.path() + QStringLiteral("/tilbake%1").arg(m);
        const synk32::RestoreResult result = synk32::restoreFiles(over, m, {}, into, {}, never);
        EXPECT_EQ(result.notRestored, 0) << qPrintable(result.problems.join('\n'));
        QMap<QString, QByteArray> expected;
        for (const synk32::MomentFile &file : local.tree(m))
            expected.insert(file.path, TempEnvironment::readFile(file.content));
        EXPECT_EQ(filesIn(into), expected);
        EXPECT_EQ(QFileInfo(into + '/' + Odd).lastModified(),
                  QFileInfo(local.tree(m, { Odd }).value(0).content).lastModified());
    }
    const QString oldest = local.moments().last().name;
    const QString into = env.path() + QStringLiteral("/kommando");
    const ToolResult r = tool(*server, "gjenopprett", { server->target(dst), oldest, into, "sub" });
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err);
    EXPECT_EQ(filesIn(into), (QMap<QString, QByteArray> { { "sub/b.txt", "b1" } }));
    for (const QString &folder : { env.path(), server->serverRoot(), QDir::currentPath() })
        EXPECT_FALSE(QFileInfo::exists(folder + "/PWNED") || QFileInfo::exists(folder + "/PWNED2"));
}

// A file at the place that differs is kept on the server first; restoring that keeping brings
// it back, as it would from a mirror here. What a killed restore fetched to the place goes.
TEST_F(RestoreSsh, WhatARestoreReplacesIsKeptOnTheServer)
{
    const QString mirror = dst + QStringLiteral(" kopi");
    ASSERT_EQ(QProcess::execute("cp", { "-a", dst, mirror }), 0);
    const QString place = env.path() + QStringLiteral("/plass");
    TempEnvironment::writeFile(place + "/a.txt", "mine");
    TempEnvironment::writeFile(place + "/c.txt", "c1");
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    TempEnvironment::writeFile(
        place + "/.synk32-henter.synk32-" + QString::number(ended) + "/AbC123/hentet/a.txt", "a1");
    const synk32::MirrorHistory history = remote(mirror);
    const std::atomic<bool> never = false;
    const synk32::RestoreResult first
        = synk32::restoreFiles(history, 3, { "a.txt", "c.txt" }, place, {}, never);
    EXPECT_EQ(first.restored, 1) << qPrintable(first.problems.join('\n'));
    EXPECT_EQ(first.kept, 1);
    EXPECT_EQ(TempEnvironment::readFile(place + "/a.txt"), "a1");
    EXPECT_EQ(TempEnvironment::readFile(place + "/c.txt"), "c1"); // not in that moment: untouched
    EXPECT_EQ(QFileInfo(first.keptIn).path(), mirror + "/.synk32-versjoner");
    EXPECT_EQ(TempEnvironment::readFile(first.keptIn + "/a.txt"), "mine");

    const synk32::MirrorHistory after = remote(mirror);
    ASSERT_EQ(after.moments().size(), 5);
    ASSERT_TRUE(after.moments()[1].isRestore());
    EXPECT_EQ(synk32::originalPlace(after, 1), place);
    const synk32::RestoreResult back = synk32::restoreFiles(after, 1, {}, {}, {}, never);
    EXPECT_EQ(back.restored, 1) << qPrintable(back.problems.join('\n'));
    EXPECT_EQ(TempEnvironment::readFile(place + "/a.txt"), "mine");
    EXPECT_EQ(filesIn(place).keys(), QStringList({ "a.txt", "c.txt" }));
}

// When what a restore keeps cannot be sent to the server (there the versions folder is a file),
// the file at the place is not replaced.
TEST_F(RestoreSsh, WhatCannotBeKeptOnTheServerIsNotReplaced)
{
    const QString mirror = dst + QStringLiteral(" uten versjoner");
    ASSERT_EQ(QProcess::execute("cp", { "-a", dst, mirror }), 0);
    ASSERT_TRUE(QDir(mirror + "/.synk32-versjoner").removeRecursively());
    TempEnvironment::writeFile(mirror + "/.synk32-versjoner", "ikke en mappe");
    const QString place = env.path() + QStringLiteral("/plass");
    TempEnvironment::writeFile(place + "/a.txt", "mine");
    const std::atomic<bool> never = false;
    const synk32::RestoreResult result
        = synk32::restoreFiles(remote(mirror), 0, { "a.txt", "c.txt" }, place, {}, never);
    EXPECT_EQ(result.restored, 1); // c.txt, which replaced nothing
    EXPECT_EQ(result.kept, 0);
    ASSERT_EQ(result.problems.size(), 1);
    EXPECT_TRUE(result.problems[0].contains("a.txt: det som ligger der, kunne ikke tas vare på"))
        << qPrintable(result.problems[0]);
    EXPECT_EQ(filesIn(place),
              (QMap<QString, QByteArray> { { "a.txt", "mine" }, { "c.txt", "c1" } }));
}

// A link that breaks while the versions come: what came is restored whole, the rest is named, and
// nothing half written or fetched is left at the place.
TEST_F(RestoreSsh, ALinkLostWhileFetchingRestoresWhatCameWhole)
{
    const QString mirror = server->serverRoot() + QStringLiteral("stor");
    TempEnvironment::writeFile(mirror + "/a.txt", "a");
    QByteArray big(256 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) >> 8);
    TempEnvironment::writeFile(mirror + "/b.bin", big);
    const synk32::MirrorHistory history = remote(mirror);
    const QString into = env.path() + QStringLiteral("/tilbake");
    const std::atomic<bool> never = false;
    synk32::RestoreResult result;
    std::thread restoring([&] { result = synk32::restoreFiles(history, 0, {}, into, {}, never); });
    // rsync writes into a hidden temporary file beside the one it fetches.
    const bool fetching = waitUntil(
        [&] {
            QDirIterator it(into, { ".b.bin.*" }, QDir::Files | QDir::Hidden,
                            QDirIterator::Subdirectories);
            return it.hasNext() && it.nextFileInfo().size() > 0;
        },
        120000);
    server->kill();
    restoring.join();
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(fetching);
    EXPECT_EQ(result.restored, 1);
    EXPECT_EQ(result.notRestored, 1);
    EXPECT_TRUE(result.problems.value(0).startsWith(
        "b.bin: ble ikke gjenopprettet, for forbindelsen til serveren 127.0.0.1 ble brutt"))
        << qPrintable(result.problems.join('\n'));
    EXPECT_EQ(filesIn(into), (QMap<QString, QByteArray> { { "a.txt", "a" } }));
}

TEST_F(RestoreSsh, ServersThatCannotBeReadAreNamed)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // Known, so that only the connection itself can fail.
    const QByteArray key = TempEnvironment::readFile(server->knownHosts()).split('\n')[0];
    TempEnvironment::writeFile(server->knownHosts(),
                               key + "\n[127.0.0.1]:" + QByteArray::number(silent.serverPort())
                                   + key.mid(key.indexOf(' ')) + '\n');
    struct Case
    {
        const char *name;
        QString target;
        bool unknown;
        const char *says;
    };
    const QList<Case> cases = {
        { "unknown host", server->target(dst), true, "ikke kjent for denne maskinen" },
        { "no mirror there", server->target(dst + "-ikke"), false, "finnes ikke på serveren" },
        { "never answers", QStringLiteral("ssh://127.0.0.1:%1/x").arg(silent.serverPort()), false,
          "serveren 127.0.0.1 svarte ikke innen 15 sekunder" },
    };
    const QByteArray known = TempEnvironment::readFile(server->knownHosts());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempEnvironment::writeFile(server->knownHosts(), c.unknown ? QByteArray() : known);
        const ToolResult r = tool(*server, "gjenopprett", { c.target });
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(c.says)) << qPrintable(r.err);
        EXPECT_EQ(TempEnvironment::readFile(server->knownHosts()).isEmpty(), c.unknown);
    }
}

} // namespace
