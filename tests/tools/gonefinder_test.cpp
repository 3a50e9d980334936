#include "mirror/versions.h"
#include "tests/common/tempenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>

using namespace synk32;

// What has gone is found once the copy runs and taken in two steps: beside the copy only what the
// source holds under no name, and after it what stands in the way of the source's entries. Each
// entry is looked at again when its turn comes, so that what changed after the look stays.
TEST(GoneFinder, BesideTheCopyOnlyWhatTheSourceHoldsUnderNoNameIsTaken)
{
    TempEnvironment env;
    const QString src = env.path() + "/src", dst = env.path() + "/dst";
    const QString run = dst + "/.synk32-versjoner/run";
    for (const QString &side : { src, dst })
        TempEnvironment::writeFile(side + "/a.txt", "a");
    TempEnvironment::writeFile(src + "/mappe/inni.txt", "inni");
    TempEnvironment::writeFile(dst + "/mappe", "fil i veien");
    TempEnvironment::writeFile(dst + "/borte/b.txt", "b");
    TempEnvironment::writeFile(dst + "/tilbake.txt", "gammel");
    // A name the run's versions hold already, as a disk that folds case can make them meet.
    TempEnvironment::writeFile(dst + "/Møte.txt", "møte");
    TempEnvironment::writeFile(run + "/Møte.txt", "kopiens versjon");
    // As rsync names a file it is still writing.
    TempEnvironment::writeFile(dst + "/.a.txt.Xy12Zq", "halv");

    std::atomic<bool> cancelled = false;
    GoneFinder gone(src, dst, { QStringLiteral(".synk32-versjoner") }, true, cancelled);
    gone.find();
    TempEnvironment::writeFile(src + "/tilbake.txt", "ny");

    const Removal beside = gone.takeWhileCopying(run, [] {});
    EXPECT_EQ(beside.files, 1);
    EXPECT_EQ(beside.replaced, 0);
    EXPECT_EQ(beside.problems.lines(),
              QStringList { "Møte.txt: kunne ikke flyttes til versjonene (det finnes allerede "
                            "noe med samme navn der)" });
    EXPECT_EQ(TempEnvironment::readFile(dst + "/Møte.txt"), "møte");
    EXPECT_EQ(TempEnvironment::readFile(run + "/borte/b.txt"), "b");
    EXPECT_EQ(TempEnvironment::readFile(dst + "/.a.txt.Xy12Zq"), "halv");
    EXPECT_EQ(TempEnvironment::readFile(dst + "/mappe"), "fil i veien");
    EXPECT_EQ(TempEnvironment::readFile(dst + "/tilbake.txt"), "gammel");

    // The copy renames its file into place and ends.
    ASSERT_TRUE(QFile::remove(dst + "/.a.txt.Xy12Zq"));
    const Removal after = gone.take(run, [] {});
    EXPECT_EQ(after.files, 2);
    EXPECT_EQ(after.replaced, 1);
    EXPECT_EQ(after.problems.lines().size(), 1) << after.problems.lines().join('\n').toStdString();
    EXPECT_EQ(TempEnvironment::readFile(run + "/mappe"), "fil i veien");
    EXPECT_FALSE(QFileInfo::exists(dst + "/mappe"));
    EXPECT_EQ(TempEnvironment::readFile(dst + "/tilbake.txt"), "gammel");
    EXPECT_EQ(TempEnvironment::readFile(dst + "/a.txt"), "a");
    EXPECT_EQ(QDir(run).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({ "borte", "mappe", "Møte.txt" }));
}

// A copy that stops before its end gets back what was moved beside it, and the folders made for
// it in the versions go again; without versions nothing is taken beside the copy, for a removal
// cannot be given back.
TEST(GoneFinder, WhatWasTakenBesideACopyThatStoppedIsGivenBack)
{
    TempEnvironment env;
    const QString src = env.path() + "/src", dst = env.path() + "/dst";
    const QString run = dst + "/.synk32-versjoner/run";
    for (const QString &side : { src, dst }) {
        TempEnvironment::writeFile(side + "/a.txt", "a");
        TempEnvironment::writeFile(side + "/dyp/er/endret.txt", "ny");
        TempEnvironment::writeFile(side + "/andre/f.txt", "f");
    }
    TempEnvironment::writeFile(dst + "/c.txt", "c");
    TempEnvironment::writeFile(dst + "/dyp/er/borte/b.txt", "b");
    TempEnvironment::writeFile(dst + "/andre/e.txt", "e");
    // What the copy kept of the file it replaced.
    TempEnvironment::writeFile(run + "/dyp/er/endret.txt", "gammel");

    std::atomic<bool> cancelled = false;
    GoneFinder withoutVersions(src, dst, { QStringLiteral(".synk32-versjoner") }, true, cancelled);
    withoutVersions.find();
    EXPECT_EQ(withoutVersions.takeWhileCopying({}, [] {}).files, 0);
    EXPECT_EQ(TempEnvironment::readFile(dst + "/c.txt"), "c");

    GoneFinder gone(src, dst, { QStringLiteral(".synk32-versjoner") }, true, cancelled);
    gone.find();
    const Removal beside = gone.takeWhileCopying(run, [] {});
    ASSERT_EQ(beside.files, 3) << beside.problems.lines().join('\n').toStdString();
    EXPECT_EQ(TempEnvironment::readFile(run + "/dyp/er/borte/b.txt"), "b");
    EXPECT_EQ(TempEnvironment::readFile(run + "/andre/e.txt"), "e");

    const Removal back = gone.putBack();
    EXPECT_EQ(back.files, 0);
    EXPECT_TRUE(back.problems.isEmpty()) << back.problems.lines().join('\n').toStdString();
    EXPECT_EQ(TempEnvironment::readFile(dst + "/c.txt"), "c");
    EXPECT_EQ(TempEnvironment::readFile(dst + "/dyp/er/borte/b.txt"), "b");
    EXPECT_EQ(TempEnvironment::readFile(dst + "/andre/e.txt"), "e");
    EXPECT_EQ(QDir(run).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { "dyp" });
    EXPECT_EQ(TempEnvironment::readFile(run + "/dyp/er/endret.txt"), "gammel");
}
