#include "platform/mounts.h"
#include "tests/common/child.h"
#include "tests/common/tempenv.h"
#include "tests/tools/toolprocess.h"
#include "tests/tools/toolrun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <optional>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

ToolResult synk32(const QString &source, const QString &target, const QString &switches,
                  const std::function<void()> &childSetup = {})
{
    return runTool(toolPath(QStringLiteral("synk32.exe")),
                   QStringList { source, target } + switches.split(u' ', Qt::SkipEmptyParts),
                   noDisplay(), {}, childSetup);
}

std::string said(const ToolResult &r)
{
    return (r.out + r.err).toStdString();
}

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

// Every file and folder below `folder`, hidden ones included, relative to it.
QStringList everythingBelow(const QString &folder)
{
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(folder).relativeFilePath(it.next());
    return paths;
}

bool keptAsVersion(const QString &target, const QString &name)
{
    for (const QString &path : everythingBelow(target)) {
        if (path.contains(".synk32-versjoner/") && path.endsWith(u'/' + name))
            return true;
    }
    return false;
}

// A tmpfs mounted on a folder stands in for a disk; it is unmounted however the test ends.
class ScopedDisk
{
public:
    explicit ScopedDisk(const QString &folder)
        : m_folder(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        m_mounted = ::mount("synk32-test", m_folder.constData(), "tmpfs", 0, "mode=0755") == 0;
    }
    ~ScopedDisk() { unplug(); }
    ScopedDisk(const ScopedDisk &) = delete;
    ScopedDisk &operator=(const ScopedDisk &) = delete;

    bool mounted() const { return m_mounted; }
    void unplug()
    {
        if (m_mounted)
            m_mounted = ::umount2(m_folder.constData(), MNT_DETACH) != 0;
    }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

} // namespace

// A folder standing in for /media: what lies below it without a disk mounted there lies on the
// disk that holds the folder itself.
TEST(Synk32Drives, APathBelowAnEmptyMountLocationHasNoDrive)
{
    TempEnvironment env;
    const QString media = env.path() + "/media";
    ASSERT_TRUE(QDir().mkpath(media + "/USB"));
    ASSERT_TRUE(QDir().mkpath(env.path() + "/home/Backup"));
    const QString usb = QFileInfo(media + "/USB").canonicalFilePath(); // as mountRoot gives it
    struct Case
    {
        const char *path; // below the temporary folder
        bool diskMounted; // on media/USB
        bool driveMissing;
    };
    const Case cases[] = {
        { "/media/USB/Backup/Mine dokumenter", false, true },
        { "/media/USB", false, true },
        { "/media/Annen/Backup", false, true }, // a disk whose mount point is gone as well
        { "/run-media/USB/Backup", false, true }, // a location that is not there at all
        { "/media/USB/Backup/Mine dokumenter", true, false },
        { "/media/USB", true, false },
        { "/home/Backup/Mine dokumenter", false, false }, // not in a mount location
        { "/home/Backup/Mine dokumenter", true, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.diskMounted ? " with the disk" : " without"));
        std::optional<ScopedDisk> disk;
        if (c.diskMounted) {
            disk.emplace(media + "/USB");
            if (!disk->mounted())
                GTEST_SKIP() << "cannot mount a tmpfs here";
            EXPECT_EQ(platform::mountRoot(env.path() + c.path) == usb,
                      QString(c.path).startsWith("/media/USB"));
        }
        EXPECT_EQ(platform::belowEmptyMountPoint(env.path() + c.path,
                                                 { media, env.path() + "/run-media" }),
                  c.driveMissing);
    }
}

