// synk32varsel [-k] SUMMARY BODY LOG: shows a run's notice (-k: critical) with "Åpne loggen",
// which opens LOG, and waits for the user a bounded time. synk32.exe starts it detached: the
// run's exit code must not wait for a user who may be away.

#include "platform/notifier.h"
#include "platform/shell.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// A notice about a backup may be read long after the run; its offer stays this long.
constexpr int WaitMs = 60 * 60 * 1000;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool critical = args.removeAll(QStringLiteral("-k")) > 0;
    if (args.size() != 3) {
        std::fprintf(stderr, "bruk: synk32varsel [-k] OVERSKRIFT TEKST LOGG\n");
        return 2;
    }
    const QString log = args[2];
    const platform::Notice notice { args[0], args[1], critical, QStringLiteral("Åpne loggen"), [&] {
                                       platform::openWithDesktop(log, &app, [&] {
                                           std::fprintf(stderr, "synk32varsel: kan ikke åpne %s\n",
                                                        qPrintable(log));
                                       });
                                   } };
    return platform::notify(notice, WaitMs) ? 0 : 1;
}
