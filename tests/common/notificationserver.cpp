/*
 * Starts a private notification setup for one test: a session dbus-daemon with its own config, an
 * Xvfb display, dunst as the notification service on both, and dbus-monitor watching the
 * org.freedesktop.Notifications interface. The bus starts first because its address, read from its
 * output, goes into the environment of dunst, dbus-monitor and each dunstctl call that control()
 * runs. received() turns the monitor's accumulated output into Notice values, while displayed(),
 * invokeAction() and closeAll() ask dunst through dunstctl. A failed start leaves m_failure set
 * and skips the steps after it.
 */
#include "tests/common/notificationserver.h"

#include "tests/common/wait.h"

#include <QFile>
#include <QRegularExpression>

namespace {

constexpr int TimeLimitMs = 60000; // far more than a start takes, also on a busy machine

// A session bus that lets a monitor see every message.
const char BusConfig[]
    = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The text of a monitor line `string "..."`.
QString quoted(const QString &line)
{
    // `string "Hi"` gives `Hi"` after the first quote, and chopped(1) removes the closing quote,
    // leaving `Hi`.
    return line.mid(line.indexOf(u'"') + 1).chopped(1);
}

// dbus-monitor's print of one Notify call: the arguments are indented by three, the members of
// an array by six.
NotificationServer::Notice parseNotify(const QStringList &lines)
{
    NotificationServer::Notice notice;
    QStringList strings;
    int arrays = 0;
    static const QRegularExpression urgency(QStringLiteral(R"(variant\s+byte (\d+))"));
    for (const QString &line : lines) {
        const QString text = line.trimmed();
        // Exactly three spaces of indent mark a top-level argument of Notify; lines indented
        // further belong to an array or a dictionary.
        const bool argument
            = line.startsWith(QStringLiteral("   ")) && !line.startsWith(QStringLiteral("    "));
        // The top-level strings are, in order, the app name, the icon, the summary and the body,
        // so indices 0, 2 and 3 are kept below. The first top-level array holds the actions and
        // the second the hints, so only strings met while arrays is 1 are actions.
        if (argument && text.startsWith(QStringLiteral("string ")))
            strings << quoted(text);
        else if (argument && text == QStringLiteral("array ["))
            ++arrays;
        else if (arrays == 1 && text.startsWith(QStringLiteral("string ")))
            notice.actions << quoted(text);
        if (const auto m = urgency.match(text); m.hasMatch())
            notice.urgency = m.captured(1).toInt();
    }
    notice.app = strings.value(0);
    notice.summary = strings.value(2);
    notice.body = strings.value(3);
    return notice;
}

} // namespace

NotificationServer::NotificationServer()
{
    QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
    config.open(QIODevice::WriteOnly);
    // %1 becomes the temporary folder, where the bus makes its socket.
    config.write(QString::fromLatin1(BusConfig).arg(m_dir.path()).toUtf8());
    config.close();
    QFile(m_dir.filePath(QStringLiteral("dunstrc"))).open(QIODevice::WriteOnly);

    // --print-address=1 makes the bus print its address on standard output, which readLine() reads
    // next.
    if (!start(m_bus, QStringLiteral("dbus-daemon"),
               { QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                 QStringLiteral("--config-file=") + config.fileName() }))
        return;
    m_address = readLine(m_bus);
    // Xvfb picks a free display itself and names it.
    if (!start(m_display, QStringLiteral("Xvfb"),
               { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                 QStringLiteral("tcp") }))
        return;
    const QString display = readLine(m_display);
    if (m_address.isEmpty() || display.isEmpty()) {
        m_failure = QStringLiteral("no bus address or display number");
        return;
    }
    QProcessEnvironment env = environment();
    // A display number "99" becomes DISPLAY=":99".
    env.insert(QStringLiteral("DISPLAY"), u':' + display);
    m_dunst.setProcessEnvironment(env);
    if (!start(m_dunst, QStringLiteral("dunst"),
               { QStringLiteral("-config"), m_dir.filePath(QStringLiteral("dunstrc")) }))
        return;
    m_monitor.setProcessEnvironment(env);
    if (!start(m_monitor, QStringLiteral("dbus-monitor"),
               { QStringLiteral("--address"), m_address,
                 QStringLiteral("interface='org.freedesktop.Notifications'") }))
        return;
    // The monitor says it is one once it has left the bus's names; the service, once it answers.
    waitUntil(
        [&] {
            m_monitored += m_monitor.readAllStandardOutput();
            return m_monitored.contains("NameLost");
        },
        TimeLimitMs);
    // displayed() answers -1 until dunstctl can reach dunst, so this waits for the service to
    // answer.
    waitUntil([&] { return displayed() >= 0; }, TimeLimitMs);
    if (!m_monitored.contains("NameLost") || displayed() < 0)
        m_failure = QStringLiteral("dunst or dbus-monitor did not come up: ")
            + QString::fromLocal8Bit(m_dunst.readAllStandardError());
}

