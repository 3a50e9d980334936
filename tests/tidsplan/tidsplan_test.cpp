/*
 * Tests the schedule rules without running the program. ParseSchedule turns the INI mode and time
 * text into a Schedule or an error, Decide turns a schedule and the times it is given into a
 * Verdict, and LastBackupState and StaleWarning summarise per-set backup ages against
 * DefaultWarnDays. The last two tests write the tool's run record through synk32::recordOutcome
 * and recordRun and read it back with recordedRun, the last from eight threads at once. Every time
 * is built by `at`, always in January 2026.
 */
#include "app/tidsplan.h"

#include "mirror/mirror.h"
#include "mirror/runrecord.h"
#include "mirror/targetmark.h"
#include "tests/common/tempenv.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tidsplan;

namespace {

// Local times far from any change of summer time.
QDateTime at(int day, int hour, int minute = 0)
{
    // For example, at(15, 9, 5) is 15 January 2026 at 09:05 local time.
    return QDateTime(QDate(2026, 1, day), QTime(hour, minute));
}

TEST(TidsplanTest, TheSettingsGiveAScheduleOrAFailureAndOff)
{
    struct Case
    {
        const char *mode;
        const char *time;
        Mode expected;
        QTime expectedTime;
        bool error;
    };
    // Mode and time are trimmed, and the mode ignores case. An hour may have one digit, and login
    // ignores the time. A bad time under daily, and an unknown mode, give Off plus an error, so a
    // bad entry never turns into a schedule.
    const Case cases[] {
        { "", "", Mode::Off, {}, false },
        { "off", "09:30", Mode::Off, {}, false },
        { "daily", "09:30", Mode::Daily, QTime(9, 30), false },
        { " DAILY ", " 7:05 ", Mode::Daily, QTime(7, 5), false },
        { "daily", "23:59", Mode::Daily, QTime(23, 59), false },
        { "login", "tull", Mode::Login, {}, false },
        { "daily", "25:99", Mode::Off, {}, true },
        { "daily", "24:00", Mode::Off, {}, true },
        { "daily", "ni", Mode::Off, {}, true },
        { "daily", "", Mode::Off, {}, true },
        { "daily", "9:30:00", Mode::Off, {}, true },
        { "hver time", "09:30", Mode::Off, {}, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " / " + c.time);
        const ParsedSchedule parsed = ParseSchedule(c.mode, c.time);
        EXPECT_EQ(parsed.schedule.mode, c.expected);
        // The time is only meaningful for Daily.
        if (c.expected == Mode::Daily) {
            EXPECT_EQ(parsed.schedule.time, c.expectedTime);
        }
        // An error is present exactly when it starts with "FEIL: ".
        EXPECT_EQ(parsed.error.startsWith("FEIL: "), c.error) << qPrintable(parsed.error);
    }
}

TEST(TidsplanTest, TheRulesRunWhatIsDueOnceAndRetryAnAbsentDiskAfterAPause)
{
    const Schedule daily { Mode::Daily, QTime(9, 0) };
    const Schedule late { Mode::Daily, QTime(23, 30) };
    const Schedule login { Mode::Login, {} };
    struct Case
    {
        const char *what;
        Schedule schedule;
        QDateTime lastSuccess;
        QDateTime now;
        QDateTime loginAt;
        QDateTime diskMissingAt;
        Verdict expected;
    };
    // Daily runs when the latest due time is after the last success. At 15 Jan 08:00 the latest
    // due time is 14 Jan 09:00, and a success at 09:05 that day is after it, so UpToDate; at 15
    // Jan 09:00 it is Run. A disk missing at 09:15 blocks the check at 09:20 but not the one at
    // 09:30. A success dated in the future counts as none. A login schedule with no login time
    // known runs only if nothing was ever backed up.
    const Case cases[] {
        { "off never runs", {}, {}, at(15, 10), {}, {}, Verdict::Off },
        { "done after today's time", daily, at(15, 9, 5), at(15, 10), {}, {}, Verdict::UpToDate },
        { "before today's time, yesterday's done",
          daily,
          at(14, 9, 5),
          at(15, 8),
          {},
          {},
          Verdict::UpToDate },
        { "today's time has come", daily, at(14, 9, 5), at(15, 9), {}, {}, Verdict::Run },
        { "machine was off at the time: catch up",
          daily,
          at(12, 9, 1),
          at(15, 11),
          {},
          {},
          Verdict::Run },
        { "never backed up", daily, {}, at(15, 8), {}, {}, Verdict::Run },
        { "after midnight, last night's done",
          late,
          at(14, 23, 40),
          at(15, 0, 10),
          {},
          {},
          Verdict::UpToDate },
        { "disk absent a moment ago",
          daily,
          at(14, 9, 5),
          at(15, 9, 20),
          {},
          at(15, 9, 15),
          Verdict::WaitForDisk },
        { "disk absent at the last check",
          daily,
          at(14, 9, 5),
          at(15, 9, 30),
          {},
          at(15, 9, 15),
          Verdict::Run },
        { "disk absent yesterday, done since",
          daily,
          at(15, 9, 10),
          at(15, 12),
          {},
          at(14, 9, 15),
          Verdict::UpToDate },
        { "success stamped by a wrong clock", daily, at(20, 9), at(15, 10), {}, {}, Verdict::Run },
        { "logged in, not done since",
          login,
          at(14, 17),
          at(15, 8, 5),
          at(15, 8),
          {},
          Verdict::Run },
        { "logged in, done since",
          login,
          at(15, 8, 2),
          at(15, 8, 15),
          at(15, 8),
          {},
          Verdict::UpToDate },
        { "logged in, disk absent a moment ago", login, at(14, 17), at(15, 8, 15), at(15, 8),
          at(15, 8, 10), Verdict::WaitForDisk },
        { "login not known, backed up once",
          login,
          at(1, 8),
          at(15, 8),
          {},
          {},
          Verdict::UpToDate },
        { "login not known, never backed up", login, {}, at(15, 8), {}, {}, Verdict::Run },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The inputs go in the order now, last success, login time, disk-missing time.
        EXPECT_EQ(Decide(c.schedule, { c.now, c.lastSuccess, c.loginAt, c.diskMissingAt }),
                  c.expected);
    }
}

TEST(TidsplanTest, TheStripTellsTheOldestSetAndWarnsPastTheLimit)
{
    // Ages are counted from 15 Jan 14:00, seemingly in whole calendar days: 8 Jan is 7 days back
    // and gives no warning, while 6 Jan is 9 days back and does.
    const QDateTime now = at(15, 14);
    struct Case
    {
        const char *what;
        QList<SetAge> ages;
        QString text;
        bool warning;
        QString stale;
    };
    // The strip names a set only when there are several and one is strictly the oldest, and a set
    // never backed up counts as older than any date. StaleWarning lists each set past the limit,
    // in input order, joined by newlines.
    const Case cases[] {
        { "fresh",
          { { "Datamappe", at(15, 9, 12) } },
          "Siste sikkerhetskopi: i dag 09.12",
          false,
          "" },
        { "yesterday",
          { { "Datamappe", at(14, 18, 40) } },
          "Siste sikkerhetskopi: i går 18.40",
          false,
          "" },
        { "at the limit",
          { { "Datamappe", at(8, 9) } },
          "Siste sikkerhetskopi: for 7 dager siden",
          false,
          "" },
        { "past the limit",
          { { "Datamappe", at(6, 9) } },
          "Siste sikkerhetskopi: for 9 dager siden",
          true,
          "Den nyeste sikkerhetskopien av Datamappe er 9 dager gammel." },
        { "never",
          { { "XML", {} } },
          "Siste sikkerhetskopi: aldri",
          true,
          "XML er aldri sikkerhetskopiert." },
        { "the oldest of two names itself",
          { { "XML", at(15, 9) }, { "Datamappe", at(2, 9) } },
          "Siste sikkerhetskopi av Datamappe: for 13 dager siden",
          true,
          "Den nyeste sikkerhetskopien av Datamappe er 13 dager gammel." },
        { "a set never backed up beats an old one",
          { { "XML", at(2, 9) }, { "Datamappe", {} } },
          "Siste sikkerhetskopi av Datamappe: aldri",
          true,
          "Den nyeste sikkerhetskopien av XML er 13 dager gammel.\nDatamappe er aldri "
          "sikkerhetskopiert." },
        { "two sets equally old: neither is named, as if the other were fresh",
          { { "XML", {} }, { "Datamappe", {} }, { "Konfigurasjon", at(15, 9) } },
          "Siste sikkerhetskopi: aldri",
          true,
          "XML er aldri sikkerhetskopiert.\nDatamappe er aldri sikkerhetskopiert." },
        { "two sets past the limit the same day",
          { { "XML", at(6, 9) }, { "Datamappe", at(6, 11) } },
          "Siste sikkerhetskopi: for 9 dager siden",
          true,
          "Den nyeste sikkerhetskopien av XML er 9 dager gammel.\nDen nyeste sikkerhetskopien av "
          "Datamappe er 9 dager gammel." },
        { "nothing ticked", {}, "Ingen mapper er valgt.", false, "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both are called with the same ages, now and limit.
        const StripState state = LastBackupState(c.ages, now, DefaultWarnDays);
        EXPECT_EQ(state.text, c.text);
        EXPECT_EQ(state.warning, c.warning);
        EXPECT_EQ(StaleWarning(c.ages, now, DefaultWarnDays), c.stale);
    }
}

// The tool's record of runs: the newest success, and the absent disk, per target.
TEST(TidsplanTest, TheToolRecordsSuccessesAndAnAbsentDiskPerTarget)
{
    TempEnvironment env;
    const QString target = env.path() + "/kopi/data";
    const QString other = env.path() + "/kopi/xml";
    synk32::Request request;
    request.source = env.path() + "/data";
    request.target = target;
    const auto outcome = [](synk32::Result result, synk32::ExitCode code, const QString &text) {
        synk32::Outcome o;
        o.result = result;
        o.code = code;
        o.text = text;
        return o;
    };

    // A target never recorded gives an invalid lastAttempt.
    EXPECT_FALSE(synk32::recordedRun(target).lastAttempt.isValid());
    synk32::recordOutcome(request, outcome(synk32::Result::Copied, synk32::Success, "OK: 3 filer"));
    // A trailing slash reads the same target's line.
    const synk32::RunRecord first = synk32::recordedRun(target + "/");
    ASSERT_TRUE(first.lastSuccess.isValid());
    EXPECT_EQ(first.lastSuccess, first.lastAttempt);
    EXPECT_FALSE(first.diskMissing);

    synk32::recordOutcome(
        request,
        outcome(synk32::Result::Failed, synk32::Failure,
                "FEIL: målmappen " + target + " finnes ikke; er disken koblet til?"));
    const synk32::RunRecord absent = synk32::recordedRun(target);
    EXPECT_TRUE(absent.diskMissing);
    EXPECT_EQ(absent.lastSuccess, first.lastSuccess);
    EXPECT_GE(absent.lastAttempt, first.lastAttempt);

    request.target = other;
    synk32::recordOutcome(request,
                          outcome(synk32::Result::NotAllCopied, synk32::Warnings, "ADVARSEL: x"));
    EXPECT_FALSE(synk32::recordedRun(other).lastSuccess.isValid()) << "not everything copied";
    EXPECT_TRUE(synk32::recordedRun(target).diskMissing) << "the other target's line stays";
}

// Runs into different targets that end at once each read the record and write it anew; none may
// write over another's line.
TEST(TidsplanTest, RunsEndingAtOnceKeepEachOthersLines)
{
    TempEnvironment env;
    const QDateTime now(QDate(2026, 12, 16), QTime(10, 0), Qt::UTC);
    constexpr int Targets = 8;
    std::vector<std::thread> runs;
    for (int i = 0; i < Targets; ++i)
        runs.emplace_back([&, i] {
            // Each thread writes twenty records into its own target, one second apart, so the last
            // must be now + 19 s.
            for (int end = 0; end < 20; ++end)
                EXPECT_TRUE(synk32::recordRun(env.path() + QStringLiteral("/kopi/%1").arg(i), true,
                                              false, now.addSecs(end)));
        });
    for (std::thread &run : runs)
        run.join();
    for (int i = 0; i < Targets; ++i)
        EXPECT_EQ(synk32::recordedRun(env.path() + QStringLiteral("/kopi/%1").arg(i)).lastSuccess,
                  now.addSecs(19))
            << i;
    const QFileInfo record(synk32::runRecordPath());
    // Only the record file itself may remain in its folder after the concurrent writes.
    EXPECT_EQ(record.dir().entryList(QDir::Files | QDir::Hidden), QStringList { record.fileName() })
        << "neither a lock nor a half-written record is left";
}

} // namespace
