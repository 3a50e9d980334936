#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A real OpenSSH server (/usr/sbin/sshd) on 127.0.0.1 with a free port, its own config and host
// key, that lets the current user in with a key made for the test. Beside it a home folder for
// the client: .ssh/id_ed25519 and an empty known_hosts. The constructor returns once the server
// listens; the destructor stops it.
class TestSshServer
{
public:
    TestSshServer();
    ~TestSshServer();
    TestSshServer(const TestSshServer &) = delete;
    TestSshServer &operator=(const TestSshServer &) = delete;

    // False when the server did not start; errorText() then says why.
    bool isRunning() const;
    QString errorText() const { return m_error; }

    quint16 port() const { return m_port; }
    // The client's home: what HOME must name for the tool to use the test's key.
    QString home() const { return m_dir.path() + QStringLiteral("/home"); }
    QString knownHosts() const { return home() + QStringLiteral("/.ssh/known_hosts"); }
    // A folder on the server for the test's targets, ending in "/".
    QString serverRoot() const { return m_dir.path() + QStringLiteral("/server/"); }
    // "user@127.0.0.1", the current user's login on the server.
    QString login() const;
    // "ssh://user@127.0.0.1:port" + `path`.
    QString target(const QString &path) const;

    // Writes the server's key into known_hosts, as a user who accepted it would have.
    void trust() const;
    // Stops the server at once (SIGKILL, with every session it serves) or starts it again.
    void kill();
    bool start();
    // Gives the server a new host key and starts it again.
    bool changeHostKey();
    // `base` with HOME set to home().
    QProcessEnvironment environment(const QProcessEnvironment &base) const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
