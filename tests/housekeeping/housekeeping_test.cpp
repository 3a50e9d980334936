/*
 * Tests kv_reg::ClearFolder, CleanTemporaryFiles and SpoolFolder on real files inside a temporary
 * environment. Each test checks the tree that remains, listed by contents, and the texts logged
 * through textfil, read by logTexts. The fixture resets the shared logging globals and records
 * wait-cursor calls. inChild runs the work in a child process when it needs another user, a
 * private mount namespace, resource limits or a small-stack thread, and returns what the child
 * logged. The cases cover walk order, links, mounts, permissions, very deep trees, a folder moved
 * during the walk, and how CleanTemporaryFiles chooses and refuses folders from settings,
 * environment variables and the registry.
 */
#include "shared/kv_reg/housekeeping.h"

#include "platform/environment.h"
#include "platform/fileops.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "shared/kv_reg/settings.h"
#include "shared/textfil.h"
#include "tests/common/child.h"
#include "tests/common/tempenv.h"
#include "tests/housekeeping/logtexts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The introductory, Windows and spool lines that CleanTemporaryFiles logs before each group of
// folders.
const QString Intro = QStringLiteral("Sletter midlertidige filer opprettet av Tavrolin programmer");
const QString WindowsLine = QStringLiteral("Sletter midlertidige filer i Windows");
const QString SpoolLine = QStringLiteral("Sletter skriverkøer");
// Registry key and value from which SpoolFolder reads the spool folder.
const QString SpoolKey = QStringLiteral("System\\CurrentControlSet\\Control\\Print\\Printers");
const QString SpoolValue = QStringLiteral("DefaultSpoolDirectory");

// Creates the relative paths below base: a name ending in "/" is a folder, any other a file
// holding its own name.
void makeTree(const QString &base, const QStringList &paths)
{
    for (const QString &path : paths) {
        if (path.endsWith(u'/'))
            QDir().mkpath(base + path);
        else
            TempEnvironment::writeFile(base + path, path.toUtf8());
    }
}

// Every entry below the folder, relative, folders ending in "/".
QStringList contents(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        // QDirIterator is not told to follow links, so a link to a folder is listed as a plain
        // entry without "/" and is not descended into.
        entries.append(QDir(folder).relativeFilePath(info.filePath())
                       + (info.isDir() && !info.isSymLink() ? "/" : ""));
    }
    // Sorted so that comparisons do not depend on the iteration order.
    entries.sort();
    return entries;
}

class HousekeepingTest : public ::testing::Test
{
protected:
    // The textfil globals are shared by every test, so lines and errors from an earlier test must
    // not leak in. Logging is switched on so that logTexts has lines to return.
    void SetUp() override
    {
        textfil::LogLines.clear();
        textfil::LogEnabled = true;
        textfil::Verbose = false;
        textfil::ErrorCount = 0;
    }
    void TearDown() override
    {
        textfil::LogEnabled = false;
        textfil::Verbose = false;
    }

    // Runs `work` in a child process after `prepare` succeeded there, and returns the texts the
    // child logged; nothing when `prepare` failed (exit code 77).
    static std::optional<QStringList> inChild(const std::function<bool()> &prepare,
                                              const std::function<void()> &work)
    {
        // The child writes its logged texts to `out`, and they come back as child.output.
        const ChildResult child = runInChild([&](int out) {
            if (!prepare())
                return 77;
            work();
            const QByteArray texts = logTexts().join(u'\n').toUtf8();
            // A short write gives exit code 1, so partial output is reported as a failure rather
            // than compared.
            return ::write(out, texts.constData(), texts.size()) == texts.size() ? 0 : 1;
        });
        if (child.exitCode == 77)
            return std::nullopt;
        if (child.exitCode != 0) {
            ADD_FAILURE() << "the child process failed";
            return QStringList();
        }
        // Splitting an empty string would give one empty element, so no output maps to an empty
        // list.
        return child.output.isEmpty() ? QStringList()
                                      : QString::fromUtf8(child.output).split(u'\n');
    }

    TempEnvironment env;
    // Counts wait-cursor calls (waitCursorShown) and their nesting (waitDepth), which the tests
    // compare with the number of folders entered.
    platform::ScopedRecordingUi ui;
};

