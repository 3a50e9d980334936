#include "tests/common/child.h"
#include "tests/common/notificationserver.h"
#include "tests/common/tempenv.h"
#include "tests/common/wait.h"
#include "tests/tools/toolprocess.h"
#include "tests/tools/toolrun.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

ToolResult synk32(const QStringList &args, const QProcessEnvironment &env = noDisplay(),
                  const std::function<void()> &childSetup = {})
{
    return runTool(toolPath(QStringLiteral("synk32.exe")), args, env, {}, childSetup);
}

QStringList withSwitches(const QString &source, const QString &target, const QString &switches)
{
    return QStringList { source, target } + switches.split(u' ', Qt::SkipEmptyParts);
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
        const char *topAfter; // target's top.txt: the source's new text or the kept old one
        bool deepCopied; // a file in a source subfolder
        bool extraKept; // a target file the source lacks
        bool extraFolderKept; // a target subfolder the source lacks
    };
    const Case cases[] = {
        { "-R -O -C -M", "new content", true, false, false },
        { "-O -C -M", "new content", false, false, true }, // without -R the top level only
        { "-R -C -M", "old", true, false, false }, // without -O existing files stay
        { "-R -O -C", "new content", true, true, true }, // without -M nothing is deleted
        { "-r -o -c -m", "new content", true, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.switches);
        TempEnvironment env;
        const QString src = env.path() + "/src", dst = env.path() + "/dst";
        TempEnvironment::writeFile(src + "/top.txt", "first");
        // Deletion needs a target the tool owns: one it made for this source.
        ASSERT_EQ(synk32(withSwitches(src, dst, "-R -O -C -M")).exitCode, 0);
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
    for (const bool create : { false, true }) {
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
        const char *target; // below the source
        const char *sibling; // must still be copied
    };
    const Case cases[] = {
        { "backup/Tavrolin", "backup/Annet" }, { "Kopi [1]", "Kopi 1" }, { "x*y", "xzy" },
        { "back\\slash", "backslash" },        { "a\\b?", "a\\bc" },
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
    for (const QString &dst : { src + "/", parent, parent + "/src/../" }) {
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
    const QString src = env.path() + "/src", dst = env.path() + "/dst",
                  outside = env.path() + "/outside";
    TempEnvironment::writeFile(outside + "/secret.txt", "secret");
    TempEnvironment::writeFile(src + "/a.txt", "a");
    ASSERT_TRUE(QFile::link(outside, src + "/folder-link"));
    ASSERT_TRUE(QFile::link(outside + "/secret.txt", src + "/file-link"));

    const ToolResult r = synk32(withSwitches(src, dst, "-R -O -C -M"));
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(TempEnvironment::readFile(dst + "/a.txt"), "a");
    for (const char *link : { "/folder-link", "/file-link" }) {
        const QFileInfo copied(dst + link);
        EXPECT_TRUE(copied.isSymLink()) << link;
        EXPECT_EQ(copied.symLinkTarget(), QFileInfo(src + link).symLinkTarget()) << link;
    }
    EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList { "secret.txt" });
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
    const Case cases[] = { { "missing", "/nowhere", false },
                           { "empty", "/empty", true },
                           { "not given", nullptr, false } };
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
    EXPECT_EQ(ok.out, QString("\"%1\" -> \"%2\": OK: 1 fil kopiert\n").arg(src, dst));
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
    TempEnvironment::writeFile(src + "/locked/l.txt", "l");
    // A target the tool owns, where it would delete.
    ASSERT_EQ(synk32(withSwitches(src, dst, "-R -O -C -M")).exitCode, 0);
    TempEnvironment::writeFile(src + "/new.txt", "new");
    TempEnvironment::writeFile(dst + "/extra.txt", "extra");

    std::function<void()> asNobody;
    if (geteuid() == 0) {
        ASSERT_TRUE(giveToNobody(env.path()));
        asNobody = becomeNobodyOrExit;
    }
    ASSERT_EQ(chmod(qPrintable(src + "/locked"), 0), 0);

    const ToolResult r = synk32(withSwitches(src, dst, "-R -O -C -M"), noDisplay(), asNobody);
    chmod(qPrintable(src + "/locked"), 0700);

    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("ADVARSEL:")) << r.out.toStdString();
    EXPECT_EQ(TempEnvironment::readFile(dst + "/new.txt"), "new");
    EXPECT_EQ(TempEnvironment::readFile(dst + "/extra.txt"), "extra");
    EXPECT_EQ(TempEnvironment::readFile(dst + "/locked/l.txt"), "l");
    EXPECT_TRUE(TempEnvironment::readFile(logPath(env)).contains("ADVARSEL:"));
}

