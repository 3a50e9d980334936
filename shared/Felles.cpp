#include "shared/Felles.h"

#include "platform/descriptor.h"
#include "platform/environment.h"
#include "platform/fileops.h"
#include "platform/shell.h"
#include "platform/ui.h"

#include <QFile>

#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

namespace Felles {

qint32 FileSizeOf(const QString &fileName)
{
    // Opening for writing fails on a read-only file on Windows, so its size is not given.
    if (platform::isReadOnly(fileName))
        return -1;
    const platform::Descriptor fd(
        ::open(QFile::encodeName(fileName).constData(), O_RDWR | O_CLOEXEC));
    struct stat st;
    if (!fd.isOpen() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    // Files of 2 GiB or more report the largest size the result holds rather than a wrapped one.
    return qint32(std::min<qint64>(st.st_size, std::numeric_limits<qint32>::max()));
}

QString ScramblePassword(const QString &password)
{
    QString stored;
    stored.reserve(password.size() + 2);
    stored += PasswordOpenMarker;
    for (qsizetype i = 0; i < password.size(); ++i)
        stored += QChar(char16_t(password[i].unicode() + i + 1));
    stored += PasswordCloseMarker;
    return stored;
}

QString UnscramblePassword(const QString &stored)
{
    if (stored.size() < 3)
        return {};
    QString password = stored.mid(1, stored.size() - 2);
    for (qsizetype i = 0; i < password.size(); ++i)
        password[i] = QChar(char16_t(password[i].unicode() - i - 1));
    return password;
}

QString ChangeExtension(const QString &path, const QString &extension)
{
    const qsizetype nameStart = path.lastIndexOf(platform::PathSep) + 1;
    // A leading dot belongs to the name (".bashrc").
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot <= nameStart)
        return path + u'.' + extension;
    return path.left(dot + 1) + extension;
}

void ShellRun(const QString &file, const QString &parameters, const QString &folder)
{
    platform::WaitCursor wait;
    platform::shellStart(file, parameters, folder);
}

} // namespace Felles
