#include "tests/common/tempenv.h"
#include "tools/synk32/gathering.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace synk32;

// Runs meet their window only when they belong to the same user, display and APPDATA.
TEST(Gathering, NameBelongsToDisplayAndAppData)
{
    TempEnvironment env;
    ScopedEnv runtime("XDG_RUNTIME_DIR", env.path());
    ScopedEnv display("DISPLAY", ":1");
    ScopedEnv noWayland("WAYLAND_DISPLAY");
    const QString name = gatheringName();
    EXPECT_EQ(QFileInfo(name).path(), env.path());
    EXPECT_EQ(gatheringName(), name);
    {
        ScopedEnv other("DISPLAY", ":2");
        EXPECT_NE(gatheringName(), name);
    }
    {
        ScopedEnv other("APPDATA", env.path() + "/other");
        EXPECT_NE(gatheringName(), name);
    }
}

// Without XDG_RUNTIME_DIR the runs meet below the temporary folder, in a folder only the user
// may enter; a link there, or another user's folder, is never used.
TEST(Gathering, FolderBelowTempIsPrivate)
{
    TempEnvironment env;
    ScopedEnv noRuntime("XDG_RUNTIME_DIR");
    ScopedEnv temp("TMPDIR", env.path());
    ScopedEnv display("DISPLAY", ":1");
    const QString folder = env.path() + "/synk32-" + QString::number(geteuid());
    const auto mode = [&folder] {
        struct stat info
        {
        };
        return ::lstat(qPrintable(folder), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };

    const QString name = gatheringName();
    EXPECT_EQ(QFileInfo(name).path(), folder);
    EXPECT_EQ(mode(), 0700);
    ASSERT_EQ(::chmod(qPrintable(folder), 0777), 0);
    EXPECT_EQ(gatheringName(), name);
    EXPECT_EQ(mode(), 0700);

    ASSERT_TRUE(QDir(folder).removeRecursively());
    QDir().mkpath(env.path() + "/elsewhere");
    ASSERT_TRUE(QFile::link(env.path() + "/elsewhere", folder));
    EXPECT_TRUE(gatheringName().isEmpty());

    if (geteuid() == 0) {
        ASSERT_TRUE(QFile::remove(folder));
        ASSERT_TRUE(QDir().mkdir(folder));
        ASSERT_EQ(::chown(qPrintable(folder), 65534, 65534), 0);
        EXPECT_TRUE(gatheringName().isEmpty());
    }
}
