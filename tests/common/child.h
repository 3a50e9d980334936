#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// CI runs as root, and root ignores file permissions: tests of a permission failure run the
// code in a forked child that has given up root.
struct ChildResult
{
    int exitCode = -1; // -1 when the child did not exit normally
    QByteArray output; // what the child wrote to its `out` descriptor
};

// Runs `body` in a forked child; its result is the child's exit code.
ChildResult runInChild(const std::function<int(int out)> &body);

// In a child: becomes the unprivileged user "nobody" (uid and gid 65534) when running as root.
// False when that fails.
bool dropToNobody();

// The same as a process's child setup: a child that cannot give up root ends at once with 99.
void becomeNobodyOrExit();

// Gives `folder` and everything below it, links themselves included, to "nobody", all but the
// paths in `kept`, so that a child that gave up root may change them. False when one fails.
bool giveToNobody(const QString &folder, const QStringList &kept = {});

// In a child: becomes a user the user database does not know, so it has no name and no home
// folder there, and may write only where everybody may. False when that fails (not root).
bool dropToUnknownUser();

// A copy of `program` in `folder`, both open to every user: a child that gives up root may not
// enter the build folder when the checkout lies in a private folder. Empty when the copy fails.
QString reachableCopy(const QString &program, const QString &folder);
