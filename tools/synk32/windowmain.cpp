// synk32vindu NAME: the window that gathers the runs of synk32.exe reporting to NAME
// (gathering.h) until the user has read their results. synk32.exe starts it; another window that
// gathers there already makes this one needless.

#include "platform/qtui.h"
#include "tools/synk32/gathering.h"
#include "tools/synk32/runwindow.h"

#include <QApplication>
#include <QTimer>

using namespace synk32;

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
    QApplication app(argc, argv);
    QApplication::setFont(platform::formFont());
    RunGatherer gatherer;
    if (!gatherer.listen(QString::fromLocal8Bit(argv[1])))
        return 0;
    RunWindow window(gatherer);
    // Started for runs that then gave up reaching it: nothing to show.
    QTimer::singleShot(RunReporter::ConnectTimeoutMs, &app, [&] {
        if (gatherer.count() == 0)
            app.quit();
    });
    return app.exec();
}
