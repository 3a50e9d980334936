// synk32.exe against a real OpenSSH server that the tests start on 127.0.0.1.

#include "mirror/mirror.h"
#include "mirror/targetmark.h"
#include "tests/common/sshserver.h"
#include "tests/common/tempenv.h"
#include "tests/common/wait.h"
#include "tests/tools/toolprocess.h"
#include "tests/tools/toolrun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

// Files below `folder`, relative, sorted; the tool's own hidden entries left out.
QStringList filesIn(const QString &folder)
{
    QStringList files;
    // Without QDir::Dirs only files are listed, though the iterator still descends into every
    // subfolder. QDir::Hidden is needed for dot-files such as rsync's temporary ones.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(folder).relativeFilePath(it.next());
        // The test runs on the path relative to `folder`, so only top-level entries are dropped.
        // ".synk32-versjoner/x/a.txt" goes, but an inner mirror's mark such as "d/e/inne/.synk32"
        // stays listed.
        if (!path.startsWith(u".synk32"))
            files << path;
    }
    // Sorted so that comparisons with literal lists do not depend on the order the directory
    // gives.
    files.sort();
    return files;
}

// Each test gets its own temporary environment and server. Members are initialised in declaration
// order, so `src` and `dst` must stay below `env` and `server`, whose paths they read.
class Synk32Ssh : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp stops gtest from running the test body, so no test runs against
        // a server that did not start.
        if (!server.isRunning())
            GTEST_FAIL() << qPrintable(server.errorText());
        server.trust();
    }

    // Switches are split on spaces with empty parts dropped, so "-R -M  -U" gives three arguments
    // and no single switch can hold a space.
    ToolResult run(const QString &source, const QString &target, const QString &switches)
    {
        return runTool(toolPath(QStringLiteral("synk32.exe")),
                       QStringList { source, target } + switches.split(u' ', Qt::SkipEmptyParts),
                       server.environment(noDisplay()));
    }

    TempEnvironment env;
    TestSshServer server;
    QString src = env.path() + QStringLiteral("/src");
    // A local path below the server's root: the tests read it directly and pass it to the tool
    // only through server.target(dst).
    QString dst = server.serverRoot() + QStringLiteral("speil");
};

TEST_F(Synk32Ssh, MirrorsKeepsVersionsAndPrunes)
{
    TempEnvironment::writeFile(src + "/a.txt", "a");
    TempEnvironment::writeFile(src + "/sub/b.txt", "b");
    ToolResult first = run(src, server.target(dst), "-R -M -C -U");
    ASSERT_EQ(first.exitCode, 0) << qPrintable(first.out + first.err);
    EXPECT_EQ(filesIn(dst), QStringList({ "a.txt", "sub/b.txt" }));
    const synk32::Mark mark = synk32::readMark(dst);
    EXPECT_EQ(mark.source, QFileInfo(src).canonicalFilePath());
    EXPECT_TRUE(mark.madeHere());
    EXPECT_TRUE(synk32::recordedRun(server.target(dst)).lastSuccess.isValid());

    // Without -C, against a target the first run already marked, nothing has changed, so nothing
    // is copied.
    const ToolResult unchanged = run(src, server.target(dst), "-R -M -U");
    EXPECT_EQ(unchanged.exitCode, 0);
    EXPECT_TRUE(unchanged.out.contains("OK: 0 filer kopiert")) << qPrintable(unchanged.out);

    // A deleted and a changed file go into this run's versions on the server; an old run's
    // folder and list go, the user's own folder stays.
    const QString versions = dst + "/.synk32-versjoner/";
    TempEnvironment::writeFile(versions + "2020-01-01 10.00.00/old.txt", "old");
    TempEnvironment::writeFile(versions + ".synk32-nye/2020-01-01 10.00.00", "old.txt\n");
    // A list too large for the first look at the target goes by its name.
    TempEnvironment::writeFile(versions + ".synk32-nye/2020-01-02 10.00.00",
                               QByteArray(200 * 1024, 'x') + '\n');
    TempEnvironment::writeFile(versions + "mine ting/keep.txt", "keep");
    QFile::remove(src + "/a.txt");
    TempEnvironment::writeFile(src + "/sub/b.txt", "b2");
    TempEnvironment::writeFile(src + "/c.txt", "c");
    // Here a.txt is deleted, sub/b.txt is changed and c.txt is new, while two dated entries from
    // 2020 and the user's "mine ting" folder sit in the versions folder.
    const ToolResult changed = run(src, server.target(dst), "-R -M -O -U -V:30");
    EXPECT_EQ(changed.exitCode, 0) << qPrintable(changed.out + changed.err);
    EXPECT_EQ(filesIn(dst), QStringList({ "c.txt", "sub/b.txt" }));
    EXPECT_EQ(TempEnvironment::readFile(dst + "/sub/b.txt"), "b2");
    EXPECT_FALSE(exists(versions + "2020-01-01 10.00.00"));
    EXPECT_FALSE(exists(versions + ".synk32-nye/2020-01-01 10.00.00"));
    EXPECT_FALSE(exists(versions + ".synk32-nye/2020-01-02 10.00.00"));
    EXPECT_TRUE(exists(versions + "mine ting/keep.txt"));
    // The "20*" filter counts only folders named like runs, so "mine ting" is left out. Once the
    // 2020 one is gone, exactly one must remain: this run's.
    const QStringList runs = QDir(versions).entryList({ "20*" }, QDir::Dirs);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(TempEnvironment::readFile(versions + runs[0] + "/a.txt"), "a");
    EXPECT_EQ(TempEnvironment::readFile(versions + runs[0] + "/sub/b.txt"), "b");
    // This run's list of new files names only c.txt. The changed b.txt and the deleted a.txt
    // appear as old contents in the run folder instead.
    EXPECT_EQ(TempEnvironment::readFile(versions + ".synk32-nye/" + runs[0]), "c.txt\n");
    EXPECT_TRUE(changed.out.contains("flyttet til versjonene")) << qPrintable(changed.out);
}

