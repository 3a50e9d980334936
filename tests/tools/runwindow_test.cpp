// The tool's window, driven offscreen through real runs of synk32.exe: the test owns the window
// (a RunGatherer listening where the runs look for it) and starts the runs as processes.

#include "tests/common/child.h"
#include "tests/common/sshserver.h"
#include "tests/common/tempenv.h"
#include "tests/tools/toolrun.h"
#include "tools/synk32/gathering.h"
#include "tools/synk32/runwindow.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace synk32;

namespace {

constexpr int Patience = 120000;

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

// A desktop session as the runs see it, with its own private runtime folder.
class Session
{
public:
    Session()
    {
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString runtime() const { return env.path() + "/run"; }

    TempEnvironment env;
    ScopedEnv display { "DISPLAY", ":99" };
    ScopedEnv noWayland { "WAYLAND_DISPLAY" };
    ScopedEnv runtimeFolder { "XDG_RUNTIME_DIR", runtime() };
};

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        opener(0);
        ASSERT_TRUE(gatherer.listen(gatheringName()));
        QObject::connect(&gatherer, &RunGatherer::runAdded, [this](qsizetype row) {
            stages.insert(stages.begin() + row, std::vector<Stage>());
            record(row);
        });
        QObject::connect(&gatherer, &RunGatherer::runChanged,
                         [this](qsizetype row) { record(row); });
    }

    void TearDown() override
    {
        for (const auto &process : processes) {
            process->kill();
            process->waitForFinished();
        }
    }

    void record(qsizetype row)
    {
        std::vector<Stage> &seen = stages[size_t(row)];
        if (seen.empty() || seen.back() != gatherer.run(row).stage)
            seen.push_back(gatherer.run(row).stage);
    }

    QProcess *start(const QStringList &args, const std::function<void()> &childSetup = {})
    {
        processes.push_back(std::make_unique<QProcess>());
        QProcess *process = processes.back().get();
        QString program = toolPath("synk32.exe");
        if (childSetup) {
            program = reachableCopy(program, reachable.path());
            process->setWorkingDirectory(reachable.path());
            process->setChildProcessModifier(childSetup);
        }
        // rsync's messages pass through the tool; unread, they could fill the pipe.
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(program, args);
        return process;
    }

    // Runs the tool to its end; its exit code.
    int run(const QStringList &args, const std::function<void()> &childSetup = {})
    {
        QProcess *process = start(args, childSetup);
        if (!process->waitForFinished(Patience) || process->exitStatus() != QProcess::NormalExit)
            return -1;
        return process->exitCode();
    }

    bool waitForFinished(qsizetype row)
    {
        return QTest::qWaitFor(
            [&] { return gatherer.count() > row && gatherer.run(row).stage == Stage::Finished; },
            Patience);
    }

    QString status(size_t row) const { return window.rows().at(row).status->text(); }

