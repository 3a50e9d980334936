/*
 * Runs a real sshd on a free loopback port, with its config, host key, log, pid file and
 * authorized keys in a temporary folder, plus a client home holding a fresh key. The constructor
 * writes every file and then calls start(), which launches sshd in the foreground and polls the
 * port until it accepts a connection. kill() ends sshd together with the sshd session processes
 * below it. start() brings back the same config and port, which changeHostKey() relies on after
 * making a new key.
 */
#include "tests/common/sshserver.h"

#include "tests/common/wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {

bool keygen(const QString &file)
{
    // ssh-keygen asks before overwriting an existing key, so both halves are removed first. This
    // lets changeHostKey() run it again on the same path. "-N" with an empty string gives a key
    // without a passphrase, so no prompt can block the run.
    QFile::remove(file);
    QFile::remove(file + QStringLiteral(".pub"));
    return QProcess::execute(QStringLiteral("ssh-keygen"),
                             { QStringLiteral("-q"), QStringLiteral("-t"),
                               QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
                               QStringLiteral("-f"), file })
        == 0;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every process below `pid`: the sessions that sshd forks for its connections, and what they run.
QList<qint64> descendants(qint64 pid)
{
    QList<qint64> found;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    QMultiHash<qint64, qint64> children;
    while (it.hasNext()) {
        bool number = false;
        const qint64 child = it.nextFileInfo().fileName().toLongLong(&number);
        if (!number)
            continue;
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(child));
        // The command name in a stat line sits in parentheses and may itself hold spaces or ')',
        // so fields are counted from the last ')'. For "123 (sshd: x) S 45 ..." the rest is "S 45
        // ...", fields[0] is the state and fields[1] is the parent pid 45.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields[1].toLongLong(), child);
    }
    QList<qint64> pending { pid };
    while (!pending.isEmpty()) {
        const qint64 parent = pending.takeLast();
        for (qint64 child : children.values(parent)) {
            found << child;
            pending << child;
        }
    }
    return found;
}

} // namespace

TestSshServer::TestSshServer()
{
    const QString dir = m_dir.path();
    QDir().mkpath(home() + QStringLiteral("/.ssh"));
    QDir().mkpath(serverRoot());
    // sshd's privilege separation needs this folder, which a container may lack.
    QDir().mkpath(QStringLiteral("/run/sshd"));
    if (!keygen(dir + QStringLiteral("/host_key"))
        || !keygen(home() + QStringLiteral("/.ssh/id_ed25519"))) {
        m_error = QStringLiteral("ssh-keygen failed");
        return;
    }
    // The client's public key becomes the only authorized key, and with password and keyboard
    // logins off it is the only way in.
    writeAll(dir + QStringLiteral("/authorized_keys"),
             readAll(home() + QStringLiteral("/.ssh/id_ed25519.pub")));
    writeAll(knownHosts(), {});
    // Listening on port 0 makes the system pick a free loopback port. The probe closes it again so
    // sshd can bind that number.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    m_port = probe.serverPort();
    probe.close();
    // StrictModes no lets sshd accept key files in the temporary folder whatever their modes.
    // MaxStartups and MaxSessions are raised so tests that open many connections at once are not
    // turned away.
    const QByteArray config = "ListenAddress 127.0.0.1\n"
                              "HostKey "
        + QFile::encodeName(dir) + "/host_key\n" + "AuthorizedKeysFile " + QFile::encodeName(dir)
        + "/authorized_keys\n" + "PidFile " + QFile::encodeName(dir) + "/sshd.pid\n"
        + "StrictModes no\nUsePAM no\nPasswordAuthentication no\n"
          "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
          "MaxStartups 100\nMaxSessions 100\n"
          // What a share mounted with sshfs speaks.
          "Subsystem sftp internal-sftp\n"
          // Every rsync starts through the account's login shell, which reads its start files
          // from HOME: a developer's .bashrc would cost seconds a session.
          "SetEnv \"HOME="
        + QFile::encodeName(dir) + "/server-home\"\n";
    QDir().mkpath(dir + QStringLiteral("/server-home"));
    writeAll(dir + QStringLiteral("/sshd_config"), config);
    start();
}

TestSshServer::~TestSshServer()
{
    kill();
}

bool TestSshServer::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

bool TestSshServer::start()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // "-D" keeps sshd in the foreground, so this QProcess is sshd itself and its state shows
    // whether the server runs.
    m_process.start(QStringLiteral("/usr/sbin/sshd"),
                    { QStringLiteral("-D"), QStringLiteral("-E"),
                      m_dir.path() + QStringLiteral("/sshd.log"), QStringLiteral("-f"),
                      m_dir.path() + QStringLiteral("/sshd_config"), QStringLiteral("-p"),
                      QString::number(m_port) });
    if (!m_process.waitForStarted(-1)) {
        m_error = m_process.errorString();
        return false;
    }
    // Polls by connecting to the port. A process that has already exited also ends the wait, and
    // the state check after it tells the two outcomes apart.
    const bool listens = waitUntil([this] {
        if (m_process.state() != QProcess::Running)
            return true;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        return socket.waitForConnected(1000);
    });
    if (!listens || m_process.state() != QProcess::Running) {
        m_error = QStringLiteral("sshd did not start");
        return false;
    }
    return true;
}

void TestSshServer::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Only sshd's own processes: the programs it started see their link end, as they would when
    // a network fails.
    const QList<qint64> sessions = descendants(m_process.processId());
    m_process.kill();
    for (qint64 pid : sessions) {
        if (readAll(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed() == "sshd")
            ::kill(pid_t(pid), SIGKILL);
    }
    m_process.waitForFinished(-1);
}

bool TestSshServer::changeHostKey()
{
    kill();
    return keygen(m_dir.path() + QStringLiteral("/host_key")) && start();
}

QString TestSshServer::login() const
{
    const passwd *user = ::getpwuid(::getuid());
    // getpwuid gives null for a uid without a passwd entry, and the login then falls back to
    // "root".
    return QString::fromLocal8Bit(user ? user->pw_name : "root") + QStringLiteral("@127.0.0.1");
}

QString TestSshServer::target(const QString &path) const
{
    return QStringLiteral("ssh://%1:%2%3").arg(login()).arg(m_port).arg(path);
}

void TestSshServer::trust() const
{
    const QList<QByteArray> key
        = readAll(m_dir.path() + QStringLiteral("/host_key.pub")).split(' ');
    QFile known(knownHosts());
    // ssh matches a non-default port only in the bracketed "[host]:port" form. The line is
    // appended, so a key trusted before changeHostKey() stays listed.
    if (key.size() >= 2 && known.open(QIODevice::WriteOnly | QIODevice::Append))
        known.write("[127.0.0.1]:" + QByteArray::number(m_port) + ' ' + key[0] + ' ' + key[1]
                    + '\n');
}

QProcessEnvironment TestSshServer::environment(const QProcessEnvironment &base) const
{
    QProcessEnvironment env = base;
    env.insert(QStringLiteral("HOME"), home());
    return env;
}
