#pragma once

#include <QObject>
#include <QString>

#include <stdexcept>

// A small blocking FTP client (RFC 959 with SIZE): active mode, ASCII type, streaming transfers.
// Every operation blocks the calling thread; the events are delivered inside those calls.
class FtpClient : public QObject
{
    Q_OBJECT
public:
    enum Direction { Receive, Send };

    // Raised by Connect, Put and Get on failure; `what()` says what failed.
    class Error : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    explicit FtpClient(QObject *parent = nullptr);
    ~FtpClient() override;

    QString host;
    QString username;
    QString password;
    quint16 port = 21;
    int dataConnectTimeoutMs = 10000; // how long the server has to connect back (PORT)
    int replyTimeoutMs = 60000;

    // Connects and logs in; raises on failure (the client is then disconnected), when the host is
    // empty, and when already connected (it then stays connected).
    void Connect();
    bool Connected() const;
    // Size from a 213 reply to SIZE, asked in TYPE I with TYPE A restored; −1 for any other
    // reply. Raises when the connection fails.
    qint64 Size(const QString &remotePath);
    // STOR of the whole local file; raises on failure.
    void Put(const QString &localPath, const QString &remotePath, bool append = false);
    // RETR into the local file, which is deleted first and created anew; raises on failure.
    void Get(const QString &remotePath, const QString &localPath, bool overwrite = true,
             bool resume = false);
    // QUIT when connected, then close.
    void Disconnect();

signals:
    void connected();
    void disconnected();
    void work(FtpClient::Direction direction, qint64 count);

private:
    class Private;
    Private *d;
};