// A real notification service on a bus of its own; the desktop's opener is a script that
// records what it was asked to open. The runs are unattended (no window), which leaves the notice.
TEST(Synk32, FailureIsNotifiedWithTheLogToOpen)
{
    TempEnvironment env;
    NotificationServer server;
    ASSERT_TRUE(server.failure().isEmpty()) << qPrintable(server.failure());
    const QString src = env.path() + "/src", dst = env.path() + "/dst";
    TempEnvironment::writeFile(src + "/f.txt", "f");
    const QString bin = env.path() + "/bin", rsyncBin = env.path() + "/rsyncbin";
    const QString opened = env.path() + "/opened.txt";
    TempEnvironment::writeFile(bin + "/xdg-open",
                               "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.toUtf8() + "'\n");
    QFile::setPermissions(bin + "/xdg-open",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(rsyncBin);
    ASSERT_TRUE(QFile::link(QStandardPaths::findExecutable("rsync"), rsyncBin + "/rsync"));

    QProcessEnvironment session = server.environment(noDisplay());
    session.insert("DISPLAY", ":99");
    session.insert("PATH", bin + ":" + rsyncBin);
    QProcessEnvironment noSession = session;
    noSession.remove("DISPLAY");
    noSession.remove("DBUS_SESSION_BUS_ADDRESS");
    noSession.remove("XDG_RUNTIME_DIR");
    // A run the schedule started has the user's bus but no display: that is when it matters most.
    QProcessEnvironment busWithoutRsync = session;
    busWithoutRsync.remove("DISPLAY");
    busWithoutRsync.insert("PATH", bin);

    EXPECT_EQ(synk32(withSwitches(src, dst, "-R -O -C -M -U"), session).exitCode, 0);
    EXPECT_EQ(synk32(withSwitches(env.path() + "/nowhere", dst, "-R -U"), noSession).exitCode, 2);
    const ToolResult noRsync = synk32(withSwitches(src, dst, "-R -O -C -M -U"), busWithoutRsync);
    EXPECT_EQ(noRsync.exitCode, 2);
    EXPECT_TRUE(noRsync.out.contains("FEIL: rsync finnes ikke")) << noRsync.out.toStdString();

    const QList<NotificationServer::Notice> got = server.received();
    ASSERT_EQ(got.size(), 1) << "exactly one notice, for the run without rsync";
    EXPECT_EQ(got[0].summary, "Sikkerhetskopi feilet");
    EXPECT_EQ(got[0].body, noRsync.out.trimmed());
    EXPECT_EQ(got[0].urgency, 2);
    EXPECT_TRUE(got[0].actions.contains("Åpne loggen")) << qPrintable(got[0].actions.join(", "));

    ASSERT_TRUE(server.invokeAction());
    EXPECT_TRUE(waitUntil([&] {
        return TempEnvironment::readFile(opened) == logPath(env).toUtf8();
    })) << TempEnvironment::readFile(opened).toStdString();
}

namespace {

// The run folders below a target's versions folder.
QStringList versionRuns(const QString &dst)
{
    return QDir(dst + "/.synk32-versjoner")
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// A mirror into `dst` that must succeed; it leaves `dst` owned by `src`.
void mirrorOnce(const QString &src, const QString &dst)
{
    const ToolResult r = synk32(withSwitches(src, dst, "-R -O -C -M"));
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
}

} // namespace

// Only a target the tool created, found empty or already marked for this source is mirrored
// with deletion; anything else keeps every file it holds.
TEST(Synk32, MirrorDeletesOnlyInATargetItOwns)
{
    struct Case
    {
        const char *name;
        const char *target; // below the temporary folder; the source is "/src"
        void (*prepare)(const QString &src, const QString &dst, const QString &other);
        int exitCode;
        const char *outcome; // how the summary's outcome begins
        const char *kept; // a file below the target that must be there afterwards
        const char *gone; // one that must not
        bool copied; // the source's f.txt reached the target
    };
    const Case cases[] = {
        { "missing", "/dst", [](const QString &, const QString &, const QString &) {}, 0,
          "OK: 1 fil kopiert\n", nullptr, nullptr, true },
        { "empty", "/dst",
          [](const QString &, const QString &dst, const QString &) {
              QDir().mkpath(dst + "/tom/");
          },
          0, "OK: 1 fil kopiert\n", nullptr, "tom", true },
        { "owned", "/dst",
          [](const QString &src, const QString &dst, const QString &) {
              mirrorOnce(src, dst);
              TempEnvironment::writeFile(dst + "/stray.txt", "stray");
          },
          0, "OK: 0 filer kopiert; 1 fil som er borte fra kilden, er flyttet til versjonene;",
          nullptr, "stray.txt", true },
        { "foreign files", "/dst",
          [](const QString &, const QString &dst, const QString &) {
              TempEnvironment::writeFile(dst + "/bryllupsbilder.jpg", "jpg");
          },
          1,
          "ADVARSEL: ingenting ble slettet i målmappen, fordi den holdt andre filer fra før; "
          "skal kopien følge kilden, også når noe slettes der, så velg en tom eller ny målmappe; "
          "1 fil kopiert\n",
          "bryllupsbilder.jpg", nullptr, true },
        { "another source's mirror", "/dst",
          [](const QString &, const QString &dst, const QString &other) { mirrorOnce(other, dst); },
          1, "ADVARSEL: ingenting ble slettet i målmappen, fordi den er et speil av en annen kilde",
          "other.txt", nullptr, true },
        // Another mirror inside is neither deleted nor written into; a source folder of the
        // same name is left out, and the user hears of it.
        { "another mirror inside an owned one", "/dst",
          [](const QString &src, const QString &dst, const QString &other) {
              mirrorOnce(src, dst);
              mirrorOnce(other, dst + "/annen");
          },
          0, "OK: 0 filer kopiert\n", "annen/other.txt", nullptr, true },
        { "another mirror where the source has a folder", "/dst",
          [](const QString &src, const QString &dst, const QString &other) {
              mirrorOnce(src, dst);
              mirrorOnce(other, dst + "/annen");
              TempEnvironment::writeFile(src + "/annen/fra-kilden.txt", "kilde");
          },
          1, "/src/annen i kilden ble ikke kopiert, for målmappen har et annet speil der",
          "annen/other.txt", "annen/fra-kilden.txt", true },
        { "another mirror in a folder the source does not have", "/dst",
          [](const QString &src, const QString &dst, const QString &other) {
              mirrorOnce(src, dst);
              mirrorOnce(other, dst + "/arkiv/annen");
              TempEnvironment::writeFile(dst + "/arkiv/stray.txt", "stray");
          },
          0, "OK: 0 filer kopiert; 1 fil som er borte fra kilden, er flyttet til versjonene;",
          "arkiv/annen/other.txt", "arkiv/stray.txt", true },
        { "nothing but another mirror inside", "/dst",
          [](const QString &, const QString &dst, const QString &other) {
              mirrorOnce(other, dst + "/annen");
          },
          0, "OK: 1 fil kopiert\n", "annen/other.txt", nullptr, true },
        // Inside the source only a target the tool owns or may take is accepted.
        { "empty inside the source", "/src/Dokumenter",
          [](const QString &, const QString &dst, const QString &) { QDir().mkpath(dst); }, 0,
          "OK: 1 fil kopiert\n", nullptr, "Dokumenter", true },
        { "documents inside the source", "/src/Dokumenter",
          [](const QString &, const QString &dst, const QString &) {
              TempEnvironment::writeFile(dst + "/kontrakt.odt", "kontrakt");
              TempEnvironment::writeFile(dst + "/Jobb/rapport.odt", "rapport");
          },
          2, "FEIL: målmappen ligger i kildemappen", "Jobb/rapport.odt", "f.txt", false },
        { "another source's mirror inside the source", "/src/Kopi",
          [](const QString &, const QString &dst, const QString &other) { mirrorOnce(other, dst); },
          2, "FEIL: målmappen ligger i kildemappen", "other.txt", "f.txt", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempEnvironment env;
        const QString src = env.path() + "/src", other = env.path() + "/other";
        const QString dst = env.path() + c.target;
        TempEnvironment::writeFile(src + "/f.txt", "f");
        TempEnvironment::writeFile(other + "/other.txt", "other");
        c.prepare(src, dst, other);
        const QByteArray sourceBefore = TempEnvironment::readFile(src + "/f.txt");

        const ToolResult r = synk32(withSwitches(src, dst, "-R -O -C -M"));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(QString("\"%1\" -> \"%2\": ").arg(src, dst)))
            << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.outcome))) << r.out.toStdString();
        EXPECT_EQ(r.out.count(u'\n'), 1) << r.out.toStdString();
        EXPECT_EQ(exists(dst + "/f.txt"), c.copied);
        if (c.kept) {
            EXPECT_TRUE(exists(dst + '/' + c.kept)) << c.kept;
        }
        if (c.gone) {
            EXPECT_FALSE(exists(dst + '/' + c.gone)) << c.gone;
        }
        EXPECT_EQ(TempEnvironment::readFile(src + "/f.txt"), sourceBefore);
        EXPECT_TRUE(exists(other + "/other.txt"));
    }
}

