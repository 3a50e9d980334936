#include "app/backupoppsett.h"
#include "app/startup.h"
#include "app/systembackup.h"
#include "app/tidsplan.h"
#include "ftp/ftpunit.h"
#include "ftp/input.h"
#include "ftp/serveroppsett.h"
#include "platform/environment.h"
#include "platform/qtui.h"
#include "shared/kv_reg.h"
#include "shared/textfil.h"

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGTERM, SIGINT and SIGHUP only write a byte here; the event loop then closes the windows as
// the user would, so the selection, the settings file and the log are all written.
int signalPipe[2] = { -1, -1 };

void onCloseSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void catchCloseSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction(signal, &action, nullptr);
}

// Closes what is open as the user would: the dialogs first, so that each stores what it holds,
// then the main window once it is shown. No dialog opens after this; a stop that comes during
// the start-up lets the start finish without asking and closes the window when it shows.
void closeFromOutside(platform::QtUi &qtUi, QWidget *mainWindow)
{
    char bytes[64];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) { }
    qtUi.stopAsking();
    QWidget *previous = nullptr;
    for (QWidget *modal = QApplication::activeModalWidget(); modal && modal != previous;
         modal = QApplication::activeModalWidget()) {
        previous = modal;
        modal->close();
    }
    // A signal that arrives while closing finds the window hidden already.
    if (mainWindow && mainWindow->isVisible())
        mainWindow->close();
}

// Calls `then` once, when the window's first paint is done and handed to the display.
class AfterFirstPaint : public QObject
{
public:
    AfterFirstPaint(QWidget &window, std::function<void()> then)
        : QObject(&window)
        , m_then(std::move(then))
    {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, m_then);
        }
        return false;
    }

private:
    std::function<void()> m_then;
};

bool hasSwitch(int argc, char **argv, const QString &name)
{
    const QByteArray wanted = name.toLatin1();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], wanted.constData()) == 0)
            return true;
    }
    return false;
}

// A check of the schedule, started by the timer or at login: no window, and it ends by itself.
int runScheduled(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    startup::StartUp(QCoreApplication::arguments().mid(1));
    const int exitCode = tidsplan::RunScheduled(hasSwitch(argc, argv, tidsplan::LoginSwitch));
    startup::ShutDown();
    textfil::StopLog();
    return exitCode;
}

} // namespace

int main(int argc, char **argv)
{
    const bool scheduled = hasSwitch(argc, argv, tidsplan::ScheduledSwitch);
    // A stopped check just ends; only the window has something to close.
    if (!scheduled)
        catchCloseSignals();
    if (platform::appData().isEmpty()) {
        std::fprintf(stderr,
                     "Sikkerhetskopi: Finner ingen hjemmemappe. Verken APPDATA, XDG_DATA_HOME "
                     "eller HOME gir en mappe, og brukerdatabasen har ingen hjemmemappe for "
                     "brukeren. Programmet avsluttes uten å skrive noe.\n");
        return 1;
    }
    platform::adoptHomeFolder();
    textfil::StartLog();
    if (scheduled)
        return runScheduled(argc, argv);
    QApplication app(argc, argv);
    platform::QtUi qtUi;
    platform::setUi(&qtUi);

    // Heard from here on, also while a message box of the start-up waits for the user.
    QWidget *mainWindow = nullptr;
    std::unique_ptr<QSocketNotifier> closeSignals;
    if (signalPipe[0] >= 0) {
        closeSignals = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(closeSignals.get(), &QSocketNotifier::activated, &app,
                         [&qtUi, &mainWindow] { closeFromOutside(qtUi, mainWindow); });
    }

    // What the start-up stores in the settings file is written once the window is painted: the
    // window is not kept waiting for the disk. A stop before then writes it as it closes.
    kv_reg::HoldWrites();
    startup::StartUp(QApplication::arguments().mid(1));

    // The title of the program's task-bar entry (the window class task bars group by). The
    // display name would be appended to every window caption, which must stay exact.
    QApplication::setApplicationName(QStringLiteral("SIkkerhetskopi"));
    QApplication::setFont(platform::formFont());

    // Created hidden in this order; the first is the main window, the others open over it.
    TSystemBackupForm systemBackupForm;
    TBackupOppsettForm backupOppsettForm(&systemBackupForm);
    TFTPform ftpForm(&systemBackupForm);
    TInputForm inputForm(&systemBackupForm);
    TServerOppsettForm serverOppsettForm(&systemBackupForm);
    mainWindow = &systemBackupForm;

    systemBackupForm.show();
    new AfterFirstPaint(systemBackupForm, kv_reg::ReleaseWrites);
    if (qtUi.stopping())
        QTimer::singleShot(0, &systemBackupForm, [&systemBackupForm] { systemBackupForm.close(); });
    const int exitCode = app.exec();

    startup::ShutDown();
    textfil::StopLog();
    platform::setUi(nullptr);
    return exitCode;
}
