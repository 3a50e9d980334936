#include "tests/common/tempenv.h"
#include "tests/tools/toolrun.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

ToolResult synk32(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                  const std::function<void()> &childSetup = {})
{
    return runTool(toolPath(QStringLiteral("synk32.exe")), args, env, {}, childSetup);
}

QStringList withSwitches(const QString &source, const QString &target, const QString &switches)
{
    return QStringList{source, target} + switches.split(u' ', Qt::SkipEmptyParts);
}

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

QString logPath(const TempEnvironment &env)
{
    return env.root() + QStringLiteral("log/synk32.log");
}

} // namespace

TEST(Synk32, SwitchesAreMappedByMeaning)
{
    struct Case
    {
        const char *switches;
        const char *topAfter;  // target's top.txt: the source's new text or the kept old one
        bool deepCopied;       // a file in a source subfolder
        bool extraKept;        // a target file the source lacks
        bool extraFolderKept;  // a target subfolder the source lacks
    };
    const Case cases[] = {
        {"-R -O -C -M", "new content", true, false, false},
        {"-O -C -M", "new content", false, false, true}, // without -R the top level only
        {"-R -C -M", "old", true, false, false},         // without -O existing files stay
        {"-R -O -C", "new content", true, true, true},   // without -M nothing is deleted
        {"-r -o -c -m", "new content", true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.switches);
        TempEnvironment env;
        const QString src = env.path() + "/src", dst = env.path() + "/dst";
        TempEnvironment::writeFile(src + "/top.txt", "new content");
        TempEnvironment::writeFile(src + "/sub/deep.txt", "deep");
        TempEnvironment::writeFile(dst + "/top.txt", "old");
        TempEnvironment::writeFile(dst + "/extra.txt", "extra");
        TempEnvironment::writeFile(dst + "/gone/inside.txt", "gone");

        const ToolResult r = synk32(withSwitches(src, dst, c.switches));
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(TempEnvironment::readFile(dst + "/top.txt"), QByteArray(c.topAfter));
        EXPECT_EQ(exists(dst + "/sub/deep.txt"), c.deepCopied);
        EXPECT_EQ(exists(dst + "/sub"), c.deepCopied);
        EXPECT_EQ(exists(dst + "/extra.txt"), c.extraKept);
        EXPECT_EQ(exists(dst + "/gone/inside.txt"), c.extraFolderKept);
    }
}

TEST(Synk32, MissingTargetIsCreatedOnlyWithC)
{
    for (const bool create : {false, true}) {
        SCOPED_TRACE(create);
        TempEnvironment env;
        const QString src = env.path() + "/src", dst = env.path() + "/dst/a/b";
        TempEnvironment::writeFile(src + "/f.txt", "f");
        const ToolResult r = synk32(withSwitches(src, dst, create ? "-R -C" : "-R -O -M"));
        if (create) {
            EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
            EXPECT_EQ(TempEnvironment::readFile(dst + "/f.txt"), "f");
        } else {
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_TRUE(r.out.contains("FEIL:")) << r.out.toStdString();
            EXPECT_FALSE(exists(env.path() + "/dst"));
        }
    }
}

// The default Tavrolin target lies inside the Tavrolin root. Names with rsync's wildcard and
// escape characters must exclude exactly the target, not a sibling that a pattern would match.
TEST(Synk32, TargetInsideSourceIsNotCopiedIntoItself)
{
    struct Case
    {
        const char *target;  // below the source
        const char *sibling; // must still be copied
    };
    const Case cases[] = {
        {"backup/Tavrolin", "backup/Annet"},
        {"Kopi [1]", "Kopi 1"},
        {"x*y", "xzy"},
        {"back\\slash", "backslash"},
        {"a\\b?", "a\\bc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        TempEnvironment env;
        const QString src = env.path() + "/Tavrolin/";
        const QString dst = src + c.target + "/";
        TempEnvironment::writeFile(src + "data/d.txt", "d");
        TempEnvironment::writeFile(src + c.sibling + "/s.txt", "s");
        for (int run = 0; run < 2; ++run) {
            const ToolResult r = synk32(withSwitches(src, dst, "-R -O -C -M"));
            EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        }
        EXPECT_EQ(TempEnvironment::readFile(dst + "data/d.txt"), "d");
        EXPECT_EQ(TempEnvironment::readFile(dst + c.sibling + "/s.txt"), "s");
        EXPECT_FALSE(exists(dst + c.target));
        EXPECT_EQ(TempEnvironment::readFile(src + "data/d.txt"), "d");
    }
}

// Mirroring into the source itself or a folder above it would delete the source.
TEST(Synk32, TargetAtOrAboveSourceIsRefused)
{
    TempEnvironment env;
    const QString parent = env.path() + "/p", src = parent + "/src";
    TempEnvironment::writeFile(src + "/f.txt", "f");
    for (const QString &dst : {src + "/", parent, parent + "/src/../"}) {
        SCOPED_TRACE(dst.toStdString());
        const ToolResult r = synk32(withSwitches(src, dst, "-R -O -C -M"));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.contains("FEIL:")) << r.out.toStdString();
        EXPECT_EQ(TempEnvironment::readFile(src + "/f.txt"), "f");
    }
}