    // The desktop's opener, standing in for xdg-open: notes what it was asked to open, and ends
    // with `exitCode`.
    void opener(int exitCode)
    {
        TempEnvironment::writeFile(openerFolder + "/xdg-open",
                                   "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.toUtf8()
                                       + "'\nexit " + QByteArray::number(exitCode) + "\n");
        QFile::setPermissions(openerFolder + "/xdg-open",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // What the opener was asked to open, once it has been asked `count` times.
    QStringList openedPaths(int count)
    {
        QStringList paths;
        const auto read = [&] {
            paths = QString::fromUtf8(TempEnvironment::readFile(opened))
                        .split('\n', Qt::SkipEmptyParts);
            return paths.size() >= count;
        };
        if (!QTest::qWaitFor(read, Patience))
            ADD_FAILURE() << "the opener was asked " << paths.size() << " times";
        return paths;
    }

    // The user moves the pointer onto the window, and away from it again.
    void pointerEnters()
    {
        const QPoint inside = window.rect().center();
        QCursor::setPos(window.mapToGlobal(inside));
        QEnterEvent enter(inside, inside, window.mapToGlobal(inside));
        QApplication::sendEvent(&window, &enter);
    }
    void pointerLeaves()
    {
        QCursor::setPos(window.mapToGlobal(QPoint(window.width() + 50, window.height() + 50)));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&window, &leave);
    }

    Session session;
    QString src = session.env.path() + "/src";
    QString dst = session.env.path() + "/dst";
    QString openerFolder = session.env.path() + "/opener";
    QString opened = session.env.path() + "/opened.txt";
    ScopedEnv withOpener { "PATH", openerFolder + ":" + qEnvironmentVariable("PATH") };
    RunGatherer gatherer;
    RunWindow window { gatherer };
    std::vector<std::vector<Stage>> stages;
    QTemporaryDir reachable;
    std::vector<std::unique_ptr<QProcess>> processes;
};

// Source files of `megabytes` MB each, each with its own content.
void writeLargeFiles(const QString &folder, int count, int megabytes)
{
    for (int i = 0; i < count; ++i)
        TempEnvironment::writeFile(
            QStringLiteral("%1/large%2.bin").arg(folder).arg(i, 3, 10, QChar(u'0')),
            QByteArray::number(i) + QByteArray(megabytes * 1024 * 1024, char('a' + i % 26)));
}

// A large copy that lasts long enough to be caught in the middle on any machine: rsync itself,
// limited to 40 MB/s, is found first on PATH.
std::unique_ptr<ScopedEnv> slowRsync(const QString &folder)
{
    const QString rsync = QStandardPaths::findExecutable("rsync");
    TempEnvironment::writeFile(folder + "/rsync",
                               "#!/bin/sh\nexec '" + rsync.toUtf8() + "' --bwlimit=40m \"$@\"\n");
    QFile::setPermissions(folder + "/rsync",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return std::make_unique<ScopedEnv>("PATH", folder + ":" + qEnvironmentVariable("PATH"));
}

} // namespace

// A success reports what was copied and deleted; a later Start adds its row to the same window,
// which closes by itself once everything went well.
TEST_F(WindowTest, SuccessShowsWhatWasDoneAndClosesByItself)
{
    TempEnvironment::writeFile(src + "/a.txt", "a");
    TempEnvironment::writeFile(src + "/b.txt", "b");
    TempEnvironment::writeFile(src + "/sub/c.txt", "c");
    ASSERT_EQ(run({ src, dst, "-R", "-O", "-C", "-M" }), 0);
    ASSERT_TRUE(waitForFinished(0));
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(window.rows().size(), 1u);
    EXPECT_EQ(window.rows()[0].folders->text(), QString("Fra: %1\nTil: %2").arg(src, dst));
    EXPECT_EQ(status(0), "Ferdig: 3 filer kopiert");
    EXPECT_EQ(window.rows()[0].bar->value(), window.rows()[0].bar->maximum());
    EXPECT_FALSE(window.rows()[0].cancel->isVisible());
    EXPECT_TRUE(
        window.heading()->text().startsWith("Sikkerhetskopien er ferdig. Vinduet lukkes om"))
        << window.heading()->text().toStdString();
    EXPECT_EQ(stages[0].front(), Stage::Counting);
    EXPECT_EQ(stages[0].back(), Stage::Finished);
    EXPECT_NE(std::find(stages[0].begin(), stages[0].end(), Stage::Copying), stages[0].end());
    EXPECT_FALSE(window.rows()[0].openVersions->isVisible());

    // While the pointer rests on the window it does not close, also when a later run ends then.
    pointerEnters();
    EXPECT_EQ(window.heading()->text(), "Sikkerhetskopien er ferdig.");
    QFile::remove(src + "/b.txt");
    TempEnvironment::writeFile(src + "/d.txt", "d");
    ASSERT_EQ(run({ src, dst, "-R", "-O", "-C", "-M" }), 0);
    ASSERT_TRUE(waitForFinished(1));
    ASSERT_EQ(window.rows().size(), 2u);
    // The deleted file is kept as a version, which the row offers to open.
    EXPECT_TRUE(status(1).startsWith("Ferdig: 1 fil kopiert; 1 fil som er borte fra kilden, er "
                                     "flyttet til versjonene; versjonene er i målmappen under "
                                     ".synk32-versjoner/"))
        << status(1).toStdString();
    EXPECT_TRUE(window.rows()[1].openVersions->isVisible());
    EXPECT_FALSE(window.rows()[0].openVersions->isVisible());
    EXPECT_TRUE(window.rows()[1].restore->isVisible());
    EXPECT_FALSE(window.rows()[0].restore->isVisible());
    EXPECT_FALSE(window.openLogButton()->isVisible());
    QTest::qWait((RunWindow::AutoCloseSeconds + 1) * 1000);
    EXPECT_TRUE(window.isVisible());

    // Leaving starts the countdown again from its full length.
    pointerLeaves();
    EXPECT_EQ(window.heading()->text(),
              "Sikkerhetskopien er ferdig. Vinduet lukkes om 5 sekunder.");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); },
                                (RunWindow::AutoCloseSeconds + 30) * 1000));
}

