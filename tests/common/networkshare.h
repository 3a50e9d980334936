#pragma once

#include "tests/common/sshserver.h"

#include <QProcess>
#include <QString>

// A real network share for one test: a folder of a test SSH server (OpenSSH on 127.0.0.1) mounted
// here with sshfs, as a home or a backup folder on a file server is. Unmounted when it goes out of
// scope, also after a failed test. Needs sshfs and FUSE; where one is missing the share is not
// mounted and `why()` says what, for GTEST_SKIP().
class NetworkShare
{
public:
    // The share is mounted at `folder` + "/share".
    explicit NetworkShare(const QString &folder);
    ~NetworkShare();
    NetworkShare(const NetworkShare &) = delete;
    NetworkShare &operator=(const NetworkShare &) = delete;

    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString mountPoint() const { return m_mountPoint; }
    // The connection lost, as when the server goes away: sshfs ends, and the mount answers every
    // call with "not connected" until mountAgain().
    bool drop();
    bool mountAgain();

private:
    bool mount();
    void unmount();

    TestSshServer m_server;
    QProcess m_sshfs;
    QString m_mountPoint;
    bool m_mounted = false;
    QString m_why;
};