// The summary counts what reached the target, in singular and plural, says what left the copy as
// kept (or, without versions, as removed from it), and names a file that lay in the target before
// and was replaced, with where the old one is.
TEST(Synk32, SummarySaysWhatWasDoneInPlainWords)
{
    struct Case
    {
        const char *name;
        const char *switches;
        void (*prepare)(const QString &src, const QString &dst);
        bool asNobody; // root reads everything
        int exitCode;
        const char *outcome; // RUN stands for the run's folder of versions
    };
    const Case cases[] = {
        { "one file", "-R -O -C -M", [](const QString &, const QString &) {}, false, 0,
          "OK: 1 fil kopiert" },
        { "two files", "-R -O -C -M",
          [](const QString &src, const QString &) {
              TempEnvironment::writeFile(src + "/b.txt", "b");
          },
          false, 0, "OK: 2 filer kopiert" },
        // Grouped as Norwegian whatever the machine's locale: "1,200" reads as a decimal.
        { "twelve hundred files", "-R -O -C -M",
          [](const QString &src, const QString &) {
              for (int i = 1; i < 1200; ++i)
                  TempEnvironment::writeFile(src + QString("/b%1.txt").arg(i), "b");
          },
          false, 0, "OK: 1\u00a0200 filer kopiert" },
        { "nothing changed", "-R -O -C -M", mirrorOnce, false, 0, "OK: 0 filer kopiert" },
        { "one gone, kept", "-R -O -C -M",
          [](const QString &src, const QString &dst) {
              TempEnvironment::writeFile(src + "/b.txt", "b");
              mirrorOnce(src, dst);
              QFile::remove(src + "/b.txt");
          },
          false, 0,
          "OK: 0 filer kopiert; 1 fil som er borte fra kilden, er flyttet til versjonene; "
          "versjonene er i målmappen under .synk32-versjoner/RUN" },
        // What was replaced is told apart from what has gone: a changed link is a version too,
        // and a folder that has gone counts the files it held.
        { "changed and gone in one run", "-R -O -C -M",
          [](const QString &src, const QString &dst) {
              QFile::link("x", src + "/lenke");
              TempEnvironment::writeFile(src + "/Gammel/c.txt", "c");
              TempEnvironment::writeFile(src + "/Gammel/d.txt", "d");
              mirrorOnce(src, dst);
              TempEnvironment::writeFile(src + "/f.txt", "endret innhold");
              QFile::remove(src + "/lenke");
              QFile::link("y", src + "/lenke");
              QDir(src + "/Gammel").removeRecursively();
          },
          false, 0,
          "OK: 1 fil kopiert; 2 filer som er borte fra kilden, er flyttet til versjonene; "
          "2 filer var endret i kilden, og de forrige utgavene er flyttet til versjonene; "
          "versjonene er i målmappen under .synk32-versjoner/RUN" },
        // What a copy stopped by a pulled disk left of f.txt is no file the user deleted; a
        // name of that shape whose file the source never held is.
        { "left over by a copy that stopped", "-R -O -C -M",
          [](const QString &src, const QString &dst) {
              mirrorOnce(src, dst);
              TempEnvironment::writeFile(dst + "/.f.txt.EvbpNy", "halv");
              TempEnvironment::writeFile(dst + "/.g.txt.Ab12Cd", "g");
          },
          false, 0,
          "OK: 0 filer kopiert; 1 fil som er borte fra kilden, er flyttet til versjonene; 1 fil "
          "som en avbrutt kopiering lot ligge halvferdig, er flyttet til versjonene; versjonene "
          "er i målmappen under .synk32-versjoner/RUN" },
        { "two gone, none kept", "-R -O -C -M -V:0",
          [](const QString &src, const QString &dst) {
              TempEnvironment::writeFile(src + "/b.txt", "b");
              TempEnvironment::writeFile(src + "/c.txt", "c");
              mirrorOnce(src, dst);
              QFile::remove(src + "/b.txt");
              QFile::remove(src + "/c.txt");
          },
          false, 0, "OK: 0 filer kopiert; 2 filer som er borte fra kilden, er fjernet fra kopien" },
        { "a colleague's file replaced", "-R -O -C",
          [](const QString &, const QString &dst) {
              TempEnvironment::writeFile(dst + "/f.txt", "hennes");
              TempEnvironment::writeFile(dst + "/hennes.txt", "hennes");
          },
          false, 0,
          "OK: 1 fil kopiert; 1 fil som lå i målmappen fra før, er erstattet, og den gamle er "
          "flyttet til versjonene; versjonene er i målmappen under .synk32-versjoner/RUN" },
        // rsync counts a file it could not read as transferred.
        { "an unreadable file", "-R -O -C -M",
          [](const QString &src, const QString &) {
              TempEnvironment::writeFile(src + "/låst.txt", "låst");
              TempEnvironment::writeFile(src + "/b.txt", "b");
              QFile::setPermissions(src + "/låst.txt", QFile::Permissions());
          },
          true, 1, "ADVARSEL: noen filer ble ikke kopiert; 2 filer kopiert" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempEnvironment env;
        const QString src = env.path() + "/src", dst = env.path() + "/dst";
        TempEnvironment::writeFile(src + "/f.txt", "f");
        c.prepare(src, dst);
        std::function<void()> childSetup;
        if (c.asNobody && geteuid() == 0) {
            QDir().mkpath(env.root());
            ASSERT_TRUE(giveToNobody(env.path(), { src + "/låst.txt" }));
            childSetup = becomeNobodyOrExit;
        }
        const ToolResult r = synk32(withSwitches(src, dst, c.switches), noDisplay(), childSetup);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        const QString outcome
            = QString::fromUtf8(c.outcome).replace("RUN", versionRuns(dst).value(0));
        EXPECT_EQ(r.out.toStdString(),
                  QString("\"%1\" -> \"%2\": %3\n").arg(src, dst, outcome).toStdString());
    }
}

// The default Tavrolin target lies inside the Tavrolin root and is mirrored with deletion; a
// mirror of an unchanged tree deletes nothing.
TEST(Synk32, DefaultTavrolinTargetKeepsMirroringWithDeletion)
{
    TempEnvironment env;
    const QString root = env.root(), backup = root + "backup/";
    TempEnvironment::writeFile(root + "data/kunder.dat", "kunder");
    TempEnvironment::writeFile(root + "data/ordre.dat", "ordre");
    TempEnvironment::writeFile(root + "xml/eksport.xml", "<a/>");
    const QString done = QString("\"%1\" -> \"%2\": ").arg(root, backup);
    const auto run = [&] {
        const ToolResult r = synk32(withSwitches(root, backup, "-R -O -C -M"));
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        return r.out.mid(done.size()).trimmed();
    };

    EXPECT_TRUE(run().startsWith("OK: ")); // also copies the tool's lock folder and log
    EXPECT_EQ(TempEnvironment::readFile(backup + "data/ordre.dat"), "ordre");
    ASSERT_TRUE(QFile::remove(root + "data/ordre.dat"));
    // The result log and the record of runs, written after the first run, are copied now; the
    // deleted file is kept as a version.
    const QString second = run();
    EXPECT_TRUE(
        second.startsWith("OK: 2 filer kopiert; 1 fil som er borte fra kilden, er flyttet til "
                          "versjonene; versjonene er i målmappen under "))
        << second.toStdString();
    EXPECT_FALSE(exists(backup + "data/ordre.dat"));
    EXPECT_EQ(TempEnvironment::readFile(backup + "data/kunder.dat"), "kunder");
    EXPECT_FALSE(exists(backup + "backup"));

    TempEnvironment plain;
    const QString src = plain.path() + "/src", dst = plain.path() + "/dst";
    TempEnvironment::writeFile(src + "/a/b.txt", "b");
    TempEnvironment::writeFile(src + "/c.txt", "c");
    mirrorOnce(src, dst);
    const ToolResult again = synk32(withSwitches(src, dst, "-R -O -C -M"));
    EXPECT_EQ(again.out, QString("\"%1\" -> \"%2\": OK: 0 filer kopiert\n").arg(src, dst));
}

// Runs wait for each other and then go in the order they were started.
TEST(Synk32, RunsWaitForEachOtherInStartOrder)
{
    TempEnvironment env;
    HeldRsync rsync(env.path());
    QStringList targets;
    for (int i = 0; i < 3; ++i) {
        TempEnvironment::writeFile(env.path() + QString("/src%1/f.txt").arg(i), "f");
        targets << env.path() + QString("/dst%1").arg(i);
    }
    ToolProcess first(withSwitches(env.path() + "/src0", targets[0], "-R -O -C -M"),
                      rsync.environment());
    ASSERT_TRUE(waitUntil([&] { return rsync.calls().size() == 1; }));
    ToolProcess second(withSwitches(env.path() + "/src1", targets[1], "-R -O -C -M"),
                       rsync.environment());
    ASSERT_TRUE(second.says(Waits)) << second.out().toStdString();
    ToolProcess third(withSwitches(env.path() + "/src2", targets[2], "-R -O -C -M"),
                      rsync.environment());
    ASSERT_TRUE(third.says(Waits)) << third.out().toStdString();
    EXPECT_EQ(rsync.calls().size(), 1);

    rsync.release();
    EXPECT_EQ(first.finish(), 0) << first.out().toStdString();
    EXPECT_EQ(second.finish(), 0) << second.out().toStdString();
    EXPECT_EQ(third.finish(), 0) << third.out().toStdString();
    EXPECT_EQ(rsync.calls(), QStringList({ targets[0] + '/', targets[1] + '/', targets[2] + '/' }));
    EXPECT_FALSE(first.out().contains(Waits));
    EXPECT_TRUE(third.out().endsWith(": OK: 1 fil kopiert\n")) << third.out().toStdString();
}

// A run that waited for its turn looks at its source only then: a drive unmounted meanwhile must
// not empty the mirror, with versions or without.
TEST(Synk32, SourceEmptiedWhileTheRunWaitsIsRefused)
{
    for (const char *switches : { "-R -O -C -M", "-R -O -C -M -V:0" }) {
        SCOPED_TRACE(switches);
        TempEnvironment env;
        HeldRsync rsync(env.path());
        const QString src = env.path() + "/src", dst = env.path() + "/dst";
        TempEnvironment::writeFile(src + "/f.txt", "f");
        TempEnvironment::writeFile(env.path() + "/annen/a.txt", "a");
        mirrorOnce(src, dst);
        ToolProcess holder(
            withSwitches(env.path() + "/annen", env.path() + "/annet-mål", "-R -O -C -M"),
            rsync.environment());
        ASSERT_TRUE(waitUntil([&] { return rsync.calls().size() == 1; }));
        ToolProcess waiter(withSwitches(src, dst, switches), rsync.environment());
        ASSERT_TRUE(waiter.says(Waits)) << waiter.out().toStdString();
        ASSERT_TRUE(QFile::remove(src + "/f.txt"));

        rsync.release();
        EXPECT_EQ(holder.finish(), 0) << holder.out().toStdString();
        EXPECT_EQ(waiter.finish(), 2) << waiter.out().toStdString();
        EXPECT_TRUE(waiter.out().endsWith(": FEIL: kildemappen er tom\n"))
            << waiter.out().toStdString();
        EXPECT_EQ(TempEnvironment::readFile(dst + "/f.txt"), "f");
        EXPECT_EQ(versionRuns(dst), QStringList());
    }
}

// Runs under different locks (another APPDATA: another user, a timer) may overlap on one target.
// Each keeps its versions in a folder of its own, made before its copy begins, so that a run
// starting in the same second picks another: in a shared folder rsync replaced one run's backup
// of a file with the other's, and the older version was lost.
TEST(Synk32, OverlappingRunsKeepVersionsInFoldersOfTheirOwn)
{
    TempEnvironment env;
    HeldRsync rsync(env.path());
    const QString src = env.path() + "/src", dst = env.path() + "/dst";
    for (int i = 0; i < 50; ++i)
        TempEnvironment::writeFile(src + QString("/f%1.txt").arg(i), "v1");
    mirrorOnce(src, dst);
    for (int i = 0; i < 50; ++i)
        TempEnvironment::writeFile(src + QString("/f%1.txt").arg(i), "v2, lengre");
    QProcessEnvironment otherLock = rsync.environment();
    otherLock.insert("APPDATA", env.path() + "/annen-appdata");

    ToolProcess first(withSwitches(src, dst, "-R -O -C -M"), rsync.environment());
    ASSERT_TRUE(waitUntil([&] { return rsync.backupFolders().size() == 1; }));
    EXPECT_TRUE(QFileInfo(dst + '/' + rsync.backupFolders()[0]).isDir());
    ToolProcess second(withSwitches(src, dst, "-R -O -C -M"), otherLock);
    ASSERT_TRUE(waitUntil([&] { return rsync.backupFolders().size() == 2; }));
    const QStringList folders = rsync.backupFolders();
    EXPECT_NE(folders[0], folders[1]);

    rsync.release();
    EXPECT_LE(first.finish(), 1) << first.out().toStdString();
    EXPECT_LE(second.finish(), 1) << second.out().toStdString();
    for (int i = 0; i < 50; ++i) {
        const QString name = QString("/f%1.txt").arg(i);
        EXPECT_EQ(TempEnvironment::readFile(dst + name), "v2, lengre") << name.toStdString();
        QStringList kept;
        for (const QString &folder : folders)
            kept << TempEnvironment::readFile(dst + '/' + folder + name);
        EXPECT_TRUE(kept.contains("v1"))
            << name.toStdString() << ": " << kept.join(", ").toStdString();
    }
}

// A run killed while it holds the lock, or while it waits for it, never blocks the next one.
TEST(Synk32, KilledRunsDoNotBlockTheNext)
{
    TempEnvironment env;
    HeldRsync rsync(env.path());
    const QString src = env.path() + "/src", dst = env.path() + "/dst";
    TempEnvironment::writeFile(src + "/f.txt", "f");
    ToolProcess holder(withSwitches(src, dst, "-R -O -C -M"), rsync.environment());
    ASSERT_TRUE(waitUntil([&] { return rsync.calls().size() == 1; }));
    ToolProcess waiter(withSwitches(src, dst, "-R -O -C -M"), rsync.environment());
    ASSERT_TRUE(waiter.says(Waits));

    waiter.kill();
    holder.kill();
    const ToolResult next = synk32(withSwitches(src, dst, "-R -O -C -M"));
    EXPECT_EQ(next.exitCode, 0) << next.out.toStdString() << next.err.toStdString();
    EXPECT_EQ(TempEnvironment::readFile(dst + "/f.txt"), "f");
    // The killed holder's copy ended with it (it would hold the lock otherwise), and the
    // killed runs' turns are gone.
    EXPECT_EQ(QDir(env.root() + "tmp").entryList(QDir::Files | QDir::Hidden), QStringList());
}

namespace {

// Mirrors once more, which must succeed, end its summary with `counts` and the one run folder
// of versions it made; returns that folder.
QString mirrorKeepingVersions(const QString &src, const QString &dst, const QString &switches,
                              const QString &counts)
{
    const ToolResult r = synk32(withSwitches(src, dst, switches));
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    const QStringList runs = versionRuns(dst);
    EXPECT_EQ(runs.size(), 1);
    const QString run = runs.value(0);
    EXPECT_TRUE(r.out.endsWith(": OK: " + counts
                               + "; versjonene er i målmappen under "
                                 ".synk32-versjoner/"
                               + run + '\n'))
        << r.out.toStdString();
    return dst + "/.synk32-versjoner/" + run;
}

} // namespace

// What a mirror deletes or overwrites is moved below the run's folder of versions, with its
// path; a run of an unchanged tree keeps nothing, and a mirror never deletes its versions.
TEST(Synk32, MirrorKeepsWhatItReplacesAsVersions)
{
    TempEnvironment env;
    const QString src = env.path() + "/src", dst = env.path() + "/dst";
    TempEnvironment::writeFile(src + "/brev.txt", "første utkast");
    TempEnvironment::writeFile(src + "/arkiv/2023/regnskap.xls", "regnskap");
    TempEnvironment::writeFile(src + "/bli.txt", "bli");
    mirrorOnce(src, dst);
    EXPECT_EQ(versionRuns(dst), QStringList());

    TempEnvironment::writeFile(src + "/brev.txt", "andre utkast, lengre");
    ASSERT_TRUE(QDir(src + "/arkiv").removeRecursively());
    const QString kept = mirrorKeepingVersions(
        src, dst, "-R -O -C -M",
        "1 fil kopiert; 1 fil som er borte fra kilden, er flyttet til versjonene; 1 fil var endret "
        "i kilden, og den forrige utgaven er flyttet til versjonene");
    EXPECT_EQ(TempEnvironment::readFile(kept + "/brev.txt"), "første utkast");
    EXPECT_EQ(TempEnvironment::readFile(kept + "/arkiv/2023/regnskap.xls"), "regnskap");
    EXPECT_FALSE(exists(kept + "/bli.txt"));
    EXPECT_EQ(TempEnvironment::readFile(dst + "/brev.txt"), "andre utkast, lengre");
    EXPECT_FALSE(exists(dst + "/arkiv"));

    const ToolResult unchanged = synk32(withSwitches(src, dst, "-R -O -C -M"));
    EXPECT_TRUE(unchanged.out.endsWith(": OK: 0 filer kopiert\n")) << unchanged.out.toStdString();
    EXPECT_EQ(versionRuns(dst), QStringList { QFileInfo(kept).fileName() });
    EXPECT_EQ(TempEnvironment::readFile(kept + "/brev.txt"), "første utkast");
}

namespace {

// Paths with bytes that are not UTF-8 cannot pass through QString unchanged.
bool writeRaw(const std::string &path, const char *content)
{
    FILE *file = std::fopen(path.c_str(), "w");
    return file && std::fputs(content, file) >= 0 && std::fclose(file) == 0;
}

std::string readRaw(const std::string &path)
{
    std::string content(64, '\0');
    FILE *file = std::fopen(path.c_str(), "r");
    if (!file)
        return "(missing)";
    content.resize(std::fread(content.data(), 1, content.size(), file));
    std::fclose(file);
    return content;
}

} // namespace

// Whatever has gone from the source is moved with its path: a file from a folder that stays, a
// whole folder, a folder where the source now has a file, a link (as a link), a name that is not
// UTF-8; a file that became a folder is kept too.
TEST(Synk32, MirrorMovesWhatHasGoneIntoTheVersions)
{
    TempEnvironment env;
    const QString src = env.path() + "/src", dst = env.path() + "/dst";
    const QString outside = env.path() + "/utenfor";
    TempEnvironment::writeFile(outside + "/viktig.txt", "viktig");
    TempEnvironment::writeFile(src + "/bli/a.txt", "a");
    TempEnvironment::writeFile(src + "/bli/borte.txt", "borte");
    TempEnvironment::writeFile(src + "/gammel/x/y.txt", "y");
    TempEnvironment::writeFile(src + "/gammel/z.txt", "z");
    TempEnvironment::writeFile(src + "/bytte/inni.txt", "inni");
    TempEnvironment::writeFile(src + "/snu.txt", "snu");
    ASSERT_TRUE(QFile::link(outside, src + "/peker"));
    const std::string srcBytes = QFile::encodeName(src).toStdString();
    const std::string dstBytes = QFile::encodeName(dst).toStdString();
    ASSERT_TRUE(writeRaw(srcBytes + "/r\xe6pport", "latin1"));
    ASSERT_TRUE(writeRaw(srcBytes + "/bevar\xff", "bevar"));
    mirrorOnce(src, dst);

    ASSERT_TRUE(QFile::remove(src + "/bli/borte.txt"));
    ASSERT_TRUE(QDir(src + "/gammel").removeRecursively());
    ASSERT_TRUE(QDir(src + "/bytte").removeRecursively());
    TempEnvironment::writeFile(src + "/bytte", "ny fil");
    ASSERT_TRUE(QFile::remove(src + "/snu.txt"));
    TempEnvironment::writeFile(src + "/snu.txt/nå en mappe.txt", "mappe");
    ASSERT_TRUE(QFile::remove(src + "/peker"));
    ASSERT_EQ(std::remove((srcBytes + "/r\xe6pport").c_str()), 0);

    const QString kept = mirrorKeepingVersions(
        src, dst, "-R -O -C -M",
        "2 filer kopiert; 6 filer som er borte fra kilden, er flyttet til versjonene; 1 fil var "
        "endret i kilden, og den forrige utgaven er flyttet til versjonene");
    EXPECT_EQ(TempEnvironment::readFile(kept + "/bli/borte.txt"), "borte");
    EXPECT_EQ(TempEnvironment::readFile(kept + "/gammel/x/y.txt"), "y");
    EXPECT_EQ(TempEnvironment::readFile(kept + "/gammel/z.txt"), "z");
    EXPECT_EQ(TempEnvironment::readFile(kept + "/bytte/inni.txt"), "inni");
    EXPECT_EQ(TempEnvironment::readFile(kept + "/snu.txt"), "snu");
    EXPECT_EQ(QFileInfo(kept + "/peker").symLinkTarget(), outside);
    EXPECT_EQ(readRaw(QFile::encodeName(kept).toStdString() + "/r\xe6pport"), "latin1");
    EXPECT_EQ(TempEnvironment::readFile(outside + "/viktig.txt"), "viktig");

    EXPECT_EQ(TempEnvironment::readFile(dst + "/bli/a.txt"), "a");
    EXPECT_FALSE(exists(dst + "/bli/borte.txt"));
    EXPECT_FALSE(exists(dst + "/gammel"));
    EXPECT_EQ(TempEnvironment::readFile(dst + "/bytte"), "ny fil");
    EXPECT_EQ(TempEnvironment::readFile(dst + "/snu.txt/nå en mappe.txt"), "mappe");
    EXPECT_FALSE(QFileInfo(dst + "/peker").isSymLink());
    EXPECT_EQ(readRaw(dstBytes + "/r\xe6pport"), "(missing)");
    EXPECT_EQ(readRaw(dstBytes + "/bevar\xff"), "bevar");
}

// A source that is empty once the copy has ended (a drive unmounted during the run) tells nothing
// about what has gone: the mirror keeps everything and the run warns. An rsync that empties the
// source after its copy stands in for the unmount.
TEST(Synk32, SourceEmptiedDuringTheCopyMovesNothing)
{
    TempEnvironment env;
    const QString src = env.path() + "/src", dst = env.path() + "/dst", bin = env.path() + "/bin";
    TempEnvironment::writeFile(src + "/f.txt", "f");
    TempEnvironment::writeFile(src + "/mappe/g.txt", "g");
    mirrorOnce(src, dst);
    TempEnvironment::writeFile(src + "/ny.txt", "ny");
    const ToolResult r
        = synk32(withSwitches(src, dst, "-R -O -C -M"),
                 aroundRsync(bin, "", "find '" + src.toUtf8() + "' -mindepth 1 -delete"));
    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.endsWith(": ADVARSEL: ingenting ble slettet, fordi kildemappen var tom etter "
                               "kopieringen; 1 fil kopiert\n"))
        << r.out.toStdString();
    EXPECT_EQ(TempEnvironment::readFile(dst + "/f.txt"), "f");
    EXPECT_EQ(TempEnvironment::readFile(dst + "/mappe/g.txt"), "g");
    EXPECT_EQ(TempEnvironment::readFile(dst + "/ny.txt"), "ny");
    EXPECT_EQ(versionRuns(dst), QStringList());
}