// "Åpne versjonene" asks to open the folder where the run kept what it deleted. The user acts on
// the window, so it stays until closed.
TEST_F(WindowTest, OpeningTheVersionsKeepsTheWindowOpen)
{
    TempEnvironment::writeFile(src + "/a.txt", "a");
    TempEnvironment::writeFile(src + "/b.txt", "b");
    ASSERT_EQ(run({ src, dst, "-R", "-O", "-C", "-M" }), 0);
    QFile::remove(src + "/b.txt");
    ASSERT_EQ(run({ src, dst, "-R", "-O", "-C", "-M" }), 0);
    ASSERT_TRUE(waitForFinished(0) && waitForFinished(1));
    EXPECT_TRUE(
        window.heading()->text().startsWith("Sikkerhetskopien er ferdig. Vinduet lukkes om"))
        << window.heading()->text().toStdString();

    window.rows()[1].openVersions->click();
    const QStringList opened = openedPaths(1);
    ASSERT_EQ(opened.size(), 1);
    const QString folder = opened[0];
    EXPECT_EQ(QFileInfo(folder + "/..").canonicalFilePath(),
              QFileInfo(dst + "/.synk32-versjoner").canonicalFilePath());
    EXPECT_EQ(TempEnvironment::readFile(QDir(folder).filePath("b.txt")), "b");
    EXPECT_FALSE(exists(dst + "/b.txt"));
    EXPECT_EQ(window.heading()->text(), "Sikkerhetskopien er ferdig.");

    QTest::qWait((RunWindow::AutoCloseSeconds + 1) * 1000);
    EXPECT_TRUE(window.isVisible());
    pointerEnters();
    pointerLeaves();
    EXPECT_EQ(window.heading()->text(), "Sikkerhetskopien er ferdig.");
}

// A folder that cannot be read: the window names it in plain words, stays open, and offers the
// log, which names it too. Root reads everything, so there the run is made as "nobody".
TEST_F(WindowTest, UnreadableFolderIsAWarningThatStaysOpen)
{
    TempEnvironment::writeFile(src + "/new.txt", "new");
    TempEnvironment::writeFile(src + "/locked/l.txt", "l");
    QDir().mkpath(session.env.root());
    std::function<void()> asNobody;
    if (geteuid() == 0) {
        ASSERT_TRUE(giveToNobody(session.env.path()));
        asNobody = becomeNobodyOrExit;
    }
    ASSERT_EQ(chmod(qPrintable(src + "/locked"), 0), 0);

    const int code = run({ src, dst, "-R", "-O", "-C", "-M" }, asNobody);
    chmod(qPrintable(src + "/locked"), 0700);
    ASSERT_EQ(code, 1);
    ASSERT_TRUE(waitForFinished(0));
    EXPECT_TRUE(status(0).startsWith("Advarsel: noen filer ble ikke kopiert"))
        << status(0).toStdString();
    EXPECT_TRUE(status(0).endsWith("; 1 fil kopiert")) << status(0).toStdString();
    const QString problem = src + "/locked: kunne ikke leses (ingen tilgang)";
    EXPECT_EQ(window.rows()[0].problems->text(), problem);
    EXPECT_TRUE(window.rows()[0].problems->isVisible());
    EXPECT_EQ(window.heading()->text(),
              "Sikkerhetskopien er ferdig, men ikke alt ble kopiert. Grunnen står nedenfor.");

    ASSERT_TRUE(window.openLogButton()->isVisible());
    window.openLogButton()->click();
    const QStringList opened = openedPaths(1);
    ASSERT_EQ(opened.size(), 1);
    const QString log = opened[0];
    EXPECT_EQ(log, session.env.root() + "log/synk32.log");
    EXPECT_TRUE(QString::fromUtf8(TempEnvironment::readFile(log)).contains("    " + problem));
    EXPECT_TRUE(window.isVisible());
}

