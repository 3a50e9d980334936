/*
 * Mounts an exFAT disk image and fills it with files and folders. It then runs renameNoReplace on
 * each case, with both names relative to one directory descriptor, and checks the returned code,
 * errno and which names exist afterwards. At the end it checks the contents that must be untouched
 * or moved.
 */
#include "platform/fileops.h"
#include "tests/common/diskimage.h"
#include "tests/common/tempenv.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

// exFAT through FUSE refuses RENAME_NOREPLACE: the rename must still happen, and still never
// replace anything.
TEST(RenameNoReplace, MovesButNeverReplacesOnADiskThatRefusesTheFlag)
{
    TempEnvironment env;
    const DiskImage disk(DiskImage::ExFat, env.path());
    if (!disk.mounted())
        GTEST_SKIP() << "exFAT not mounted: " << disk.why().toStdString();
    const QString root = disk.mountPoint();
    TempEnvironment::writeFile(root + "/fil", "fil");
    TempEnvironment::writeFile(root + "/mappe/inni", "inni");
    TempEnvironment::writeFile(root + "/opptatt/fil", "opptatt");
    TempEnvironment::writeFile(root + "/annen", "annen");
    ASSERT_TRUE(QDir().mkpath(root + "/opptatt/mappe"));
    // Both names of every rename are resolved against this one descriptor.
    const int at = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(at, 0);

    struct Case
    {
        const char *from;
        const char *to;
        int error;
    };
    const Case cases[] = {
        { "fil", "opptatt/fil", EEXIST },        { "annen", "opptatt/mappe", EEXIST },
        { "mappe", "opptatt/mappe", EEXIST },    { "mappe", "opptatt/fil", EEXIST },
        { "mappe", "mappe/under", EINVAL }, // into itself: the reserved name must go again
        { "finnes-ikke", "opptatt/ny", ENOENT }, { "fil", "opptatt/ny-fil", 0 },
        { "mappe", "opptatt/ny-mappe", 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        const bool existed = QFileInfo::exists(root + '/' + c.to);
        const int error = platform::renameNoReplace(at, c.from, at, c.to);
        EXPECT_EQ(error, c.error);
        if (error) {
            // A failure must also leave errno equal to the returned code.
            EXPECT_EQ(errno, error);
        }
        // The source stays unless it was moved or never existed; the ENOENT case, for example, has
        // no source before or after.
        EXPECT_EQ(QFileInfo::exists(root + '/' + c.from), c.error != 0 && c.error != ENOENT);
        EXPECT_EQ(QFileInfo::exists(root + '/' + c.to), existed || c.error == 0);
    }
    ::close(at);
    EXPECT_EQ(TempEnvironment::readFile(root + "/opptatt/fil"), "opptatt");
    // Still empty: both the file annen and the folder mappe were refused as its replacement.
    EXPECT_TRUE(QDir(root + "/opptatt/mappe").isEmpty());
    EXPECT_EQ(TempEnvironment::readFile(root + "/opptatt/ny-fil"), "fil");
    EXPECT_EQ(TempEnvironment::readFile(root + "/opptatt/ny-mappe/inni"), "inni");
}
