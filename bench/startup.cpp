// One start and stop of the program without its windows: the log starts, StartUp, ShutDown, the
// log stops. APPDATA must point at a scratch folder that holds the settings and the log.
#include "app/startup.h"
#include "shared/textfil.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    textfil::StartLog();
    startup::StartUp(app.arguments().mid(1));
    startup::ShutDown();
    textfil::StopLog();
    return 0;
}