// A missing source is refused; the reason stays readable until the user closes the window.
TEST_F(WindowTest, RefusedRunStaysOpenUntilClosed)
{
    ASSERT_EQ(run({ session.env.path() + "/nowhere", dst, "-R", "-O", "-C", "-M" }), 2);
    ASSERT_TRUE(waitForFinished(0));
    EXPECT_EQ(status(0), "Feil: kildemappen finnes ikke");
    EXPECT_EQ(window.heading()->text(), "Sikkerhetskopien feilet. Grunnen står nedenfor.");
    EXPECT_TRUE(window.openLogButton()->isVisible());

    QTest::qWait((RunWindow::AutoCloseSeconds + 1) * 1000);
    EXPECT_TRUE(window.isVisible());
    window.closeButton()->click();
    EXPECT_FALSE(window.isVisible());
}

// "Åpne versjonene" and "Åpne loggen" where nothing opens what they offer: the window says so,
// and where it lies, for the user to go there.
struct OpenerCase
{
    const char *name;
    int exitCode; // of the desktop's opener; -1: there is none
};

class OpenTest : public WindowTest, public ::testing::WithParamInterface<OpenerCase>
{
};

TEST_P(OpenTest, WhatNothingOpensIsNamedWithWhereItLies)
{
    TempEnvironment::writeFile(src + "/a.txt", "a");
    TempEnvironment::writeFile(src + "/b.txt", "b");
    ASSERT_EQ(run({ src, dst, "-R", "-O", "-C", "-M" }), 0);
    QFile::remove(src + "/b.txt");
    ASSERT_EQ(run({ src, dst, "-R", "-O", "-C", "-M" }), 0);
    ASSERT_EQ(run({ session.env.path() + "/nowhere", dst, "-R", "-O", "-C", "-M" }), 2);
    ASSERT_TRUE(waitForFinished(2));
    const QString folder = gatherer.run(1).versionsFolder;
    const QString log = gatherer.run(2).logFile;
    ASSERT_FALSE(folder.isEmpty());
    ASSERT_TRUE(window.rows()[1].openVersions->isVisible() && window.openLogButton()->isVisible());

    std::unique_ptr<ScopedEnv> noOpener;
    if (GetParam().exitCode < 0)
        noOpener = std::make_unique<ScopedEnv>("PATH", session.env.path() + "/nothing");
    else
        opener(GetParam().exitCode);
    const QLabel *failure = window.openFailure();
    const auto says = [&](const QString &what, const QString &path) {
        return QTest::qWaitFor(
            [&] {
                return failure->isVisible()
                    && failure->text()
                    == "Fant ikke noe program som kunne åpne " + what + ". Den ligger her:\n"
                        + path;
            },
            Patience);
    };
    const bool fails = GetParam().exitCode != 0;
    window.rows()[1].openVersions->click();
    EXPECT_TRUE(!fails || says("mappen", folder)) << failure->text().toStdString();
    window.openLogButton()->click();
    EXPECT_TRUE(!fails || says("loggen", log)) << failure->text().toStdString();
    EXPECT_TRUE(failure->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));

    if (GetParam().exitCode >= 0) {
        // Both openers may be running at once.
        QStringList paths = openedPaths(2);
        paths.sort();
        QStringList expected { folder, log };
        expected.sort();
        EXPECT_EQ(paths.join('\n').toStdString(), expected.join('\n').toStdString());
    }
    if (!fails) {
        QTest::qWait(1000);
        EXPECT_FALSE(failure->isVisible()) << failure->text().toStdString();
    }
    EXPECT_TRUE(window.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Openers, OpenTest,
                         ::testing::Values(OpenerCase { "Opens", 0 }, OpenerCase { "Fails", 1 },
                                           OpenerCase { "Missing", -1 }),
                         [](const auto &info) { return std::string(info.param.name); });

