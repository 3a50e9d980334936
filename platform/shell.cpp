#include "platform/shell.h"

#include "platform/environment.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace platform {

QStringList splitWindowsArguments(const QString &parameters)
{
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    bool inArgument = false; // a pair of quotes alone still makes an (empty) argument
    for (const QChar c : parameters) {
        if (c == u'"') {
            inQuotes = !inQuotes;
            inArgument = true;
        } else if (!inQuotes && (c == u' ' || c == u'\t')) {
            if (inArgument)
                arguments.append(std::exchange(current, QString()));
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments.append(current);
    return arguments;
}

bool shellStart(const QString &file, const QString &parameters, const QString &folder)
{
    if (file.isEmpty())
        return false;
    const QFileInfo info(file);
    const QString path = info.absoluteFilePath();
    const QString workDir = folder.isEmpty() ? QDir::currentPath() : folder;
    const QString suffix = info.suffix();
    if (suffix.compare(u"bat", Qt::CaseInsensitive) == 0
        || suffix.compare(u"cmd", Qt::CaseInsensitive) == 0) {
        return QProcess::startDetached(programFolder() + QLatin1String(BatchRunnerName),
                                       QStringList { path } + splitWindowsArguments(parameters),
                                       workDir);
    }
    if (info.isFile() && info.isExecutable())
        return QProcess::startDetached(path, splitWindowsArguments(parameters), workDir);
    return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList { path }, workDir);
}

} // namespace platform