// What was taken beside the copy was gone from a source read whole, and stays taken when the source
// is lost after the copy (a network share that went away): the run says that nothing more was
// deleted only where something was left to take, and never that nothing was.
TEST(Synk32, WhatWasTakenBesideTheCopyIsToldWhenTheSourceIsLostAfterIt)
{
    struct Case
    {
        const char *name;
        const char *lose; // the shell command, on the source, after the copy
        bool leftOver; // the target holds a file an earlier copy left half-written
        int exitCode;
        const char *said;
    };
    const Case cases[] = {
        { "emptied", "find \"$S\" -mindepth 1 -delete", false, 1,
          "ADVARSEL: ingenting mer ble slettet, fordi kildemappen var tom etter kopieringen; " },
        { "gone, nothing left to take", "mv \"$S\" \"$S.borte\"", false, 0, "OK: " },
        { "gone, a leftover waits", "mv \"$S\" \"$S.borte\"", true, 1,
          "ADVARSEL: ingenting mer ble slettet, fordi en mappe i kilden ikke kunne leses; " },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempEnvironment env;
        const QString src = env.path() + "/src", dst = env.path() + "/dst";
        const QString bin = env.path() + "/bin";
        TempEnvironment::writeFile(src + "/a.txt", "a");
        TempEnvironment::writeFile(src + "/borte.txt", "borte");
        mirrorOnce(src, dst);
        ASSERT_TRUE(QFile::remove(src + "/borte.txt"));
        TempEnvironment::writeFile(src + "/ny.txt", "ny");
        if (c.leftOver)
            TempEnvironment::writeFile(dst + "/.ny.txt.Ab12Cd", "halv");

        const QByteArray taken = "'" + dst.toUtf8() + "'/.synk32-versjoner/*/borte.txt";
        const ToolResult r
            = synk32(withSwitches(src, dst, "-R -O -C -M"),
                     aroundRsync(bin, "",
                                 "for i in $(seq 600); do set -- " + taken
                                     + "; [ -e \"$1\" ] && break; sleep 0.05; done; S='"
                                     + src.toUtf8() + "'; " + c.lose));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        const QStringList runs = versionRuns(dst);
        ASSERT_EQ(runs.size(), 1);
        EXPECT_TRUE(r.out.endsWith(QString::fromUtf8(c.said)
                                   + "1 fil kopiert; 1 fil som er borte fra kilden, er flyttet "
                                     "til versjonene; versjonene er i målmappen under "
                                     ".synk32-versjoner/"
                                   + runs[0] + '\n'))
            << r.out.toStdString();
        EXPECT_EQ(TempEnvironment::readFile(dst + "/.synk32-versjoner/" + runs[0] + "/borte.txt"),
                  "borte");
        EXPECT_EQ(TempEnvironment::readFile(dst + "/ny.txt"), "ny");
        EXPECT_EQ(TempEnvironment::readFile(dst + "/a.txt"), "a");
        if (c.leftOver) {
            EXPECT_EQ(TempEnvironment::readFile(dst + "/.ny.txt.Ab12Cd"), "halv");
        }
    }
}