TEST_F(Synk32Ssh, ForeignFoldersAreLeftAlone)
{
    TempEnvironment::writeFile(src + "/a.txt", "a");
    struct Case
    {
        const char *name;
        QByteArray mark; // empty: none
    };
    for (const Case &c :
         { Case { "plain files", {} }, Case { "another source", "kilde=/annen\nmaskin=m\n" } }) {
        SCOPED_TRACE(c.name);
        // The case name is also the folder name below the server root, so "plain files" carries a
        // space.
        const QString target = server.serverRoot() + c.name;
        TempEnvironment::writeFile(target + "/theirs.txt", "theirs");
        if (!c.mark.isEmpty())
            TempEnvironment::writeFile(target + "/.synk32", c.mark);
        const ToolResult result = run(src, server.target(target), "-R -M -U");
        // Exit code 1 with "ingenting ble slettet": a.txt is still copied in, and theirs.txt and
        // any mark stay as they were.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.out.contains("ingenting ble slettet")) << qPrintable(result.out);
        EXPECT_EQ(filesIn(target), QStringList({ "a.txt", "theirs.txt" }));
        EXPECT_EQ(TempEnvironment::readFile(target + "/.synk32"), c.mark);
    }
}

// What rsync would move, write or delete on the server through a link in the versions folder:
// the run is refused before it touches anything, as a local one is.
TEST_F(Synk32Ssh, LinksInTheVersionsFolderAreRefused)
{
    const QString versions = dst + "/.synk32-versjoner/";
    // An empty name makes the versions folder itself the link. cleanPath turns
    // ".../.synk32-versjoner/" into ".../.synk32-versjoner" so QFile::link gets a path without a
    // trailing slash.
    for (const char *linked : { "", ".synk32-nye", ".synk32-delvis", "2020-01-01 10.00.00" }) {
        SCOPED_TRACE(linked);
        // Both folders are cleared because the previous round's link is still in place.
        QDir(dst).removeRecursively();
        QDir(src).removeRecursively();
        TempEnvironment::writeFile(src + "/a.txt", "a");
        TempEnvironment::writeFile(src + "/b.txt", "b");
        ASSERT_EQ(run(src, server.target(dst), "-R -M -C -U").exitCode, 0);
        const QString elsewhere = server.serverRoot() + "andre";
        QDir(elsewhere).removeRecursively();
        TempEnvironment::writeFile(elsewhere + "/theirs.txt", "theirs");
        const QString link = QDir::cleanPath(versions + linked);
        // Removes whatever the first run left at the link's path, then makes its parent so a
        // nested link can be put there.
        QDir(link).removeRecursively();
        QDir().mkpath(QFileInfo(link).path());
        ASSERT_TRUE(QFile::link(elsewhere, link));
        // A deletion and a change, both of which would go into the versions folder, and so through
        // the link.
        QFile::remove(src + "/a.txt");
        TempEnvironment::writeFile(src + "/b.txt", "b2");

        const ToolResult result = run(src, server.target(dst), "-R -M -O -U");
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.out.contains("er ikke en mappe i målmappen")) << qPrintable(result.out);
        // Nothing in the mirror moved or changed, and the linked folder still holds only its own
        // file.
        EXPECT_EQ(filesIn(dst), QStringList({ "a.txt", "b.txt" }));
        EXPECT_EQ(TempEnvironment::readFile(dst + "/b.txt"), "b");
        EXPECT_EQ(filesIn(elsewhere), QStringList({ "theirs.txt" }));
    }
}

