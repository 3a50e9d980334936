/*
 * Tests the shared Felles helpers: file sizes, the stored password form and extension changes. It
 * also tests ShellRun, which starts a shell script that writes what it saw into a file the test
 * then polls for.
 */
#include "shared/Felles.h"

#include "platform/fileops.h"
#include "platform/ui.h"
#include "tests/common/tempenv.h"
#include "tests/common/wait.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Felles;

namespace {

// Waits for a file a started process writes; the start itself does not wait.
QByteArray waitForFile(const QString &path)
{
    QByteArray content;
    // Each script ends its output with a newline, so a trailing '\n' means the write is complete
    // and was not caught half way. On timeout the result is empty.
    const bool written = waitUntil([&] {
        QFile file(path);
        content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return content.endsWith('\n');
    });
    return written ? content : QByteArray();
}

void writeScript(const QString &path, const QByteArray &body)
{
    TempEnvironment::writeFile(path, "#!/bin/sh\n" + body);
    // The shebang and the owner's execute bit let ShellRun start the script directly as a program.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
}

} // namespace

TEST(FileSizeOf, GivesTheSizeOnlyOfAWritableFile)
{
    TempEnvironment env;
    const QString empty = env.workDir() + "/empty", five = env.workDir() + "/five",
                  readOnly = env.workDir() + "/readonly";
    TempEnvironment::writeFile(empty, "");
    TempEnvironment::writeFile(five, "12345");
    TempEnvironment::writeFile(readOnly, "12345");
    ASSERT_TRUE(platform::setReadOnly(readOnly, true));

    const struct
    {
        QString name;
        qint32 size;
    } cases[] = {
        { empty, 0 },          { five, 5 }, { readOnly, -1 }, { env.workDir() + "/missing", -1 },
        { env.workDir(), -1 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(FileSizeOf(c.name), c.size) << qPrintable(c.name);
    // Asking for the size of a missing file must not create it.
    EXPECT_FALSE(QFileInfo::exists(env.workDir() + "/missing"));
}

TEST(Password, StoredFormShiftsEachCharacterByItsPosition)
{
    // Positions count from 1: 'a'+1, 'b'+2 and 'c'+3 give "bdf", wrapped in braces.
    EXPECT_EQ(ScramblePassword("abc"), "{bdf}");
    EXPECT_EQ(ScramblePassword(""), "{}");
    EXPECT_EQ(UnscramblePassword("{bdf}"), "abc");
    // The markers are not checked, only removed.
    EXPECT_EQ(UnscramblePassword("xbdfx"), "abc");
    // Texts of two characters or fewer have nothing between the markers and give an empty
    // password.
    for (const char *shortText : { "", "{", "{}" })
        EXPECT_EQ(UnscramblePassword(shortText), "") << shortText;
}

TEST(Password, RoundTripBeyondAscii)
{
    // 'z' at position 6 becomes U+0080; U+FFFF at position 1 wraps to U+0000.
    const QString late = "zzzzzz";
    EXPECT_EQ(ScramblePassword(late).at(6), QChar(0x80));
    // The round trip covers Norwegian letters, characters beyond Latin-1, a space, and U+FFFF,
    // which wraps.
    const QString passwords[]
        = { late, u"æøåÆØÅ"_qs, QString(QChar(0xFFFF)) + u"Ω€"_qs, "p4ss word" };
    for (const QString &p : passwords)
        EXPECT_EQ(UnscramblePassword(ScramblePassword(p)), p) << qPrintable(p);
    EXPECT_EQ(ScramblePassword(QString(QChar(0xFFFF))).at(1), QChar(0));
}

TEST(ChangeExtension, CutsAtTheLastDotOfTheFileName)
{
    const struct
    {
        const char *path, *result;
    } cases[] = {
        { "/data/file.txt", "/data/file.tmp" },
        { "/data/file", "/data/file.tmp" },
        { "archive.tar.gz", "archive.tar.tmp" },
        { "/data/rapport.2023.pdf", "/data/rapport.2023.tmp" },
        { "/my.folder/file.txt", "/my.folder/file.tmp" },
        { "/my.folder/file", "/my.folder/file.tmp" },
        { "/data/file.", "/data/file.tmp" },
        { "/data/.bashrc", "/data/.bashrc.tmp" },
        { ".bashrc", ".bashrc.tmp" },
        { "/data/.config.ini", "/data/.config.tmp" },
        { "file", "file.tmp" },
    };
    // A dot inside a folder name is ignored. A name whose only dot leads it, like ".bashrc", keeps
    // that dot and gets the extension added.
    for (const auto &c : cases)
        EXPECT_EQ(ChangeExtension(c.path, "tmp"), c.result) << c.path;
}

TEST(ShellRun, StartsAProgramInTheGivenFolderWithoutWaiting)
{
    TempEnvironment env;
    platform::ScopedRecordingUi ui;
    const QString folder = env.path() + "/start here";
    QDir().mkpath(folder);
    const QString out = env.path() + "/out.txt";
    const QString script = env.path() + "/prog.sh";
    // The script records its working folder, its argument count and its first argument, separated
    // by '|'.
    writeScript(script, "printf '%s|%s|%s\\n' \"$(pwd)\" \"$#\" \"$1\" > '" + out.toUtf8() + "'\n");

    ShellRun(script, "", folder);

    // "|0|" shows that an empty parameter text gives the script no arguments at all.
    EXPECT_EQ(waitForFile(out), (folder + "|0|\n").toUtf8());
    // The wait cursor is shown once, and every show is matched by a hide.
    EXPECT_EQ(ui.waitCursorShown, 1);
    EXPECT_EQ(ui.waitDepth, 0);
}

TEST(ShellRun, PassesLongParameterTextsWhole)
{
    TempEnvironment env;
    const QString out = env.path() + "/out.txt";
    const QString script = env.path() + "/prog.sh";
    writeScript(script, "printf '%s\\n' \"$@\" > '" + out.toUtf8() + "'\n");
    const QString longFolder = "/" + QString(300, u'k') + "/";

    // The quoted 300-character folder stays one argument. The backslash before the closing quote
    // of "D:\Kopi\" does not escape it, so three arguments arrive.
    ShellRun(script, "\"" + longFolder + "\" \"D:\\Kopi\\\" -R", env.workDir());

    EXPECT_EQ(waitForFile(out), (longFolder + "\nD:\\Kopi\\\n-R\n").toUtf8());
}
