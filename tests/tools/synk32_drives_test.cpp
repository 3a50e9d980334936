#include "tests/common/child.h"
#include "tests/common/tempenv.h"
#include "tests/tools/toolrun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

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