// A new mirror inside another goes into the outer one's mark, so that the outer mirror, also
// run on the server's own machine, leaves it alone; a mark too large for the first look at the
// target is read whole.
TEST_F(Synk32Ssh, MirrorsInsideAMirrorAreLeftAlone)
{
    TempEnvironment::writeFile(src + "/a.txt", "a");
    ASSERT_EQ(run(src, server.target(dst), "-R -M -C -U").exitCode, 0);
    const QString other = env.path() + "/annen";
    TempEnvironment::writeFile(other + "/inner.txt", "inner");
    // The inner mirror lies three levels down, in folders the outer mirror does not have.
    const ToolResult inner = run(other, server.target(dst + "/d/e/inne"), "-R -M -C -U");
    ASSERT_EQ(inner.exitCode, 0) << qPrintable(inner.out + inner.err);
    EXPECT_EQ(synk32::readMark(dst).others, QStringList({ "d/e/inne" }));
    EXPECT_EQ(synk32::readMark(dst + "/d/e/inne").source, QFileInfo(other).canonicalFilePath());

    // The server is this machine: the outer mirror's run into its own folder there.
    const ToolResult local = run(src, dst, "-R -M -U");
    EXPECT_EQ(local.exitCode, 0) << qPrintable(local.out + local.err);
    EXPECT_EQ(TempEnvironment::readFile(dst + "/d/e/inne/inner.txt"), "inner");
    EXPECT_TRUE(synk32::readMark(dst + "/d/e/inne").present);

    // The mark starts at 22 bytes, so the first added line is "annen=22". Each line carries the
    // size so far, so lines differ, and the loop stops once the mark passes 200 KiB.
    QByteArray large = "kilde=/annen\nmaskin=m\n";
    while (large.size() < 200 * 1024)
        large += "annen=" + QByteArray::number(large.size()) + '\n';
    // A folder marked for another source inside the mirror: its mark and file must come through
    // the remote run byte for byte.
    TempEnvironment::writeFile(dst + "/stor/.synk32", large);
    TempEnvironment::writeFile(dst + "/stor/theirs.txt", "theirs");
    const ToolResult remote = run(src, server.target(dst), "-R -M -U");
    EXPECT_EQ(remote.exitCode, 0) << qPrintable(remote.out + remote.err);
    EXPECT_EQ(TempEnvironment::readFile(dst + "/d/e/inne/inner.txt"), "inner");
    EXPECT_EQ(TempEnvironment::readFile(dst + "/stor/theirs.txt"), "theirs");
    EXPECT_EQ(TempEnvironment::readFile(dst + "/stor/.synk32"), large);
}

// A mirror of a folder in a source may take that folder's copy in this machine's mirror of the
// source, files and all, as a local run does; the outer mirror leaves it alone from then on.
TEST_F(Synk32Ssh, TheOuterMirrorsCopyOfTheSourceIsTaken)
{
    const QString pictures = src + "/Mine bilder";
    TempEnvironment::writeFile(src + "/a.txt", "a");
    TempEnvironment::writeFile(pictures + "/b.txt", "b");
    TempEnvironment::writeFile(pictures + "/c.txt", "c");
    ASSERT_EQ(run(src, server.target(dst), "-R -M -C -U").exitCode, 0);
    // After the outer run, the mirror's "Mine bilder" still holds c.txt, which the inner run must
    // then remove.
    ASSERT_TRUE(QFile::remove(pictures + "/c.txt"));

    const ToolResult inner = run(pictures, server.target(dst + "/Mine bilder"), "-R -M -C -U");
    EXPECT_EQ(inner.exitCode, 0) << qPrintable(inner.out + inner.err);
    // filesIn is relative to the inner folder here, so that folder's own versions, which hold
    // c.txt, are left out.
    EXPECT_EQ(filesIn(dst + "/Mine bilder"), QStringList({ "b.txt" }));
    EXPECT_EQ(synk32::readMark(dst + "/Mine bilder").source,
              QFileInfo(pictures).canonicalFilePath());
    EXPECT_EQ(synk32::readMark(dst).others, QStringList({ "Mine bilder" }));
}

