// gjenopprett "SPEIL"                              lists the mirror's moments
// gjenopprett "SPEIL" TIDSPUNKT                    lists the files as they stood at TIDSPUNKT:
//                                                  path, size and time changed, a line each
// gjenopprett "SPEIL" TIDSPUNKT "MAPPE" [STI...]   restores STI (everything without one) as it
//                                                  stood at TIDSPUNKT into MAPPE
// SPEIL is a folder here or a target on another computer ("bruker@vert:/sti"), whose host must be
// known already: a command cannot ask about a key. TIDSPUNKT is "Nå" or a moment as the list
// shows it (the run folder's name). Ends with 0 when
// everything was restored, 1 when something was not, 2 when nothing could be done.

#include "mirror/moments.h"
#include "mirror/remotelister.h"
#include "mirror/restore.h"
#include "platform/datetime.h"
#include "platform/stopsignals.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

void print(FILE *to, const QString &line)
{
    std::fprintf(to, "%s\n", line.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        print(stderr,
              QStringLiteral("bruk: gjenopprett \"SPEIL\" [TIDSPUNKT [\"MAPPE\" [STI...]]]"));
        return 2;
    }
    QString failed;
    const synk32::MirrorHistory history = synk32::readMirror(args[0], {}, &failed);
    if (!failed.isEmpty()) {
        print(stderr, failed);
        return 2;
    }
    for (const QString &problem : history.problems())
        print(stderr, problem);
    if (args.size() == 1) {
        for (const synk32::Moment &moment : history.moments())
            print(stdout,
                  moment.isRestore() ? moment.name + QStringLiteral("\t(før gjenoppretting)")
                                     : moment.name);
        return history.moments().isEmpty() ? 2 : 0;
    }
    int chosen = -1;
    for (int i = 0; i < history.moments().size(); ++i) {
        if (history.moments()[i].name == args[1])
            chosen = i;
    }
    if (chosen < 0) {
        print(stderr,
              QStringLiteral("tidspunktet %1 finnes ikke i speilet; se listen med "
                             "gjenopprett \"%2\"")
                  .arg(args[1], args[0]));
        return 2;
    }
    if (args.size() == 2) {
        history.tree(chosen, [&](const QList<synk32::MomentFile> &files) {
            const QList<std::optional<synk32::ListedEntry>> facts = history.facts(files);
            for (qsizetype i = 0; i < files.size(); ++i) {
                const synk32::MomentFile &file = files[i];
                print(stdout,
                      file.path + u'\t' + QString::number(facts[i] ? facts[i]->size : 0) + u'\t'
                          + platform::fileTimeText(facts[i] ? facts[i]->modified : 0)
                          + (file.deleted ? QStringLiteral("\tslettet") : QString()));
            }
        });
        return 0;
    }
    const synk32::RestoreResult result = synk32::restoreFiles(
        history, chosen, args.mid(3), args[2], {}, platform::catchStopSignals().stopped);
    for (const QString &problem : result.problems)
        print(stderr, problem);
    print(stdout, result.summary());
    if (result.restored == 0 && result.notRestored > 0)
        return 2;
    return result.notRestored > 0 || result.cancelled ? 1 : 0;
}