TEST(Synk32, LinksAreCopiedAsLinksAndNotFollowed)
{
    TempEnvironment env;
    const QString src = env.path() + "/src", dst = env.path() + "/dst", outside = env.path() + "/outside";
    TempEnvironment::writeFile(outside + "/secret.txt", "secret");
    TempEnvironment::writeFile(src + "/a.txt", "a");
    ASSERT_TRUE(QFile::link(outside, src + "/folder-link"));
    ASSERT_TRUE(QFile::link(outside + "/secret.txt", src + "/file-link"));

    const ToolResult r = synk32(withSwitches(src, dst, "-R -O -C -M"));
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(TempEnvironment::readFile(dst + "/a.txt"), "a");
    for (const char *link : {"/folder-link", "/file-link"}) {
        const QFileInfo copied(dst + link);
        EXPECT_TRUE(copied.isSymLink()) << link;
        EXPECT_EQ(copied.symLinkTarget(), QFileInfo(src + link).symLinkTarget()) << link;
    }
    EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList{"secret.txt"});
}

// An unmounted drive looks like a missing or empty folder; it must not empty the mirror.
TEST(Synk32, MissingOrEmptySourceIsRefused)
{
    struct Case
    {
        const char *name;
        const char *source; // below the temporary folder; null for an empty text
        bool createIt;
    };
    const Case cases[] = {{"missing", "/nowhere", false}, {"empty", "/empty", true}, {"not given", nullptr, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempEnvironment env;
        const QString src = c.source ? env.path() + c.source : QString();
        if (c.createIt) {
            ASSERT_TRUE(QDir().mkpath(src));
        }
        const QString dst = env.path() + "/dst";
        TempEnvironment::writeFile(dst + "/keep.txt", "keep");

        const ToolResult r = synk32(withSwitches(src, dst, "-R -O -C -M"));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out.count(u'\n'), 1);
        EXPECT_TRUE(r.out.contains("FEIL:")) << r.out.toStdString();
        EXPECT_EQ(TempEnvironment::readFile(dst + "/keep.txt"), "keep");
    }
}

TEST(Synk32, EachRunAppendsOneResultLineAndPrintsOneSummary)
{
    TempEnvironment env;
    const QString src = env.path() + "/src", dst = env.path() + "/dst";
    TempEnvironment::writeFile(src + "/f.txt", "f");

    const ToolResult ok = synk32(withSwitches(src, dst, "-R -O -C -M"));
    const ToolResult failed = synk32(withSwitches(env.path() + "/nowhere", dst, "-R -O -C -M"));
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_EQ(failed.exitCode, 2);
    EXPECT_EQ(ok.out, QString("\"%1\" -> \"%2\": OK: 1 filer kopiert, 0 slettet\n").arg(src, dst));
    EXPECT_EQ(failed.out.count(u'\n'), 1);

    const QList<QByteArray> lines = TempEnvironment::readFile(logPath(env)).split('\n');
    ASSERT_EQ(lines.size(), 3); // two lines and the empty rest after the last line end
    EXPECT_TRUE(lines[2].isEmpty());
    for (int i = 0; i < 2; ++i) {
        const QString line = QString::fromUtf8(lines[i]);
        const QString summary = (i == 0 ? ok.out : failed.out).trimmed();
        EXPECT_TRUE(line.endsWith(summary + u'\r')) << line.toStdString();
        EXPECT_TRUE(line.at(0).isDigit()) << "time stamp first: " << line.toStdString();
    }
    EXPECT_TRUE(lines[1].contains("FEIL:"));
    // The tool keeps away from the settings file.
    EXPECT_FALSE(exists(env.root() + "tavrolin.ini"));
}