// The waiting runs' turns are no part of a backup of the Tavrolin folder.
TEST_F(Synk32Ssh, TurnsOfTheRunsStayHome)
{
    TempEnvironment::writeFile(env.appData() + "/brev.txt", "brev");
    // The source is the environment's application-data folder itself.
    const ToolResult result = run(env.appData(), server.target(dst), "-R -M -C -U");
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.out + result.err);
    EXPECT_EQ(TempEnvironment::readFile(dst + "/brev.txt"), "brev");
    // The tmp folder below the application folder is mirrored, but only as an empty folder, hidden
    // entries included.
    EXPECT_TRUE(exists(dst + "/Tavrolin/tmp"));
    EXPECT_EQ(QDir(dst + "/Tavrolin/tmp")
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
}

TEST_F(Synk32Ssh, HostsNotKnownOrChangedAreRefused)
{
    TempEnvironment::writeFile(src + "/a.txt", "a");
    // Unattended, an unknown host is never asked about nor added.
    QFile::resize(server.knownHosts(), 0);
    const ToolResult unknown = run(src, server.target(dst), "-R -C -U");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.out.contains("FEIL: serveren [127.0.0.1]")) << qPrintable(unknown.out);
    EXPECT_TRUE(unknown.out.contains("ikke kjent")) << qPrintable(unknown.out);
    // The file is checked to be still empty: -U runs never add the key.
    EXPECT_EQ(TempEnvironment::readFile(server.knownHosts()), "");
    EXPECT_FALSE(exists(dst));

    server.trust();
    // Known hosts is filled again first, so the second failure can come only from the changed key.
    ASSERT_TRUE(server.changeHostKey());
    const ToolResult changed = run(src, server.target(dst), "-R -C -U");
    EXPECT_EQ(changed.exitCode, 2);
    EXPECT_TRUE(changed.out.contains("viser en annen nøkkel")) << qPrintable(changed.out);
    EXPECT_TRUE(changed.out.contains("utgir seg for å være serveren"));
    EXPECT_FALSE(exists(dst));
}

// The window's question, through the engine's observer: a yes adds the scanned key and the run
// goes on; a no adds nothing.
TEST_F(Synk32Ssh, UnknownHostIsAskedAbout)
{
    TempEnvironment::writeFile(src + "/a.txt", "a");
    // Records what the engine asks about and answers with the preset value.
    struct Asker : synk32::Observer
    {
        bool answer = false;
        QString host;
        QStringList prints;
        bool trustHost(const QString &h, const QStringList &p) override
        {
            host = h;
            prints = p;
            return answer;
        }
    };
    // The engine runs in this process, so HOME is pointed at the server's home for it to read and
    // write the same known-hosts file.
    ScopedEnv home("HOME", server.home());
    for (const bool answer : { false, true }) {
        SCOPED_TRACE(answer);
        // Emptied on every round, so the host is unknown again even after the yes-round added it.
        QFile::resize(server.knownHosts(), 0);
        Asker asker;
        asker.answer = answer;
        synk32::Mirror mirror(synk32::parseArguments({ src, server.target(dst), "-C", "-U" }),
                              &asker);
        const synk32::Outcome outcome = mirror.run();
        // A non-default port puts the host in OpenSSH's "[host]:port" form.
        EXPECT_EQ(asker.host, QStringLiteral("[127.0.0.1]:%1").arg(server.port()));
        ASSERT_FALSE(asker.prints.isEmpty());
        EXPECT_TRUE(asker.prints[0].contains("SHA256:")) << qPrintable(asker.prints[0]);
        EXPECT_EQ(outcome.code, answer ? synk32::Success : synk32::Failure)
            << qPrintable(outcome.text);
        EXPECT_EQ(TempEnvironment::readFile(server.knownHosts()).contains("[127.0.0.1]:"), answer);
        EXPECT_EQ(exists(dst + "/a.txt"), answer);
    }
}

