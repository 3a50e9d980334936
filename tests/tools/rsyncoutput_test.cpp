/*
 * These tests check how rsync's output becomes what the user sees. RsyncOutput takes stdout in raw
 * chunks through readOutput and stderr through readErrors, and reports the phase, the progress
 * counters, the backups, the stats text and the capped problem list; the test calls finish()
 * before reading the final results. progressPermille and statusText read a RunState whose progress
 * is copied from the parser, not the parser itself. problemText turns one rsync error line into a
 * Norwegian sentence, optionally judged against the target disk's traits, and refusedOption checks
 * whether the far end rejected a given option.
 */
#include "mirror/rsyncoutput.h"
#include "tools/synk32/runstate.h"

#include <gtest/gtest.h>

using namespace synk32;

namespace {

// What rsync 3 writes with --info=progress2,del1,backup --stats for a mirror that copies two
// files, one of them over an older one, and deletes one; progress records end in CR, the rest in
// LF.
const QByteArray transcript = "(new) backup_dir is .synk32-versjoner/2024-05-01 10.00.00\n"
                              "\r         32,768   0%    0.00kB/s    0:00:00  "
                              "\r      3,000,000  19%  117.91MB/s    0:00:00 (xfr#1, to-chk=9/12)\n"
                              "backed up a/f1 to .synk32-versjoner/2024-05-01 10.00.00/a/f1\n"
                              "\r      6,000,000  39%  142.27MB/s    0:00:00 (xfr#2, to-chk=0/12)\n"
                              "deleting b/g2\n"
                              "\n"
                              "Number of files: 12 (reg: 9, dir: 3)\n"
                              "Number of deleted files: 1 (reg: 1)\n"
                              "Number of regular files transferred: 2\n";

} // namespace

TEST(RsyncOutput, ReadsProgressDeletionsAndStatsWhereverTheChunksBreak)
{
    // Chunks of 1 byte split every CR, LF and number, chunks of 7 bytes break records at shifting
    // offsets, and half the transcript splits it only once; all three must give the same results.
    for (const qsizetype chunkSize : { qsizetype(1), qsizetype(7), transcript.size() / 2 }) {
        SCOPED_TRACE(chunkSize);
        RsyncOutput output;
        // The phase is recorded at the start and at each change, so the expected list also proves
        // that the parser starts in Counting.
        std::vector<Phase> phases { output.phase() };
        for (qsizetype at = 0; at < transcript.size(); at += chunkSize) {
            // The last chunk is shorter whenever the size is not a multiple of chunkSize, which is
            // why std::min is used.
            output.readOutput(
                QByteArrayView(transcript).sliced(at, std::min(chunkSize, transcript.size() - at)));
            if (phases.back() != output.phase())
                phases.push_back(output.phase());
        }
        // finish() comes after the last chunk and before any result is read.
        output.finish();
        const Progress &state = output.progress();
        EXPECT_EQ(phases,
                  (std::vector<Phase> { Phase::Counting, Phase::Copying, Phase::Deleting }));
        // These values come from the last progress record: xfr#2 gives 2 files, "6,000,000"
        // without commas gives the bytes, and to-chk=0/12 gives 12 - 0 = 12 entries checked out of
        // 12. The single "deleting" line and the single "backed up" line give the two counts of 1.
        EXPECT_EQ(state.filesCopied, 2);
        EXPECT_EQ(state.bytesCopied, 6000000);
        EXPECT_EQ(state.bytesPercent, 39);
        EXPECT_EQ(state.entriesChecked, 12);
        EXPECT_EQ(state.entriesTotal, 12);
        EXPECT_EQ(state.deleted, 1);
        EXPECT_EQ(output.backedUp(), 1);
        // Only the trailing stats lines are kept here; progress records and deletion lines must
        // not leak in.
        const QString stats = output.statsText();
        EXPECT_TRUE(stats.contains("Number of regular files transferred: 2\n"))
            << stats.toStdString();
        EXPECT_FALSE(stats.contains("deleting")) << stats.toStdString();
        EXPECT_FALSE(stats.contains("xfr#")) << stats.toStdString();
    }
}

