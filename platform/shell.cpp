/*
 * Starts files the way a shell's default verb would, on Linux. launchFor chooses the program. A
 * .bat or .cmd file goes to the batch runner in the program folder, with the script path first. An
 * executable file runs directly, with the parameter text split by splitWindowsArguments. Anything
 * else goes to xdg-open with only its path. shellStart detaches the process, shellRunAndWait
 * blocks until it exits, and openWithDesktop runs xdg-open asynchronously and reports failure
 * through a callback that a QPointer guards.
 */
#include "platform/shell.h"

#include "platform/environment.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>

namespace platform {

namespace {

const QString DesktopOpener = QStringLiteral("xdg-open");

} // namespace

QStringList splitWindowsArguments(const QString &parameters)
{
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    bool inArgument = false; // a pair of quotes alone still makes an (empty) argument
    // Quotes toggle grouping and may sit inside an argument. For example, a "b c" x"y z" "" gives
    // a, b c, xy z and an empty argument.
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

namespace {

struct Launch
{
    QString program;
    QStringList arguments;
    QString folder;
};

Launch launchFor(const QString &file, const QString &parameters, const QString &folder)
{
    const QFileInfo info(file);
    const QString path = info.absoluteFilePath();
    const QString workDir = folder.isEmpty() ? QDir::currentPath() : folder;
    const QString suffix = info.suffix();
    // The suffix is checked before the executable bit, so a .bat file marked executable still goes
    // to the batch runner.
    if (suffix.compare(u"bat", Qt::CaseInsensitive) == 0
        || suffix.compare(u"cmd", Qt::CaseInsensitive) == 0)
        return { programFolder() + QLatin1String(BatchRunnerName),
                 QStringList { path } + splitWindowsArguments(parameters), workDir };
    if (info.isFile() && info.isExecutable())
        return { path, splitWindowsArguments(parameters), workDir };
    // The parameter text is not passed to xdg-open.
    return { DesktopOpener, QStringList { path }, workDir };
}

} // namespace

bool shellStart(const QString &file, const QString &parameters, const QString &folder)
{
    if (file.isEmpty())
        return false;
    const Launch launch = launchFor(file, parameters, folder);
    return QProcess::startDetached(launch.program, launch.arguments, launch.folder);
}

int shellRunAndWait(const QString &file, const QString &parameters, const QString &folder)
{
    if (file.isEmpty())
        return -1;
    const Launch launch = launchFor(file, parameters, folder);
    QProcess process;
    process.setProgram(launch.program);
    process.setArguments(launch.arguments);
    process.setWorkingDirectory(launch.folder);
    // The child's output goes straight to this process's standard output and error, and its input
    // is the null device, so it cannot stop and wait for input.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    // A backup takes as long as it takes.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

void openWithDesktop(const QString &path, QObject *context, std::function<void()> failed)
{
    // Without a parent: where no desktop takes the request, xdg-open runs the program itself and
    // waits for it, and that program must outlive the window that asked for it.
    auto *opener = new QProcess;
    opener->setProgram(DesktopOpener);
    opener->setArguments({ path });
    // Nothing may write into a pipe that closes with the window.
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    // The QPointer becomes null when context is destroyed, so failed is skipped from then on.
    const auto fail = [context = QPointer<QObject>(context), failed] {
        if (context)
            failed();
    };
    // The opener itself is the connection context, so the lambdas are disconnected when it is
    // deleted.
    QObject::connect(opener, &QProcess::errorOccurred, opener,
                     [opener, fail](QProcess::ProcessError error) {
                         // QProcess emits no finished signal for a process that never started, so
                         // this branch is the only place the opener is deleted then. For other
                         // errors, finished follows and does the cleanup.
                         if (error == QProcess::FailedToStart) {
                             fail();
                             opener->deleteLater();
                         }
                     });
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, fail](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || code != 0)
                             fail();
                         opener->deleteLater();
                     });
    opener->start();
}

} // namespace platform