// Runs started side by side reach the window in any order; their rows keep the order in which
// they were started. The first run here stops itself before it becomes synk32.exe.
TEST_F(WindowTest, RowsKeepTheOrderTheRunsWereStarted)
{
    TempEnvironment::writeFile(src + "/f.txt", "f");
    processes.push_back(std::make_unique<QProcess>());
    QProcess *first = processes.back().get();
    first->setStandardErrorFile(QProcess::nullDevice());
    first->start("/bin/sh",
                 { "-c", "kill -STOP $$; exec \"$0\" \"$@\"", toolPath("synk32.exe"), src,
                   dst + "/0", "-R", "-C" });
    const QString state = QStringLiteral("/proc/%1/stat").arg(first->processId());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return TempEnvironment::readFile(state).split(')').value(1).startsWith(" T"); },
        Patience));
    // Later starts fall in a later tick of the clock that orders them.
    QTest::qWait(50);
    start({ src, dst + "/1", "-R", "-C" });
    QTest::qWait(50);
    start({ src, dst + "/2", "-R", "-C" });
    ASSERT_TRUE(QTest::qWaitFor([&] { return gatherer.count() == 2; }, Patience));
    ASSERT_EQ(::kill(pid_t(first->processId()), SIGCONT), 0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return gatherer.count() == 3 && gatherer.allFinished(); }, Patience));
    ASSERT_EQ(window.rows().size(), 3u);
    for (int row = 0; row < 3; ++row) {
        const QString target = dst + "/" + QString::number(row);
        EXPECT_EQ(gatherer.run(row).target.toStdString(), target.toStdString());
        EXPECT_EQ(window.rows()[size_t(row)].folders->text().toStdString(),
                  QString("Fra: %1\nTil: %2").arg(src, target).toStdString());
    }
}

// The window places itself, centred on the screen, so that a window manager that lets the user
// place new windows does not wait for the user; and it is as tall as its rows, without an empty
// band between the last row and the buttons, also once the rows have finished.
TEST_F(WindowTest, WindowIsCentredAndFitsItsRows)
{
    QRect firstShown;
    QObject watcher;
    QObject::connect(&gatherer, &RunGatherer::runAdded, &watcher, [&] {
        if (!firstShown.isValid())
            firstShown = window.geometry();
    });
    TempEnvironment::writeFile(src + "/a.txt", "a");
    ASSERT_EQ(run({ src, dst, "-R", "-O", "-C", "-M" }), 0);
    ASSERT_EQ(run({ session.env.path() + "/nowhere", dst, "-R", "-O", "-C", "-M" }), 2);
    ASSERT_EQ(run({ src, dst, "-R", "-O", "-C", "-M" }), 0);
    ASSERT_TRUE(waitForFinished(2));

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((firstShown.center() - screen.center()).manhattanLength(), 2)
        << firstShown.x() << "," << firstShown.y() << " " << firstShown.width() << "x"
        << firstShown.height();
    const auto gap = [&] {
        const QWidget *last = window.rows().back().status->parentWidget();
        return window.closeButton()->mapTo(&window, QPoint()).y()
            - last->mapTo(&window, QPoint(0, last->height())).y();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return gap() == window.layout()->spacing(); }, 5000))
        << "gap " << gap() << ", spacing " << window.layout()->spacing();
}

