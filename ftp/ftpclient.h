#pragma once

#include <QObject>
#include <QString>

#include <stdexcept>

// A small blocking FTP client (RFC 959 with SIZE): active mode, ASCII type, streaming transfers.
// Every operation blocks the calling thread; the events are delivered inside those calls.
//
// Line ends in ASCII type: the wire carries CR LF, files hold LF. On upload an LF becomes CR LF
// and a CR LF already in the file stays one line end; on download CR LF becomes LF. A CR that
// is not part of CR LF passes unchanged both ways.
//
// A failure that leaves the control connection out of step (a time-out, a broken, malformed or
// oversized reply, a lost connection, no data connection in time) closes it; a refusal by the
// server leaves it open. A user name, password or path holding CR, LF or NUL is refused before
// anything is sent. Error texts never contain the password.
class FtpClient : public QObject
{
    Q_OBJECT
public:
    enum Direction { Receive, Send };

    // Raised by Connect, Size, Put and Get on failure; `what()` says what failed.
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
    int replyTimeoutMs = 60000; // for each reply, and for each wait on the data connection

    // Connects over IPv4 and logs in, then selects TYPE A. Raises on failure (the client is then
    // disconnected), when the host is empty, and when already connected (it then stays
    // connected). `connected` comes once the control connection is open, before the login;
    // `disconnected` comes when a started attempt fails.
    void Connect();
    bool Connected() const;
    // Size from a 213 reply to SIZE, asked in TYPE I with TYPE A restored; −1 for any other
    // reply, also when TYPE I is refused. Raises when the connection fails, and closes it when
    // TYPE A cannot be restored.
    qint64 Size(const QString &remotePath);
    // STOR (APPE when appending) of the whole local file; raises on failure.
    void Put(const QString &localPath, const QString &remotePath, bool append = false);
    // RETR into the local file, which is deleted first and created anew; raises on failure, also
    // when the data connection is reset instead of closed, whatever the server replies. With
    // overwrite false an existing local file raises. Resuming is refused (raises): in ASCII type
    // an offset in the local file is no offset on the wire.
    void Get(const QString &remotePath, const QString &localPath, bool overwrite = true,
             bool resume = false);
    // QUIT when connected, then close; `disconnected` when a connection was open.
    void Disconnect();

signals:
    void connected();
    void disconnected();
    // Bytes of the local file moved so far in the running transfer.
    void work(FtpClient::Direction direction, qint64 count);

private:
    class Private;
    Private *d;
};