TEST_F(Synk32Ssh, LostLinkEndsTheRunAndTheNextFinishes)
{
    // The setting slows the copy down so that the link can be cut in its middle; the tool reads
    // it without rewriting the settings file.
    const QByteArray settings = "[BACKUP]\r\nmax_kb_per_second=1000\r\n";
    // env.root() is taken to end in a slash, as "etc/..." is appended directly.
    TempEnvironment::writeFile(env.root() + "etc/tavrolin.ini", settings);
    // 32 MiB at about 1000 KB per second takes around half a minute, leaving time to cut the link.
    QByteArray big(32 * 1024 * 1024, '\0');
    // The bytes follow the index so the file is not uniform: i = 256 gives 7919, whose low byte is
    // 239.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) >> 8);
    TempEnvironment::writeFile(src + "/big.bin", big);
    {
        // The tool runs on its own while the test watches the target. Its scope ends it before the
        // later checks.
        ToolProcess tool({ src, server.target(dst), "-R", "-M", "-C", "-U" },
                         server.environment(noDisplay()));
        // rsync writes into a hidden temporary file beside the target file.
        ASSERT_TRUE(waitUntil(
            [&] {
                const QFileInfoList parts
                    = QDir(dst).entryInfoList({ ".big.bin.*" }, QDir::Files | QDir::Hidden);
                return !parts.isEmpty() && parts[0].size() > 0;
            },
            120000));
        server.kill();
        EXPECT_EQ(tool.finish(), 2);
        EXPECT_TRUE(tool.out().contains("FEIL: forbindelsen til serveren 127.0.0.1 ble brutt"))
            << qPrintable(tool.out() + tool.err());
    }
    // The half-copied file is not put in place, but the mark exists and the partial data is kept
    // in .synk32-delvis.
    EXPECT_FALSE(exists(dst + "/big.bin"));
    EXPECT_TRUE(exists(dst + "/.synk32"));
    EXPECT_FALSE(QDir(dst + "/.synk32-versjoner/.synk32-delvis").isEmpty());
    ASSERT_TRUE(server.start());
    // An empty settings file lifts the limit for the finishing run.
    TempEnvironment::writeFile(env.root() + "etc/tavrolin.ini", "");
    const ToolResult next = run(src, server.target(dst), "-R -M -U");
    EXPECT_EQ(next.exitCode, 0) << qPrintable(next.out + next.err);
    EXPECT_EQ(TempEnvironment::readFile(dst + "/big.bin"), big);
    // One more run with the limit set, to check that the CRLF settings file comes back byte for
    // byte.
    TempEnvironment::writeFile(env.root() + "etc/tavrolin.ini", settings);
    run(src, server.target(dst), "-R -M -U");
    EXPECT_EQ(TempEnvironment::readFile(env.root() + "etc/tavrolin.ini"), settings);
}

TEST_F(Synk32Ssh, ServerThatNeverAnswersFails)
{
    TempEnvironment::writeFile(src + "/a.txt", "a");
    // Listens on a free local port but never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // Known, so that only the connection itself can fail.
    QFile known(server.knownHosts());
    ASSERT_TRUE(known.open(QIODevice::ReadOnly));
    // The first known-hosts line keeps its key type and key from the first space on, while its
    // host field is replaced by the silent port.
    const QByteArray line = known.readAll().split('\n')[0];
    known.close();
    TempEnvironment::writeFile(server.knownHosts(),
                               "[127.0.0.1]:" + QByteArray::number(silent.serverPort())
                                   + line.mid(line.indexOf(' ')) + '\n');
    ToolProcess tool(
        { src, QStringLiteral("ssh://127.0.0.1:%1/x").arg(silent.serverPort()), "-C", "-U" },
        server.environment(noDisplay()));
    // The kernel accepts the connection into the listener's queue; nothing ever answers on it.
    EXPECT_EQ(tool.finish(), 2);
    // The message names 15 seconds as the wait for an answer.
    EXPECT_TRUE(tool.out().contains("FEIL: serveren 127.0.0.1 svarte ikke innen 15 sekunder"))
        << qPrintable(tool.out());
}

