#include "platform/processio.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

using namespace platform;

// What a child did and ended counts for the shell that waited for it.
TEST(ProcessIo, CountsWhatTheProcessAndItsChildrenReadAndWrote)
{
    QProcess shell;
    shell.start("/bin/sh",
                { "-c", "read x; head -c 1000000 /dev/zero > /dev/null; echo done; read y" });
    ASSERT_TRUE(shell.waitForStarted());
    const qint64 before = processIoBytes(shell.processId());
    ASSERT_GE(before, 0);
    shell.write("go\n");
    while (!shell.readAllStandardOutput().contains("done"))
        ASSERT_TRUE(shell.waitForReadyRead(60000));
    EXPECT_GE(processIoBytes(shell.processId()) - before, 2000000) << "read and written";
    shell.write("end\n");
    shell.waitForFinished();
    EXPECT_EQ(processIoBytes(0), -1);
}

// The wait ends with the process, though what it wrote lies unread; its limit is far beyond
// anything the test waits for.
TEST(ProcessIo, ExitWatchEndsWithTheProcessAndLeavesItsOutput)
{
    QProcess shell;
    shell.start("/bin/sh", { "-c", "echo written; read x" });
    ASSERT_TRUE(shell.waitForStarted());
    const ExitWatch watch(shell.processId());
    shell.closeWriteChannel();
    QElapsedTimer waited;
    waited.start();
    watch.waitUpTo(120000);
    EXPECT_LT(waited.elapsed(), 60000);
    ASSERT_TRUE(shell.waitForFinished());
    EXPECT_EQ(shell.readAllStandardOutput(), "written\n");
}
