// restorewindowprobe SPEIL MAPPE: the restore window as its program runs it, which restores the
// whole of "Nå" of SPEIL into MAPPE as soon as it shows, as a user would with "Gjenopprett
// til...": the tests stop it from outside while it restores.

#include "app/gjenopprett.h"
#include "platform/ui.h"
#include "shared/kv_reg/settings.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (QApplication::arguments().size() != 3)
        return 2;
    platform::ScopedRecordingUi ui;
    kv_reg::OpenSettings();
    closeOnStopSignals();
    auto *window = new TGjenopprettForm;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    window->OpenMirror(QApplication::arguments()[1]);
    window->Tidspunkt->setCurrentRow(0);
    ui.folderAnswers = { QApplication::arguments()[2] };
    window->GjenopprettTil->click();
    return app.exec();
}
