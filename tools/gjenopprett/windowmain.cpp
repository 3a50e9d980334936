// gjenopprettvindu ["SPEIL"]: the restore window, on SPEIL when given. The desktop entry and the
// run window of synk32.exe start it; it only reads the settings, never writes them.

#include "app/gjenopprett.h"
#include "platform/qtui.h"
#include "shared/kv_reg/settings.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setFont(platform::formFont());
    platform::QtUi qtUi;
    platform::setUi(&qtUi);
    kv_reg::OpenSettings();
    closeOnStopSignals();
    showRestoreWindow(nullptr, QApplication::arguments().value(1));
    const int exitCode = app.exec();
    platform::setUi(nullptr);
    return exitCode;
}