// What has gone from the source is moved into the versions beside the copy, once it runs: a copy
// that cannot start takes nothing, and one that fails gives back what was taken.
TEST(Synk32, WhatHasGoneIsTakenBesideTheCopyAndGivenBackWhenItFails)
{
    TempEnvironment env;
    const QString src = env.path() + "/src", dst = env.path() + "/dst", bin = env.path() + "/bin";
    TempEnvironment::writeFile(src + "/a.txt", "a");
    TempEnvironment::writeFile(src + "/borte.txt", "borte");
    TempEnvironment::writeFile(src + "/mappe/borte.txt", "borte i mappe");
    mirrorOnce(src, dst);
    ASSERT_TRUE(QFile::remove(src + "/borte.txt"));
    ASSERT_TRUE(QFile::remove(src + "/mappe/borte.txt"));

    const QProcessEnvironment unstartable = aroundRsync(bin, "", "");
    TempEnvironment::writeFile(bin + "/rsync", "#!/finnes/ikke/sh\n");
    const ToolResult notStarted = synk32(withSwitches(src, dst, "-R -O -C -M"), unstartable);
    EXPECT_EQ(notStarted.exitCode, 2) << notStarted.out.toStdString();
    EXPECT_TRUE(notStarted.out.contains(": FEIL: rsync kunne ikke startes"))
        << notStarted.out.toStdString();
    EXPECT_EQ(TempEnvironment::readFile(dst + "/borte.txt"), "borte");
    EXPECT_EQ(versionRuns(dst), QStringList());

    // The copy waits until both files are taken, then fails as on a disk that was pulled out.
    const QByteArray taken = "'" + dst.toUtf8() + "'/.synk32-versjoner/*/";
    const ToolResult failed = synk32(
        withSwitches(src, dst, "-R -O -C -M"),
        aroundRsync(bin, "",
                    "for i in $(seq 600); do set -- " + taken + "borte.txt " + taken
                        + "mappe/borte.txt; [ -e \"$1\" ] && [ -e \"$2\" ] && break; sleep 0.05; "
                          "done; [ -e \"$2\" ] || exit 99; exit 11"));
    EXPECT_EQ(failed.exitCode, 2) << failed.out.toStdString() << failed.err.toStdString();
    EXPECT_TRUE(failed.out.endsWith(": FEIL: kopieringen stoppet, fordi noe ikke kunne leses "
                                    "eller skrives; se etter om disken med målmappen er full "
                                    "eller koblet fra\n"))
        << failed.out.toStdString();
    EXPECT_EQ(TempEnvironment::readFile(dst + "/borte.txt"), "borte");
    EXPECT_EQ(TempEnvironment::readFile(dst + "/mappe/borte.txt"), "borte i mappe");
    EXPECT_EQ(versionRuns(dst), QStringList());

    // The next run that copies to its end takes them for good.
    const QString kept = mirrorKeepingVersions(
        src, dst, "-R -O -C -M",
        "0 filer kopiert; 2 filer som er borte fra kilden, er flyttet til versjonene");
    EXPECT_EQ(TempEnvironment::readFile(kept + "/mappe/borte.txt"), "borte i mappe");
    EXPECT_FALSE(exists(dst + "/borte.txt"));
}

