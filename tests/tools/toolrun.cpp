#include "tests/tools/toolrun.h"

#include "tests/common/child.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

QString toolPath(const QString &name)
{
    return QStringLiteral(TAVROLIN_BIN_DIR "/") + name;
}

ToolResult runTool(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                   const QString &workDir, const std::function<void()> &childSetup)
{
    ToolResult result;
    // A child that gives up root may not enter the build folder (a checkout in a private
    // folder), so it runs a copy of the program from a folder every user may enter.
    QTemporaryDir reachable;
    QString path = program;
    if (childSetup) {
        path = reachableCopy(program, reachable.path());
        if (path.isEmpty()) {
            result.err = QStringLiteral("could not copy ") + program;
            return result;
        }
    }

    QProcess process;
    process.setProcessEnvironment(env);
    // The test's own working folder may lie in the private checkout too.
    process.setWorkingDirectory(workDir.isEmpty() && childSetup ? reachable.path() : workDir);
    if (childSetup)
        process.setChildProcessModifier(childSetup);
    process.start(path, args);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        result.err = QStringLiteral("did not finish: ") + process.errorString();
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}