// A mirror on a disk that has been unplugged must not be made again on the disk that holds its
// empty mount point: the run would report a backup that leaves with nothing.
TEST(Synk32Drives, AMirrorWhoseDiskIsGoneIsNotMadeBelowItsMountPoint)
{
    struct Case
    {
        const char *name;
        const char *target; // below the disk's mount point
    };
    const Case cases[] = {
        { "a folder on the disk", "/Backup/Mine dokumenter" },
        { "the disk's own folder", "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempEnvironment env;
        const QString src = env.path() + "/src", mountPoint = env.path() + "/media/USB";
        const QString dst = mountPoint + c.target;
        TempEnvironment::writeFile(src + "/f.txt", "f");
        std::optional<ScopedDisk> disk(std::in_place, mountPoint);
        if (!disk->mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here";
        ToolResult r = synk32(src, dst, "-R -O -C -M");
        ASSERT_EQ(r.exitCode, 0) << said(r);

        disk->unplug();
        ASSERT_EQ(everythingBelow(mountPoint), QStringList());
        r = synk32(src, dst, "-R -O -C -M");
        EXPECT_EQ(r.exitCode, 2) << said(r);
        EXPECT_TRUE(
            r.out.contains("FEIL: målmappen " + dst + " finnes ikke; er disken koblet til?"))
            << said(r);
        EXPECT_EQ(everythingBelow(mountPoint), QStringList());

        // The disk is back, without the mirror folder the user deleted from it.
        disk.emplace(mountPoint);
        ASSERT_TRUE(disk->mounted());
        r = synk32(src, dst, "-R -O -C -M");
        EXPECT_EQ(r.exitCode, 0) << said(r);
        EXPECT_EQ(TempEnvironment::readFile(dst + "/f.txt"), "f");
    }
}

// The real mount locations, in a mount namespace of the tool's own: a fresh /run, where
// /run/media/USB has a disk mounted on it or is the empty folder an unplugged disk leaves.
TEST(Synk32Drives, NoNewTargetIsMadeInAnEmptyMountPoint)
{
    struct Case
    {
        const char *name;
        bool diskMounted;
        int exitCode;
        const char *outcome;
    };
    const Case cases[] = {
        { "with the disk", true, 0, "OK: 1 fil kopiert" },
        { "without", false, 2,
          "FEIL: målmappen /run/media/USB/Backup/Mine dokumenter finnes ikke; er disken koblet "
          "til?" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempEnvironment env;
        if (env.path().startsWith("/run/"))
            GTEST_SKIP() << "the test's own folder lies below /run";
        TempEnvironment::writeFile(env.path() + "/src/f.txt", "f");
        const bool diskMounted = c.diskMounted;
        const auto inOwnMounts = [diskMounted] {
            if (::unshare(CLONE_NEWNS) != 0
                || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount("synk32-test", "/run", "tmpfs", 0, "mode=0755") != 0
                || ::mkdir("/run/media", 0755) != 0 || ::mkdir("/run/media/USB", 0755) != 0
                || (diskMounted
                    && ::mount("synk32-test", "/run/media/USB", "tmpfs", 0, "mode=0755") != 0))
                ::_exit(98);
        };
        const ToolResult r = synk32(env.path() + "/src", "/run/media/USB/Backup/Mine dokumenter",
                                    "-R -O -C -M", inOwnMounts);
        if (r.exitCode == 98)
            GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(r.exitCode, c.exitCode) << said(r);
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.outcome))) << said(r);
    }
}

