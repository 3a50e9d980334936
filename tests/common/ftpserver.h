#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real FTP server (pyftpdlib under /usr/bin/python3) on 127.0.0.1 with a free port, serving a
// fresh temporary root folder. One user with full rights, and optionally anonymous (read only).
// The constructor waits until the server greets; the destructor stops it.
class TestFtpServer
{
public:
    struct Options
    {
        QString user = QStringLiteral("ola");
        QString password = QStringLiteral("hemmelig");
        bool anonymous = false;
    };

    TestFtpServer();
    explicit TestFtpServer(const Options &options);
    ~TestFtpServer();
    TestFtpServer(const TestFtpServer &) = delete;
    TestFtpServer &operator=(const TestFtpServer &) = delete;

    // False when the server did not start; errorText() then says why.
    bool isRunning() const;
    QString errorText() const { return m_error; }

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString user() const { return m_options.user; }
    QString password() const { return m_options.password; }
    // The served folder, ending in "/".
    QString root() const { return m_dir.path() + QStringLiteral("/root/"); }
    // What the server wrote to its error output (warnings, tracebacks).
    QByteArray serverLog() const;

private:
    bool start();

    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
