/*
 * Carries rsync to a mirror on another computer over one shared ssh connection. open() starts a
 * master ssh whose control socket lies in a private temporary folder, and each rsync then runs ssh
 * through --rsh with the same options and ControlMaster=no, so it uses that socket instead of
 * logging in again. Where ssh rejects a host that known_hosts does not hold, the server's keys are
 * scanned and their fingerprints put to the caller's question; on yes they are appended to
 * known_hosts and the master is started once more. ssh's error text is turned into plain reasons,
 * and close() ends the master after the run's rsyncs.
 */
#include "mirror/sshsession.h"

#include "mirror/copyplan.h"

#include "platform/environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>

namespace synk32 {

namespace {

// Used for ssh's ConnectTimeout, for ssh-keyscan's -T and in the timed-out message, so the text
// names the wait that was used.
constexpr int ConnectTimeoutSeconds = 15;
// A link that stops answering ends after ServerAliveInterval * ServerAliveCountMax.
constexpr int AliveIntervalSeconds = 15;
// With 15 seconds and 4 missed answers, a link that goes silent ends after 60 seconds.
constexpr int AliveCountMax = 4;
// A socket path longer than this does not fit a Unix socket address with ssh's suffix.
constexpr int MaxControlPath = 90;
// Each wait for the master to end lasts this long between looks for its socket, so the socket is
// seen within milliseconds of ssh making it.
constexpr int SocketPollMs = 2;

// Input comes from the null device, so neither ssh nor rsync can wait on a keyboard. The modifier
// runs in the child before the program starts: if its parent dies, the child gets TERM and does
// not outlive the tool.
void startTied(QProcess &process, const QString &program, const QStringList &args)
{
    process.setStandardInputFile(QProcess::nullDevice());
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process.start(program, args);
}

// The folder for the master connection's socket: the user's own runtime folder where there is
// one, else the system's temporary folder; made private to this user by QTemporaryDir.
QString controlTemplate()
{
    // The runtime folder is used only if it exists and is short enough: 20 characters are needed
    // for "/synk32-ssh-XXXXXX/m", so a runtime path of 70 characters or more falls back to /tmp.
    const QString runtime = platform::envValue("XDG_RUNTIME_DIR");
    const QString base
        = !runtime.isEmpty() && QFileInfo(runtime).isDir() && runtime.size() + 20 < MaxControlPath
        ? runtime
        : QStringLiteral("/tmp");
    return base + QStringLiteral("/synk32-ssh-XXXXXX");
}

// A word of rsync's -e command: rsync splits it at spaces and honours quotes.
QString rshWord(const QString &word)
{
    // A plain word goes as it is. A word holding a single quote is wrapped in double quotes, and
    // any other word in single quotes: "/my tools/ssh" becomes '/my tools/ssh'.
    if (!word.contains(u' ') && !word.contains(u'\'') && !word.contains(u'"'))
        return word;
    return word.contains(u'\'') ? u'"' + word + u'"' : u'\'' + word + u'\'';
}

// A file name as a value of an ssh option, where spaces separate several names.
QString sshValue(const QString &path)
{
    // Only a space makes the name quoted; the path is otherwise passed unchanged.
    return path.contains(u' ') ? u'"' + path + u'"' : path;
}

// A plain, case-sensitive search of ssh's error output for one of its messages.
bool says(const QByteArray &errors, const char *text)
{
    return errors.contains(text);
}

} // namespace

// Polls every 100 ms until the program ends, gathering both outputs as it goes; started stays
// false if the program could not start.
ToolRun runProgram(const QString &program, const QStringList &args,
                   const std::atomic<bool> &cancelled)
{
    ToolRun run;
    QProcess process;
    startTied(process, program, args);
    if (!process.waitForStarted(-1))
        return run;
    run.started = true;
    while (!process.waitForFinished(100)) {
        if (process.state() == QProcess::NotRunning)
            break;
        // TERM is sent only once; the loop keeps waiting for the program to end and keeps reading
        // what it writes meanwhile.
        if (cancelled && !run.cancelled) {
            process.terminate();
            run.cancelled = true;
        }
        // Draining each round keeps a talkative child from blocking on a full pipe.
        run.out += process.readAllStandardOutput();
        run.err += process.readAllStandardError();
    }
    run.out += process.readAllStandardOutput();
    run.err += process.readAllStandardError();
    // A crash or kill gives -1, so it is never mistaken for an exit code the program chose.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// The programs are looked up on PATH here, giving an empty path where one is missing; open()
// reports that. The control folder is also made here, and the socket is the file "m" inside it.
SshSession::SshSession(const RemoteTarget &target, const std::atomic<bool> &cancelled)
    : m_target(target)
    , m_cancelled(cancelled)
    , m_home(platform::homeFolder())
    , m_ssh(QStandardPaths::findExecutable(QStringLiteral("ssh")))
    , m_rsync(QStandardPaths::findExecutable(QStringLiteral("rsync")))
    , m_controlFolder(controlTemplate())
    , m_controlPath(m_controlFolder.path() + QStringLiteral("/m"))
{ }

SshSession::~SshSession()
{
    close();
}

// ssh reads the user database's home, not HOME: the files are named from the home the program
// uses, so that both mean the same user.
QStringList SshSession::sshOptions() const
{
    // BatchMode stops ssh from asking for a password. StrictHostKeyChecking=yes stops it from
    // adding a key by itself, which leaves trustHost as the only place a key is added.
    // UserKnownHostsFile names the same file that trustHost writes.
    const QString ssh = m_home + QStringLiteral("/.ssh/");
    QStringList options;
    if (QFileInfo::exists(ssh + QStringLiteral("config")))
        options << QStringLiteral("-F") << ssh + QStringLiteral("config");
    options << QStringLiteral("-o") << QStringLiteral("BatchMode=yes") << QStringLiteral("-o")
            << QStringLiteral("ConnectTimeout=%1").arg(ConnectTimeoutSeconds)
            << QStringLiteral("-o")
            << QStringLiteral("ServerAliveInterval=%1").arg(AliveIntervalSeconds)
            << QStringLiteral("-o") << QStringLiteral("ServerAliveCountMax=%1").arg(AliveCountMax)
            << QStringLiteral("-o") << QStringLiteral("StrictHostKeyChecking=yes")
            << QStringLiteral("-o")
            << QStringLiteral("UserKnownHostsFile=") + sshValue(knownHostsName())
            << QStringLiteral("-o")
            << QStringLiteral("ControlPath=")
            + sshValue(QString(m_controlPath).replace(QStringLiteral("%"), QStringLiteral("%%")));
    // Only the key files that exist are named, in this order, and ssh tries them in the order
    // given.
    for (const char *key : { "id_ed25519", "id_ecdsa", "id_rsa" }) {
        const QString file = ssh + QString::fromLatin1(key);
        if (QFileInfo::exists(file))
            options << QStringLiteral("-o") << QStringLiteral("IdentityFile=") + sshValue(file);
    }
    // Port 0 stands for ssh's default port, so no -p is passed.
    if (m_target.port != 0)
        options << QStringLiteral("-p") << QString::number(m_target.port);
    return options;
}

// The name a host has in known_hosts: "vert" on the default port, "[vert]:2222" on port 2222.
QString SshSession::knownName() const
{
    return m_target.port == 0 ? m_target.host
                              : QStringLiteral("[%1]:%2").arg(m_target.host).arg(m_target.port);
}

QString SshSession::knownHostsName() const
{
    return m_home + QStringLiteral("/.ssh/known_hosts");
}

QStringList SshSession::rsyncOptions() const
{
    // Each option is quoted as rsync's -e needs it. ControlMaster=no makes rsync's ssh use the
    // master's socket without ever becoming a master itself.
    QStringList rsh { rshWord(m_ssh) };
    for (const QString &option :
         sshOptions() + QStringList { QStringLiteral("-o"), QStringLiteral("ControlMaster=no") })
        rsh << rshWord(option);
    return { QStringLiteral("--protect-args"), QStringLiteral("--rsh=") + rsh.join(u' ') };
}

QString SshSession::remote(const QString &path) const
{
    return m_target.rsyncPath(literalPattern(path, false));
}

ToolRun SshSession::rsync(const QStringList &args) const
{
    return rsync(args, m_cancelled);
}

// The overload with its own flag lets one transfer be stopped without cancelling the whole
// session.
ToolRun SshSession::rsync(const QStringList &args, const std::atomic<bool> &cancelled) const
{
    return runProgram(m_rsync, rsyncOptions() + args, cancelled);
}

// Returns an empty text when the key was added, or when the scan found nothing to show; otherwise
// it returns the reason nothing was added. The "--" keeps a host name that begins with '-' from
// being read as an option.
QString SshSession::trustHost(const TrustQuestion &trust)
{
    const QString keygen = QStandardPaths::findExecutable(QStringLiteral("ssh-keygen"));
    const QString keyscan = QStandardPaths::findExecutable(QStringLiteral("ssh-keyscan"));
    if (keygen.isEmpty() || keyscan.isEmpty())
        return QStringLiteral("ssh-keygen eller ssh-keyscan finnes ikke; installer "
                              "openssh-client (apt-get install openssh-client)");
    const QString name = knownName();
    ToolRun scan = runProgram(keyscan,
                              { QStringLiteral("-p"),
                                QString::number(m_target.port == 0 ? 22 : m_target.port),
                                QStringLiteral("-T"), QString::number(ConnectTimeoutSeconds),
                                QStringLiteral("--"), m_target.host },
                              m_cancelled);
    QByteArray keys;
    // Lines starting with '#' are ssh-keyscan's remarks, not keys.
    for (const QByteArray &line : scan.out.split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            keys += line + '\n';
    }
    // Nothing to show: the connection that follows says why.
    if (keys.isEmpty())
        return {};
    // ssh-keygen -l reads keys from a file, so the scanned keys are written into a private
    // temporary folder first.
    QTemporaryDir scanned;
    QFile file(scanned.path() + QStringLiteral("/keys"));
    if (!scanned.isValid() || !file.open(QIODevice::WriteOnly) || file.write(keys) != keys.size())
        return QStringLiteral("serverens nøkler kunne ikke leses inn");
    file.close();
    const ToolRun prints = runProgram(
        keygen, { QStringLiteral("-l"), QStringLiteral("-f"), file.fileName() }, m_cancelled);
    // "256 SHA256:... [vert]:2222 (ED25519)" -> "ED25519 SHA256:..."
    QStringList fingerprints;
    // Lines with fewer than four fields, such as the empty one after the last newline, are
    // skipped. "(ED25519)" loses its brackets and goes before the fingerprint in field 1.
    for (const QByteArray &line : prints.out.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 4)
            fingerprints << QString::fromLatin1(fields.last()).remove(u'(').remove(u')') + u' '
                    + QString::fromLatin1(fields[1]);
    }
    if (fingerprints.isEmpty())
        return QStringLiteral("serverens nøkler kunne ikke leses inn");
    if (!trust(name, fingerprints))
        return QStringLiteral("serveren %1 er ikke kjent for denne maskinen, og ingen godtok "
                              "nøkkelen dens; start sikkerhetskopien med vindu og svar ja hvis "
                              "fingeravtrykket stemmer med det serverens ansvarlige oppgir")
            .arg(name);
    // A missing .ssh folder is made readable only by its owner. Every scanned key is appended, not
    // just the fingerprints that were shown, and a newline goes first when the file already has
    // content, so the first key cannot join an unfinished last line.
    const QString folder = m_home + QStringLiteral("/.ssh");
    QFile known(knownHostsName());
    if ((!QFileInfo::exists(folder)
         && !(QDir().mkpath(folder)
              && QFile::setPermissions(folder,
                                       QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                           | QFileDevice::ExeOwner)))
        || !known.open(QIODevice::WriteOnly | QIODevice::Append)
        || (known.size() > 0 && !known.write("\n")) || known.write(keys) != keys.size())
        return QStringLiteral("serverens nøkkel kunne ikke lagres i %1").arg(knownHostsName());
    return {};
}

// Returns an empty text on success or on cancellation; otherwise it returns the reason, and the
// caller must tell those two apart through its own flag.
QString SshSession::open(const TrustQuestion &trust)
{
    if (m_ssh.isEmpty())
        return QStringLiteral("ssh finnes ikke; installer openssh-client (apt-get install "
                              "openssh-client)");
    if (m_rsync.isEmpty())
        return QStringLiteral("rsync finnes ikke; installer rsync (apt-get install rsync)");
    if (!m_controlFolder.isValid())
        return QStringLiteral("finner ingen mappe for forbindelsen til serveren (%1)")
            .arg(m_controlFolder.errorString());
    // Most runs go to a known host: ssh alone tells an unknown one, and only then is known_hosts
    // asked whether it holds the host under another key.
    QString failed = startMaster(true);
    // Only a plain verification failure leads to the trust question; ssh's changed-key warning is
    // passed on as it is.
    if (!failed.isEmpty() && says(m_masterErrors, "Host key verification failed")
        && !says(m_masterErrors, "REMOTE HOST IDENTIFICATION HAS CHANGED")) {
        const QString keygen = QStandardPaths::findExecutable(QStringLiteral("ssh-keygen"));
        // When ssh-keygen -F finds the name in known_hosts, the host is known under another key,
        // and the first failure, already worded for a known host, is returned.
        const bool known = !keygen.isEmpty() && QFileInfo::exists(knownHostsName())
            && runProgram(
                   keygen,
                   { QStringLiteral("-F"), knownName(), QStringLiteral("-f"), knownHostsName() },
                   m_cancelled)
                   .ok();
        if (known)
            return failed;
        if (const QString refused = trustHost(trust); !refused.isEmpty())
            return refused;
        if (m_cancelled)
            return {};
        // The second try passes false, so a failure now reads as a key that could not be fetched,
        // not as a changed one.
        failed = startMaster(false);
    }
    return failed;
}

// -N keeps the master from running a command on the server; it only holds the connection. Each
// start clears the errors and replaces the QProcess left by an earlier try.
QString SshSession::startMaster(bool known)
{
    m_masterErrors.clear();
    m_master = std::make_unique<QProcess>();
    startTied(*m_master, m_ssh,
              sshOptions()
                  + QStringList { QStringLiteral("-o"), QStringLiteral("ControlMaster=yes"),
                                  QStringLiteral("-N"), QStringLiteral("--"),
                                  m_target.destination() });
    if (!m_master->waitForStarted(-1))
        return QStringLiteral("ssh kunne ikke startes: ") + m_master->errorString();
    // The socket appears once the server has let the user in; ssh itself gives up an answerless
    // server after its connect timeout. Looked for often: the wait adds to every run.
    while (!QFileInfo::exists(m_controlPath)) {
        // ssh ending before its socket appears means the login failed, and its error output
        // becomes the reason.
        if (m_master->waitForFinished(SocketPollMs) || m_master->state() == QProcess::NotRunning) {
            m_masterErrors += m_master->readAllStandardError();
            return failureText(m_masterErrors, known);
        }
        // On cancellation the master is left running, and close() ends it.
        if (m_cancelled)
            return {};
    }
    return {};
}

void SshSession::close()
{
    if (!m_master)
        return;
    // Every rsync of the run has ended: the master has nothing left to carry, and ends on TERM
    // without a client of its own to ask it.
    if (m_master->state() != QProcess::NotRunning) {
        m_master->terminate();
        // A master that ignores TERM for 5 seconds is killed, and the wait after the kill has no
        // limit.
        if (!m_master->waitForFinished(5000)) {
            m_master->kill();
            m_master->waitForFinished(-1);
        }
    }
    m_master.reset();
}

bool SshSession::connectionLost() const
{
    // A session whose master never started counts as a lost connection.
    if (!m_master)
        return true;
    return m_master->state() == QProcess::NotRunning;
}

QString SshSession::lostReason()
{
    // The master sees the link end about when rsync does; its words say why.
    if (m_master && m_master->state() != QProcess::NotRunning)
        m_master->waitForFinished(2000);
    const QByteArray errors = m_masterErrors + (m_master ? m_master->readAllStandardError() : "");
    // Only "not responding" is read as a server that went silent; any other ending counts as a
    // closed link.
    if (says(errors, "not responding"))
        return QStringLiteral("serveren sluttet å svare");
    return QStringLiteral("forbindelsen ble lukket");
}

// The checks run in order and the first match wins. known says that known_hosts holds the host, so
// a failed verification then means a changed key.
QString SshSession::failureText(const QByteArray &errors, bool known) const
{
    const QString host = m_target.host;
    if (says(errors, "REMOTE HOST IDENTIFICATION HAS CHANGED")
        || (known && says(errors, "Host key verification failed")))
        return QStringLiteral(
                   "serveren %1 viser en annen nøkkel enn den gjorde før, så ingenting ble "
                   "kopiert. Det kan være en annen maskin som utgir seg for å være serveren. "
                   "Be den som har ansvar for serveren, sjekke om nøkkelen er byttet (for "
                   "eksempel etter en ny installasjon); først når det er bekreftet, kan den "
                   "gamle nøkkelen fjernes fra %2")
            .arg(host, knownHostsName());
    if (says(errors, "Host key verification failed"))
        return QStringLiteral("serveren %1 er ikke kjent for denne maskinen, og nøkkelen dens "
                              "kunne ikke hentes")
            .arg(host);
    if (says(errors, "Permission denied"))
        return QStringLiteral("serveren %1 godtok ikke innloggingen; gi den offentlige nøkkelen "
                              "din til den som har ansvar for serveren, og sjekk brukernavnet "
                              "i målet")
            .arg(host);
    if (says(errors, "Connection refused"))
        return QStringLiteral("serveren %1 tar ikke imot SSH-forbindelser på port %2; sjekk at "
                              "SSH er slått på der, og at portnummeret er riktig")
            .arg(host)
            .arg(m_target.port == 0 ? 22 : m_target.port);
    if (says(errors, "timed out"))
        return QStringLiteral("serveren %1 svarte ikke innen %2 sekunder; sjekk at den er slått "
                              "på og koblet til nettverket")
            .arg(host)
            .arg(ConnectTimeoutSeconds);
    if (says(errors, "No route to host") || says(errors, "Network is unreachable"))
        return QStringLiteral("finner ingen vei til serveren %1; sjekk nettverket").arg(host);
    if (says(errors, "Could not resolve hostname"))
        return QStringLiteral("finner ingen maskin som heter %1; sjekk navnet i målet").arg(host);
    // With no known message found, the last line of ssh's errors that is not blank is shown:
    // "a\nb\n\n" gives "b".
    QString last;
    for (const QByteArray &line : errors.split('\n')) {
        if (!line.trimmed().isEmpty())
            last = QString::fromLocal8Bit(line.trimmed());
    }
    return QStringLiteral("kunne ikke koble til serveren %1 (%2)")
        .arg(host, last.isEmpty() ? QStringLiteral("ssh ga ingen grunn") : last);
}

} // namespace synk32