// Two machines whose sources have the same path share one network folder: each must see the
// other's mirror as another source's, and delete nothing of it.
TEST(Synk32Drives, AnotherMachinesMirrorOfTheSamePathIsNotOwned)
{
    struct Case
    {
        const char *name;
        bool markFromBefore; // written before marks named the machine
        const char *otherRuns; // the folder below source and target that the other machine mirrors
        const char *mine; // this machine's file below the target, which must stay
    };
    const Case cases[] = {
        { "the same folder", false, "", "f.txt" },
        { "the same folder, marked before machines were named", true, "", "f.txt" },
        { "a folder inside this machine's mirror", false, "/Dokumenter", "Dokumenter/brev.txt" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempEnvironment env;
        const QString src = env.path() + "/src", dst = env.path() + "/dst";
        const QString otherSrc = env.path() + "/annen-kilde", otherId = env.path() + "/machine-id";
        TempEnvironment::writeFile(src + "/f.txt", "f");
        TempEnvironment::writeFile(src + "/Dokumenter/brev.txt", "brev");
        TempEnvironment::writeFile(otherSrc + "/g.txt", "g");
        TempEnvironment::writeFile(otherSrc + "/Dokumenter/annet.txt", "annet");
        TempEnvironment::writeFile(otherId, "0123456789abcdef0123456789abcdef\n");

        ToolResult r = synk32(src, dst, "-R -O -C -M");
        ASSERT_EQ(r.exitCode, 0) << said(r);
        if (c.markFromBefore) {
            QByteArray mark = TempEnvironment::readFile(dst + "/.synk32");
            const qsizetype machine = mark.indexOf("\nmaskin=");
            ASSERT_GE(machine, 0) << mark.toStdString();
            mark.remove(machine + 1, mark.indexOf('\n', machine + 1) - machine);
            TempEnvironment::writeFile(dst + "/.synk32", mark);
            // Still this machine's mirror: no warning after an update.
            r = synk32(src, dst, "-R -O -C -M");
            EXPECT_EQ(r.exitCode, 0) << said(r);
            EXPECT_TRUE(r.out.contains(": OK: ")) << said(r);
        }

        // The other machine: its own id and, at the same path, its own files.
        const QByteArray idFile = QFile::encodeName(otherId);
        const QByteArray sourcePath = QFile::encodeName(src),
                         otherPath = QFile::encodeName(otherSrc);
        const auto asOtherMachine = [=] {
            if (::unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0
                || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::sethostname("annen-maskin", 12) != 0
                || ::mount(otherPath.constData(), sourcePath.constData(), nullptr, MS_BIND, nullptr)
                    != 0)
                ::_exit(98);
            for (const char *file : { "/etc/machine-id", "/var/lib/dbus/machine-id" }) {
                if (::access(file, F_OK) == 0
                    && ::mount(idFile.constData(), file, nullptr, MS_BIND, nullptr) != 0)
                    ::_exit(98);
            }
        };
        r = synk32(src + c.otherRuns, dst + c.otherRuns, "-R -O -C -M", asOtherMachine);
        if (r.exitCode == 98)
            GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(r.exitCode, 1) << said(r);
        EXPECT_TRUE(r.out.contains("ADVARSEL: ")) << said(r);
        EXPECT_TRUE(exists(dst + '/' + c.mine)) << everythingBelow(dst).join(' ').toStdString();
        EXPECT_FALSE(keptAsVersion(dst, QFileInfo(c.mine).fileName()))
            << everythingBelow(dst).join(' ').toStdString();
    }
}

// A target that cannot be listed may hold anything: it is not taken as an empty one. Root reads
// every folder, so the tool runs as "nobody".
TEST(Synk32Drives, ATargetThatCannotBeListedIsNotTaken)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folders to another user";
    for (const char *switches : { "-R -O -C -M", "-R -O -C -M -V:0" }) {
        SCOPED_TRACE(switches);
        TempEnvironment env;
        const QString src = env.path() + "/src", dst = env.path() + "/dst";
        TempEnvironment::writeFile(src + "/f.txt", "f");
        TempEnvironment::writeFile(dst + "/bryllupsbilder.jpg", "jpg");
        ASSERT_TRUE(giveToNobody(env.path()));
        ASSERT_EQ(::chmod(QFile::encodeName(dst).constData(), 0300), 0);

        const ToolResult r = synk32(src, dst, switches, becomeNobodyOrExit);
        ::chmod(QFile::encodeName(dst).constData(), 0700);

        EXPECT_NE(r.exitCode, 0) << said(r);
        EXPECT_TRUE(r.out.contains("ADVARSEL: ")) << said(r);
        EXPECT_FALSE(exists(dst + "/.synk32"));
        EXPECT_EQ(TempEnvironment::readFile(dst + "/bryllupsbilder.jpg"), "jpg");
        EXPECT_FALSE(keptAsVersion(dst, "bryllupsbilder.jpg"));
    }
}