NotificationServer::~NotificationServer()
{
    // The service first: a notifier still waiting on one of its notices sees it go.
    stop(m_dunst);
    stop(m_monitor);
    stop(m_display);
    stop(m_bus);
}

bool NotificationServer::start(QProcess &process, const QString &program, const QStringList &args)
{
    process.start(program, args);
    // A program that cannot be found or run fails here, with Qt's error text in m_failure.
    if (process.waitForStarted(TimeLimitMs))
        return true;
    m_failure = program + QStringLiteral(": ") + process.errorString();
    return false;
}

QString NotificationServer::readLine(QProcess &process)
{
    // Returns early when the process ends without a full line. readLine() then gives what is
    // there, possibly nothing, which the constructor treats as a failure.
    waitUntil([&] { return process.canReadLine() || process.state() != QProcess::Running; },
              TimeLimitMs);
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

void NotificationServer::stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // terminate() comes first; kill() is used only if the process has not ended within the time
    // limit.
    if (!process.waitForFinished(TimeLimitMs)) {
        process.kill();
        process.waitForFinished(TimeLimitMs);
    }
}

QProcessEnvironment NotificationServer::environment(const QProcessEnvironment &base) const
{
    QProcessEnvironment env = base;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    return env;
}

QByteArray NotificationServer::control(const QStringList &args, bool *ok)
{
    QProcess dunstctl;
    dunstctl.setProcessEnvironment(environment());
    dunstctl.start(QStringLiteral("dunstctl"), args);
    const bool ended = dunstctl.waitForFinished(TimeLimitMs);
    // True only for a normal exit with code 0 within the limit; the output is returned either way.
    if (ok)
        *ok = ended && dunstctl.exitStatus() == QProcess::NormalExit && dunstctl.exitCode() == 0;
    return dunstctl.readAllStandardOutput();
}

int NotificationServer::displayed()
{
    bool ok = false;
    const QByteArray count = control({ QStringLiteral("count"), QStringLiteral("displayed") }, &ok);
    // -1 when dunstctl fails, which the constructor takes as the sign that dunst does not answer
    // yet.
    return ok ? count.trimmed().toInt() : -1;
}

void NotificationServer::stopService()
{
    stop(m_dunst);
}

void NotificationServer::stopBus()
{
    stop(m_bus);
}

bool NotificationServer::invokeAction()
{
    bool ok = false;
    control({ QStringLiteral("action"), QStringLiteral("0") }, &ok);
    return ok;
}

bool NotificationServer::closeAll()
{
    bool ok = false;
    control({ QStringLiteral("close-all") }, &ok);
    return ok;
}

QList<NotificationServer::Notice> NotificationServer::received(qsizetype count)
{
    QList<Notice> notices;
    waitUntil(
        [&] {
            // The whole output seen so far is parsed again on each poll, and notices is cleared
            // first, so no notice is counted twice.
            m_monitored += m_monitor.readAllStandardOutput();
            notices.clear();
            // A message begins at a line that is not indented.
            QStringList message;
            // A Notify call printed only in part lacks its final int32 line, so it is skipped
            // until a later poll completes it. The header line is dropped before parsing.
            const auto take = [&] {
                // Whole once its last argument, the time it is shown, has come.
                if (!message.isEmpty() && message.first().startsWith(QStringLiteral("method call"))
                    && message.first().contains(QStringLiteral("member=Notify"))
                    && message.last().startsWith(QStringLiteral("   int32 ")))
                    notices << parseNotify(message.mid(1));
                message.clear();
            };
            for (const QString &line : QString::fromUtf8(m_monitored).split(u'\n')) {
                if (!line.startsWith(u' '))
                    take();
                message << line;
            }
            // The last message has no following unindented line to end it.
            take();
            return notices.size() >= count;
        },
        TimeLimitMs);
    // After the time limit this returns what has come, which may be fewer than count.
    return notices;
}