// Without subfolders the mirror looks only at the files directly in the target; its folders are
// not the run's business.
TEST(Synk32, MirrorWithoutSubfoldersMovesOnlyTopFiles)
{
    TempEnvironment env;
    const QString src = env.path() + "/src", dst = env.path() + "/dst";
    TempEnvironment::writeFile(src + "/a.txt", "a");
    TempEnvironment::writeFile(src + "/b.txt", "b");
    ASSERT_EQ(synk32(withSwitches(src, dst, "-O -C -M")).exitCode, 0);
    TempEnvironment::writeFile(dst + "/mappe/egen.txt", "egen");
    ASSERT_TRUE(QFile::remove(src + "/b.txt"));

    const QString kept
        = mirrorKeepingVersions(src, dst, "-O -C -M",
                                "0 filer kopiert; 1 fil som er borte fra kilden, er flyttet til "
                                "versjonene");
    EXPECT_EQ(TempEnvironment::readFile(kept + "/b.txt"), "b");
    EXPECT_FALSE(exists(dst + "/b.txt"));
    EXPECT_EQ(TempEnvironment::readFile(dst + "/mappe/egen.txt"), "egen");
}

// What cannot be moved into the versions stays in the mirror, named, and the run warns: it is
// never deleted instead. As "nobody", a file in a folder that only root may change cannot move.
TEST(Synk32, WhatCannotBeMovedStaysAndIsNamed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folders to another user";
    TempEnvironment env;
    const QString src = env.path() + "/src", dst = env.path() + "/dst";
    TempEnvironment::writeFile(src + "/låst/borte.txt", "borte");
    TempEnvironment::writeFile(src + "/åpen/borte.txt", "borte");
    TempEnvironment::writeFile(src + "/bli.txt", "bli");
    mirrorOnce(src, dst);
    ASSERT_TRUE(QFile::remove(src + "/låst/borte.txt"));
    ASSERT_TRUE(QFile::remove(src + "/åpen/borte.txt"));

    ASSERT_TRUE(giveToNobody(env.path(), { dst + "/låst" }));
    const ToolResult r
        = synk32(withSwitches(src, dst, "-R -O -C -M"), noDisplay(), becomeNobodyOrExit);

    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("ADVARSEL: ")) << r.out.toStdString();
    EXPECT_TRUE(
        r.out.contains("noe som ikke lenger er i kilden, kunne ikke flyttes til versjonene"))
        << r.out.toStdString();
    EXPECT_EQ(TempEnvironment::readFile(dst + "/låst/borte.txt"), "borte");
    const QStringList runs = versionRuns(dst);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(TempEnvironment::readFile(dst + "/.synk32-versjoner/" + runs[0] + "/åpen/borte.txt"),
              "borte");
    EXPECT_TRUE(
        TempEnvironment::readFile(logPath(env))
            .contains("    låst/borte.txt: kunne ikke flyttes til versjonene (ingen tilgang)"));
}

