#include "platform/fileops.h"
#include "tests/common/tempenv.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>

// A folder whose listing takes more than one read from the kernel: every entry comes once with its
// kind, a link to a folder is no folder, and a second listing of the same descriptor starts over.
TEST(ReadFolder, ALargeFolderIsListedWholeWithEachEntrysKind)
{
    TempEnvironment env;
    const QString folder = env.path() + "/mange/";
    ASSERT_TRUE(QDir().mkpath(folder + "undermappe"));
    ASSERT_TRUE(QFile::link(folder + "undermappe", folder + "lenke"));
    const QString longName = QString(120, u'x');
    constexpr int Files = 5000;
    for (int i = 0; i < Files; ++i)
        TempEnvironment::writeFile(folder + longName + QString::number(i), {});

    const platform::Descriptor fd(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd.isOpen());
    for (int listing = 0; listing < 2; ++listing) {
        SCOPED_TRACE(listing);
        QMap<QByteArray, int> seen;
        QMap<QByteArray, bool> isFolder;
        EXPECT_TRUE(platform::readFolder(fd.get(), [&](const char *name, bool folderEntry) {
            ++seen[name];
            isFolder[name] = folderEntry;
        }));
        EXPECT_EQ(seen.size(), Files + 2);
        EXPECT_EQ(std::count_if(seen.cbegin(), seen.cend(), [](int n) { return n != 1; }), 0);
        EXPECT_TRUE(isFolder.value("undermappe"));
        EXPECT_FALSE(isFolder.value("lenke", true));
        EXPECT_FALSE(isFolder.value(QFile::encodeName(longName + "0"), true));
        EXPECT_FALSE(seen.contains(".") || seen.contains(".."));
    }
}
