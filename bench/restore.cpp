// Opens a mirror as the restore window does, until its moments and the top folder of one are
// known, and prints them:   restore_bench MIRROR [MOMENT]
// MOMENT is an index into the moment list, 0 ("Nå", which the window shows first) without one;
// -1 is the oldest.
#include "mirror/moments.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return 2;
    const synk32::MirrorHistory history = synk32::MirrorHistory::read(args[0]);
    for (const synk32::Moment &moment : history.moments())
        std::printf("%s\n", qPrintable(moment.label()));
    const int chosen = args.size() > 1 ? args[1].toInt() : 0;
    const int moment = chosen < 0 ? int(history.moments().size()) + chosen : chosen;
    for (const synk32::MomentFile &entry : history.folder(moment, QString()))
        std::printf("%s%s\n", qPrintable(entry.path), entry.isFolder ? "/" : "");
    return history.moments().isEmpty() ? 1 : 0;
}