// In a target the tool does not own, a copy with -O still overwrites the files it finds there and
// replaces a file where the source has a folder: those are kept as versions too. Old versions
// stay there, for the tool deletes nothing in a target it does not own.
TEST(Synk32, TargetNotOwnedKeepsWhatTheCopyReplaces)
{
    for (const bool marked : { false, true }) {
        SCOPED_TRACE(marked ? "another source's mirror" : "the user's own files");
        TempEnvironment env;
        const QString src = env.path() + "/src", dst = env.path() + "/dst";
        const QString other = env.path() + "/other";
        TempEnvironment::writeFile(src + "/brev.txt", "mitt brev");
        TempEnvironment::writeFile(src + "/Bilder/b.jpg", "b");
        const QString theirs = marked ? other : dst;
        TempEnvironment::writeFile(theirs + "/brev.txt", "hennes brev");
        TempEnvironment::writeFile(theirs + "/Bilder", "en fil");
        if (marked)
            mirrorOnce(other, dst);
        const QString old = "2001-02-03 04.05.06";
        TempEnvironment::writeFile(dst + "/.synk32-versjoner/" + old + "/x.txt", "x");

        const ToolResult r = synk32(withSwitches(src, dst, "-R -O -C -M"));
        EXPECT_EQ(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
        const QStringList runs = versionRuns(dst);
        ASSERT_EQ(runs.size(), 2) << runs.join(", ").toStdString();
        EXPECT_EQ(runs[0], old);
        const QString kept = dst + "/.synk32-versjoner/" + runs[1];
        EXPECT_TRUE(r.out.endsWith("2 filer kopiert; 2 filer som lå i målmappen fra før, er "
                                   "erstattet, og de gamle er flyttet til versjonene; versjonene "
                                   "er i målmappen under .synk32-versjoner/"
                                   + runs[1] + '\n'))
            << r.out.toStdString();
        EXPECT_EQ(TempEnvironment::readFile(kept + "/brev.txt"), "hennes brev");
        EXPECT_EQ(TempEnvironment::readFile(kept + "/Bilder"), "en fil");
        EXPECT_EQ(TempEnvironment::readFile(dst + "/brev.txt"), "mitt brev");
        EXPECT_EQ(TempEnvironment::readFile(dst + "/Bilder/b.jpg"), "b");
        EXPECT_EQ(TempEnvironment::readFile(dst + "/.synk32-versjoner/" + old + "/x.txt"), "x");
    }
}

// Run folders older than the limit go at the start of a run, newer ones and the user's own
// folders stay, and a link is removed without touching what it points to.
TEST(Synk32, OldVersionsGoAfterTheLimit)
{
    struct Case
    {
        const char *switches;
        QStringList left; // run folders left after the run, before its own
        bool keepsNew; // the run keeps what it deletes
    };
    const QString old = "2001-02-03 04.05.06";
    const QString tenDays
        = QDateTime::currentDateTime().addDays(-10).toString("yyyy-MM-dd HH.mm.ss");
    const QString yesterday
        = QDateTime::currentDateTime().addDays(-1).toString("yyyy-MM-dd HH.mm.ss");
    const QString mine = "2020-01-01 00.00.00 mine egne"; // the user's, though it begins as a run
    const Case cases[] = {
        { "", { mine, tenDays, yesterday, "mine notater" }, true },
        { "-V:5", { mine, yesterday, "mine notater" }, true },
        { "-v:0", { mine, "mine notater" }, false },
        // More days than a date can reach back: everything is kept.
        { "-V:2147483647",
          { old, "2002-01-01 00.00.00", mine, tenDays, yesterday, "mine notater" },
          true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.switches);
        TempEnvironment env;
        const QString src = env.path() + "/src", dst = env.path() + "/dst";
        TempEnvironment::writeFile(src + "/a.txt", "a");
        TempEnvironment::writeFile(src + "/b.txt", "b");
        mirrorOnce(src, dst);
        const QString versions = dst + "/.synk32-versjoner/";
        for (const QString &run : { old, tenDays, yesterday, mine, QString("mine notater") })
            TempEnvironment::writeFile(versions + run + "/x.txt", run.toUtf8());
        TempEnvironment::writeFile(env.path() + "/utenfor/viktig.txt", "viktig");
        ASSERT_TRUE(QFile::link(env.path() + "/utenfor", versions + "2002-01-01 00.00.00"));
        ASSERT_TRUE(QFile::remove(src + "/b.txt"));

        const ToolResult r = synk32(withSwitches(src, dst, QString("-R -O -C -M ") + c.switches));
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        QStringList left = versionRuns(dst);
        if (c.keepsNew) {
            ASSERT_EQ(left.size(), c.left.size() + 1) << left.join(", ").toStdString();
            const QString made = left.takeAt(left.size() - 2); // sorts after the older runs
            EXPECT_EQ(TempEnvironment::readFile(versions + made + "/b.txt"), "b");
        }
        EXPECT_EQ(left, c.left);
        EXPECT_FALSE(exists(dst + "/b.txt"));
        EXPECT_EQ(TempEnvironment::readFile(env.path() + "/utenfor/viktig.txt"), "viktig");
    }
}

// The versions of the default Tavrolin target lie inside the Tavrolin root: never copied again.
TEST(Synk32, VersionsInsideTheSourceAreNotCopiedAgain)
{
    TempEnvironment env;
    const QString root = env.root(), backup = root + "backup/";
    TempEnvironment::writeFile(root + "data/ordre.dat", "ordre");
    TempEnvironment::writeFile(root + "data/kunder.dat", "kunder");
    mirrorOnce(root, backup);
    ASSERT_TRUE(QFile::remove(root + "data/ordre.dat"));
    mirrorOnce(root, backup);
    mirrorOnce(root, backup);
    const QStringList runs = versionRuns(backup);
    ASSERT_FALSE(runs.isEmpty());
    EXPECT_EQ(
        TempEnvironment::readFile(backup + ".synk32-versjoner/" + runs[0] + "/data/ordre.dat"),
        "ordre");
    EXPECT_FALSE(exists(backup + "backup"));
    for (const QString &run : runs)
        EXPECT_FALSE(exists(backup + ".synk32-versjoner/" + run + "/backup")) << run.toStdString();
}

// A mirror of another source inside the target ("Mine bilder" inside "Mine dokumenter") stays
// whole, with its mark and its versions, whatever the source holds by its name: a folder, a file,
// or a link to the folder that mirror copies. Without versions it is not deleted either.
TEST(Synk32, AnotherMirrorInsideStaysWhateverTheSourceHoldsByItsName)
{
    enum Kind { Folder, File, Link };
    for (const char *switches : { "-R -O -C -M", "-R -O -C -M -V:0" }) {
        for (const Kind kind : { Folder, File, Link }) {
            SCOPED_TRACE(std::string(switches) + " kind " + std::to_string(kind));
            TempEnvironment env;
            const QString src = env.path() + "/src", dst = env.path() + "/dst";
            const QString pictures = env.path() + "/bilder", inner = dst + "/Mine bilder";
            TempEnvironment::writeFile(src + "/brev.txt", "brev");
            TempEnvironment::writeFile(pictures + "/foto.jpg", "første");
            mirrorOnce(src, dst);
            mirrorOnce(pictures, inner);
            TempEnvironment::writeFile(pictures + "/foto.jpg", "andre");
            mirrorOnce(pictures, inner);
            const QStringList pictureRuns = versionRuns(inner);
            ASSERT_EQ(pictureRuns.size(), 1);
            if (kind == Folder)
                TempEnvironment::writeFile(src + "/Mine bilder/annet.txt", "annet");
            else if (kind == File)
                TempEnvironment::writeFile(src + "/Mine bilder", "en fil");
            else
                ASSERT_TRUE(QFile::link(pictures, src + "/Mine bilder"));

            const ToolResult r = synk32(withSwitches(src, dst, switches));
            EXPECT_LE(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
            EXPECT_FALSE(r.out.contains("borte fra kilden")) << r.out.toStdString();
            const QFileInfo innerInfo(inner);
            EXPECT_TRUE(innerInfo.isDir() && !innerInfo.isSymLink());
            EXPECT_TRUE(exists(inner + "/.synk32"));
            EXPECT_EQ(TempEnvironment::readFile(inner + "/foto.jpg"), "andre");
            EXPECT_EQ(TempEnvironment::readFile(inner + "/.synk32-versjoner/" + pictureRuns[0]
                                                + "/foto.jpg"),
                      "første");
            EXPECT_FALSE(exists(inner + "/annet.txt"));
            EXPECT_EQ(versionRuns(dst), QStringList());

            const ToolResult again = synk32(withSwitches(pictures, inner, "-R -O -C -M"));
            EXPECT_EQ(again.exitCode, 0) << again.out.toStdString();
        }
    }
}

// A file in the mirror where the source now has a folder, and a folder where it now has a file,
// give way to the source's, into the versions or, without versions, removed: with -O and
// without, so that no run is left warning about it for ever.
TEST(Synk32, AnEntryOfAnotherKindGivesWayToTheSources)
{
    struct Case
    {
        const char *switches;
        const char *counts;
    };
    // With -O, rsync replaces the file by the folder itself, as it replaces any file it updates.
    const Case cases[] = {
        { "-R -C -M",
          "2 filer kopiert; 2 filer som er borte fra kilden, er flyttet til versjonene; versjonene "
          "er i målmappen under .synk32-versjoner/" },
        { "-R -O -C -M -V:0",
          "2 filer kopiert; 1 fil som er borte fra kilden, er fjernet fra kopien\n" },
        { "-R -C -M -V:0",
          "2 filer kopiert; 2 filer som er borte fra kilden, er fjernet fra kopien\n" }
    };
    for (const Case &c : cases) {
        const char *switches = c.switches;
        SCOPED_TRACE(switches);
        const bool keeps = !QString(switches).contains("-V:0");
        TempEnvironment env;
        const QString src = env.path() + "/src", dst = env.path() + "/dst";
        TempEnvironment::writeFile(src + "/snu", "var en fil");
        TempEnvironment::writeFile(src + "/mappe/inni.txt", "inni");
        mirrorOnce(src, dst);
        ASSERT_TRUE(QFile::remove(src + "/snu"));
        TempEnvironment::writeFile(src + "/snu/ny.txt", "ny");
        ASSERT_TRUE(QDir(src + "/mappe").removeRecursively());
        TempEnvironment::writeFile(src + "/mappe", "nå en fil");

        const ToolResult r = synk32(withSwitches(src, dst, switches));
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QString(": OK: ") + c.counts)) << r.out.toStdString();
        EXPECT_EQ(TempEnvironment::readFile(dst + "/snu/ny.txt"), "ny");
        EXPECT_EQ(TempEnvironment::readFile(dst + "/mappe"), "nå en fil");
        const QStringList runs = versionRuns(dst);
        ASSERT_EQ(runs.size(), keeps ? 1 : 0);
        if (keeps) {
            const QString kept = dst + "/.synk32-versjoner/" + runs[0];
            EXPECT_EQ(TempEnvironment::readFile(kept + "/snu"), "var en fil");
            EXPECT_EQ(TempEnvironment::readFile(kept + "/mappe/inni.txt"), "inni");
        }
        const ToolResult unchanged = synk32(withSwitches(src, dst, switches));
        EXPECT_TRUE(unchanged.out.endsWith(": OK: 0 filer kopiert\n"))
            << unchanged.out.toStdString();
    }
}