// The bar follows the further of the two measures and only fills up at the end.
TEST(RsyncOutput, ProgressFollowsFilesOrBytesWhicheverIsFurther)
{
    struct Case
    {
        const char *line;
        int permille;
    };
    // The permille is the larger of bytes and entries. For "19% … to-chk=9/12", bytes give 190 and
    // entries give (12 - 9) / 12 = 250, so 250 wins. A record without to-chk uses the percent
    // alone, so 29% gives 290.
    const Case cases[] = {
        { "         32,768   0%    0.00kB/s    0:00:00  ", 0 }, // counted, first file
        { "    93,683,712  29%   89.22MB/s    0:00:02  ", 290 }, // inside a large file
        { "     3,000,000  19%  117.91MB/s    0:00:00 (xfr#1, to-chk=9/12)",
          250 }, // files ahead of bytes
        { "             0   0%    0.00kB/s    0:00:00 (xfr#0, to-chk=0/12)",
          1000 }, // nothing to copy
        { "   315,004,000 100%  104.63MB/s    0:00:02 (xfr#10, ir-chk=1/13)",
          1000 }, // incremental list
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        RsyncOutput output;
        // Each record is fed alone and ended with CR, as progress records end in the transcript.
        output.readOutput(QByteArray(c.line) + '\r');
        EXPECT_EQ(output.phase(), Phase::Copying);
        RunState state;
        state.stage = Stage::Copying;
        state.progress = output.progress();
        EXPECT_EQ(progressPermille(state), c.permille);
    }
    // A default RunState, with nothing counted, shows an empty bar.
    EXPECT_EQ(progressPermille(RunState {}), 0);
    struct End
    {
        ExitCode code;
        bool cancelled;
        int permille;
    };
    // Each case has 1 of 4 entries checked, which is 250. Success, and Warnings without
    // cancelling, fill the bar to 1000; a cancelled run and a Failure keep 250.
    for (const End &end : { End { Success, false, 1000 }, End { Warnings, false, 1000 },
                            End { Warnings, true, 250 }, End { Failure, false, 250 } }) {
        RunState state;
        state.stage = Stage::Finished;
        state.code = end.code;
        state.result = end.cancelled ? Result::Cancelled : Result::Copied;
        state.progress.entriesChecked = 1;
        state.progress.entriesTotal = 4;
        EXPECT_EQ(progressPermille(state), end.permille) << end.code << end.cancelled;
    }
}

// The window's words are Norwegian, and so are its numbers, on a machine set up in English too.
TEST(RsyncOutput, TheWindowWritesNumbersAsNorwegian)
{
    // The machine's default locale is saved before English is forced, and it is restored before
    // the expectations, so a failing check cannot leave the change behind for later tests.
    const QLocale machine;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    RunState state;
    state.stage = Stage::Copying;
    state.progress.filesCopied = 1182;
    state.progress.bytesCopied = 1500000;
    state.progress.entriesChecked = 1182;
    state.progress.entriesTotal = 2021;
    const QString copying = statusText(state);
    state.stage = Stage::Deleting;
    state.progress.deleted = 12345;
    const QString deleting = statusText(state);
    QLocale::setDefault(machine);
    // Norwegian writes thousands with a no-break space and decimals with a comma, so 1,500,000
    // bytes read as "1,5 MB".
    EXPECT_EQ(
        copying.toStdString(),
        QString("Kopierer: 1\u00a0182 filer (1,5 MB) kopiert, 1\u00a0182 av 2\u00a0021 filer og "
                "mapper gått gjennom")
            .toStdString());
    EXPECT_EQ(deleting.toStdString(),
              QString("Sletter det kilden ikke lenger har: 12\u00a0345 slettet").toStdString());
}

