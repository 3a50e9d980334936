/*
 * Checks which folder shellFolder gives for documents, pictures and local settings, each case in a
 * fresh temporary environment. It expects the literal profile folder when it exists as a folder,
 * else the folder named in user-dirs.dirs, else the XDG default below HOME. Files of the literal
 * names, and user folders set to the home itself, do not count.
 */
#include "platform/shellfolders.h"

#include "tests/common/tempenv.h"

#include <QDir>

#include <gtest/gtest.h>

#include <optional>

using platform::ShellFolder;
using platform::shellFolder;

namespace {

// Paths in the cases: <P> stands for the profile (also HOME), <T> for the temporary folder.
struct Case
{
    const char *name;
    QStringList below; // folders made below the profile ("F:" makes a file instead)
    const char *userDirs; // content of user-dirs.dirs in XDG_CONFIG_HOME; null: no XDG_CONFIG_HOME
    // The expected paths, written with the placeholders above.
    const char *documents;
    const char *pictures;
    const char *localSettings;
};

// Pictures default to the literal folder inside the literal documents folder, as the first and
// last cases show; when XDG_PICTURES_DIR is absent, the result is <P>/Pictures.
const Case Cases[] = {
    { "literal folders present",
      { "Mine Dokumenter/Mine bilder", "Lokale instillinger" },
      "XDG_DOCUMENTS_DIR=\"$HOME/Dokumenter\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
      "<P>/Mine Dokumenter",
      "<P>/Mine Dokumenter/Mine bilder",
      "<P>/Lokale instillinger" },
    { "literal folders absent: the XDG user folders, in the desktop's language",
      {},
      "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Skrivebord\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Dokumenter\"\nXDG_PICTURES_DIR=\"<T>/delt/Bilder\"\n",
      "<P>/Dokumenter",
      "<T>/delt/Bilder",
      "<T>/xdg" },
    { "only the documents folder is literal",
      { "Mine Dokumenter" },
      "XDG_DOCUMENTS_DIR=\"$HOME/Dokumenter\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
      "<P>/Mine Dokumenter",
      "<P>/Bilder",
      "<T>/xdg" },
    { "files named like the folders do not count",
      { "F:Mine Dokumenter", "F:Lokale instillinger" },
      "XDG_DOCUMENTS_DIR=\"$HOME/Dokumenter\"\n",
      "<P>/Dokumenter",
      "<P>/Pictures",
      "<T>/xdg" },
    { "no user-dirs.dirs and no XDG_CONFIG_HOME: the XDG defaults below HOME",
      {},
      nullptr,
      "<P>/Documents",
      "<P>/Pictures",
      "<P>/.config" },
    { "a user folder turned off (the home itself) keeps the literal folder",
      {},
      "XDG_DOCUMENTS_DIR=\"$HOME/\"\nXDG_PICTURES_DIR=\"$HOME\"\n",
      "<P>/Mine Dokumenter",
      "<P>/Mine Dokumenter/Mine bilder",
      "<T>/xdg" },
};

} // namespace

TEST(ShellFolders, LiteralProfileFolderWhenItExistsElseTheDesktopsFolder)
{
    for (const Case &c : Cases) {
        SCOPED_TRACE(c.name);
        TempEnvironment env;
        const QString profile = env.userProfile();
        // Turns the placeholders into this case's paths, both in the user-dirs content and in the
        // expected results.
        const auto expand
            = [&](QString text) { return text.replace("<P>", profile).replace("<T>", env.path()); };
        for (const QString &entry : c.below) {
            if (entry.startsWith("F:"))
                TempEnvironment::writeFile(profile + "/" + entry.mid(2), "ikke en mappe");
            else
                ASSERT_TRUE(QDir().mkpath(profile + "/" + entry));
        }
        // The ScopedEnv lives only for this iteration, so the next case starts without the
        // variable unless it sets it again.
        std::optional<ScopedEnv> configHome;
        if (c.userDirs) {
            configHome.emplace("XDG_CONFIG_HOME", env.path() + "/xdg");
            TempEnvironment::writeFile(env.path() + "/xdg/user-dirs.dirs",
                                       expand(c.userDirs).toUtf8());
        }

        EXPECT_EQ(shellFolder(ShellFolder::Documents), expand(c.documents));
        EXPECT_EQ(shellFolder(ShellFolder::Pictures), expand(c.pictures));
        // Local settings are XDG_CONFIG_HOME when the case sets it, else <P>/.config, unless the
        // literal folder exists.
        EXPECT_EQ(shellFolder(ShellFolder::LocalSettings), expand(c.localSettings));
    }
}