TEST_F(HousekeepingTest, ClearsEveryEntryButKeepsTheStartFolderAndLogsEachInWalkOrder)
{
    const QString start = env.path() + "/tmp/";
    makeTree(
        start,
        { "a.txt", ".hidden", "ro.txt", "sub/b.txt", "sub/deeper/c.txt", ".cache/d", "empty/" });
    // Read-only files must be removed without adding to ErrorCount.
    ASSERT_TRUE(platform::setReadOnly(start + "ro.txt", true));
    ASSERT_TRUE(platform::setReadOnly(start + "sub/deeper/c.txt", true));
    textfil::Verbose = true;

    // Given without a trailing '/', yet every logged folder path, the start included, ends in '/'.
    kv_reg::ClearFolder(env.path() + "/tmp");

    EXPECT_TRUE(platform::isFolder(start));
    EXPECT_EQ(contents(start), QStringList());
    EXPECT_EQ(textfil::ErrorCount, 0);

    const QStringList texts = logTexts();
    const QStringList folders
        = { start, start + "sub/", start + "sub/deeper/", start + ".cache/", start + "empty/" };
    QStringList expected;
    for (const QString &folder : folders)
        expected.append("Sletter mappen " + folder);
    for (const char *file :
         { "a.txt", ".hidden", "ro.txt", "sub/b.txt", "sub/deeper/c.txt", ".cache/d" })
        expected.append("Sletter " + start + file);
    // The set comparison followed by the size check means each expected line appears exactly once
    // and nothing else appears.
    EXPECT_EQ(QSet<QString>(texts.begin(), texts.end()),
              QSet<QString>(expected.begin(), expected.end()));
    ASSERT_EQ(texts.size(), expected.size());
    EXPECT_EQ(texts.first(), "Sletter mappen " + start);

    // A folder's walk is finished before its parent's next entry: the lines inside it follow
    // its own line without a gap.
    for (const QString &folder : folders) {
        // `inside` counts the other lines that name a path below the folder. For "sub/" these are
        // the lines for "sub/b.txt", "sub/deeper/" and "sub/deeper/c.txt", so all three must
        // directly follow the line for "sub/".
        const qsizetype at = texts.indexOf("Sletter mappen " + folder);
        qsizetype inside = 0;
        for (const QString &text : texts)
            inside += text != "Sletter mappen " + folder && text.contains(' ' + folder);
        for (qsizetype i = at + 1; i <= at + inside; ++i)
            EXPECT_TRUE(texts[i].contains(' ' + folder)) << qPrintable(texts.join('\n'));
    }

    // One wait cursor per folder entered (five here, the start folder included), and every one is
    // ended again.
    EXPECT_EQ(ui.waitCursorShown, folders.size());
    EXPECT_EQ(ui.waitDepth, 0);
}

TEST_F(HousekeepingTest, WithoutVerboseASuccessfulClearLogsNothing)
{
    const QString start = env.path() + "/tmp/";
    makeTree(start, { "a", "sub/b" });

    kv_reg::ClearFolder(start);

    EXPECT_EQ(contents(start), QStringList());
    EXPECT_EQ(logTexts(), QStringList());
}

TEST_F(HousekeepingTest, OnlyPathsLongerThanSixCharactersAreCleared)
{
    struct Case
    {
        QString path; // relative to the working folder
        bool cleared;
    };
    // The length is that of the path with a trailing '/': "abcde" and "abcde/" both give 6
    // characters and are skipped, while "abcdef" gives 7 and is cleared.
    const Case cases[] = {
        { "abcde", false }, // "abcde/": 6 characters
        { "abcde/", false },
        { "abcdef", true }, // "abcdef/": 7 characters
        { "abcdef/", true },
    };
    for (const Case &c : cases) {
        // Removing any '/' and then adding one makes both forms of a case name the same folder
        // below the working folder.
        const QString folder = env.workDir() + '/' + QString(c.path).remove('/') + '/';
        makeTree(folder, { "file" });
        kv_reg::ClearFolder(c.path);
        EXPECT_EQ(platform::fileExists(folder + "file"), !c.cleared) << qPrintable(c.path);
        EXPECT_TRUE(platform::isFolder(folder));
    }
    // A skipped path is not logged as an error.
    EXPECT_EQ(logTexts(), QStringList());
}