// "Avbryt" in the middle of a large copy: what was copied stays whole, nothing else is written
// and nothing is deleted, also with -M.
TEST_F(WindowTest, CancelStopsTheCopyAndKeepsTheTarget)
{
    TempEnvironment::writeFile(src + "/old.txt", "old");
    ASSERT_EQ(run({ src, dst, "-R", "-O", "-C", "-M" }), 0);
    QFile::remove(src + "/old.txt");
    const int count = 60;
    writeLargeFiles(src, count, 4);
    const auto slow = slowRsync(session.env.path() + "/slow");

    QProcess *process = start({ src, dst, "-R", "-O", "-C", "-M" });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return gatherer.count() == 2 && gatherer.run(1).progress.filesCopied >= 2; },
        Patience));
    const qint64 copiedBeforeCancel = gatherer.run(1).progress.filesCopied;
    EXPECT_TRUE(status(1).startsWith("Kopierer: ")) << status(1).toStdString();
    EXPECT_GT(window.rows()[1].bar->value(), 0);
    window.rows()[1].cancel->click();
    EXPECT_FALSE(window.rows()[1].cancel->isEnabled());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return process->state() == QProcess::NotRunning; }, Patience));
    EXPECT_EQ(process->exitCode(), 1);
    ASSERT_TRUE(waitForFinished(1));
    EXPECT_TRUE(gatherer.run(1).cancelled());
    EXPECT_LT(window.rows()[1].bar->value(), window.rows()[1].bar->maximum());
    EXPECT_TRUE(status(1).startsWith("Advarsel: avbrutt; ")) << status(1).toStdString();
    EXPECT_TRUE(status(1).endsWith(" kopiert; målmappen er bare delvis oppdatert; start "
                                   "sikkerhetskopien igjen for å gjøre den ferdig"))
        << status(1).toStdString();
    EXPECT_FALSE(status(1).contains("borte fra kilden")) << status(1).toStdString();
    EXPECT_TRUE(window.isVisible());

    EXPECT_EQ(TempEnvironment::readFile(dst + "/old.txt"), "old");
    int whole = 0;
    for (const QFileInfo &copied : QDir(dst).entryInfoList(QDir::Files | QDir::Hidden)) {
        if (copied.fileName() == "old.txt" || !copied.fileName().startsWith("large"))
            continue;
        EXPECT_EQ(TempEnvironment::readFile(copied.filePath()),
                  TempEnvironment::readFile(src + "/" + copied.fileName()))
            << copied.fileName().toStdString();
        ++whole;
    }
    EXPECT_GE(whole, copiedBeforeCancel);
    EXPECT_LT(whole, count);
    // rsync writes into a hidden temporary file and renames it when whole; none may be left.
    const QStringList hidden = QDir(dst).entryList({ ".large*" }, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(hidden.isEmpty()) << hidden.join(' ').toStdString();
}

// The heading tells how the runs ended, from real runs: a success closes the window by itself,
// every other end keeps it open with its own words.
struct HeadingCase
{
    const char *name;
    int exitCode;
    const char *heading; // how it begins
};

void PrintTo(const HeadingCase &c, std::ostream *os)
{
    *os << c.name;
}

class HeadingTest : public WindowTest, public testing::WithParamInterface<HeadingCase>
{
};

const HeadingCase Headings[] = {
    { "AllCopied", 0, "Sikkerhetskopien er ferdig. Vinduet lukkes om" },
    { "NothingDeleted", 1,
      "Sikkerhetskopien er ferdig, og alt ble kopiert, men ingenting ble slettet i målmappen. "
      "Grunnen står nedenfor." },
    { "NotAllCopied", 1,
      "Sikkerhetskopien er ferdig, men ikke alt ble kopiert. Grunnen står nedenfor." },
    { "Failed", 2, "Sikkerhetskopien feilet. Grunnen står nedenfor." },
    { "Cancelled", 1,
      "Sikkerhetskopien ble avbrutt og er ikke fullstendig. Start den igjen for å gjøre den "
      "ferdig." },
};

TEST_P(HeadingTest, HeadingMatchesTheOutcome)
{
    const std::string name = GetParam().name;
    TempEnvironment::writeFile(src + "/f.txt", "f");
    QStringList args { src, dst, "-R", "-O", "-C", "-M" };
    std::function<void()> childSetup;
    std::unique_ptr<ScopedEnv> slow;
    if (name == "NothingDeleted") {
        // A colleague's folder: everything is copied into it, and nothing of hers is deleted.
        TempEnvironment::writeFile(dst + "/hennes.txt", "hennes");
    } else if (name == "NotAllCopied") {
        TempEnvironment::writeFile(src + "/låst.txt", "låst");
        ASSERT_EQ(chmod(qPrintable(src + "/låst.txt"), 0), 0);
        if (geteuid() == 0) {
            QDir().mkpath(session.env.root());
            ASSERT_TRUE(giveToNobody(session.env.path(), { src + "/låst.txt" }));
            childSetup = becomeNobodyOrExit;
        }
    } else if (name == "Failed") {
        args[0] = session.env.path() + "/nowhere";
    } else if (name == "Cancelled") {
        writeLargeFiles(src, 60, 4);
        slow = slowRsync(session.env.path() + "/slow");
    }
    QProcess *process = start(args, childSetup);
    if (name == "Cancelled") {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return gatherer.count() == 1 && gatherer.run(0).progress.filesCopied >= 1; },
            Patience));
        window.rows()[0].cancel->click();
    }
    ASSERT_TRUE(process->waitForFinished(Patience));
    EXPECT_EQ(process->exitCode(), GetParam().exitCode);
    ASSERT_TRUE(waitForFinished(0));
    EXPECT_TRUE(window.heading()->text().startsWith(QString::fromUtf8(GetParam().heading)))
        << window.heading()->text().toStdString() << "\n"
        << status(0).toStdString();
    if (name == "NothingDeleted") {
        EXPECT_EQ(TempEnvironment::readFile(dst + "/hennes.txt"), "hennes");
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, HeadingTest, testing::ValuesIn(Headings),
                         [](const auto &info) { return std::string(info.param.name); });

