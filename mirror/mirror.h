#pragma once

// What a mirror is and how a run makes one: the engine behind synk32.exe, which the program
// also reads mirrors through.
//
//   synk32.exe "SOURCE" "TARGET" [-R] [-O] [-C] [-M] [-U]
//
// The switches are ours and are translated by meaning; rsync's own -R, -O, -C and -M mean
// something else.
//   -R  recurse into subfolders (without it, only the files directly in SOURCE)
//   -O  overwrite target files that differ (without it, existing target files are kept)
//   -C  create TARGET and its missing parents (without it, a missing TARGET is an error)
//   -M  mirror: delete what TARGET holds and SOURCE does not, only in a target the tool owns
//   -U  unattended (a timer or cron): no window, also where a display exists
//   -V:N  keep versions N days (default 30; 0 keeps none)
//
// Versions: a file that the run deletes or overwrites (the latter, with -O, in any target) is
// first moved below TARGET/.synk32-versjoner/<the run's date and time>/, keeping its path. In a
// target the tool owns, run folders older than the -V limit are removed at the start of a run.
// rsync itself never deletes: the tool's mover (versions.h) takes what the mirror removes, into
// the versions, or with -V:0 by removing it. With -V:0 a file already in a target the tool does
// not own is not overwritten, as nothing would keep it.
//
// Ownership: the tool marks a target it creates, or finds empty, with a hidden file naming the
// source and the machine (targetmark.h); a target that cannot be read to its end is not empty.
// A target with files but without this machine's mark of the source gets a copy with nothing
// deleted and a warning; a target inside the source is refused unless the tool owns it or may
// take it. A folder in the target that another source's mirror owns is left alone. A target on a
// disk that is not there (one the tool owned, now missing or empty on another mount; one to be
// made in an empty mount point below /media, /run/media, /mnt or gvfs) is a failure, and nothing
// is created. Runs wait for each other in start order, with a lock in the Tavrolin tmp folder
// (runlock.h).
// A TARGET written as "bruker@vert:/sti" or "ssh://bruker@vert:port/sti" lies on another computer
// (remotetarget.h): the same rules hold there, each step done by rsync through one SSH
// connection (sshsession.h, remotemirror.cpp); rsync itself moves what it deletes or replaces
// into the run's versions folder on the server.
// Exit code: 0 success, 1 warnings (not all done, or cancelled), 2 failure. One summary line goes
// to stdout and, with a time stamp, to APPDATA/Tavrolin/log/synk32.log, followed there by the
// files and folders that could not be copied.
//
// Using the engine:
//   Request request = parseArguments(args);
//   Mirror mirror(request, &observer);   // observer may be null
//   Outcome outcome = mirror.run();      // blocks until the run has ended
//   report(request, outcome);            // summary line, result log, desktop notification
//
// run() may be called on a worker thread; the Observer's calls then come from that thread, in
// this order: waiting() (once, only when an earlier run holds the lock), started(), phase() and
// progress() any number of times, finished() exactly once, also for a run refused before it
// started; hanging() comes from a thread of its own. progress() comes only for an observer that
// follows it: rsync then reports each file, which costs it a line of output per file. cancel() may
// be called from any thread at any time: a waiting run stops waiting, a running copy is stopped,
// and run() returns an outcome that says the run was cancelled. A Mirror runs once.

#include "mirror/hangwatch.h"
#include "mirror/remotetarget.h"
#include "platform/filesystem.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

