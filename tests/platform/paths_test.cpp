/*
 * Tests the path helpers: adding and removing trailing separators, and deciding whether a path
 * lies at or below a folder.
 */
#include "platform/fileops.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Paths, TrailingSeparatorsAreAddedOnceAndRemovedDownToTheRoot)
{
    struct Case
    {
        QString path, with, without;
    };
    // withTrailingSep adds a separator only where none ends the path, so "" becomes "/".
    // withoutTrailingSep strips every trailing separator but leaves the root, so "//" becomes "/".
    const Case cases[] = {
        { "/a/b", "/a/b/", "/a/b" },
        { "/a/b/", "/a/b/", "/a/b" },
        { "/a/b//", "/a/b//", "/a/b" },
        { "/", "/", "/" },
        { "//", "//", "/" },
        { "a", "a/", "a" },
        { "", "/", "" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(withTrailingSep(c.path), c.with) << c.path.toStdString();
        EXPECT_EQ(withoutTrailingSep(c.path), c.without) << c.path.toStdString();
    }
}

TEST(Paths, BelowGoesByWholeNamesAndOnlyBelowLeavesTheFolderItselfOut)
{
    struct Case
    {
        QString path, folder;
        bool atOrBelow, below;
    };
    // Matches go by whole names, so "/a/bc" is not in "/a/b". A trailing separator on the folder
    // is ignored, and the root holds every path.
    const Case cases[] = {
        { "/a/b", "/a/b", true, false },   { "/a/b/", "/a/b/", true, false },
        { "/a/b/c", "/a/b", true, true },  { "/a/b/c", "/a/b/", true, true },
        { "/a/bc", "/a/b", false, false }, { "/a", "/a/b", false, false },
        { "/a/b", "/", true, true },       { "/", "/", true, false },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isAtOrBelow(c.path, c.folder), c.atOrBelow)
            << c.path.toStdString() << " in " << c.folder.toStdString();
        EXPECT_EQ(isBelow(c.path, c.folder), c.below)
            << c.path.toStdString() << " in " << c.folder.toStdString();
    }
}
