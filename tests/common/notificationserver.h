#pragma once

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real notification service, dunst, on a session bus and an X display of its own, with a
// monitor on that bus that records every notice sent to the service. Everything it starts stops
// with it.
class NotificationServer
{
public:
    NotificationServer();
    ~NotificationServer();
    NotificationServer(const NotificationServer &) = delete;
    NotificationServer &operator=(const NotificationServer &) = delete;

    // Why the service could not be started; empty when it runs.
    QString failure() const { return m_failure; }
    QString busAddress() const { return m_address; }
    // `base` with this bus as the session bus.
    QProcessEnvironment environment(const QProcessEnvironment &base
                                    = QProcessEnvironment::systemEnvironment()) const;

    struct Notice
    {
        QString app;
        QString summary;
        QString body;
        int urgency = -1; // 0 low, 1 normal, 2 critical; -1 when not given
        QStringList actions; // key, label, key, label ...
    };
    // Waits up to a minute until `count` notices have been sent; all of them so far, oldest first.
    QList<Notice> received(qsizetype count = 1);

    // The service's own controls, as its user has them: the newest notice's default action, and
    // closing every notice.
    bool invokeAction();
    bool closeAll();
    // Leaves the bus without a notification service.
    void stopService();
    // Ends the session bus itself, as a session that closes does.
    void stopBus();
    // The notices the service shows now; -1 when it does not answer.
    int displayed();

private:
    bool start(QProcess &process, const QString &program, const QStringList &args);
    QString readLine(QProcess &process);
    QByteArray control(const QStringList &args, bool *ok = nullptr);
    void stop(QProcess &process);

    QTemporaryDir m_dir;
    QProcess m_bus, m_display, m_dunst, m_monitor;
    QString m_address;
    QString m_failure;
    QByteArray m_monitored;
};
