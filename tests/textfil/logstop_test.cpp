// How the stop writes the log: only this run's lines are added to a log that start-up found in the
// stop's own form and that nobody has touched since; any other log is written anew, atomically.
#include "shared/textfil.h"

#include "platform/codepage.h"
#include "tests/common/child.h"
#include "tests/common/tempenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace textfil;

namespace {

class LogStopTest : public ::testing::Test
{
protected:
    LogStopTest()
    {
        StartLog();
        QDir().mkpath(QFileInfo(LogFileName()).absolutePath());
    }
    ~LogStopTest() override { StartLog(); }

    static QByteArray logBytes() { return TempEnvironment::readFile(LogFileName()); }
    static ino_t logInode()
    {
        struct stat st;
        return ::stat(QFile::encodeName(LogFileName()).constData(), &st) == 0 ? st.st_ino : 0;
    }

    TempEnvironment env;
};

QStringList manyLines(int count)
{
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i)
        lines.append(u"01.02.2024 10:11:12 Kopierer fil nummer %1 til kopien, æ"_qs.arg(i));
    return lines;
}

QByteArray crLfLines(const QStringList &lines, QStringConverter::Encoding encoding)
{
    QStringEncoder encoder(encoding);
    return encoder.encode(lines.join(u"\r\n"_qs) + u"\r\n"_qs);
}

