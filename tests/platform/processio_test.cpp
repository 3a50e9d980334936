#include "platform/processio.h"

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