TEST(RsyncOutput, ErrorMessagesBecomePlainWords)
{
    struct Case
    {
        const char *message;
        const char *problem; // empty: names no file or folder
    };
    // The errno in parentheses picks a Norwegian reason. An unknown one, such as 999, keeps
    // rsync's own words. The final rsync summary line names no path and gives an empty string.
    const Case cases[] = {
        { R"(rsync: [sender] opendir "/src/låst" failed: Permission denied (13))",
          "/src/låst: kunne ikke leses (ingen tilgang)" },
        { R"(rsync: [sender] send_files failed to open "/src/a b.txt": Permission denied (13))",
          "/src/a b.txt: kunne ikke leses (ingen tilgang)" },
        { R"(rsync: [receiver] write failed on "/dst/big": No space left on device (28))",
          "/dst/big: kunne ikke skrives (disken er full)" },
        { R"(rsync: [generator] recv_generator: mkdir "/dst/x" failed: Read-only file system (30))",
          "/dst/x: kunne ikke skrives (disken er skrivebeskyttet)" },
        { R"(rsync: [receiver] write failed on "/dst/ny.bin": Transport endpoint is not connected (107))",
          "/dst/ny.bin: kunne ikke skrives (disken er ikke lenger tilkoblet)" },
        { R"(rsync: [sender] readlink_stat("/src/odd") failed: Strange error (999))",
          "/src/odd: kunne ikke leses (Strange error)" },
        { R"(file has vanished: "/src/tmp.txt")", "/src/tmp.txt: forsvant under kopieringen" },
        { "rsync error: some files/attrs were not transferred (see previous errors) (code 23) at "
          "main.c(1338) [sender=3.5.0]",
          "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(problemText(QString::fromUtf8(c.message)).toStdString(), c.problem);
    }
}

// A disk with Windows' rules (FAT, exFAT, NTFS) refuses some names; its drivers say so in words
// that name no reason, about a temporary name the user never gave.
// An rsync at the other end too old for an option says so in a line of its own; a file name with
// those words is no refusal.
TEST(RsyncOutput, AnOptionRefusedByTheOtherEndIsToldFromItsLine)
{
    // Only a whole "unknown option" message for the asked option counts, whether or not it comes
    // from the remote machine. Another option, the same words inside a quoted path, or empty input
    // give false.
    const struct
    {
        const char *errors;
        bool refused;
    } cases[] = {
        { "rsync: on remote machine: --fsync: unknown option\nrsync error: syntax or usage error "
          "(code 1) at main.c(1795) [server=3.2.3]\n",
          true },
        { "rsync: --fsync: unknown option\n", true },
        { "rsync: on remote machine: --mkpath: unknown option\n", false },
        { "rsync: [sender] link_stat \"/a/rsync: --fsync: unknown option\" failed: No such file "
          "or directory (2)\n",
          false },
        { "", false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(synk32::refusedOption(c.errors, "--fsync"), c.refused) << c.errors;
}

TEST(RsyncOutput, ANameTheDiskRefusesIsToldByItsCharacters)
{
    // This is passed as the target disk's traits for cases marked windowsDisk; the other cases get
    // default-constructed traits.
    const platform::FileSystemTraits windows { false, false, false, true };
    struct Case
    {
        const char *message;
        bool windowsDisk;
        const char *problem;
    };
    // rsync's temporary name "/dst/.navn: med kolon?.txt.ibHx6f" is reported as the user's name,
    // without the leading dot and the random suffix. The characters the disk refuses are then
    // listed in the order they appear; "\#011" is kept as one escape. Other errnos, another disk,
    // or a slash inside the refused name keep the plain reason.
    const Case cases[] = {
        { R"(rsync: [receiver] mkstemp "/dst/.navn: med kolon?.txt.ibHx6f" failed: )"
          "No such file or directory (2)",
          true, "/dst/navn: med kolon?.txt: navnet har tegn som disken ikke tillater: :?" },
        { R"(rsync: [generator] recv_generator: mkdir "/dst/a/b<c>|d" failed: )"
          "Invalid argument (22)",
          true, "/dst/a/b<c>|d: navnet har tegn som disken ikke tillater: <>|" },
        { R"(rsync: [receiver] mkstemp "/dst/.ny\#011linje.txt.AbC123" failed: )"
          "Operation not permitted (1)",
          true, R"(/dst/ny\#011linje.txt: navnet har tegn som disken ikke tillater: \#011)" },
        // Other failures keep their reason; so does a name a Linux disk refuses.
        { R"(rsync: [receiver] mkstemp "/dst/.a:b.SeP4q1" failed: No space left on device (28))",
          true, "/dst/a:b: kunne ikke skrives (disken er full)" },
        { R"(rsync: [receiver] mkstemp "/dst/.a:b.SeP4q1" failed: No such file or directory (2))",
          false, "/dst/a:b: kunne ikke skrives (finnes ikke)" },
        { R"(rsync: [sender] send_files failed to open "/src/a:b": Permission denied (13))", true,
          "/src/a:b: kunne ikke leses (ingen tilgang)" },
        { R"(rsync: [generator] recv_generator: mkdir "/dst/a:b/c" failed: )"
          "No such file or directory (2)",
          true, "/dst/a:b/c: kunne ikke skrives (finnes ikke)" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(problemText(QString::fromUtf8(c.message),
                              c.windowsDisk ? windows : platform::FileSystemTraits {})
                      .toStdString(),
                  c.problem);
    }

    // rsync names the file again, under another temporary name: the user hears of it once.
    RsyncOutput output(windows);
    // Two lines that differ only in the temporary suffix must collapse into one problem.
    output.readErrors(QByteArray(cases[0].message) + '\n'
                      + QByteArray(cases[0].message).replace("ibHx6f", "Qx81Lm") + '\n');
    EXPECT_EQ(output.problems().lines(), QStringList { QString::fromUtf8(cases[0].problem) });
}

// A run with thousands of unreadable files names the first ones and counts the rest.
TEST(RsyncOutput, ProblemsAreCappedAndCounted)
{
    RsyncOutput output;
    QByteArray errors;
    // There are five more failures than the list keeps. Cutting at byte 100 falls in the middle of
    // a line, so readErrors must carry the partial line into the next call.
    for (int i = 0; i < ProblemList::MaxLines + 5; ++i)
        errors += "rsync: [sender] send_files failed to open \"/src/f" + QByteArray::number(i)
            + "\": Permission denied (13)\n";
    output.readErrors(errors.left(100));
    output.readErrors(errors.mid(100));
    const QStringList problems = output.problems().lines();
    // The list holds MaxLines named problems plus one summary line counting the rest ("og 5 til").
    // ASSERT stops the test here, so first() and last() are never read from a list of the wrong
    // size.
    ASSERT_EQ(problems.size(), ProblemList::MaxLines + 1);
    EXPECT_EQ(problems.first(), "/src/f0: kunne ikke leses (ingen tilgang)");
    EXPECT_EQ(problems.last(), "og 5 til");
}
