/*
 * Tests making and finding the user's SSH key in a temporary home. A key is made as ed25519 in a
 * private .ssh folder and never replaces an existing file. The finder picks the key ssh offers
 * first. Making fails in folders the user may not write and without ssh-keygen, and a running
 * agent counts only when it holds a key.
 */
#include "platform/sshkeys.h"

#include "tests/common/child.h"
#include "tests/common/tempenv.h"
#include "tests/common/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class SshKeysTest : public ::testing::Test
{
protected:
    QString home() const { return env.userProfile(); }
    QString ssh() const { return home() + "/.ssh"; }
    // Returns the permission bits, including setuid, setgid and sticky, for example 0700. A failed
    // stat gives -1, so a missing path never matches an expected mode.
    static int mode(const QString &path)
    {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }

    TempEnvironment env; // HOME is its profile folder
};

TEST_F(SshKeysTest, AKeyIsMadeOnceInAPrivateFolderAndItsPublicHalfRead)
{
    ASSERT_EQ(platform::sshFolder(), ssh());
    EXPECT_EQ(platform::sshKeyFile(), "");
    ScopedEnv user("USERNAME", "kari");

    ASSERT_EQ(platform::makeSshKey(), 0);

    const QString key = ssh() + "/id_ed25519";
    EXPECT_EQ(mode(ssh()), 0700);
    EXPECT_EQ(platform::sshKeyFile(), key);
    const QString publicKey = platform::publicSshKey(key);
    EXPECT_TRUE(publicKey.startsWith("ssh-ed25519 AAAA")) << qPrintable(publicKey);
    // Named for the user and the machine, as the server's keeper sees it among others.
    EXPECT_TRUE(publicKey.endsWith(" kari@" + QSysInfo::machineHostName()))
        << qPrintable(publicKey);
    EXPECT_FALSE(publicKey.contains('\n'));
    // ssh itself reads it back as the same key, without a passphrase.
    QProcess keygen;
    // -y prints the public key from the private file, and -P with an empty passphrase fails if the
    // file has one. startsWith allows for a comment after the key.
    keygen.start("ssh-keygen", { "-y", "-P", "", "-f", key });
    ASSERT_TRUE(keygen.waitForFinished(-1));
    EXPECT_EQ(keygen.exitCode(), 0) << keygen.readAllStandardError().toStdString();
    EXPECT_TRUE(publicKey.startsWith(QString::fromUtf8(keygen.readAllStandardOutput()).trimmed()));

    // A second time replaces nothing.
    const QByteArray made = TempEnvironment::readFile(key);
    // A second make returns 183 while the key file is there, and the file's bytes stay as they
    // were.
    EXPECT_EQ(platform::makeSshKey(), 183);
    EXPECT_EQ(TempEnvironment::readFile(key), made);
    EXPECT_EQ(platform::publicSshKey(key), publicKey);
}

TEST_F(SshKeysTest, TheKeySshOffersFirstIsFoundAndNoneIsEverReplaced)
{
    struct Case
    {
        const char *name;
        QStringList files; // a name ending in "/" is a folder
        QString found; // empty: none
        int made; // what making an ed25519 key then gives
    };
    // An RSA key alone is found, and an ed25519 key can still be made beside it (0). A lone .pub,
    // or a folder of the key's name, is not found but still blocks the make with 183.
    const Case cases[] = {
        { "an old RSA key", { "id_rsa", "id_rsa.pub", "known_hosts" }, "id_rsa", 0 },
        { "ed25519 before ecdsa", { "id_ecdsa", "id_ed25519" }, "id_ed25519", 183 },
        { "a public half alone is no key", { "id_ed25519.pub" }, "", 183 },
        { "a folder of the name is no key", { "id_ed25519/" }, "", 183 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(ssh()).removeRecursively();
        QDir().mkpath(ssh());
        for (const QString &file : c.files) {
            if (file.endsWith('/'))
                QDir().mkpath(ssh() + '/' + file);
            else
                TempEnvironment::writeFile(ssh() + '/' + file, "fra før\n");
        }
        EXPECT_EQ(platform::sshKeyFile(), c.found.isEmpty() ? "" : ssh() + '/' + c.found);
        EXPECT_EQ(platform::makeSshKey(), c.made);
        for (const QString &file : c.files) {
            if (!file.endsWith('/')) {
                // Every file that was there before keeps its content, whatever the make returned.
                EXPECT_EQ(TempEnvironment::readFile(ssh() + '/' + file), "fra før\n");
            }
        }
    }
}

TEST_F(SshKeysTest, AFolderTheUserMayNotWriteMakesNoKey)
{
    struct Case
    {
        const char *name;
        bool sshFolderThere; // there and closed; else the home takes no new folder
    };
    for (const Case c : { Case { "the key folder is root's", true },
                          Case { "the home folder takes no new folder", false } }) {
        SCOPED_TRACE(c.name);
        QDir(ssh()).removeRecursively();
        // The child may enter its home; only the closed folder stops it.
        ASSERT_TRUE(giveToNobody(env.path()));
        if (c.sshFolderThere) {
            QDir().mkpath(ssh());
            ::chmod(QFile::encodeName(ssh()).constData(), 0555);
        } else {
            ::chmod(QFile::encodeName(home()).constData(), 0555);
        }

        // Runs in a child that drops to nobody. Its exit code is makeSshKey's result, or 99 if the
        // drop failed.
        const ChildResult child = runInChild([](int) {
            if (!dropToNobody())
                return 99;
            return platform::makeSshKey();
        });

        ::chmod(QFile::encodeName(home()).constData(), 0700);
        // After the test's own chmod gives the home back its write access, both cases must have
        // failed with 5 and left no key.
        EXPECT_EQ(child.exitCode, 5);
        EXPECT_FALSE(QFileInfo::exists(ssh() + "/id_ed25519"));
        EXPECT_EQ(platform::sshKeyFile(), "");
    }
}

TEST_F(SshKeysTest, WithoutSshKeygenTheFailureSaysSo)
{
    QDir().mkpath(env.path() + "/tom");
    // PATH holds only an empty folder, so ssh-keygen cannot be found; the make returns 2 and
    // writes nothing.
    ScopedEnv path("PATH", env.path() + "/tom");
    EXPECT_EQ(platform::makeSshKey(), 2);
    EXPECT_FALSE(QFileInfo::exists(ssh() + "/id_ed25519"));
}

// An agent started here, holding no key and then one.
TEST_F(SshKeysTest, AnAgentCountsOnlyWhenItHoldsAKey)
{
    {
        ScopedEnv noAgent("SSH_AUTH_SOCK");
        EXPECT_FALSE(platform::sshAgentHasKeys());
    }
    const QString socket = env.path() + "/agent.sock";
    QProcess agent;
    // -D keeps the agent in the foreground as this QProcess's child, and -a puts its socket in the
    // temporary folder. The socket appears only once the agent listens, so the test waits for the
    // file.
    agent.start("ssh-agent", { "-D", "-a", socket });
    ASSERT_TRUE(agent.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socket); }));
    ScopedEnv agentSocket("SSH_AUTH_SOCK", socket);

    EXPECT_FALSE(platform::sshAgentHasKeys());
    ASSERT_EQ(platform::makeSshKey(), 0);
    QProcess add;
    add.start("ssh-add", { ssh() + "/id_ed25519" });
    ASSERT_TRUE(add.waitForFinished(-1));
    ASSERT_EQ(add.exitCode(), 0) << add.readAllStandardError().toStdString();
    EXPECT_TRUE(platform::sshAgentHasKeys());

    agent.terminate();
    agent.waitForFinished(-1);
}

} // namespace