// A source folder that cannot be read: the rest is copied, nothing is deleted, and the run ends
// as a warning. Root reads everything, so there the tool runs as "nobody".
TEST(Synk32, ReadErrorIsAWarningAndDeletesNothing)
{
    TempEnvironment env;
    const QString src = env.path() + "/src", dst = env.path() + "/dst";
    TempEnvironment::writeFile(src + "/new.txt", "new");
    TempEnvironment::writeFile(src + "/locked/l.txt", "l");
    TempEnvironment::writeFile(dst + "/locked/l.txt", "l");
    TempEnvironment::writeFile(dst + "/extra.txt", "extra");
    QDir().mkpath(env.root());

    std::function<void()> dropToNobody;
    if (geteuid() == 0) {
        const uid_t nobody = 65534;
        ASSERT_EQ(lchown(qPrintable(env.path()), nobody, nobody), 0);
        QDirIterator it(env.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            ASSERT_EQ(lchown(qPrintable(it.next()), nobody, nobody), 0);
        dropToNobody = [nobody] {
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
                _exit(99);
        };
    }
    ASSERT_EQ(chmod(qPrintable(src + "/locked"), 0), 0);

    const ToolResult r = synk32(withSwitches(src, dst, "-R -O -C -M"), QProcessEnvironment::systemEnvironment(),
                                dropToNobody);
    chmod(qPrintable(src + "/locked"), 0700);

    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("ADVARSEL:")) << r.out.toStdString();
    EXPECT_EQ(TempEnvironment::readFile(dst + "/new.txt"), "new");
    EXPECT_EQ(TempEnvironment::readFile(dst + "/extra.txt"), "extra");
    EXPECT_EQ(TempEnvironment::readFile(dst + "/locked/l.txt"), "l");
    EXPECT_TRUE(TempEnvironment::readFile(logPath(env)).contains("ADVARSEL:"));
}

// notify-send is replaced by a script that records its arguments.
TEST(Synk32, FailureIsNotifiedWhereADesktopSessionExists)
{
    TempEnvironment env;
    const QString src = env.path() + "/src", dst = env.path() + "/dst";
    TempEnvironment::writeFile(src + "/f.txt", "f");
    const QString notifyBin = env.path() + "/notifybin", rsyncBin = env.path() + "/rsyncbin";
    const QString notes = env.path() + "/notes.txt";
    TempEnvironment::writeFile(notifyBin + "/notify-send",
                               "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + notes.toUtf8() + "'\n");
    QFile::setPermissions(notifyBin + "/notify-send", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(rsyncBin);
    ASSERT_TRUE(QFile::link(QStandardPaths::findExecutable("rsync"), rsyncBin + "/rsync"));

    QProcessEnvironment session = QProcessEnvironment::systemEnvironment();
    session.remove("WAYLAND_DISPLAY");
    session.insert("DISPLAY", ":99");
    session.insert("PATH", notifyBin + ":" + rsyncBin);
    QProcessEnvironment noSession = session;
    noSession.remove("DISPLAY");
    QProcessEnvironment waylandWithoutRsync = noSession;
    waylandWithoutRsync.insert("WAYLAND_DISPLAY", "wayland-0");
    waylandWithoutRsync.insert("PATH", notifyBin);

    EXPECT_EQ(synk32(withSwitches(src, dst, "-R -O -C -M"), session).exitCode, 0);
    EXPECT_EQ(synk32(withSwitches(env.path() + "/nowhere", dst, "-R"), noSession).exitCode, 2);
    const ToolResult noRsync = synk32(withSwitches(src, dst, "-R -O -C -M"), waylandWithoutRsync);
    EXPECT_EQ(noRsync.exitCode, 2);
    EXPECT_TRUE(noRsync.out.contains("FEIL: rsync finnes ikke")) << noRsync.out.toStdString();

    // The notifier runs detached; give it a moment to write.
    QElapsedTimer waited;
    waited.start();
    while (!exists(notes) && waited.elapsed() < 10000)
        QThread::msleep(20);
    const QList<QByteArray> noted = TempEnvironment::readFile(notes).split('\n');
    ASSERT_EQ(noted.size(), 2) << "exactly one notification, for the run without rsync";
    EXPECT_TRUE(noted[0].contains("Sikkerhetskopi feilet")) << noted[0].toStdString();
    EXPECT_TRUE(noted[0].contains("rsync finnes ikke")) << noted[0].toStdString();
}
