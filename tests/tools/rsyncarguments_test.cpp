/*
 * Checks that rsyncArguments turns a Request, CopyFolders, Plan, disk traits, a progress flag and
 * an optional RemoteCopy into one exact rsync argument list, and that severityOf maps each Result
 * to an exit code and a summary word. Expected lists are assembled from shared pieces (Start, the
 * switch-specific flags, Marks, per-case excludes and filters, then the two folders) and compared
 * whole, so both content and order are checked. Remote cases put Connection before Start.
 */
#include "mirror/copyplan.h"

#include <gtest/gtest.h>

using namespace synk32;

namespace {

// Set as plan.versionRun only when a case keeps versions; the expected --backup-dir is this path
// relative to /dst, and the added-files log goes into .synk32-nye beside it under the same run
// name.
const QString VersionRun = QStringLiteral("/dst/.synk32-versjoner/2024-05-01 10.00.00");

// What every copy is told, in its place in the list.
const QStringList Start { "--links", "--perms", "--times", "--stats" };
// In every expected list these follow the switch flags and precede any per-case --exclude, filter
// or progress option; in rsync filter syntax P protects the root .synk32 on the receiver and -s
// excludes .synk32 on the sending side.
const QStringList Marks { "--filter=P /.synk32", "--filter=-s .synk32",
                          "--exclude=/.synk32-versjoner" };
// Each folder ends in exactly one slash; the last case shows that folders already ending in a
// slash are not given a second one.
const QStringList Folders { "/src/", "/dst/" };
// A run that keeps versions lists what it adds, beside its run folder; here rsync also names
// each backup it makes.
const QStringList AddedList { "--log-file=/dst/.synk32-versjoner/.synk32-nye/2024-05-01 10.00.00",
                              "--log-file-format=%i %n" };
// Local version-keeping runs add --info=backup after the log options; the remote case instead logs
// under RemoteCopy's local folder, has no --info=backup, and puts --delete after the log format.
const QStringList Versions = AddedList + QStringList { "--info=backup" };

// Their effects show in the FAT and NTFS cases: Fat adds --no-perms, --no-links and
// --modify-window=1 right after Start, Ntfs only --no-perms.
const platform::FileSystemTraits Fat { false, false, true, true };
const platform::FileSystemTraits Ntfs { false, true, false, true };

// Designated initialisers let each case set only what differs; unset members give a non-recursive,
// non-overwriting copy into an unowned /dst with no versions, default disk traits and no remote.
struct Case
{
    const char *what;
    // The request's switches.
    bool recurse = false;
    bool overwrite = false;
    // The plan.
    bool owned = false;
    bool deletes = false;
    bool keepsVersions = false;
    QStringList others {};
    // The disk, the observer and the folders.
    platform::FileSystemTraits disk {};
    bool followsProgress = false;
    // The third folder holds the runs' turns; when it lies inside the source, for example
    // /home/u/AppData/Tavrolin/tmp under /home/u, a sender-side filter for synk32-*.tur* relative
    // to the source root is added, with wildcard characters such as [ ] escaped; outside /src or
    // empty, none is.
    CopyFolders folders { "/src", "/dst", "/home/u/AppData/Tavrolin/tmp" };
    std::optional<RemoteCopy> remote {};
    QStringList args {};
};

// A target on another computer, reached through a connection of its own.
const QStringList Connection { "--protect-args", "--rsh=ssh -p 2222" };
// The third string is the local run folder whose sibling .synk32-nye receives the log file; the
// fourth, when non-empty, becomes --partial-dir just before the folders.
const RemoteCopy Remote { Connection, "u@vert:/dst/", "/tmp/x/versjoner/2024-05-01 10.00.00",
                          "/dst/.synk32-versjoner/.synk32-delvis" };

} // namespace

