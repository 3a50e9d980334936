/*
 * Tests how the environment module picks folders and names from environment variables and falls
 * back to the user database. Each case sets or unsets variables through Variables, which keeps one
 * ScopedEnv per variable alive for its scope. The case then calls appData, userProfile,
 * adoptHomeFolder, loginName or hasDisplay and compares the result with what it expects.
 */
#include "platform/environment.h"
#include "platform/shellfolders.h"
#include "tests/common/child.h"
#include "tests/common/tempenv.h"

#include <QFile>
#include <QList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

struct Variable
{
    const char *name;
    std::optional<QString> value; // nothing: unset
};

// Sets or unsets each variable for the scope.
class Variables
{
public:
    // A value of nothing gives a ScopedEnv that unsets the name; any other value, even an empty
    // one, sets it.
    explicit Variables(const QList<Variable> &variables)
    {
        for (const Variable &v : variables)
            m_scoped.emplace_back(v.value ? std::make_unique<ScopedEnv>(v.name, *v.value)
                                          : std::make_unique<ScopedEnv>(v.name));
    }

private:
    std::vector<std::unique_ptr<ScopedEnv>> m_scoped;
};

// Gives the home folder recorded for the real user id, or an empty string when the database has no
// entry for it.
QString databaseHome()
{
    const passwd *user = ::getpwuid(::getuid());
    return user ? QFile::decodeName(user->pw_dir) : QString();
}

} // namespace

TEST(Environment, ApplicationDataAndProfileFallBackToTheHomeFolderOfTheUserDatabase)
{
    const QString home = databaseHome();
    ASSERT_FALSE(home.isEmpty());
    // A database home of "/" could not be told apart from the case where HOME is the root, so the
    // fallback would go unproven.
    ASSERT_NE(home, "/") << "the test needs a user with a home folder";
    // The cases trace the order of choice: APPDATA, then XDG_DATA_HOME, then HOME with
    // "/.local/share" appended, then the database home. An empty value counts as unset, and a HOME
    // of "/" is passed over, so both folders then come from the database home. The profile takes
    // USERPROFILE, then HOME, then the database home.
    const struct
    {
        const char *what;
        QList<Variable> variables;
        QString appData;
        QString userProfile;
    } cases[] = {
        { "all set",
          { { "APPDATA", "/a" },
            { "XDG_DATA_HOME", "/x" },
            { "HOME", "/h" },
            { "USERPROFILE", "/p" } },
          "/a",
          "/p" },
        { "empty APPDATA",
          { { "APPDATA", "" }, { "XDG_DATA_HOME", "/x" }, { "HOME", "/h" }, { "USERPROFILE", {} } },
          "/x",
          "/h" },
        { "only HOME",
          { { "APPDATA", {} }, { "XDG_DATA_HOME", "" }, { "HOME", "/h" }, { "USERPROFILE", {} } },
          "/h/.local/share",
          "/h" },
        { "nothing set",
          { { "APPDATA", {} }, { "XDG_DATA_HOME", {} }, { "HOME", {} }, { "USERPROFILE", {} } },
          home + "/.local/share",
          home },
        { "HOME is the root",
          { { "APPDATA", {} }, { "XDG_DATA_HOME", {} }, { "HOME", "/" }, { "USERPROFILE", {} } },
          home + "/.local/share",
          home },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Variables scoped(c.variables);
        EXPECT_EQ(appData(), c.appData);
        EXPECT_EQ(userProfile(), c.userProfile);
    }
}

// Without HOME, Qt would place the desktop's folders below the root: the configuration folder
// of a start without HOME was "/.config".
TEST(Environment, TheHomeFromTheUserDatabaseIsTheDesktopsHomeToo)
{
    const QString home = databaseHome();
    ASSERT_FALSE(home.isEmpty());
    ASSERT_NE(home, "/") << "the test needs a user with a home folder";
    // Both a missing HOME and a HOME of "/" must be replaced by the database home.
    for (const std::optional<QString> &given :
         { std::optional<QString>(), std::optional<QString>("/") }) {
        SCOPED_TRACE(given ? "HOME is the root" : "no HOME");
        Variables scoped({ { "HOME", given }, { "XDG_CONFIG_HOME", {} }, { "USERPROFILE", {} } });
        adoptHomeFolder();
        EXPECT_EQ(envValue("HOME"), home);
        // With XDG_CONFIG_HOME unset, this folder follows the adopted HOME.
        EXPECT_EQ(shellFolder(ShellFolder::LocalSettings), home + "/.config");
    }
}

// The SSH dialog offers this name to log in with; an empty field would have ssh ask for one.
TEST(Environment, TheLoginNameFallsBackToTheUserDatabase)
{
    const passwd *user = ::getpwuid(::getuid());
    ASSERT_TRUE(user && user->pw_name);
    const QString account = QFile::decodeName(user->pw_name);
    // USERNAME wins over USER, which wins over LOGNAME. Empty values count as unset, so the last
    // two cases both end at the account name from the database.
    const struct
    {
        std::optional<QString> username, user, logname;
        QString expected;
    } cases[] = {
        { "kari", "ola", "per", "kari" }, { {}, "ola", "per", "ola" }, { {}, {}, "per", "per" },
        { {}, {}, {}, account },          { "", "", "", account },
    };
    for (const auto &c : cases) {
        Variables scoped(
            { { "USERNAME", c.username }, { "USER", c.user }, { "LOGNAME", c.logname } });
        EXPECT_EQ(loginName(), c.expected) << c.expected.toStdString();
    }
}

TEST(Environment, AUserWithoutAHomeHasNoApplicationDataFolder)
{
    Variables unset(
        { { "APPDATA", {} }, { "XDG_DATA_HOME", {} }, { "HOME", {} }, { "USERPROFILE", {} } });
    // The switch to an unknown user happens in a child, so this process keeps its identity. Exit
    // code 77 marks that the switch could not be made.
    const ChildResult child = runInChild([](int) {
        if (!dropToUnknownUser())
            return 77;
        return appData().isEmpty() && userProfile().isEmpty() ? 0 : 1;
    });
    if (child.exitCode == 77)
        GTEST_SKIP() << "needs root to become a user the user database does not know";
    EXPECT_EQ(child.exitCode, 0) << "an application data or profile folder was made up";
}

TEST(Environment, ADisplayIsThereOnlyWhereOneOfItsVariablesHoldsAName)
{
    struct Case
    {
        std::optional<QString> x11, wayland;
        bool display;
    };
    // An empty value counts as unset, and either variable holding a name is enough.
    const Case cases[] = {
        { {}, {}, false },         { "", "", false },         { ":0", {}, true },
        { {}, "wayland-0", true }, { "", "wayland-0", true }, { ":0", "", true },
    };
    for (const Case &c : cases) {
        Variables set({ { "DISPLAY", c.x11 }, { "WAYLAND_DISPLAY", c.wayland } });
        EXPECT_EQ(hasDisplay(), c.display) << c.x11.value_or("(unset)").toStdString() << " "
                                           << c.wayland.value_or("(unset)").toStdString();
    }
}
