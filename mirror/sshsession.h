#pragma once

// One run's connection to a target's server: the trust in its host key, one ssh master
// connection that every rsync of the run goes through, and those rsyncs. Nothing is ever run on
// the server but rsync's own server side, and no name ever passes through its shell: rsync sends
// paths and rules inside its protocol (-s).
//
// ssh reads the user's files below platform::homeFolder() (.ssh/config, the keys, known_hosts),
// never asks for a password (BatchMode), gives up a connection after 15 seconds and a link that
// stopped answering after about a minute, and connects only to a host whose key known_hosts
// holds.

#include "mirror/remotetarget.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>

namespace synk32 {

// A short program's run as it ended.
struct ToolRun
{
    bool started = false;
    bool cancelled = false;
    int code = -1;
    QByteArray out;
    QByteArray err;
    bool ok() const { return started && !cancelled && code == 0; }
};

// Runs `program` to its end, or until `cancelled`; a killed tool takes it along.
ToolRun runProgram(const QString &program, const QStringList &args,
                   const std::atomic<bool> &cancelled);

class SshSession
{
public:
    // Asked with the host and its keys' fingerprints when known_hosts does not know the host.
    using TrustQuestion = std::function<bool(const QString &host, const QStringList &prints)>;

    SshSession(const RemoteTarget &target, const std::atomic<bool> &cancelled);
    // Ends the master connection.
    ~SshSession();

    // Makes sure the host is trusted and connects. Empty on success, else why not, in plain
    // Norwegian.
    QString open(const TrustQuestion &trust);
    void close();

    // rsync's options that make it reach the server through this session's connection.
    QStringList rsyncOptions() const;
    // Runs rsync with rsyncOptions() and `args`.
    ToolRun rsync(const QStringList &args) const;
    // The same, stopped by `cancelled` rather than the session's own flag: for work that is
    // cancelled apart from the session, such as one restore of a mirror kept open.
    ToolRun rsync(const QStringList &args, const std::atomic<bool> &cancelled) const;
    // `path` on the server as rsync names it, its wildcards escaped: rsync on the server expands
    // them in every path it is given. Only a path that is there matches its escaped self, so the
    // target's own path holds none (parseRemoteTarget) and any folder may be made below it.
    QString remote(const QString &path) const;

    // Whether the master connection has ended since open(), and its last words.
    bool connectionLost() const;
    // Why a link that was up has gone, in plain words.
    QString lostReason();

    const RemoteTarget &target() const { return m_target; }

private:
    QStringList sshOptions() const;
    QString knownHostsName() const;
    // The host as known_hosts names it: "[vert]:2222" for another port than ssh's own.
    QString knownName() const;
    QString trustHost(const TrustQuestion &trust);
    // Starts the master connection and waits until the server let the user in. `known`: whether
    // known_hosts holds the host, for the words of a failure.
    QString startMaster(bool known);
    QString failureText(const QByteArray &errors, bool known) const;

    RemoteTarget m_target;
    const std::atomic<bool> &m_cancelled;
    QString m_home;
    QString m_ssh;
    QString m_rsync;
    QTemporaryDir m_controlFolder;
    QString m_controlPath;
    std::unique_ptr<QProcess> m_master;
    QByteArray m_masterErrors;
};

} // namespace synk32
