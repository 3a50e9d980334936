#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real FTP server (pyftpdlib under /usr/bin/python3) on 127.0.0.1 with a free port, serving a
// fresh temporary root folder. One user with full rights, and optionally anonymous (read only).
// The constructor returns once the server listens; the destructor stops it.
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
    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

// A scripted FTP server on 127.0.0.1 for the faults a real server does not show. It serves one
// control connection after another with odd but lawful manners: a multi-line greeting, 230
// straight after USER, SIZE answered "213 5", 125 before the data connection, which it opens
// only after that reply, and 226 after closing it. RETR delivers the bytes of
// scriptedDownload() in pieces with pauses between, line ends split across the pieces; STOR
// reads until the end. The scenario changes one step:
//   "normal"               no change
//   "no-connect-back"      RETR/STOR answered 150, no data connection is ever opened
//   "foreign-connect-back" the data connection comes from 127.0.0.2 only
//   "foreign-then-right"   one from 127.0.0.2 first, then the transfer from 127.0.0.1
//   "fail-after-1xx"       RETR/STOR answered 150 and at once 451, no data connection
//   "abort-after-data"     RETR/STOR move the data as usual and are then answered 426
//   "reset-after-data"     the data connection is reset instead of closed, then 226 as usual
//   "endless-reply"        SIZE answered by a multi-line reply that never ends
//   "long-line"            SIZE answered by one line of 100000 characters
//   "no-reply"             SIZE never answered
class ScriptedFtpServer
{
public:
    explicit ScriptedFtpServer(const QString &scenario);
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer &) = delete;
    ScriptedFtpServer &operator=(const ScriptedFtpServer &) = delete;

    bool isRunning() const;
    QString errorText() const { return m_error; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }

    // What the server saw, in order: "CONNECT" for each control connection, each command line
    // as received (without CR LF), "FOREIGN CLOSED" when the client closed a data connection
    // from 127.0.0.2, and "STORED n" with the byte count of an upload.
    QList<QByteArray> received() const;
    // The bytes RETR sends; with the pieces split inside "\r\n".
    static QByteArray scriptedDownload();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
