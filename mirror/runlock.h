#pragma once

#include "platform/descriptor.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

namespace synk32 {

// This process's place in the start order of the runs: its start, then its process number, in a
// text that sorts by it.
QByteArray startKey();

// An exclusive kernel lock on a file made for it, which the holder removes on its way out. The
// file is opened for writing: an exclusive lock on NFS needs that. A lock counts only on the file
// the name leads to; one removed by its holder meanwhile is Busy, and the next try opens the new
// one.
class FileLock
{
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    enum Result { Taken, Busy, Failed };
    // One try at the file at `path`; on Failed, errno tells why.
    Result tryTake(const QByteArray &path);
    bool held() const { return m_fd.isOpen(); }
    int descriptor() const { return m_fd.get(); }

private:
    QByteArray m_path;
    platform::Descriptor m_fd;
};

// One run of the tool at a time, taken in the order the runs were started. The lock is a kernel
// lock on a folder, so it ends with the process that holds it, and with a copy that inherited
// it; emptying the folder keeps it. Where a folder cannot carry an exclusive lock (NFS: the lock
// needs a descriptor opened for writing) a lock file in it does, removed by the run that holds
// it. Each run keeps a turn file there, locked the same way, named by its start; a turn whose
// lock is free belongs to a run that died, and is removed.
class RunLock
{
public:
    RunLock() = default;
    ~RunLock();
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;

    // The rsync pattern of the turn files, fresh or named, and of the lock file.
    static constexpr char TurnPattern[] = "synk32-*.tur*";

    enum Result { Taken, Cancelled, Unusable };
    // Waits in `folder` until every earlier run has ended and the lock is free. `waiting` is
    // called once, when the run has to wait. Only a lock held by another run is waited for:
    // any other error makes the lock Unusable at once, with its reason().
    Result take(const QString &folder, const std::atomic<bool> &cancelled,
                const std::function<void()> &waiting);
    // The descriptor that holds the lock.
    int descriptor() const { return m_lockFd; }
    // Why the lock was Unusable, in plain words.
    QString reason() const;

private:
    enum class Check { Free, Busy, Failed };
    Check failed(int error);
    // Busy while a run started earlier is alive.
    Check earlierTurns();
    // Free once the lock is held.
    Check lockNow();
    Check lockFileNow();

    // Closed in the reverse order: the turn first, the folder last.
    platform::Descriptor m_folderFd;
    FileLock m_lockFile;
    int m_lockFd = -1; // the folder's or the lock file's, once the lock is held
    bool m_inFile = false; // the lock file carries the lock, not the folder
    platform::Descriptor m_turnFd;
    int m_error = 0;
    QByteArray m_folder; // ends in a separator
    QByteArray m_turn; // the turn file's name
};

} // namespace synk32
