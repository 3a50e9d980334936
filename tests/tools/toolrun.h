#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// Runs the built tools as real processes.
struct ToolResult
{
    int exitCode = -1;
    QString out;
    QString err;
};

QString toolPath(const QString &name); // in the build's bin folder

// `childSetup` runs in the child before the tool starts (e.g. to drop privileges); the child then
// runs a copy of the program that every user can reach.
ToolResult runTool(const QString &program, const QStringList &args,
                   const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                   const QString &workDir = {}, const std::function<void()> &childSetup = {});
