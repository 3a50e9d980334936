#pragma once

// A mirror on another computer, read as one on this machine's disk: each folder is one rsync
// --list-only through an SSH session that lives as long as the reader, and the few small files
// the reader needs besides (the mark, the runs' lists, the restores' marks) are fetched once when
// it opens.

#include "mirror/folderlister.h"
#include "mirror/sshsession.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>

namespace synk32 {

class MirrorHistory;

// rsync --list-only's lines, "drwxr-xr-x          4,096 2026/12/15 10:40:00 name", as entries;
// "." and lines of another form are left out.
QList<ListedEntry> listedEntries(const QByteArray &out);

class RemoteLister : public FolderLister
{
public:
    // Connects to the target's server and fetches the small files; nothing with `error` saying
    // why, in plain Norwegian naming the server. `cancelled` stops the opening and every reading
    // after it; none: never.
    static std::shared_ptr<const RemoteLister>
    open(const RemoteTarget &target, const SshSession::TrustQuestion &trust, QString *error,
         std::shared_ptr<const std::atomic<bool>> cancelled = {});

    Listing entries(const QString &folder,
                    const std::function<bool(const ListedEntry &)> &each) const override;
    std::optional<ListedEntry> facts(const QString &path) const override;
    QString readable(const QString &path) const override;

    const SshSession &session() const { return m_session; }
    // Why `run` of session() failed, in plain words naming the server: the link that broke, or
    // what rsync said. Read from the run alone, so that any thread may ask.
    QString failureText(const ToolRun &run) const;

    RemoteLister(const RemoteTarget &target, std::shared_ptr<const std::atomic<bool>> cancelled);

private:
    struct Read
    {
        Listing listing = Listing::Missing;
        QList<ListedEntry> entries;
    };
    Read read(const QString &folder) const;

    std::shared_ptr<const std::atomic<bool>> m_cancelled;
    SshSession m_session;
    QTemporaryDir m_small;
    mutable std::mutex m_mutex; // the window reads while a restore runs
    mutable QHash<QString, Read> m_read;
};

// The history of the mirror `text` names: a folder here, or one on another computer, whose
// unknown host is put to `trust`. Empty moments with `error` saying why it could not be opened.
// `cancelled` stops the connection to another computer, and the reading through it later.
MirrorHistory readMirror(const QString &text, const SshSession::TrustQuestion &trust,
                         QString *error, std::shared_ptr<const std::atomic<bool>> cancelled = {});

} // namespace synk32