// A run that is killed never sends its result; its row must end rather than wait forever.
TEST_F(WindowTest, KilledRunEndsItsRowAsAFailure)
{
    writeLargeFiles(src, 60, 4);
    const auto slow = slowRsync(session.env.path() + "/slow");
    QProcess *process = start({ src, dst, "-R", "-O", "-C", "-M" });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return gatherer.count() == 1 && gatherer.run(0).stage >= Stage::Copying; },
        Patience));
    process->kill();
    ASSERT_TRUE(waitForFinished(0));
    EXPECT_EQ(status(0), "Feil: kopieringen stoppet uventet før den var ferdig");
    EXPECT_EQ(window.heading()->text(), "Sikkerhetskopien feilet. Grunnen står nedenfor.");
}

// Runs started side by side (the program's direct mode) each get their row; an unattended run
// shows nothing.
TEST_F(WindowTest, RunsOfOneStartShareTheWindowAndUnattendedRunsStayOut)
{
    TempEnvironment::writeFile(src + "/one/f.txt", "1");
    TempEnvironment::writeFile(src + "/two/f.txt", "2");
    ASSERT_EQ(run({ src + "/one", dst + "/unattended", "-R", "-O", "-C", "-M", "-U" }), 0);
    QProcess *first = start({ src + "/one", dst + "/one", "-R", "-O", "-C", "-M" });
    QProcess *second = start({ src + "/two", dst + "/two", "-R", "-O", "-C", "-M" });
    ASSERT_TRUE(first->waitForFinished(Patience) && second->waitForFinished(Patience));
    ASSERT_TRUE(waitForFinished(0) && waitForFinished(1));
    ASSERT_EQ(gatherer.count(), 2);
    QStringList targets { gatherer.run(0).target, gatherer.run(1).target };
    targets.sort();
    EXPECT_EQ(targets, QStringList({ dst + "/one", dst + "/two" }));
    EXPECT_EQ(window.rows().size(), 2u);
}

// Each new row is seen whole at once, while the runs still go on.
TEST_F(WindowTest, WindowMakesRoomForEachNewRow)
{
    const QWidget *viewport = window.findChild<QScrollArea *>()->viewport();
    std::vector<std::unique_ptr<RunReporter>> runs;
    for (int i = 0; i < 3; ++i) {
        runs.push_back(std::make_unique<RunReporter>(gatheringName(), QStringList {}));
        runs.back()->start();
        RunState counting;
        counting.source = src + QString::number(i);
        counting.target = dst + QString::number(i);
        runs.back()->report(counting);
        ASSERT_TRUE(QTest::qWaitFor([&] { return gatherer.count() == i + 1; }, Patience));
        const QWidget *row = window.rows().back().status->parentWidget();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return row->isVisible() && row->height() > 0
                    && row->mapTo(viewport, QPoint(0, row->height())).y() <= viewport->height();
            },
            5000))
            << "row " << i << " lies outside the visible part";
    }
}

