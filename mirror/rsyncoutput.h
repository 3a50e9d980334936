#pragma once

#include "mirror/mirror.h"
#include "platform/filesystem.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringList>

namespace synk32 {

// The options that make rsync report its progress on its standard output: the whole transfer
// (not each file), each deletion, and the full file list before the first copy, so that the
// total stays fixed while the run goes on.
QStringList progressOptions();

// Reads what rsync writes while it runs, piece by piece as it arrives.
class RsyncOutput
{
public:
    // `target`: what the target's disk can store, which tells why rsync could not write there.
    explicit RsyncOutput(const platform::FileSystemTraits &target = {})
        : m_target(target)
    { }

    // Standard output: progress records (ended by CR), deletions and the statistics.
    void readOutput(QByteArrayView chunk);
    // Standard error: every message that names a file or folder becomes a problem.
    void readErrors(QByteArrayView chunk);
    // Ends a last line that had no line end.
    void finish();

    const Progress &progress() const { return m_progress; }
    // Counting until the first progress record, Copying, then Deleting at the first deletion.
    Phase phase() const { return m_phase; }

    // Everything on standard output that was neither progress nor a deletion: --stats.
    QString statsText() const { return QString::fromLocal8Bit(m_text); }
    // In plain words, each once.
    const ProblemList &problems() const { return m_problems; }
    // Files that rsync counts as transferred although it could not read or write them.
    qint64 filesFailed() const { return m_failedFiles.size(); }
    // What rsync moved into its backup folder, by its own lines (--info=backup).
    qint64 backedUp() const { return m_backedUp; }

private:
    bool readProgress(QByteArrayView line);
    void outputLine(QByteArrayView line);
    void errorLine(QByteArrayView line);
    void addProblem(const QString &problem);

    platform::FileSystemTraits m_target;
    Progress m_progress;
    Phase m_phase = Phase::Counting;
    QByteArray m_partOut;
    QByteArray m_partErr;
    QByteArray m_text;
    qint64 m_backedUp = 0;
    ProblemList m_problems;
    QSet<QString> m_told;
    QSet<QString> m_failedFiles;
};

// rsync's exit codes that the tool tells apart (rsync's errcode.h); any other is a failure.
enum RsyncCode {
    RsyncSuccess = 0,
    RsyncSocketIo = 10, // the connection to the other end failed
    RsyncFileIo = 11, // something could not be read or written, and the copy stopped
    RsyncProtocolStream = 12, // the data stream between the two ends broke off
    RsyncSignal = 20, // a signal stopped rsync
    RsyncOutOfMemory = 22, // rsync could not get the memory it needed
    RsyncPartialTransfer = 23, // some files or folders could not be read or written
    RsyncVanishedSource = 24, // some source files went away during the copy
    RsyncTimeout = 30, // no data came in time
    RsyncConnectTimeout = 35, // the other end did not answer in time
    RsyncRemoteShellFailed = 255, // ssh itself failed: the link, or the log-in
};

// One run of rsync as it ended, read from its end and its output.
struct RsyncRun
{
    enum End { Ended, Missing, NotStarted, Stopped, Crashed };
    End end = Ended; // Missing: no rsync is installed
    QString error; // why it did not start
    int code = RsyncSuccess; // when it ended
    // The files that reached the target: rsync's count of transferred files (of a stopped run,
    // as far as its progress tells), without those it failed to open or to write.
    qint64 copied = 0;
    qint64 backedUp = 0; // entries rsync moved into its backup folder, where it reports them
    Progress progress; // as rsync last reported it
    ProblemList problems; // in plain words, each once

    // The copy went through, perhaps without some files: the mirror may remove what has gone.
    bool copyEnded() const
    {
        return end == Ended
            && (code == RsyncSuccess || code == RsyncPartialTransfer
                || code == RsyncVanishedSource);
    }
};

// The record of an rsync that ended so, with `code` when it ended by itself, and wrote `output`.
RsyncRun rsyncRun(RsyncRun::End end, int code, const RsyncOutput &output);

// Whether rsync at the other end refused `option` (one older than the option): its own line,
// "rsync: on remote machine: --fsync: unknown option", not a name that holds those words.
bool refusedOption(const QByteArray &errors, QByteArrayView option);

// The problem an rsync error message names, in plain words; empty when it names no file or
// folder (such as rsync's closing "rsync error: ..." line). `target` is what the target's disk
// can store.
QString problemText(const QString &message, const platform::FileSystemTraits &target = {});

} // namespace synk32
