#include "tests/tools/toolrun.h"

#include <QProcess>

QString toolPath(const QString &name)
{
    return QStringLiteral(TAVROLIN_BIN_DIR "/") + name;
}

ToolResult runTool(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                   const QString &workDir, const std::function<void()> &childSetup)
{
    QProcess process;
    process.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    if (childSetup)
        process.setChildProcessModifier(childSetup);
    process.start(program, args);
    ToolResult result;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        result.err = QStringLiteral("did not finish: ") + process.errorString();
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}