TEST_F(HousekeepingTest, LinksAreRemovedAsEntriesAndTheirTargetsStay)
{
    const QString outside = env.path() + "/outside/";
    makeTree(outside, { "keep1", "keep2", "nested/keep3" });
    ASSERT_TRUE(platform::setReadOnly(outside + "keep1", true));
    const QString start = env.path() + "/tmp/";
    makeTree(start, { "sub/" });
    // A link to a folder outside the tree. Its target's files must survive.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(start + "folderlink").constData()),
              0);
    // A link, nested one level down, to a read-only file outside the tree. The file must keep its
    // attribute.
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "keep1").constData(),
                        QFile::encodeName(start + "sub/filelink").constData()),
              0);
    textfil::Verbose = true;

    kv_reg::ClearFolder(start);

    EXPECT_EQ(contents(start), QStringList());
    EXPECT_EQ(contents(outside), QStringList({ "keep1", "keep2", "nested/", "nested/keep3" }));
    EXPECT_TRUE(platform::isReadOnly(outside + "keep1"));
    const QStringList texts = logTexts();
    EXPECT_TRUE(texts.contains("Sletter " + start + "folderlink"));
    EXPECT_TRUE(texts.contains("Sletter " + start + "sub/filelink"));
    // The folder link is logged as a deleted entry, never as a folder entered.
    EXPECT_FALSE(texts.contains("Sletter mappen " + start + "folderlink/"));
    EXPECT_EQ(textfil::ErrorCount, 0);
}

TEST_F(HousekeepingTest, AFolderToClearThatIsItselfALinkIsLeftWithItsTarget)
{
    const QString outside = env.path() + "/outside/";
    makeTree(outside, { "keep1", "nested/keep2" });
    const QString tmp = env.root() + "tmp";
    const QString temp = env.path() + "/temp";
    QDir().mkpath(env.root());
    for (const QString &link : { tmp, temp })
        ASSERT_TRUE(QFile::link(outside, link));
    // TEMP points at the second link, so the Windows group also finds a link.
    ScopedEnv tempVariable("TEMP", temp);
    textfil::Verbose = true;

    kv_reg::CleanTemporaryFiles(true);

    EXPECT_EQ(contents(outside), QStringList({ "keep1", "nested/", "nested/keep2" }));
    EXPECT_TRUE(QFileInfo(tmp).isSymLink());
    EXPECT_TRUE(QFileInfo(temp).isSymLink());
    // Each link is refused with a log line and left in place, and each refusal follows the intro
    // line of its own group.
    EXPECT_EQ(
        logTexts(),
        QStringList({ Intro, "FEIL: kan ikke tømme mappen " + tmp + "/, den er en lenke",
                      WindowsLine, "FEIL: kan ikke tømme mappen " + temp + "/, den er en lenke" }));
}

TEST_F(HousekeepingTest, AMountInsideTheFolderIsNeitherWalkedNorRemoved)
{
    const QString outside = env.path() + "/outside/";
    makeTree(outside, { "keep1", "nested/keep2" });
    const QString start = env.path() + "/tmp/";
    makeTree(start, { "a/mnt/", "a/file" });
    const QString mountPoint = start + "a/mnt/";

    // A bind mount of the same file system shares the device number; only the mount tells.
    // The child's own mount namespace takes the mount away when it ends.
    const auto bindMount = [&] {
        // The new namespace and the recursive private remount keep the bind mount from reaching
        // the parent's namespace.
        return ::unshare(CLONE_NEWNS) == 0
            && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && ::mount(QFile::encodeName(outside).constData(),
                       QFile::encodeName(mountPoint).constData(), nullptr, MS_BIND, nullptr)
            == 0;
    };
    const auto texts = inChild(bindMount, [&] { kv_reg::ClearFolder(start); });
    // The child returns 77 when the namespace or the mount is refused, which becomes a skip.
    if (!texts)
        GTEST_SKIP() << "no mount namespace here";

    EXPECT_EQ(contents(outside), QStringList({ "keep1", "nested/", "nested/keep2" }));
    // "a/file" is gone, but the mount point stays, and so does "a/" because it still holds the
    // mount point. After the child ends the mount is gone, so "a/mnt/" shows up empty.
    EXPECT_EQ(contents(start), QStringList({ "a/", "a/mnt/" }));
    EXPECT_EQ(*texts,
              QStringList({ "FEIL: kan ikke slette mappen " + mountPoint,
                            "FEIL: kan ikke slette mappen " + start + "a/" }));
}

