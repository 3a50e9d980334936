#pragma once

// A target on another computer, reached over SSH, written as rsync and ssh write it:
//   bruker@vert:/sti                 (ssh's own port, 22 unless the user's ssh config says other)
//   ssh://bruker@vert:2222/sti       (another port)
// The user part may be left out in both. The path on the server is absolute.

#include <QString>

#include <optional>

namespace synk32 {

struct RemoteTarget
{
    QString user; // empty: ssh's default
    QString host; // a name, an IPv4 address, or an IPv6 address without its brackets
    int port = 0; // 0: ssh's default
    QString path; // absolute on the server; no separator at its end, except for "/" itself

    // The one text for the target: in records, marks and log lines. "bruker@vert:/sti" without a
    // port, "ssh://bruker@vert:2222/sti" with one.
    QString text() const;
    // "bruker@vert" or "vert", for ssh.
    QString destination() const;
    // `destination():path` for rsync, the port going to ssh apart.
    QString rsyncPath(const QString &pathOnServer) const;
    // The same target with `relative` appended to its path.
    RemoteTarget child(const QString &relative) const;

    friend bool operator==(const RemoteTarget &, const RemoteTarget &) = default;
};

// Whether `text` is written as a target on another computer, usable or not: "ssh://...", or a
// host part before a colon where a local path would begin with a separator or "~".
bool looksRemote(const QString &text);

// The target `text` names, or nothing with `error` saying why, in Norwegian: a host that ssh
// would read as an option, a path that is not absolute, a port out of range, a control
// character anywhere.
std::optional<RemoteTarget> parseRemoteTarget(const QString &text, QString *error = nullptr);

} // namespace synk32
