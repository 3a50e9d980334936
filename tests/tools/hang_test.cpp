/*
 * Checks that a mirror run whose rsync makes no progress is reported as hanging once. A script
 * named rsync sleeps, PATH points at it, and Mirror calls the observer's hanging(). The observer
 * counts the call and passes it to reportHanging(), which writes a warning to the result log and
 * sends one notification to a test server on the session bus. The run itself still ends in
 * Success.
 */
#include "mirror/mirror.h"
#include "tests/common/notificationserver.h"
#include "tests/common/tempenv.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>

using namespace synk32;
using namespace std::chrono_literals;

namespace {

// Reports a hang as the tool does, and counts the reports.
class HangObserver : public Observer
{
public:
    explicit HangObserver(const Request &request, std::chrono::milliseconds limit)
        : m_request(request)
        , m_limit(limit)
    { }
    void hanging() override
    {
        // Counted before reporting, so the count also covers a report that goes wrong.
        ++reports;
        reportHanging(m_request, m_limit);
    }
    // Atomic, so reading the count has no data race if hanging() runs on another thread.
    std::atomic<int> reports = 0;

private:
    // Held by reference, so the Request must outlive the observer; the test declares it first.
    const Request &m_request;
    std::chrono::milliseconds m_limit;
};

} // namespace

// rsync neither reads, writes nor says anything for forty times the limit.
TEST(Hang, ARunWithoutProgressIsReportedOnce)
{
    TempEnvironment env;
    NotificationServer server;
    ASSERT_TRUE(server.failure().isEmpty()) << qPrintable(server.failure());
    // Sends notifications to the test server so they can be read back.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", server.busAddress());
    ScopedEnv display("DISPLAY", ":99");
    const QString src = env.path() + "/src", dst = env.path() + "/dst", bin = env.path() + "/bin";
    TempEnvironment::writeFile(src + "/f.txt", "f");
    // Sleeping 2 s is forty times the 50 ms limit, with no output and no file access.
    TempEnvironment::writeFile(bin + "/rsync", "#!/bin/sh\nexec /bin/sleep 2\n");
    QFile::setPermissions(bin + "/rsync", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    constexpr std::chrono::milliseconds limit = 50ms;
    const Request request = parseArguments({ src, dst, "-R", "-C", "-U" });
    HangObserver observer(request, limit);
    {
        // Only the fake rsync can be found. The scope puts PATH back before the log and the
        // notification are checked.
        ScopedEnv path("PATH", bin);
        Mirror mirror(request, &observer, limit);
        const Outcome outcome = mirror.run();
        // A hang only warns; it does not fail the run.
        EXPECT_EQ(outcome.code, Success) << qPrintable(outcome.text);
    }
    EXPECT_EQ(observer.reports, 1);

    const QString warning
        = QString("\"%1\" -> \"%2\": ADVARSEL: kopieringen har ikke kommet videre").arg(src, dst);
    EXPECT_TRUE(QString::fromUtf8(TempEnvironment::readFile(resultLogPath())).contains(warning))
        << TempEnvironment::readFile(resultLogPath()).toStdString();
    const QList<NotificationServer::Notice> got = server.received();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].summary, "Sikkerhetskopien står fast");
    EXPECT_TRUE(got[0].body.startsWith(warning)) << qPrintable(got[0].body);
    EXPECT_EQ(got[0].urgency, 2);
    EXPECT_TRUE(got[0].actions.contains("Åpne loggen"));
    EXPECT_TRUE(server.closeAll());
}