TEST_F(HousekeepingTest, AFileThatCannotBeDeletedIsLoggedWithEveryFolderAboveIt)
{
    // Root deletes anything, so the walk runs as "nobody" in a child; a folder without write
    // permission holds the file it cannot delete.
    const QString start = env.path() + "/tmp/";
    // Only "a/locked/f" should stay: "free/x" and "a/y" sit in folders that "nobody" can write to.
    makeTree(start, { "free/x", "a/locked/f", "a/y" });
    for (const QString &folder : { env.path(), start, start + "free/", start + "a/" })
        ::chmod(QFile::encodeName(folder).constData(), 0777);
    ::chmod(QFile::encodeName(start + "a/locked").constData(), 0555);
    // The file that stays loses its read-only attribute, as it would on Windows.
    const QString stays = start + "a/locked/f";
    ::chown(QFile::encodeName(stays).constData(), 65534, 65534);
    // Made read-only while still root; the child as "nobody" owns the file and so can clear the
    // attribute before its delete fails.
    ASSERT_TRUE(platform::setReadOnly(stays, true));

    const auto texts = inChild(dropToNobody, [&] { kv_reg::ClearFolder(start); });
    ASSERT_TRUE(texts);

    // A failure is reported for the file and then for each folder above it that is left non-empty,
    // up to but not including the start folder, which is never deleted.
    EXPECT_EQ(*texts,
              QStringList({ "FEIL: kan ikke slette filen " + start + "a/locked/f",
                            "FEIL: kan ikke slette mappen " + start + "a/locked/",
                            "FEIL: kan ikke slette mappen " + start + "a/" }));
    EXPECT_EQ(contents(start), QStringList({ "a/", "a/locked/", "a/locked/f" }));
    EXPECT_FALSE(platform::isReadOnly(stays));
}

