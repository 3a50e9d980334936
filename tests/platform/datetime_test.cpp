/*
 * Checks stampText, which gives the date and time of a moment in the system locale. The time is
 * left out at exactly midnight, and under Norwegian settings the date reads day, month, year with
 * a 24-hour clock.
 */
#include "platform/datetime.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>

using namespace platform;

TEST(Stamp, MidnightToTheSecondLeavesTheTimeOut)
{
    const QDate date(2024, 3, 5);
    const QString dateText = QLocale::system().toString(date, QLocale::ShortFormat);
    EXPECT_EQ(stampText(QDateTime(date, QTime(0, 0, 0))), dateText);
    const QString oneSecondLater = stampText(QDateTime(date, QTime(0, 0, 1)));
    EXPECT_TRUE(oneSecondLater.startsWith(dateText + ' ')) << qPrintable(oneSecondLater);
}

// The system locale is read once per process, so the Norwegian form is checked in a child run of
// this test with Norwegian settings.
TEST(Stamp, NorwegianSettingsGiveDayMonthYearAndA24HourClockWithoutZone)
{
    const QDate date(2024, 3, 5);
    // This variable is set only in the child started below. There the test just prints both
    // stamps, each behind a STAMP: marker, and returns.
    if (qEnvironmentVariableIsSet("TAVROLIN_STAMP_CHILD")) {
        std::printf("STAMP:%s\nSTAMP:%s\n",
                    qUtf8Printable(stampText(QDateTime(date, QTime(13, 45, 30)))),
                    qUtf8Printable(stampText(QDateTime(date, QTime(0, 0)))));
        return;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TAVROLIN_STAMP_CHILD", "1");
    environment.insert("LC_ALL", "nb_NO.UTF-8");
    environment.insert("LANG", "nb_NO.UTF-8");
    child.setProcessEnvironment(environment);
    // The same test binary is run again with a filter for this test alone, so the child runs only
    // the branch above.
    child.start(
        QCoreApplication::applicationFilePath(),
        { "--gtest_filter=Stamp.NorwegianSettingsGiveDayMonthYearAndA24HourClockWithoutZone" });
    ASSERT_TRUE(child.waitForFinished(30000));
    QStringList stamps;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        // Other output of the test runner is skipped, and mid(6) drops the six-character marker.
        if (line.startsWith("STAMP:"))
            stamps.append(QString::fromUtf8(line.mid(6)));
    }
    EXPECT_EQ(stamps, QStringList({ "05.03.2024 13:45:30", "05.03.2024" }));
}