// Without versions, a file of the user's in a target the tool does not own is not overwritten:
// nothing would keep the old one. The run says so.
TEST(Synk32, WithoutVersionsTheUsersFilesAreNotOverwritten)
{
    TempEnvironment env;
    const QString src = env.path() + "/src", dst = env.path() + "/dst";
    TempEnvironment::writeFile(src + "/brev.txt", "mitt brev");
    TempEnvironment::writeFile(src + "/ny.txt", "ny");
    TempEnvironment::writeFile(dst + "/brev.txt", "hennes brev");

    const ToolResult r = synk32(withSwitches(src, dst, "-R -O -C -M -V:0"));
    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("ble ikke erstattet, for ingen versjoner tas vare på"))
        << r.out.toStdString();
    EXPECT_EQ(TempEnvironment::readFile(dst + "/brev.txt"), "hennes brev");
    EXPECT_EQ(TempEnvironment::readFile(dst + "/ny.txt"), "ny");
}

// A target that is not a full path would be made in whatever folder the tool was started in.
TEST(Synk32, TargetThatIsNotAFullPathIsRefused)
{
    // A target on another computer must name an absolute path there too.
    for (const char *target : { "bruker@vert:sti", "relativ/mappe", "D:\\Kopi" }) {
        SCOPED_TRACE(target);
        TempEnvironment env;
        const QString src = env.path() + "/src", work = env.path() + "/arbeid";
        TempEnvironment::writeFile(src + "/f.txt", "f");
        ASSERT_TRUE(QDir().mkpath(work));
        const ToolResult r = runTool(toolPath("synk32.exe"),
                                     withSwitches(src, target, "-R -O -C -M"), noDisplay(), work);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.contains("FEIL: målmappen må være en fullstendig sti")
                    || r.out.contains("FEIL: stien på den andre maskinen må begynne med /"))
            << r.out.toStdString();
        EXPECT_TRUE(QDir(work).isEmpty());
    }
}