TEST_F(HousekeepingTest, ATreeOfAnyDepthIsClearedWithASmallStackAndFewDescriptors)
{
    // Deeper than a small stack holds with a call per level, and than the descriptors allowed
    // hold with one open folder per level. Paths this deep are too long for path calls.
    constexpr int Depth = 3000;
    const QString start = env.path() + "/tmp/";
    makeTree(start, { "top" });
    // Built through descriptors with mkdirat and openat, holding one open folder at a time,
    // because full paths at this depth are too long.
    int fd = ::open(QFile::encodeName(start).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < Depth && fd >= 0; ++level) {
        const int next = ::mkdirat(fd, "d", 0777) == 0
            ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
            : -1;
        // A file at the very bottom, so that the deepest folder is not empty.
        if (next >= 0 && level == Depth - 1)
            ::close(::openat(next, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        ::close(fd);
        fd = next;
    }
    // A failed step leaves fd at -1, which stops the loop and fails here.
    ASSERT_GE(fd, 0);
    ::close(fd);

    struct Case
    {
        const char *name;
        rlim_t descriptors;
        size_t stack;
    };
    // A descriptor limit of 0 keeps the one in force.
    const Case cases[] = { { "few descriptors", 64, 8 << 20 }, { "small stack", 0, 256 << 10 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto limitDescriptors = [&] {
            if (c.descriptors == 0)
                return true;
            const rlimit limit { c.descriptors, c.descriptors };
            return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
        };
        const auto clearOnSmallStack = [&] {
            pthread_attr_t attributes;
            pthread_attr_init(&attributes);
            pthread_attr_setstacksize(&attributes, c.stack);
            pthread_t thread;
            // A lambda without captures converts to the plain function pointer that pthread_create
            // needs. The start path travels through its void * argument.
            const auto clear = [](void *folder) -> void * {
                kv_reg::ClearFolder(*static_cast<const QString *>(folder));
                return nullptr;
            };
            if (pthread_create(&thread, &attributes, clear, const_cast<QString *>(&start)) == 0)
                pthread_join(thread, nullptr);
            pthread_attr_destroy(&attributes);
        };
        const auto texts = inChild(limitDescriptors, clearOnSmallStack);
        ASSERT_TRUE(texts);
        // No log lines means no error. The first line, cut to 200 characters, is shown if one
        // appears.
        EXPECT_EQ(texts->size(), 0) << qPrintable(texts->value(0).left(200));
    }
    EXPECT_TRUE(QDir(start).isEmpty());
}

TEST_F(HousekeepingTest, AFolderMovedAwayDuringTheWalkStopsItBeforeItGoesOnElsewhere)
{
    // A chain deep enough that the walk goes back up through "..". The files beside the folder
    // that is moved away carry the names of the files still to come in its old parent: a walk
    // that went on from where the moved folder now lies would take them.
    constexpr int Depth = 20, Moved = 17;
    QStringList names;
    for (int i = 0; i < 20; ++i)
        names.append("f" + QString::number(i));
    const QString outside = env.path() + "/outside/";
    makeTree(outside, names);
    const QString start = env.path() + "/tmp/";
    // For example, below(2) is start + "c/c/".
    const auto below = [&](int depth) { return start + QString("c/").repeated(depth); };
    makeTree(below(Depth), { "x" });
    makeTree(below(Moved - 1), names);

    // Entering the folder below the one that is moved (the start folder is the first).
    struct MovingUi : platform::ScopedRecordingUi
    {
        std::function<void()> move;
        void beginWaitCursor() override
        {
            ScopedRecordingUi::beginWaitCursor();
            // The start folder is the first wait cursor, so below(d) is the (d + 1)-th. Moved + 2
            // is therefore reached on entering below(Moved + 1), the folder just under the one
            // moved.
            if (waitCursorShown == Moved + 2)
                move();
        }
    } movingUi;
    // The moved folder lands in outside, beside the files named f0 to f19, which are the same
    // names still waiting in its old parent below(Moved - 1). A walk that climbed ".." from the
    // moved folder would delete them.
    movingUi.move = [&] { ASSERT_TRUE(QDir().rename(below(Moved), outside + "c")); };

    kv_reg::ClearFolder(start);

    QStringList stay;
    // below(Moved) is gone from its old place, and each folder above it down to below(1) is left
    // non-empty; each logs a failure, deepest first.
    for (int depth = Moved; depth > 0; --depth)
        stay.append("FEIL: kan ikke slette mappen " + below(depth));
    EXPECT_EQ(logTexts(), stay);
    for (const QString &name : names)
        EXPECT_TRUE(platform::fileExists(outside + name)) << qPrintable(name);
    // All Depth folders below the start are still entered, since the moved subtree is walked to
    // its bottom, but the walk goes no further after that.
    EXPECT_EQ(movingUi.waitCursorShown, Depth + 1);
    EXPECT_EQ(movingUi.waitDepth, 0);
}

TEST_F(HousekeepingTest, AFolderToClearThatCannotBeOpenedIsLogged)
{
    // Root opens anything, so the clear runs as "nobody" in a child.
    const QString start = env.path() + "/tmp/";
    makeTree(start, { "scratch", "sub/s" });
    ::chmod(QFile::encodeName(env.path()).constData(), 0777);
    ::chmod(QFile::encodeName(start).constData(), 0700);

    const auto texts = inChild(dropToNobody, [&] { kv_reg::ClearFolder(start); });
    ASSERT_TRUE(texts);

    // The start folder is root's with mode 0700, so "nobody" cannot open it. One line is logged
    // and nothing is removed.
    EXPECT_EQ(*texts, QStringList({ "FEIL: kan ikke tømme mappen " + start }));
    EXPECT_EQ(contents(start), QStringList({ "scratch", "sub/", "sub/s" }));
}

TEST_F(HousekeepingTest, AFolderThatCanBeReadButNotEnteredKeepsOnlyItself)
{
    // Its names can be read but nothing in it reached, not even its parent through "..": the
    // walk goes on with the rest. Root enters anything, so the walk runs as "nobody".
    const QString start = env.path() + "/tmp/";
    QStringList tree = { "a/f" };
    for (int i = 0; i < 10; ++i)
        tree << "d" + QString::number(i) + "/g"
             << "f" + QString::number(i);
    makeTree(start, tree);
    ::chmod(QFile::encodeName(env.path()).constData(), 0777);
    // Mode 0600 on "a" lets its names be listed but not reached. The other twenty entries must
    // still be removed.
    ASSERT_TRUE(giveToNobody(start));
    ::chmod(QFile::encodeName(start + "a").constData(), 0600);

    const auto texts = inChild(dropToNobody, [&] { kv_reg::ClearFolder(start); });
    ASSERT_TRUE(texts);

    EXPECT_EQ(*texts,
              QStringList({ "FEIL: kan ikke slette filen " + start + "a/f",
                            "FEIL: kan ikke slette mappen " + start + "a/" }));
    ::chmod(QFile::encodeName(start + "a").constData(), 0700);
    EXPECT_EQ(contents(start), QStringList({ "a/", "a/f" }));
}

// Opens the settings before each test and closes them after, for tests that read folders from
// settings.
class CleanTemporaryFilesTest : public HousekeepingTest
{
protected:
    void SetUp() override
    {
        HousekeepingTest::SetUp();
        kv_reg::OpenSettings();
    }
    void TearDown() override
    {
        kv_reg::CloseSettings();
        HousekeepingTest::TearDown();
    }
};

TEST_F(CleanTemporaryFilesTest, SystemFoldersFollowTheOptionAndTheirNameTests)
{
    struct Case
    {
        const char *name;
        bool systemOption;
        std::optional<QString> temp; // below the test folder; unset when nothing
        bool spoolIsText;
        QStringList lines;
        bool tempCleared, winTempCleared, spoolCleared;
    };
    const Case cases[] = {
        { "option off", false, "Temp", true, { Intro }, false, false, false },
        { "option on", true, "Temp", true, { Intro, WindowsLine, SpoolLine }, true, true, true },
        { "TEMP unset", true, std::nullopt, true, { Intro, SpoolLine }, false, false, true },
        { "TEMP without the word",
          true,
          "scratch",
          true,
          { Intro, SpoolLine },
          false,
          false,
          true },
        { "spool value not text", true, "Temp", false, { Intro, WindowsLine }, true, true, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own base folder, numbered by its index in the table.
        const QString base = env.path() + "/case" + QString::number(&c - cases) + '/';
        const QString tavrolinTmp = kv_reg::tavrolinpath("tmp");
        // When TEMP is unset the folder is still made under "Temp", to show that it is left alone.
        const QString temp = base + c.temp.value_or("Temp") + '/';
        const QString winTemp = base + "win/temp/";
        const QString spool = base + "spool/";
        for (const QString &folder : { tavrolinTmp, temp, winTemp, spool })
            makeTree(folder, { "f", "sub/g" });

        std::optional<ScopedEnv> tempEnv;
        if (c.temp)
            tempEnv.emplace("TEMP", base + *c.temp);
        // The Windows temporary folder is expected at WINDIR + "/temp".
        ScopedEnv winDir("WINDIR", base + "win");
        platform::MemoryRegistry registry;
        registry.addKey(SpoolKey);
        // Only a text value names a spool folder. A DWORD gives no spool line and clears nothing.
        if (c.spoolIsText)
            registry.setValue(SpoolKey, SpoolValue, platform::MemoryRegistry::String, spool);
        else
            registry.setValue(SpoolKey, SpoolValue, platform::MemoryRegistry::DWord, 7);
        platform::ScopedRegistry scopedRegistry(registry);
        // Drops any lines logged by earlier cases so that each case compares only its own.
        textfil::LogLines.clear();

        kv_reg::CleanTemporaryFiles(c.systemOption);

        EXPECT_EQ(logTexts(), c.lines);
        // The program's own tmp folder is emptied in every case, whatever the option.
        EXPECT_EQ(contents(tavrolinTmp), QStringList());
        const auto expectCleared = [](const QString &folder, bool cleared) {
            EXPECT_TRUE(platform::isFolder(folder)) << qPrintable(folder);
            EXPECT_EQ(contents(folder).isEmpty(), cleared) << qPrintable(folder);
        };
        expectCleared(temp, c.tempCleared);
        expectCleared(winTemp, c.winTempCleared);
        expectCleared(spool, c.spoolCleared);
    }
}

TEST_F(CleanTemporaryFilesTest, ATmpSettingWithoutTheWordIsLeftAlone)
{
    // Every folder below /tmp passes the name test, so this one lives elsewhere.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/keep-XXXXXX"));
    // The path must not contain "TMP", so that the setting fails the name test.
    if (!elsewhere.isValid() || elsewhere.path().toUpper().contains("TMP"))
        GTEST_SKIP() << "no folder outside a tmp folder to use";
    const QString folder = elsewhere.path() + '/';
    makeTree(folder, { "f" });
    kv_reg::SetFolderPath("tmp", folder);

    kv_reg::CleanTemporaryFiles(false);

    EXPECT_EQ(contents(folder), QStringList({ "f" }));
    // A setting that fails the name test is skipped with no error line.
    EXPECT_EQ(logTexts(), QStringList({ Intro }));
}

TEST_F(HousekeepingTest, AFolderSettingIsJudgedByTheFolderItLeadsTo)
{
    // Every folder below /tmp passes the name test, so this tree lives elsewhere.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/keep-XXXXXX"));
    const QString base = elsewhere.path() + '/';
    if (!elsewhere.isValid() || base.toUpper().contains("TMP") || base.toUpper().contains("TEMP"))
        GTEST_SKIP() << "no folder outside a tmp folder to use";
    // With APPDATA under base, the program's folder is appdata/Tavrolin/. The link target
    // "profile" is made later by makeTree.
    ScopedEnv appData("APPDATA", base + "appdata");
    const QString root = base + "appdata/Tavrolin/";
    const QString linkToProfile = base + "tmplink";
    QDir().mkpath(root);
    ASSERT_TRUE(QFile::link(base + "profile", linkToProfile));

    struct Case
    {
        const char *name;
        QString tmpSetting, temp;
        QString line; // the one line after the introductory one, if any
        QString cleared; // the one folder emptied, if any
    };
    // Each setting is judged after ".." and links are resolved. Paths that lead outside a tmp
    // folder are refused, with the resolved folder named in the log. "data/../tmp/" leads back to
    // tmp and is cleared without a line.
    const Case cases[] = {
        { "tmp and the folder above it",
          root + "tmp/../../",
          {},
          "FEIL: kan ikke tømme mappen " + root + "tmp/../../, den er " + base + "appdata/",
          {} },
        { "through a link in the path",
          linkToProfile + "/letters/",
          {},
          "FEIL: kan ikke tømme mappen " + linkToProfile + "/letters/, den er " + base
              + "profile/letters/",
          {} },
        { "TEMP and the folder above it", root + "tmp/", base + "Temp/..",
          "FEIL: kan ikke tømme mappen " + base + "Temp/../, den er " + base, root + "tmp/" },
        { "a detour that ends in tmp", root + "data/../tmp/", {}, {}, root + "tmp/" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList kept
            = { "appdata/Tavrolin/backup/archive.zip", "appdata/Tavrolin/data/ledger",
                "appdata/other/config", "profile/letters/letter.txt", "Temp/scratch" };
        makeTree(base, kept);
        makeTree(root, { "tmp/scratch" });
        kv_reg::OpenSettings();
        kv_reg::SetFolderPath("tmp", c.tmpSetting);
        std::optional<ScopedEnv> temp;
        if (!c.temp.isEmpty())
            temp.emplace("TEMP", c.temp);
        textfil::LogLines.clear();

        // System folders are asked for only in the case that sets TEMP.
        kv_reg::CleanTemporaryFiles(!c.temp.isEmpty());
        kv_reg::CloseSettings();

        for (const QString &file : kept)
            EXPECT_TRUE(platform::fileExists(base + file)) << qPrintable(file);
        // "tmp/scratch" is removed only in the cases where root + "tmp/" is the folder cleared.
        EXPECT_EQ(platform::fileExists(root + "tmp/scratch"), c.cleared != root + "tmp/");
        QStringList lines = { Intro };
        if (!c.line.isEmpty())
            lines.append(c.line);
        EXPECT_EQ(logTexts(), lines);
    }
}

TEST(SpoolFolderTest, ReadsTheDefaultSpoolDirectoryAsText)
{
    platform::MemoryRegistry registry;
    platform::ScopedRegistry scoped(registry);
    // No key gives an empty path.
    EXPECT_EQ(kv_reg::SpoolFolder(), QString());
    registry.addKey(SpoolKey);
    registry.setValue(SpoolKey, SpoolValue, platform::MemoryRegistry::ExpandString,
                      "%SystemRoot%\\spool\\PRINTERS");
    // An expandable string is returned as stored, with its variable not expanded.
    EXPECT_EQ(kv_reg::SpoolFolder(), "%SystemRoot%\\spool\\PRINTERS");
    registry.setValue(SpoolKey, SpoolValue, platform::MemoryRegistry::MultiString,
                      QStringList { "a", "b" });
    // A multi-string is not taken as text and gives an empty path.
    EXPECT_EQ(kv_reg::SpoolFolder(), QString());
}

} // namespace