TEST_F(LogStopTest, OnlyALogInTheStopsFormThatNobodyTouchedGetsTheNewLinesAdded)
{
    const QStringList thisRun = { u"01.02.2024 10:11:12 ny æ Ω"_qs, "01.02.2024 10:11:13 to" };
    const QByteArray utf8Mark = "\xEF\xBB\xBF";
    const QByteArray utf16Mark("\xFF\xFE", 2);
    auto utf16 = [](const QString &text) {
        QStringEncoder encoder(QStringConverter::Utf16LE);
        return QByteArray(encoder.encode(text));
    };
    const QByteArray newUtf8 = crLfLines(thisRun, QStringConverter::Utf8);
    const QByteArray newUtf16 = crLfLines(thisRun, QStringConverter::Utf16LE);
    const QString other = LogFileName() + ".annen";

    struct Case
    {
        const char *name;
        QByteArray found;
        std::function<void()> meanwhile; // done to the file between start-up and the stop
        bool appended;
        QByteArray written;
    };
    const Case cases[] = {
        { "CR LF throughout", "a\r\nb\r\n", {}, true, "a\r\nb\r\n" + newUtf8 },
        { "empty", "", {}, true, newUtf8 },
        { "empty lines", "\r\n\r\n", {}, true, "\r\n\r\n" + newUtf8 },
        { "UTF-8 with its mark",
          utf8Mark + "\xC3\xA6\r\n",
          {},
          true,
          utf8Mark + "\xC3\xA6\r\n" + newUtf8 },
        { "UTF-16 with its mark",
          utf16Mark + utf16(u"æ Ω\r\n"_qs),
          {},
          true,
          utf16Mark + utf16(u"æ Ω\r\n"_qs) + newUtf16 },
        { "one LF", "a\r\nb\nc\r\n", {}, false, "a\r\nb\r\nc\r\n" + newUtf8 },
        { "one CR", "a\rb\r\n", {}, false, "a\r\nb\r\n" + newUtf8 },
        { "a last line without its end", "a\r\nb", {}, false, "a\r\nb\r\n" + newUtf8 },
        { "a CR at the very end", "a\r", {}, false, "a\r\n" + newUtf8 },
        { "a second mark in UTF-16",
          utf16Mark + utf16(QString(QChar(0xFEFF)) + "x\r\n"),
          {},
          false,
          utf16Mark + utf16("x\r\n") + newUtf16 },
        { "an odd size in UTF-16", utf16Mark + utf16("x\r\n") + "y", {}, false, {} },
        { "a line added by someone else", "a\r\n",
          [] {
              QFile file(LogFileName());
              ASSERT_TRUE(file.open(QIODevice::Append));
              file.write("b\r\n");
          },
          false, "a\r\nb\r\n" + newUtf8 },
        { "same size, changed in place", "a\r\n",
          [] {
              const QByteArray path = QFile::encodeName(LogFileName());
              const auto changed = [&] {
                  struct stat st = {};
                  ::stat(path.constData(), &st);
                  return std::pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
              };
              const auto found = changed();
              {
                  QFile file(LogFileName());
                  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                  file.write("b");
              }
              // The change time moves with the clock's tick, which may not have come yet.
              while (changed() == found)
                  ::utimensat(AT_FDCWD, path.constData(), nullptr, 0);
          },
          false, "b\r\n" + newUtf8 },
        // The rewrite copies the file start-up found; the one put in its place is lost, as
        // before.
        { "another file in its place", "a\r\n",
          [&] {
              TempEnvironment::writeFile(other, "b\r\n");
              ASSERT_EQ(::rename(QFile::encodeName(other).constData(),
                                 QFile::encodeName(LogFileName()).constData()),
                        0);
          },
          false, "a\r\n" + newUtf8 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StartLog();
        TempEnvironment::writeFile(LogFileName(), c.found);
        ASSERT_TRUE(LoadLogFile());
        LogLines = thisRun;
        if (c.meanwhile)
            c.meanwhile();
        const ino_t before = logInode();

        StopLog();

        EXPECT_EQ(logInode() == before, c.appended);
        if (!c.written.isEmpty())
            EXPECT_EQ(logBytes(), c.written);
        else
            EXPECT_TRUE(logBytes().endsWith(newUtf16));
    }
}

// A stop that added its lines knows the log's form at the next start without reading it, but only
// while nobody else has written to the log: a line end another program writes, added or in place,
// still makes the next stop write the log anew, in its form.
TEST_F(LogStopTest, ALogWrittenToByAnotherProgramAfterAStopIsWrittenAnew)
{
    const auto stopWith = [](const QString &line) {
        StartLog();
        ASSERT_TRUE(LoadLogFile());
        LogLines = QStringList { line };
        StopLog();
    };
    const auto withCrLf = [](const QByteArray &bytes) {
        QByteArray out;
        for (qsizetype i = 0; i < bytes.size(); ++i)
            out += bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r') ? "\r\n" : bytes.mid(i, 1);
        return out;
    };
    const QByteArray path = QFile::encodeName(LogFileName());
    const auto modified = [&] {
        struct stat st = {};
        ::stat(path.constData(), &st);
        return std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    struct Case
    {
        const char *name;
        std::function<void()> change;
    };
    const Case cases[] = {
        { "a line added",
          [] {
              QFile file(LogFileName());
              ASSERT_TRUE(file.open(QIODevice::Append));
              file.write("x\n");
          } },
        { "a line end changed in place, the size kept",
          [] {
              QFile file(LogFileName());
              ASSERT_TRUE(file.open(QIODevice::ReadWrite));
              file.write("a\n\n");
          } },
    };
    TempEnvironment::writeFile(LogFileName(), "a\r\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stopWith("b");
        const ino_t appendedTo = logInode();
        const auto stopped = modified();
        c.change();
        // The modification time moves with the clock's tick, which may not have come yet.
        while (modified() == stopped)
            ::utimensat(AT_FDCWD, path.constData(), nullptr, 0);
        const QByteArray changed = logBytes();

        stopWith("c");

        EXPECT_NE(logInode(), appendedTo);
        EXPECT_EQ(logBytes(), withCrLf(changed) + "c\r\n");
    }
}

TEST_F(LogStopTest, AStopThatCannotWriteItsLinesLeavesTheOldLinesAsTheyWere)
{
    // A file size limit makes every write past it fail, as a full disk would.
    const QByteArray inForm = crLfLines(manyLines(1000), QStringConverter::Utf8);
    for (const QByteArray &found : { inForm, QByteArray(inForm).replace("\r\n", "\n") }) {
        SCOPED_TRACE(found.left(40).constData());
        TempEnvironment::writeFile(LogFileName(), found);
        const ChildResult child = runInChild([&](int out) {
            ::dup2(out, STDERR_FILENO);
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit { rlim_t(found.size() + 4096), rlim_t(found.size() + 4096) };
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 10;
            StartLog();
            if (!LoadLogFile())
                return 11;
            LogLines = manyLines(1000);
            StopLog();
            return 0;
        });
        ASSERT_EQ(child.exitCode, 0) << "10: no size limit, 11: the log was not loaded";
        EXPECT_TRUE(
            child.output.startsWith("Loggfilen ble ikke skrevet: " + LogFileName().toUtf8()))
            << child.output.constData();
        EXPECT_TRUE(logBytes() == found);
        EXPECT_EQ(QDir(QFileInfo(LogFileName()).absolutePath()).entryList(QDir::Files).size(), 1);
    }
}

// A stop in a child of its own, killed after a given delay from the moment its lines are ready
// (never, when negative). Returns how long the child lived after that moment.
std::chrono::microseconds stopInChild(const QStringList &lines, std::chrono::microseconds killAfter)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        StartLog();
        const bool loaded = LoadLogFile();
        LogLines = lines;
        const char byte = 1;
        if (!loaded || ::write(ready[1], &byte, 1) != 1)
            ::_exit(1);
        StopLog();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    QElapsedTimer timer;
    timer.start();
    if (started && killAfter.count() >= 0) {
        std::this_thread::sleep_for(killAfter);
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto lived = std::chrono::microseconds(timer.nsecsElapsed() / 1000);
    EXPECT_TRUE(started);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    return lived;
}

TEST_F(LogStopTest, AStopKilledAtAnyPointLeavesTheOldLinesWhole)
{
    // The old log is either already in the stop's form (the new lines are appended) or not (the
    // whole log is written anew). Enough new lines that the stop takes a while.
    const QStringList old = manyLines(20000);
    const QStringList thisRun = manyLines(150000);
    const QByteArray inForm = crLfLines(old, QStringConverter::Utf8);
    const QByteArray added = crLfLines(thisRun, QStringConverter::Utf8);
    const unsigned seed = std::random_device()();
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);

    for (const bool appending : { true, false }) {
        SCOPED_TRACE(appending ? "appending" : "writing anew");
        const QByteArray found = appending ? inForm : QByteArray(inForm).replace("\r\n", "\n");
        TempEnvironment::writeFile(LogFileName(), found);
        const auto whole = stopInChild(thisRun, std::chrono::microseconds(-1));
        ASSERT_EQ(logBytes(), inForm + added);

        int untouched = 0, partly = 0, complete = 0;
        std::uniform_int_distribution<qint64> delay(0, whole.count() * 5 / 4);
        for (int round = 0; round < 15; ++round) {
            TempEnvironment::writeFile(LogFileName(), found);
            const auto after = std::chrono::microseconds(delay(random));
            SCOPED_TRACE(after.count());

            stopInChild(thisRun, after);

            const QByteArray now = logBytes();
            if (now == found) {
                ++untouched;
                continue;
            }
            // Old lines whole, then a beginning of the new ones; a rewrite is all or nothing.
            ASSERT_TRUE(now.startsWith(inForm));
            const QByteArrayView tail = QByteArrayView(now).sliced(inForm.size());
            ASSERT_TRUE(QByteArrayView(added).startsWith(tail));
            if (tail.size() == added.size())
                ++complete;
            else if (appending)
                ++partly;
            else
                FAIL() << "a rewrite left part of its lines";
        }
        std::printf("killed %s: %d before any change, %d part of the new lines, %d complete\n",
                    appending ? "while appending" : "while writing anew", untouched, partly,
                    complete);
    }
}

} // namespace