TEST_F(Synk32Ssh, NamesArriveAsNamesAndRunNothing)
{
    const QString root = server.serverRoot();
    // Quotes, a semicolon, $(...) and backticks in the target name. Any part run by a shell would
    // create a marker file in the server root.
    const QString odd = "it's \"q\"; $(touch " + root + "PWNED1) `touch " + root + "PWNED2`";
    // A newline and another command substitution in a folder name inside the source.
    const QString inner = "ny\nlinje $(touch " + root + "PWNED3); 'x'";
    TempEnvironment::writeFile(src + "/" + inner + "/f.txt", "f");
    const ToolResult result = run(src, server.target(root + odd), "-R -M -C -U");
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.out + result.err);
    // The file arrives at the literal path with every character kept.
    EXPECT_EQ(TempEnvironment::readFile(root + odd + "/" + inner + "/f.txt"), "f");
    EXPECT_TRUE(exists(root + odd + "/.synk32"));
    for (const char *marker : { "PWNED1", "PWNED2", "PWNED3" })
        EXPECT_FALSE(exists(root + marker)) << marker;
}

// Eight workstations, each with its own machine id (bound over /etc/machine-id in a mount
// namespace of its own) and APPDATA, mirror at once into folders of one server.
TEST_F(Synk32Ssh, EightWorkstationsShareOneServer)
{
    const QString unshare = QStandardPaths::findExecutable("unshare");
    // Binding /etc/hostname onto itself inside `unshare -m` succeeds only where mount namespaces
    // can be made.
    if (unshare.isEmpty()
        || QProcess::execute(unshare, { "-m", "mount", "--bind", "/etc/hostname", "/etc/hostname" })
            != 0)
        GTEST_SKIP() << "no mount namespace here";
    constexpr int Stations = 8;
    const auto station = [&](int i) { return env.path() + QStringLiteral("/pc%1").arg(i); };
    const auto target
        = [&](int i) { return server.serverRoot() + QStringLiteral("kontor/pc%1").arg(i); };
    const auto start = [&](int i, int source, const QString &into) {
        // Each station gets the id "maskinN", where N is its number.
        TempEnvironment::writeFile(station(i) + "/machine-id",
                                   QByteArray("maskin") + char('0' + i) + '\n');
        QProcessEnvironment e = server.environment(noDisplay());
        e.insert("APPDATA", station(i) + "/appdata");
        auto *p = new QProcess;
        p->setProcessEnvironment(e);
        // In the shell, $0 is the station's id file bound over /etc/machine-id. "$@" is the tool
        // with its arguments, and exec replaces the shell with it.
        p->start(unshare,
                 { "-m", "sh", "-c", "mount --bind \"$0\" /etc/machine-id && exec \"$@\"",
                   station(i) + "/machine-id", toolPath("synk32.exe"), station(i) + "/Dokumenter",
                   server.target(into), "-R", "-M", "-C", "-U" });
        return p;
    };
    for (int i = 0; i < Stations; ++i) {
        for (int f = 0; f < 20; ++f)
            TempEnvironment::writeFile(
                station(i) + QStringLiteral("/Dokumenter/d%1/f%2.txt").arg(f % 3).arg(f),
                QByteArray::number(i * 100 + f));
    }
    std::vector<std::unique_ptr<QProcess>> runs;
    // All eight are started before any is waited on, so they run at once.
    for (int i = 0; i < Stations; ++i)
        runs.emplace_back(start(i, i, target(i)));
    for (int i = 0; i < Stations; ++i) {
        // Up to five minutes each.
        ASSERT_TRUE(runs[i]->waitForFinished(300000));
        EXPECT_EQ(runs[i]->exitCode(), 0) << i << runs[i]->readAll().constData();
    }
    for (int i = 0; i < Stations; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(filesIn(target(i)), filesIn(station(i) + "/Dokumenter"));
        // Each station wrote i*100+f into its files, so station 3's d1/f1.txt holds "301".
        EXPECT_EQ(TempEnvironment::readFile(target(i) + "/d1/f1.txt"),
                  QByteArray::number(i * 100 + 1));
        // Each mark names the station's own machine id.
        EXPECT_TRUE(TempEnvironment::readFile(target(i) + "/.synk32")
                        .contains(QByteArray("maskin=maskin") + char('0' + i)));
    }
    // The same user path from another machine into the first one's folder takes nothing away.
    std::unique_ptr<QProcess> intruder(start(1, 0, target(0)));
    ASSERT_TRUE(intruder->waitForFinished(300000));
    // Exit code 1: the folder is left to its owner, whose mark still names maskin0.
    EXPECT_EQ(intruder->exitCode(), 1);
    EXPECT_TRUE(TempEnvironment::readFile(target(0) + "/.synk32").contains("maskin=maskin0"));
    // Station 0's d1/f1.txt keeps the value 0*100+1.
    EXPECT_EQ(TempEnvironment::readFile(target(0) + "/d1/f1.txt"), "1");
}

} // namespace
