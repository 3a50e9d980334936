#include "platform/notifier.h"

#include "platform/environment.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <QVariantMap>

namespace platform {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
// "default" is what a click on the notice itself picks; the other key makes it a button too.
const QString DefaultKey = QStringLiteral("default");
const QString ButtonKey = QStringLiteral("open");

// A connection of its own, so that no other user of the session bus shares its state.
class Connection
{
public:
    Connection()
        : m_name(QStringLiteral("tavrolin-notifier-%1").arg(s_count.fetchAndAddRelaxed(1)))
        , m_bus(QDBusConnection::connectToBus(sessionBusAddress(), m_name))
    { }
    ~Connection() { QDBusConnection::disconnectFromBus(m_name); }
    QDBusConnection &bus() { return m_bus; }

private:
    static inline QAtomicInt s_count;
    QString m_name;
    QDBusConnection m_bus;
};

// The service's answer to a call; an invalid message when it did not answer in time.
QDBusMessage call(QDBusConnection &bus, const QString &method, const QVariantList &args)
{
    QDBusMessage message = QDBusMessage::createMethodCall(Service, Path, Interface, method);
    message.setArguments(args);
    const QDBusMessage reply = bus.call(message, QDBus::Block, NotifyCallTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage ? reply : QDBusMessage();
}

// Notify's answer, the notice's id; 0 when the service did not take it.
uint show(QDBusConnection &bus, const Notice &notice, bool withAction, uint replaces)
{
    const QStringList actions = withAction
        ? QStringList { DefaultKey, notice.actionLabel, ButtonKey, notice.actionLabel }
        : QStringList();
    const QVariantMap hints { { QStringLiteral("urgency"),
                                QVariant::fromValue(uchar(notice.critical ? 2 : 1)) } };
    const QDBusMessage reply = call(bus, QStringLiteral("Notify"),
                                    { QStringLiteral("Sikkerhetskopi"), replaces, QString(),
                                      notice.summary, notice.body, actions, hints, -1 });
    return reply.arguments().value(0).toUInt();
}

bool offersActions(QDBusConnection &bus)
{
    return call(bus, QStringLiteral("GetCapabilities"), {})
        .arguments()
        .value(0)
        .toStringList()
        .contains(QStringLiteral("actions"));
}

// What became of one notice: the service's signals for it, which come to every listener.
class Answer : public QObject
{
    Q_OBJECT
public:
    QEventLoop loop;
    uint id = 0;
    bool picked = false;
    bool closed = false;

public slots:
    void actionInvoked(uint notice, const QString &key)
    {
        if (notice == id && (key == DefaultKey || key == ButtonKey)) {
            picked = true;
            loop.quit();
        }
    }
    void notificationClosed(uint notice, uint)
    {
        if (notice == id) {
            closed = true;
            loop.quit();
        }
    }
};

} // namespace

bool notify(const Notice &notice, int waitMs)
{
    Connection connection;
    QDBusConnection &bus = connection.bus();
    if (!bus.isConnected())
        return false;
    const bool waits = waitMs > 0 && !notice.actionLabel.isEmpty() && notice.action;
    if (!waits)
        return show(bus, notice, false, 0) != 0;

    // Listening starts before the notice is shown, so that no early pick is missed.
    Answer answer;
    bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), &answer,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), &answer,
                SLOT(notificationClosed(uint, uint)));
    const bool withAction = offersActions(bus);
    answer.id = show(bus, notice, withAction, 0);
    if (answer.id == 0)
        return false;
    if (!withAction)
        return true;
    // A service that goes away takes its notices along.
    QDBusServiceWatcher gone(Service, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&gone, &QDBusServiceWatcher::serviceUnregistered, &answer.loop,
                     &QEventLoop::quit);
    // A session that ends takes its bus along, and nothing on the bus is left to say so.
    QTimer busGone;
    QObject::connect(&busGone, &QTimer::timeout, &answer.loop, [&] {
        if (!bus.isConnected())
            answer.loop.quit();
    });
    busGone.start(1000);
    QTimer::singleShot(waitMs, &answer.loop, &QEventLoop::quit);
    answer.loop.exec();
    if (answer.picked)
        notice.action();
    else if (!answer.closed)
        show(bus, notice, false, answer.id);
    return true;
}

} // namespace platform

#include "notifier.moc"
