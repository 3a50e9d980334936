/*
 * Finds, creates and reads the user's SSH key by running the OpenSSH command-line tools. sshFolder
 * derives ".ssh" from homeFolder. sshKeyFile tries the default identity names in order.
 * sshAgentHasKeys asks ssh-add. makeSshKey refuses to overwrite existing files, makes the folder,
 * runs ssh-keygen, and counts the run as a success only when publicSshKey can read the new public
 * half. Failures come back as the numeric codes the header lists.
 */
#include "platform/sshkeys.h"

#include "platform/environment.h"
#include "platform/fileops.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// ssh's default identities, the kind it makes today first.
const char *const DefaultKeyNames[]
    = { "id_ed25519", "id_ecdsa", "id_rsa", "id_ed25519_sk", "id_ecdsa_sk" };

QString inSshFolder(const QString &folder, const char *name)
{
    return folder + PathSep + QString::fromLatin1(name);
}

} // namespace

QString sshFolder()
{
    const QString home = homeFolder();
    return home.isEmpty() ? QString() : withoutTrailingSep(home) + PathSep + QStringLiteral(".ssh");
}

QString sshKeyFile()
{
    const QString folder = sshFolder();
    if (folder.isEmpty())
        return {};
    for (const char *name : DefaultKeyNames) {
        // The first name that is a regular file wins; a directory with a key's name is skipped.
        if (QFileInfo(inSshFolder(folder, name)).isFile())
            return inSshFolder(folder, name);
    }
    return {};
}

bool sshAgentHasKeys()
{
    // Without SSH_AUTH_SOCK there is no agent to reach, so ssh-add is not run. ssh-add -L exits
    // with a nonzero status when the agent holds no keys.
    if (envValue("SSH_AUTH_SOCK").isEmpty())
        return false;
    QProcess list;
    list.start(QStringLiteral("ssh-add"), { QStringLiteral("-L") });
    list.closeWriteChannel();
    // An agent answers at once; one that does not is no help to an unattended run either.
    return list.waitForFinished(10000) && list.exitStatus() == QProcess::NormalExit
        && list.exitCode() == 0;
}

int makeSshKey(QString *detail)
{
    const QString folder = sshFolder();
    if (folder.isEmpty())
        return ErrorPathNotFound;
    const QString key = inSshFolder(folder, "id_ed25519");
    for (const QString &path : { key, key + QStringLiteral(".pub") }) {
        const QFileInfo file(path);
        // isSymLink also catches a dangling link, which exists() reports as missing because it
        // follows the link.
        if (file.exists() || file.isSymLink())
            return ErrorAlreadyExists;
    }
    // ssh refuses keys in a folder that others may write.
    const QByteArray native = QFile::encodeName(folder);
    // EEXIST is accepted, so an existing folder keeps its own mode; the access check then confirms
    // it can be written and entered.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return winErrorForPath(errno, folder);
    if (::access(native.constData(), W_OK | X_OK) != 0)
        return winErrorForPath(errno, folder);

    QProcess keygen;
    // -N with an empty string means no passphrase, and -C sets the user@machine comment.
    keygen.start(QStringLiteral("ssh-keygen"),
                 { QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                   QStringLiteral("-N"), QString(), QStringLiteral("-f"), key, QStringLiteral("-C"),
                   loginName() + u'@' + QSysInfo::machineHostName() });
    // A failed start is taken to mean ssh-keygen is not installed.
    if (!keygen.waitForStarted())
        return ErrorFileNotFound;
    // Nothing to answer: a question (a key that appeared meanwhile) reads its end and says no.
    keygen.closeWriteChannel();
    keygen.waitForFinished(-1);
    // Success also requires a readable public half, so an exit status of 0 without a .pub file
    // still returns 1.
    if (keygen.exitStatus() == QProcess::NormalExit && keygen.exitCode() == 0
        && !publicSshKey(key).isEmpty())
        return ErrorSuccess;
    if (detail)
        *detail = QString::fromLocal8Bit(keygen.readAllStandardError()).trimmed();
    return 1;
}

QString publicSshKey(const QString &keyFile)
{
    QFile file(keyFile + QStringLiteral(".pub"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A single line of at most 64 KiB is read; trimmed drops the newline.
    return QString::fromUtf8(file.readLine(64 * 1024)).trimmed();
}

} // namespace platform