// A run that meets an unknown server asks through the window; each answer travels back to the
// run that asked, and a question the run stops asking goes from the screen.
TEST_F(WindowTest, AServerTheRunAsksAboutIsAnsweredFromTheWindow)
{
    const auto question = [&] {
        QMessageBox *box = nullptr;
        for (QMessageBox *b : window.findChildren<QMessageBox *>())
            box = b->isVisible() ? b : box;
        return box;
    };
    for (const bool trust : { true, false }) {
        SCOPED_TRACE(trust);
        RunReporter run(gatheringName(), QStringList {});
        std::optional<bool> answer;
        QObject::connect(&run, &RunReporter::trustAnswered, [&](bool yes) { answer = yes; });
        run.start();
        RunState asking;
        asking.source = src;
        asking.target = QStringLiteral("kari@nas:/kopi");
        asking.started = QStringLiteral("run-%1").arg(trust);
        asking.trustHost = QStringLiteral("nas");
        asking.trustFingerprints = QStringList { QStringLiteral("256 SHA256:abc nas (ED25519)") };
        run.report(asking);
        ASSERT_TRUE(QTest::qWaitFor([&] { return question() != nullptr; }, Patience));
        EXPECT_TRUE(question()->text().contains(QStringLiteral("SHA256:abc")))
            << qPrintable(question()->text());
        EXPECT_EQ(question()->defaultButton(), question()->button(QMessageBox::No));
        question()->button(trust ? QMessageBox::Yes : QMessageBox::No)->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, Patience));
        EXPECT_EQ(*answer, trust);
    }

    RunReporter cancelled(gatheringName(), QStringList {});
    cancelled.start();
    RunState asking;
    asking.source = src;
    asking.target = QStringLiteral("kari@nas:/kopi");
    asking.started = QStringLiteral("run-cancelled");
    asking.trustHost = QStringLiteral("nas");
    cancelled.report(asking);
    ASSERT_TRUE(QTest::qWaitFor([&] { return question() != nullptr; }, Patience));
    asking.trustHost.clear();
    asking.stage = Stage::Finished;
    cancelled.report(asking);
    EXPECT_TRUE(QTest::qWaitFor([&] { return question() == nullptr; }, Patience));
}

// The real tool and a real server it has not met: the window asks, and the run goes on with
// the answer Ja.
TEST_F(WindowTest, AnUnknownServerIsTrustedFromTheWindowAndTheRunGoesOn)
{
    TestSshServer server;
    ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
    ScopedEnv home("HOME", server.home());
    TempEnvironment::writeFile(src + "/a.txt", "a");
    const QString onServer = server.serverRoot() + "kopi";
    QProcess *tool = start({ src, server.target(onServer), "-R", "-C", "-M" });
    QMessageBox *question = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QMessageBox *box : window.findChildren<QMessageBox *>())
                question = box->isVisible() ? box : question;
            return question != nullptr;
        },
        Patience));
    EXPECT_TRUE(question->text().contains("SHA256:")) << qPrintable(question->text());
    EXPECT_TRUE(TempEnvironment::readFile(server.knownHosts()).isEmpty()) << "nothing before Ja";
    question->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(tool->waitForFinished(Patience));
    EXPECT_EQ(tool->exitCode(), 0);
    EXPECT_EQ(TempEnvironment::readFile(onServer + "/a.txt"), "a");
    EXPECT_TRUE(TempEnvironment::readFile(server.knownHosts()).contains("[127.0.0.1]:"));
}

// Without a window of the test's own, the first run starts the window process; the runs that
// come at the same time join it, and it outlives them until it has shown the result.
TEST(WindowProcess, OneWindowGathersRunsStartedTogetherAndOutlivesThem)
{
    Session session;
    const QString name = gatheringName();
    const QString src = session.env.path() + "/src", dst = session.env.path() + "/dst";
    TempEnvironment::writeFile(src + "/f.txt", "f");
    auto windows = [&name] {
        int found = 0;
        for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
            const QList<QByteArray> args
                = TempEnvironment::readFile("/proc/" + pid + "/cmdline").split('\0');
            found += args.size() >= 2 && args[0].endsWith("/synk32vindu")
                && QString::fromLocal8Bit(args[1]) == name;
        }
        return found;
    };
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 3; ++i) {
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start(toolPath("synk32.exe"),
                           { src, QStringLiteral("%1/%2").arg(dst).arg(i), "-R", "-C" });
    }
    for (const auto &process : runs) {
        ASSERT_TRUE(process->waitForFinished(Patience));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardOutput().toStdString();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return windows() == 1; }, Patience));
    QLocalSocket probe;
    probe.connectToServer(name);
    EXPECT_TRUE(probe.waitForConnected(Patience));
    probe.disconnectFromServer();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return windows() == 0; }, (RunWindow::AutoCloseSeconds + 30) * 1000));
}
