/*
 * Mounts a folder of a test SSH server with sshfs for one test. The constructor gives up early
 * when the server did not start; otherwise mount() runs sshfs in the foreground as m_sshfs and
 * waits until the folder becomes a mount point. drop() kills that child to lose the connection.
 * unmount() releases the mount whether sshfs is still running or already gone, so mountAgain() and
 * the destructor can both use it.
 */
#include "tests/common/networkshare.h"

#include "platform/fileops.h"
#include "tests/common/wait.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

bool isMountPoint(const QString &path)
{
    // A mount point lies on a different device from its parent folder. A mount whose sshfs has
    // ended fails stat(), so it is not reported here and needs the ENOTCONN check in unmount().
    struct stat here, above;
    return ::stat(QFile::encodeName(path).constData(), &here) == 0
        && ::stat(QFile::encodeName(path + QStringLiteral("/..")).constData(), &above) == 0
        && here.st_dev != above.st_dev;
}

// Lets go of the mount point, also of a mount whose sshfs has ended.
bool release(const QString &mountPoint)
{
    // -z detaches lazily, so a mount that is busy or already dead is let go at once; success is
    // fusermount3's exit code 0.
    return QProcess::execute(QStringLiteral("fusermount3"),
                             { QStringLiteral("-u"), QStringLiteral("-z"), mountPoint })
        == 0;
}

} // namespace

NetworkShare::NetworkShare(const QString &folder)
    : m_mountPoint(folder + QStringLiteral("/share"))
{
    if (!m_server.isRunning()) {
        m_why = QStringLiteral("sshd: ") + m_server.errorText();
        return;
    }
    m_server.trust();
    QDir().mkpath(m_mountPoint);
    m_mounted = mount();
}

NetworkShare::~NetworkShare()
{
    unmount();
}

bool NetworkShare::drop()
{
    m_sshfs.kill();
    m_sshfs.waitForFinished(-1);
    // Killing sshfs does not unmount: the mount stays, and m_mounted stays true, while this waits
    // up to 30 seconds for stat() of it to fail with ENOTCONN.
    return waitUntil([&] { return platform::statError(m_mountPoint) == ENOTCONN; }, 30000);
}

bool NetworkShare::mountAgain()
{
    unmount();
    m_mounted = mount();
    return m_mounted;
}

bool NetworkShare::mount()
{
    const QString sshfs = QStandardPaths::findExecutable(QStringLiteral("sshfs"));
    if (sshfs.isEmpty() || !QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        m_why = QStringLiteral("sshfs or /dev/fuse is missing");
        return false;
    }
    const QString options = QStringLiteral("IdentityFile=%1/.ssh/id_ed25519,UserKnownHostsFile=%2,"
                                           "StrictHostKeyChecking=yes,BatchMode=yes")
                                .arg(m_server.home(), m_server.knownHosts());
    m_sshfs.setProcessChannelMode(QProcess::ForwardedChannels);
    // -f keeps sshfs in the foreground, so m_sshfs is the mounting process itself and killing it
    // in drop() loses the connection.
    m_sshfs.start(sshfs,
                  { QStringLiteral("-f"), QStringLiteral("-p"), QString::number(m_server.port()),
                    QStringLiteral("-o"), options, m_server.login() + u':' + m_server.serverRoot(),
                    m_mountPoint });
    waitUntil(
        [&] { return m_sshfs.state() == QProcess::NotRunning || isMountPoint(m_mountPoint); });
    if (m_sshfs.state() == QProcess::NotRunning || !isMountPoint(m_mountPoint)) {
        m_why = QStringLiteral("sshfs did not mount the share");
        unmount();
        return false;
    }
    return true;
}

void NetworkShare::unmount()
{
    // sshfs may still hold a file the test has just closed.
    if (m_sshfs.state() != QProcess::NotRunning) {
        waitUntil([&] { return release(m_mountPoint) && !isMountPoint(m_mountPoint); }, 30000);
        if (!m_sshfs.waitForFinished(10000))
            m_sshfs.kill();
        m_sshfs.waitForFinished(-1);
    }
    // After drop(), sshfs has already ended, so the dead mount is only released here.
    if (isMountPoint(m_mountPoint) || platform::statError(m_mountPoint) == ENOTCONN)
        release(m_mountPoint);
    m_mounted = false;
}
