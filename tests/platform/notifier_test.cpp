/*
 * Tests notify against a NotificationServer on a private session bus that the fixture points
 * DBUS_SESSION_BUS_ADDRESS at. Without a wait, notify only shows a notice. With a wait, it blocks
 * and offers the action, running it if the user picks it, until the notice is closed, the wait
 * runs out or the bus goes away. notifyWaiting runs that blocking call on its own thread so the
 * test can act on the server in the meantime.
 */
#include "platform/notifier.h"

#include "tests/common/notificationserver.h"
#include "tests/common/tempenv.h"
#include "tests/common/wait.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace platform;

namespace {

class Notifier : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Stops each test early when the server reports a failure from its start.
        ASSERT_TRUE(server.failure().isEmpty()) << qPrintable(server.failure());
    }

    // notify() on a thread of its own, while the test acts as the user.
    struct Waiting
    {
        std::atomic<bool> shown = false;
        std::atomic<int> actions = 0;
        std::unique_ptr<QThread> thread;
    };
    // Both lambdas hold a raw pointer to the Waiting, so the returned object must outlive the
    // thread, and each test waits for the thread before it lets go. The notice's own action is
    // replaced with a counter.
    std::unique_ptr<Waiting> notifyWaiting(Notice notice, int waitMs)
    {
        auto waiting = std::make_unique<Waiting>();
        notice.action = [w = waiting.get()] { ++w->actions; };
        waiting->thread.reset(QThread::create(
            [w = waiting.get(), notice, waitMs] { w->shown = notify(notice, waitMs); }));
        waiting->thread->start();
        return waiting;
    }

    NotificationServer server;
    // This member is declared after server, so the server already exists when its bus address is
    // read here.
    ScopedEnv bus { "DBUS_SESSION_BUS_ADDRESS", server.busAddress() };
};

// The true flag gives this notice urgency 2, against 1 for the warning below. The label is the
// text the offered action shows.
const Notice Failed { "Sikkerhetskopi feilet",
                      "\"/a\" -> \"/b\": FEIL: kildemappen finnes ikke",
                      true,
                      "Åpne loggen",
                      {} };

} // namespace

TEST_F(Notifier, NoticeArrivesAsGiven)
{
    const Notice warning {
        "Sikkerhetskopi med advarsler", "noen filer ble ikke kopiert", false, {}, {}
    };
    ASSERT_TRUE(notify(warning));
    // Without a wait nobody would listen for an action, so none is offered.
    ASSERT_TRUE(notify(Failed));

    const QList<NotificationServer::Notice> got = server.received(2);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].summary, warning.summary);
    EXPECT_EQ(got[0].body, warning.body);
    EXPECT_EQ(got[0].urgency, 1);
    EXPECT_EQ(got[1].summary, Failed.summary);
    EXPECT_EQ(got[1].body, Failed.body);
    EXPECT_EQ(got[1].urgency, 2);
    EXPECT_TRUE(got[1].actions.isEmpty()) << qPrintable(got[1].actions.join(", "));
    EXPECT_EQ(server.displayed(), 2);
}

// The user picks the action with the service's own control, or closes the notice.
TEST_F(Notifier, PickedActionRunsAndAClosedNoticeEndsTheWait)
{
    for (const bool pick : { true, false }) {
        SCOPED_TRACE(pick ? "picked" : "closed");
        const auto waiting = notifyWaiting(Failed, 600000);
        // Notices from the earlier round stay on the server, so the new one is counted from what
        // is already there.
        const qsizetype before = server.received(0).size();
        const QList<NotificationServer::Notice> got = server.received(before + 1);
        ASSERT_EQ(got.size(), before + 1);
        EXPECT_EQ(got.last().summary, Failed.summary);
        EXPECT_EQ(got.last().urgency, 2);
        // The list holds pairs of key and label: the default action and an "open" one, both under
        // the notice's label.
        EXPECT_EQ(got.last().actions,
                  QStringList({ "default", "Åpne loggen", "open", "Åpne loggen" }));

        // Only picking runs the action; closing ends the wait with no action run.
        EXPECT_TRUE(pick ? server.invokeAction() : server.closeAll());
        ASSERT_TRUE(waiting->thread->wait(60000)) << "notify() still waits";
        EXPECT_TRUE(waiting->shown);
        EXPECT_EQ(waiting->actions, pick ? 1 : 0);
    }
}

// A notice outlives the wait; its action, which nobody would run any more, goes.
TEST_F(Notifier, ActionIsTakenBackWhenTheWaitEnds)
{
    const auto waiting = notifyWaiting(Failed, 100);
    ASSERT_TRUE(waiting->thread->wait(60000));
    EXPECT_TRUE(waiting->shown);
    // After the 100 ms wait, a second notice with the same summary and no actions follows the
    // first.
    const QList<NotificationServer::Notice> got = server.received(2);
    ASSERT_EQ(got.size(), 2);
    EXPECT_FALSE(got[0].actions.isEmpty());
    EXPECT_EQ(got[1].summary, Failed.summary);
    EXPECT_TRUE(got[1].actions.isEmpty());
    EXPECT_EQ(server.displayed(), 1) << "the notice is replaced, not shown twice";
    EXPECT_EQ(waiting->actions, 0);
}

// A session that closes takes its bus along: nobody is left to pick the action.
TEST_F(Notifier, AWaitEndsWithTheBus)
{
    const auto waiting = notifyWaiting(Failed, 3600000);
    ASSERT_EQ(server.received(1).size(), 1);
    // Shown: the service has answered the notifier before it answers the count.
    ASSERT_TRUE(waitUntil([&] { return server.displayed() == 1; }));
    // notify still reports the notice as shown, even though the bus ends under it.
    server.stopBus();
    ASSERT_TRUE(waiting->thread->wait(60000)) << "notify() still waits for a bus that is gone";
    EXPECT_TRUE(waiting->shown);
    EXPECT_EQ(waiting->actions, 0);
}

TEST_F(Notifier, WithoutAServiceOrABusNothingIsShown)
{
    server.stopService();
    int actions = 0;
    Notice notice = Failed;
    notice.action = [&] { ++actions; };
    // Each of the three cases fails before anything is shown, and the action never runs.
    EXPECT_FALSE(notify(notice, 600000)) << "a bus without the service";
    {
        ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        EXPECT_FALSE(notify(notice, 600000)) << "a bus that is not there";
    }
    {
        ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS");
        ScopedEnv noRuntime("XDG_RUNTIME_DIR");
        EXPECT_FALSE(notify(notice, 600000)) << "no bus named";
    }
    EXPECT_EQ(actions, 0);
}