// rsync's arguments follow from the switches, the plan and the disk; nothing runs to tell them.
TEST(RsyncArguments, FollowFromTheRequestThePlanAndTheDisk)
{
    // Deleting local cases never get --delete, yet gain --no-inc-recursive after Marks when
    // overwriting or following progress; the remote -M case gets --delete and no
    // --no-inc-recursive. Progress following always adds --info=progress2,del1 and
    // --no-inc-recursive, even for a plain copy.
    const Case cases[] = {
        { .what = "a plain copy keeps what the target holds and only the top folder's files",
          .args = Start + QStringList { "--dirs", "--exclude=*/", "--ignore-existing" } + Marks
              + Folders },
        { .what = "-R into an owned target keeps what it replaces as versions",
          .recurse = true,
          .owned = true,
          .keepsVersions = true,
          .args = Start
              + QStringList { "--recursive", "--ignore-existing", "--backup",
                              "--backup-dir=.synk32-versjoner/2024-05-01 10.00.00" }
              + Versions + Marks + Folders },
        { .what = "-R -O -M into an owned target: the mover deletes after one scan",
          .recurse = true,
          .overwrite = true,
          .owned = true,
          .deletes = true,
          .keepsVersions = true,
          .args = Start
              + QStringList { "--recursive", "--backup",
                              "--backup-dir=.synk32-versjoner/2024-05-01 10.00.00" }
              + Versions + Marks + QStringList { "--no-inc-recursive" } + Folders },
        { .what = "-R -O -M -V:0 into an owned target overwrites without versions",
          .recurse = true,
          .overwrite = true,
          .owned = true,
          .deletes = true,
          .args = Start + QStringList { "--recursive" } + Marks
              + QStringList { "--no-inc-recursive" } + Folders },
        { .what = "-O into a target of other files overwrites, keeping versions",
          .overwrite = true,
          .keepsVersions = true,
          .args = Start
              + QStringList { "--dirs", "--exclude=*/", "--backup",
                              "--backup-dir=.synk32-versjoner/2024-05-01 10.00.00" }
              + Versions + Marks + Folders },
        { .what = "-O -V:0 into a target of other files overwrites nothing",
          .overwrite = true,
          .args = Start + QStringList { "--dirs", "--exclude=*/", "--ignore-existing" } + Marks
              + Folders },
        { .what = "-M into a target the tool does not own deletes nothing",
          .recurse = true,
          .args = Start + QStringList { "--recursive", "--ignore-existing" } + Marks + Folders },
        { .what = "a window follows a deleting mirror's progress",
          .recurse = true,
          .owned = true,
          .deletes = true,
          .followsProgress = true,
          .args = Start + QStringList { "--recursive", "--ignore-existing" } + Marks
              + QStringList { "--info=progress2,del1", "--no-inc-recursive" } + Folders },
        { .what = "a window follows a plain copy's progress",
          .followsProgress = true,
          .args = Start + QStringList { "--dirs", "--exclude=*/", "--ignore-existing" } + Marks
              + QStringList { "--info=progress2,del1", "--no-inc-recursive" } + Folders },
        { .what = "a FAT disk stores no modes, no links and times in steps of two seconds",
          .recurse = true,
          .owned = true,
          .disk = Fat,
          .args = Start + QStringList { "--no-perms", "--no-links", "--modify-window=1" }
              + QStringList { "--recursive", "--ignore-existing" } + Marks + Folders },
        { .what = "an NTFS disk through FUSE stores links but no modes",
          .recurse = true,
          .disk = Ntfs,
          .args = Start + QStringList { "--no-perms", "--recursive", "--ignore-existing" } + Marks
              + Folders },
        { .what = "other mirrors in the target are left alone, named literally",
          .recurse = true,
          .owned = true,
          .others = { "musikk", "bilder/ferie*", "a\\b" },
          .args = Start + QStringList { "--recursive", "--ignore-existing" } + Marks
              + QStringList { "--exclude=/musikk", "--exclude=/bilder/ferie\\*", "--exclude=/a\\b" }
              + Folders },
        { .what = "a target inside the source is not copied into itself",
          .recurse = true,
          .owned = true,
          .folders = { "/home/u", "/home/u/speil", "/var/tmp/turns" },
          .args = Start + QStringList { "--recursive", "--ignore-existing" } + Marks
              + QStringList { "--exclude=/speil", "/home/u/", "/home/u/speil/" } },
        { .what = "the runs' turns in the source are not copied",
          .recurse = true,
          .folders = { "/home/u", "/mnt/backup", "/home/u/AppData/Tavrolin/tmp" },
          .args = Start + QStringList { "--recursive", "--ignore-existing" } + Marks
              + QStringList { "--filter=-s /AppData/Tavrolin/tmp/synk32-*.tur*", "/home/u/",
                              "/mnt/backup/" } },
        { .what = "the turns' folder is named literally, also with a wildcard",
          .recurse = true,
          .folders = { "/home/u", "/mnt/backup", "/home/u/[app]/tmp" },
          .args = Start + QStringList { "--recursive", "--ignore-existing" } + Marks
              + QStringList { "--filter=-s /\\[app\\]/tmp/synk32-*.tur*", "/home/u/",
                              "/mnt/backup/" } },
        { .what = "-R -M into an owned target on another computer: rsync deletes there, the "
                  "list of added files is written here, the turns stay here",
          .recurse = true,
          .owned = true,
          .deletes = true,
          .keepsVersions = true,
          .folders = { "/home/u", "/dst", "/home/u/AppData/Tavrolin/tmp" },
          .remote = Remote,
          .args = Connection + Start
              + QStringList { "--recursive", "--ignore-existing", "--backup",
                              "--backup-dir=.synk32-versjoner/2024-05-01 10.00.00",
                              "--log-file=/tmp/x/versjoner/.synk32-nye/2024-05-01 10.00.00",
                              "--log-file-format=%i %n", "--delete" }
              + Marks
              + QStringList { "--filter=-s /AppData/Tavrolin/tmp/synk32-*.tur*",
                              "--partial-dir=/dst/.synk32-versjoner/.synk32-delvis", "/home/u/",
                              "u@vert:/dst/" } },
        { .what = "a path on another computer is not one inside the source, and a window "
                  "follows the progress",
          .recurse = true,
          .owned = true,
          .others = { "musikk" },
          .followsProgress = true,
          .folders = { "/home/u", "/home/u/speil", "" },
          .remote = RemoteCopy { Connection, "u@vert:/home/u/speil/", "", "" },
          .args = Connection + Start + QStringList { "--recursive", "--ignore-existing" } + Marks
              + QStringList { "--exclude=/musikk", "--info=progress2,del1", "--no-inc-recursive",
                              "/home/u/", "u@vert:/home/u/speil/" } },
        { .what = "folders given with a slash get no second one",
          .recurse = true,
          .folders = { "/src/", "/dst/", "" },
          .args = Start + QStringList { "--recursive", "--ignore-existing" } + Marks + Folders },
    };
    // A fresh Request and Plan per case keep one case's settings from leaking into the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Request request;
        request.recurse = c.recurse;
        request.overwrite = c.overwrite;
        Plan plan;
        plan.owned = c.owned;
        plan.deletes = c.deletes;
        plan.others = c.others;
        // Without a version run no --backup is emitted, so an overwriting request falls back to
        // --ignore-existing, as the -O -V:0 case shows.
        if (c.keepsVersions)
            plan.versionRun = VersionRun;
        // QStringList equality compares element by element in order, so a correct flag in the
        // wrong place fails; SCOPED_TRACE prefixes any failure with the case's description.
        EXPECT_EQ(rsyncArguments(request, c.folders, plan, c.disk, c.followsProgress, c.remote),
                  c.args);
    }
}

// The one mapping of a result to the exit code and the summary's first word.
TEST(RsyncArguments, ResultTellsExitCodeAndFirstWord)
{
    // word holds the full prefix including colon and space, so the comparison also checks the
    // spacing.
    struct Expected
    {
        Result result;
        ExitCode code;
        const char *word;
    };
    // Only Copied maps to Success and only Failed to Failure; the four partial or cancelled
    // results share Warnings and "ADVARSEL: ".
    const Expected table[] = {
        { Result::Copied, Success, "OK: " },
        { Result::CopiedWithNote, Warnings, "ADVARSEL: " },
        { Result::NothingDeleted, Warnings, "ADVARSEL: " },
        { Result::NotAllCopied, Warnings, "ADVARSEL: " },
        { Result::Cancelled, Warnings, "ADVARSEL: " },
        { Result::Failed, Failure, "FEIL: " },
    };
    for (const Expected &e : table) {
        // The numeric value of the Result identifies the failing row in the trace.
        SCOPED_TRACE(int(e.result));
        const Severity severity = severityOf(e.result);
        EXPECT_EQ(severity.code, e.code);
        EXPECT_EQ(severity.word.toStdString(), e.word);
    }
}
