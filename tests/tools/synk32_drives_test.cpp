#include "tests/common/child.h"
#include "tests/common/tempenv.h"
#include "tests/tools/toolrun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QProcessEnvironment noDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    return env;
}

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
} // namespace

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