namespace synk32 {

enum ExitCode { Success = 0, Warnings = 1, Failure = 2 };

struct Request
{
    QString source; // as given
    QString target; // as given
    bool recurse = false;
    bool overwrite = false;
    bool create = false;
    bool mirror = false;
    bool unattended = false; // no window
    int keepDays = 30; // -V:N: how long replaced files are kept as versions; 0 keeps none
    int bandwidthKb = 0; // the most rsync may send a second, in KB; 0 for no limit
    std::optional<RemoteTarget> remote; // a target on another computer (remotemirror.h)
    QString error; // set when the command line is unusable
};

Request parseArguments(const QStringList &args);

// What could not be read, written, moved or removed, in plain words: the first MaxLines as they
// came, then one line that counts the rest. The copy and the removal share one list.
class ProblemList
{
public:
    static constexpr int MaxLines = 20;
    void add(const QString &problem)
    {
        if (m_lines.size() < MaxLines)
            m_lines << problem;
        else
            ++m_more;
    }
    void add(const ProblemList &other)
    {
        for (const QString &line : other.m_lines)
            add(line);
        m_more += other.m_more;
    }
    bool isEmpty() const { return m_lines.isEmpty(); }
    QStringList lines() const
    {
        return m_more == 0 ? m_lines
                           : m_lines + QStringList { QStringLiteral("og %1 til").arg(m_more) };
    }

private:
    QStringList m_lines;
    qint64 m_more = 0;
};

// How a run ended, in the words its window heads it with; ordered from best to worst. The exit
// code and the summary's first word follow from it.
enum class Result {
    Copied, // everything copied, and what the source no longer has is out of the copy
    CopiedWithNote, // everything copied, but the user must hear something (the summary says what)
    NothingDeleted, // everything copied, but nothing was deleted in the target
    NotAllCopied, // some files or folders were not copied
    Cancelled, // stopped by cancel(); what was copied stays
    Failed, // nothing or not enough was done: the target is no backup of the source
};

// What a result means to whoever started the run: its exit code and the summary's first word.
// The one place where a result is mapped to them.
struct Severity
{
    ExitCode code;
    QString word; // "OK: ", "ADVARSEL: " or "FEIL: "
};
Severity severityOf(Result result);

struct Outcome
{
    Result result = Result::Copied;
    ExitCode code = Success; // follows from `result`
    QString text; // "OK: ...", "ADVARSEL: ..." or "FEIL: ..."
    QStringList problems; // in plain words, what could not be read or written and why
    qint64 copied = 0;
    qint64 deleted = 0;
    qint64 versions = 0; // replaced or deleted files kept in `versionsFolder`
    QString versionsFolder; // this run's folder of versions, when it kept any
};

enum class Phase {
    Counting, // looking at what the source and the target hold
    Copying, // the copy is under way
    Deleting, // removing what the source no longer holds
};

// How far a copy has come, as rsync reports it.
struct Progress
{
    qint64 filesCopied = 0;
    qint64 bytesCopied = 0;
    qint64 entriesChecked = 0; // files and folders gone through so far
    qint64 entriesTotal = 0; // all files and folders of the source; 0 while counting
    int bytesPercent = 0; // of all the source's bytes that are copied so far
    qint64 deleted = 0;
};

class Observer
{
public:
    virtual ~Observer() = default;
    // Another run of the tool holds the lock; this run waits for its turn.
    virtual void waiting() { }
    // The checks passed and the lock is held; SOURCE and TARGET are the resolved folders.
    virtual void started(const QString &source, const QString &target) { }
    virtual void phase(Phase phase) { }
    virtual bool followsProgress() const { return false; }
    virtual void progress(const Progress &progress) { }
    virtual void finished(const Outcome &outcome) { }
    // The run has made no progress for the Mirror's hang limit: rsync has neither read, written
    // nor said anything, and the mover has taken nothing. Comes once a run at most, from a thread
    // of its own.
    virtual void hanging() { }
    // A target's server is not yet known to this user's ssh: whether to trust the keys with
    // these fingerprints from now on. Without someone to ask, the answer is no.
    virtual bool trustHost(const QString &host, const QStringList &fingerprints) { return false; }
};

struct CopyFolders;
struct CopyRun;
struct Plan;
struct RsyncRun;

class Mirror
{
public:
    explicit Mirror(Request request, Observer *observer = nullptr,
                    std::chrono::milliseconds hangLimit = HangLimit);
    Outcome run();
    void cancel();

private:
    Outcome runChecked();
    // The run into a target on another computer, once the lock is held and the source checked
    // (remotemirror.cpp).
    Outcome runRemote(const QString &source, const QString &turns, int lockDescriptor);
    // A refusal, or nothing when the run may go on into the target.
    std::optional<Outcome> claimTarget(const QString &source, const QString &target, Plan &plan);
    // rsync's arguments (rsyncArguments), the copy that runs them (runCopy), and its outcome
    // (outcomeOf).
    Outcome copy(const QString &source, const QString &target, const Plan &plan,
                 int lockDescriptor);
    CopyRun runCopy(const CopyFolders &folders, const Plan &plan, const QStringList &args,
                    const platform::FileSystemTraits &disk, int lockDescriptor);
    // `started` is called once rsync runs.
    RsyncRun runRsync(const QString &rsync, const QStringList &args,
                      const platform::FileSystemTraits &disk, int lockDescriptor,
                      qint64 deletedBefore, const std::function<void()> &started = {});

    Request m_request;
    Observer *m_observer;
    Observer m_silent;
    std::atomic<bool> m_cancelled = false;
    HangWatch m_watch;
};

// The program beside the tool that shows a run's desktop notice and offers its log.
inline constexpr char NoticeProgram[] = "synk32varsel";
// Shows a desktop notice that offers `fileToOpen`, where a session bus can carry it, through
// NoticeProgram, detached: it waits for its user so that no caller waits for it.
void showNotice(bool critical, const QString &summary, const QString &text,
                const QString &fileToOpen);

// The tool's result log: APPDATA/Tavrolin/log/synk32.log; empty without APPDATA.
QString resultLogPath();

// The line that ends a run: "SOURCE" -> "TARGET": outcome text.
QString summaryLine(const Request &request, const Outcome &outcome);

// Prints the summary line, appends it and the problems to the tool's result log and, for a
// warning or a failure, shows a desktop notice with the log to open (showNotice).
void report(const Request &request, const Outcome &outcome);

// Tells that a run has made no progress for `limit`: a warning naming the source and the target
// in the result log and a desktop notification.
void reportHanging(const Request &request, std::chrono::milliseconds limit);

} // namespace synk32
