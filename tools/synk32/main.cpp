// synk32.exe "SOURCE" "TARGET" [-R] [-O] [-C] [-M]: mirrors SOURCE into TARGET; see mirror.h.

#include "tools/synk32/mirror.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const synk32::Request request = synk32::parseArguments(app.arguments().mid(1));
    synk32::Mirror mirror(request);
    const synk32::Outcome outcome = mirror.run();
    synk32::report(request, outcome);
    return outcome.code;
}
