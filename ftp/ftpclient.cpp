/*
 * Runs FTP transfers in active mode over blocking Qt sockets. Connect logs in and sets ASCII type.
 * Each Put or Get opens a listener, sends PORT and the command, takes the server's data
 * connection, streams the file through a line-end converter, and then reads the final reply. All
 * replies pass through one FtpReplyReader fed from the control socket, and Private holds the state
 * that open and loggedIn track. Errors are thrown as Error with the password masked. Errors that
 * leave the control stream out of step go through fail, which also closes the connection, so later
 * calls report "not connected".
 */
#include "ftp/ftpclient.h"

#include "ftp/ftpreply.h"
#include "platform/descriptor.h"
#include "platform/fileops.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include <poll.h>
#include <sys/socket.h>

namespace {

// Files move in pieces of this size; at most WriteHighWater bytes wait in the socket's buffer.
constexpr qint64 ChunkSize = 64 * 1024;
// sendFile reads the next chunk only once the socket holds at most this much, which bounds memory
// to about this plus one converted chunk (up to twice ChunkSize when every byte is an LF).
constexpr qint64 WriteHighWater = 4 * ChunkSize;
// How often the wait for the data connection looks at the control connection.
constexpr int DataWaitSliceMs = 50;

// Local form (LF) to the wire's CR LF. A CR LF already in the file stays one line end; a CR
// on its own is sent unchanged.
class ToWire
{
public:
    // Appends the converted `data` to `out`.
    void convert(const char *data, qint64 size, QByteArray &out)
    {
        const char *pos = data;
        const char *end = data + size;
        while (pos < end) {
            const char *lf = static_cast<const char *>(std::memchr(pos, '\n', end - pos));
            if (!lf) {
                out.append(pos, end - pos);
                break;
            }
            out.append(pos, lf - pos);
            // crBefore looks at the byte before the LF in this call, or at the last byte of the
            // previous call when the LF comes first; e.g. a call ending in CR followed by one
            // starting with LF adds no second CR.
            const bool crBefore = lf > data ? lf[-1] == '\r' : m_lastWasCr;
            out.append(crBefore ? "\n" : "\r\n");
            pos = lf + 1;
        }
        // An empty call leaves the remembered byte as it was.
        if (size > 0)
            m_lastWasCr = data[size - 1] == '\r';
    }

private:
    bool m_lastWasCr = false;
};

// The wire's CR LF to the local LF. A CR not followed by LF is kept; a CR that ends one read
// waits for the next to see what follows it.
class FromWire
{
public:
    void convert(const char *data, qint64 size, QByteArray &out)
    {
        const char *pos = data;
        const char *end = data + size;
        // A CR held back from the previous read is decided by this read's first byte: CR then LF
        // becomes LF, and anything else keeps the CR.
        if (m_pendingCr && pos < end) {
            m_pendingCr = false;
            if (*pos == '\n') {
                out.append('\n');
                ++pos;
            } else {
                out.append('\r');
            }
        }
        while (pos < end) {
            const char *cr = static_cast<const char *>(std::memchr(pos, '\r', end - pos));
            if (!cr) {
                out.append(pos, end - pos);
                break;
            }
            out.append(pos, cr - pos);
            // A CR as the very last byte can't be decided yet; it is held until the next convert
            // or finish.
            if (cr + 1 == end) {
                m_pendingCr = true;
                break;
            }
            if (cr[1] == '\n') {
                out.append('\n');
                pos = cr + 2;
            } else {
                out.append('\r');
                pos = cr + 1;
            }
        }
    }

    // The end of the data: a CR still waiting is data.
    void finish(QByteArray &out)
    {
        if (m_pendingCr)
            out.append('\r');
        m_pendingCr = false;
    }

private:
    bool m_pendingCr = false;
};

// Keeps each accepted connection as a bare descriptor. A QTcpSocket reports a reset connection
// as one that ended in order, and in stream mode only the orderly end says the file is whole.
class DataListener : public QTcpServer
{
public:
    // The next accepted connection; not open when there is none.
    platform::Descriptor take()
    {
        // A default Descriptor is not open, which ends the taking loop in awaitDataConnection.
        if (m_pending.empty())
            return {};
        platform::Descriptor next = std::move(m_pending.front());
        m_pending.pop_front();
        return next;
    }

protected:
    // Overridden so that no QTcpSocket is made for the connection; the bare descriptor waits in
    // the deque until take hands it out.
    void incomingConnection(qintptr descriptor) override
    {
        m_pending.emplace_back(int(descriptor));
    }

private:
    std::deque<platform::Descriptor> m_pending;
};

QHostAddress peerOf(int descriptor)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    // A peer address that cannot be read gives a null QHostAddress, which does not match the
    // control peer, so the connection is passed over.
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr *>(&address));
}

bool hasLineBreakOrNul(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))
        || text.contains(QChar(0));
}

} // namespace

class FtpClient::Private
{
public:
    explicit Private(FtpClient *q)
        : q(q)
    { }

    [[noreturn]] void raise(const QString &text) const;
    // Closes the control connection (the stream is out of step or gone) and raises.
    [[noreturn]] void fail(const QString &text);
    void closeControl();

    void requireConnected();
    void checkArgument(const QString &value, const char *what) const;

    void send(const QByteArray &command);
    FtpReply readReply();
    FtpReply command(const QByteArray &command)
    {
        send(command);
        return readReply();
    }
    // The reply after a data transfer; skips further preliminary replies.
    FtpReply finalReply();
    QString describe(const QByteArray &command, const FtpReply &reply) const;

    void transfer(Direction direction, const QByteArray &request, QFile &file);
    // The data connection from the server.
    platform::Descriptor awaitDataConnection(DataListener &listener, const QByteArray &command);
    // Each returns an error text, empty on success.
    QString receive(int data, QFile &file);
    QString sendFile(QTcpSocket &data, QFile &file);

    FtpClient *q;
    QTcpSocket control;
    FtpReplyReader replies;
    bool open = false; // a connection was attempted and not yet closed
    bool loggedIn = false;
};

// Throws without touching the connection. It serves errors after which the control stream is still
// in step, e.g. a refused command whose reply has been read.
void FtpClient::Private::raise(const QString &text) const
{
    QString message = text;
    // A server may echo anything back; the password never leaves in an error text.
    if (!q->password.isEmpty())
        message.replace(q->password, QStringLiteral("****"));
    throw Error(message.toStdString());
}

void FtpClient::Private::fail(const QString &text)
{
    closeControl();
    raise(text);
}

void FtpClient::Private::closeControl()
{
    // open keeps disconnected from being emitted twice, or for a connection that was never
    // attempted.
    if (!open)
        return;
    open = false;
    loggedIn = false;
    control.abort();
    emit q->disconnected();
}

void FtpClient::Private::requireConnected()
{
    // A logged-in client whose socket has dropped is closed here, so disconnected is emitted and
    // the next call reports "not connected".
    if (loggedIn && control.state() != QAbstractSocket::ConnectedState)
        fail(QStringLiteral("the connection to %1 was closed").arg(q->host));
    if (!loggedIn)
        raise(QStringLiteral("not connected"));
}

void FtpClient::Private::checkArgument(const QString &value, const char *what) const
{
    if (hasLineBreakOrNul(value))
        raise(QStringLiteral("the %1 contains a line break or NUL character")
                  .arg(QLatin1String(what)));
}

void FtpClient::Private::send(const QByteArray &command)
{
    control.write(command + "\r\n");
    // One deadline covers the whole write, so a slow partial write does not restart the timeout.
    const QDeadlineTimer deadline(q->replyTimeoutMs);
    while (control.bytesToWrite() > 0) {
        if (!control.waitForBytesWritten(int(deadline.remainingTime())))
            fail(QStringLiteral("cannot send to %1: %2").arg(q->host, control.errorString()));
    }
}

FtpReply FtpClient::Private::readReply()
{
    const QDeadlineTimer deadline(q->replyTimeoutMs);
    FtpReply reply;
    for (;;) {
        // Replies already buffered are returned before the socket is read again, so a read that
        // brought two replies serves two calls. The failing cases need no break because fail never
        // returns.
        switch (replies.next(reply)) {
        case FtpReplyReader::Complete:
            return reply;
        case FtpReplyReader::LineTooLong:
            fail(QStringLiteral("a reply line from %1 is too long").arg(q->host));
        case FtpReplyReader::ReplyTooLong:
            fail(QStringLiteral("a reply from %1 is too long").arg(q->host));
        case FtpReplyReader::Malformed:
            fail(QStringLiteral("%1 sent a malformed reply").arg(q->host));
        case FtpReplyReader::Incomplete:
            break;
        }
        if (control.bytesAvailable() == 0
            && !control.waitForReadyRead(int(deadline.remainingTime()))) {
            // The wait ended without data: a socket still connected means the timeout passed, and
            // any other state means the server closed the connection.
            if (control.state() == QAbstractSocket::ConnectedState)
                fail(QStringLiteral("no reply from %1 within %2 s")
                         .arg(q->host)
                         .arg(q->replyTimeoutMs / 1000.0));
            fail(QStringLiteral("the connection to %1 was closed").arg(q->host));
        }
        replies.feed(control.readAll());
    }
}

FtpReply FtpClient::Private::finalReply()
{
    FtpReply reply;
    // 1xx replies are preliminary and are skipped; e.g. 150 followed by 226 returns the 226.
    do
        reply = readReply();
    while (reply.kind() == 1);
    return reply;
}

QString FtpClient::Private::describe(const QByteArray &command, const FtpReply &reply) const
{
    // The reply text is cut to 200 bytes so that a long server message does not swamp the error.
    return QStringLiteral("%1 refused by %2: %3 %4")
        .arg(QString::fromUtf8(command), q->host)
        .arg(reply.code)
        .arg(QString::fromUtf8(reply.text.left(200)));
}

void FtpClient::Private::transfer(Direction direction, const QByteArray &request, QFile &file)
{
    DataListener listener;
    // The listener is bound to the control connection's local address, so PORT names the same
    // address the server already talks to; Connect forces IPv4, so this address is IPv4.
    const QHostAddress local = control.localAddress();
    if (!listener.listen(local, 0))
        raise(QStringLiteral("cannot listen for the data connection: ") + listener.errorString());

    const quint32 ip = local.toIPv4Address();
    const quint16 port = listener.serverPort();
    const QByteArray portCommand = QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
                                       .arg(ip >> 24)
                                       .arg((ip >> 16) & 0xff)
                                       .arg((ip >> 8) & 0xff)
                                       .arg(ip & 0xff)
                                       .arg(port >> 8)
                                       .arg(port & 0xff)
                                       .toLatin1();
    FtpReply reply = command(portCommand);
    // A refused PORT still has its reply read, so the stream is in step and raise is enough.
    if (reply.kind() != 2)
        raise(describe("PORT", reply));

    const QByteArray verb = request.left(4);
    reply = command(request);
    // The command must answer with a preliminary 1xx before data flows; a 2xx or an error here
    // means no transfer is coming.
    if (reply.kind() != 1)
        raise(describe(verb, reply));

    QString error;
    {
        platform::Descriptor data = awaitDataConnection(listener, verb);
        // One data connection is all a transfer needs, so no more are accepted.
        listener.close();
        if (direction == Receive) {
            error = receive(data.get(), file);
        } else {
            QTcpSocket socket;
            if (socket.setSocketDescriptor(data.get()))
                error = sendFile(socket, file);
            else
                error = QStringLiteral("the data connection to %1 broke: %2")
                            .arg(q->host, socket.errorString());
            data.release(); // the socket closes it
        }
    }

    // The final reply is read even after a failed transfer, to keep the control stream in step; a
    // local error and a refusal are then joined into one message.
    reply = finalReply();
    QStringList problems;
    if (!error.isEmpty())
        problems << error;
    if (reply.kind() != 2)
        problems << describe(verb, reply);
    if (!problems.isEmpty())
        raise(problems.join(QStringLiteral("; ")));
}

platform::Descriptor FtpClient::Private::awaitDataConnection(DataListener &listener,
                                                             const QByteArray &verb)
{
    // The wait goes in slices of at most DataWaitSliceMs, so a reply on the control connection is
    // noticed while waiting.
    const QDeadlineTimer deadline(q->dataConnectTimeoutMs);
    const QHostAddress peer = control.peerAddress();
    for (;;) {
        const int slice = int(qMin<qint64>(DataWaitSliceMs, deadline.remainingTime()));
        if (listener.waitForNewConnection(slice)) {
            // Every pending connection is tried in turn; one from another address is passed over,
            // and the wait goes on.
            for (platform::Descriptor socket; (socket = listener.take()).isOpen();) {
                // Only the server we talk to may deliver the file.
                if (peerOf(socket.get()).isEqual(peer, QHostAddress::ConvertV4MappedToIPv4))
                    return socket;
            }
        }
        // A reply before the data connection means the server gave up on the transfer.
        if (replies.hasPending() || control.bytesAvailable() > 0 || control.waitForReadyRead(0)) {
            const FtpReply reply = readReply();
            // A 2xx here means the server reports the transfer done without ever connecting.
            raise(reply.kind() == 2 ? QStringLiteral("%1 ended %2 without a data connection")
                                          .arg(q->host, QString::fromUtf8(verb))
                                    : describe(verb, reply));
        }
        if (control.state() != QAbstractSocket::ConnectedState)
            fail(QStringLiteral("the connection to %1 was closed").arg(q->host));
        // The deadline is checked last, so a connection or reply that arrives in the final slice
        // is still used. A timeout goes through fail because the transfer's replies may still come
        // later and would put the stream out of step.
        if (deadline.hasExpired())
            fail(QStringLiteral("%1 did not open the data connection within %2 s")
                     .arg(q->host)
                     .arg(q->dataConnectTimeoutMs / 1000.0));
    }
}

QString FtpClient::Private::receive(int data, QFile &file)
{
    FromWire convert;
    QByteArray in(ChunkSize, Qt::Uninitialized);
    QByteArray out;
    out.reserve(ChunkSize);
    qint64 count = 0;
    for (;;) {
        pollfd ready { data, POLLIN, 0 };
        // Each wait for data is bounded by the reply timeout; a server silent past it has the
        // control connection closed through fail.
        const int polled = ::poll(&ready, 1, q->replyTimeoutMs);
        if (polled == 0)
            fail(QStringLiteral("no data from %1 within %2 s")
                     .arg(q->host)
                     .arg(q->replyTimeoutMs / 1000.0));
        // A failed poll is treated like a failed recv, using poll's errno, so EINTR simply
        // retries.
        const qint64 n = polled < 0 ? -1 : ::recv(data, in.data(), ChunkSize, 0);
        // Only the orderly end gives 0; a reset connection gives n < 0 with an error instead, so
        // only a whole file reaches finish.
        if (n == 0)
            break; // the orderly end of the file
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return QStringLiteral("the data connection from %1 broke: %2")
                .arg(q->host, qt_error_string(errno));
        }
        out.clear();
        convert.convert(in.constData(), n, out);
        if (file.write(out) != out.size())
            return QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        count += out.size();
        // The count is bytes written locally after conversion, so it can be smaller than the bytes
        // received.
        emit q->work(Receive, count);
    }
    out.clear();
    convert.finish(out);
    // finish writes out a CR held from the last read; e.g. a file that ends in a lone CR gets that
    // CR here.
    if (file.write(out) != out.size() || !file.flush())
        return QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
    if (!out.isEmpty())
        emit q->work(Receive, count + out.size());
    return {};
}

QString FtpClient::Private::sendFile(QTcpSocket &data, QFile &file)
{
    ToWire convert;
    QByteArray in(ChunkSize, Qt::Uninitialized);
    QByteArray out;
    out.reserve(2 * ChunkSize);
    qint64 count = 0;
    // Waits until at most `keep` bytes remain queued. A timeout while still connected is a stalled
    // server and fails the control connection. A broken socket instead returns an error text, so
    // transfer still reads the final reply.
    const auto drain = [&](qint64 keep) -> QString {
        while (data.bytesToWrite() > keep) {
            if (data.waitForBytesWritten(q->replyTimeoutMs))
                continue;
            if (data.state() == QAbstractSocket::ConnectedState)
                fail(QStringLiteral("%1 took no data for %2 s")
                         .arg(q->host)
                         .arg(q->replyTimeoutMs / 1000.0));
            return QStringLiteral("the data connection to %1 broke: %2")
                .arg(q->host, data.errorString());
        }
        return {};
    };
    for (;;) {
        const qint64 n = file.read(in.data(), ChunkSize);
        if (n < 0) {
            // The data connection is aborted rather than closed in order, so its end is not the
            // orderly one that marks the file as whole.
            data.abort();
            return QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
        }
        if (n == 0)
            break;
        out.clear();
        convert.convert(in.constData(), n, out);
        if (data.write(out) != out.size())
            return QStringLiteral("the data connection to %1 broke: %2")
                .arg(q->host, data.errorString());
        if (const QString error = drain(WriteHighWater); !error.isEmpty())
            return error;
        // count is bytes read from the file, before any CR is added.
        count += n;
        emit q->work(Send, count);
    }
    if (const QString error = drain(0); !error.isEmpty())
        return error;
    // The orderly close after everything is written is what tells the server the file is complete.
    data.disconnectFromHost();
    return {};
}

FtpClient::FtpClient(QObject *parent)
    : QObject(parent)
    , d(new Private(this))
{
    // Bounds what one read hands to the reply reader.
    d->control.setReadBufferSize(FtpReplyReader::MaxReplyBytes);
}

FtpClient::~FtpClient()
{
    // The socket is aborted before delete, without emitting disconnected as closeControl would.
    d->control.abort();
    delete d;
}

void FtpClient::Connect()
{
    if (Connected())
        d->raise(QStringLiteral("already connected to %1").arg(host));
    if (host.isEmpty())
        d->raise(QStringLiteral("no host given"));
    d->checkArgument(username, "user name");
    d->checkArgument(password, "password");

    // Clears any earlier attempt and any leftover reply bytes, so the new connection's replies
    // start from nothing.
    d->closeControl();
    d->replies = FtpReplyReader();
    // open is set before connecting, so a fail during connect or login goes through closeControl
    // and emits disconnected, even though connected is emitted before login.
    d->open = true;
    d->control.connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    if (!d->control.waitForConnected(replyTimeoutMs))
        d->fail(QStringLiteral("cannot connect to %1 port %2: %3")
                    .arg(host)
                    .arg(port)
                    .arg(d->control.errorString()));
    emit connected();

    FtpReply reply = d->readReply();
    // 120 asks the client to wait; the reply that follows it is read once and must be 220.
    if (reply.code == 120) // ready in a while
        reply = d->readReply();
    if (reply.code != 220)
        d->fail(d->describe("the connection", reply));

    reply = d->command("USER " + username.toUtf8());
    // PASS is sent only after 331; a USER reply of 230 or 202 means no password is needed.
    if (reply.code == 331)
        reply = d->command("PASS " + password.toUtf8());
    if (reply.code != 230 && reply.code != 202)
        d->fail(
            QStringLiteral("login as %1 refused by %2: %3").arg(username, host).arg(reply.code));

    reply = d->command("TYPE A");
    if (reply.kind() != 2)
        d->fail(d->describe("TYPE A", reply));
    // loggedIn is set only after TYPE A succeeds, so no command is ever run on a logged-in
    // connection in another type.
    d->loggedIn = true;
}

bool FtpClient::Connected() const
{
    return d->loggedIn && d->control.state() == QAbstractSocket::ConnectedState;
}

qint64 FtpClient::Size(const QString &remotePath)
{
    d->checkArgument(remotePath, "remote path");
    d->requireConnected();
    if (d->command("TYPE I").kind() != 2)
        return -1;
    const FtpReply size = d->command("SIZE " + remotePath.toUtf8());
    const FtpReply ascii = d->command("TYPE A");
    // Without ASCII type the transfers would change the files; better no connection at all.
    if (ascii.kind() != 2)
        d->fail(d->describe("TYPE A", ascii));
    // Any reply other than 213, and any text that is not a whole number of 0 or more, gives -1;
    // e.g. "213 1048576" gives 1048576.
    if (size.code != 213)
        return -1;
    bool ok = false;
    const qint64 value = size.text.trimmed().toLongLong(&ok);
    return ok && value >= 0 ? value : -1;
}

void FtpClient::Put(const QString &localPath, const QString &remotePath, bool append)
{
    d->checkArgument(remotePath, "remote path");
    d->requireConnected();
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        d->raise(QStringLiteral("cannot open %1: %2").arg(localPath, file.errorString()));
    // APPE adds to the remote file, while STOR replaces it.
    d->transfer(Send, (append ? "APPE " : "STOR ") + remotePath.toUtf8(), file);
}

void FtpClient::Get(const QString &remotePath, const QString &localPath, bool overwrite,
                    bool resume)
{
    d->checkArgument(remotePath, "remote path");
    d->requireConnected();
    // Offsets in the local file are not offsets on the wire in ASCII type, so a resumed
    // download could not know where to start.
    if (resume)
        d->raise(QStringLiteral("resuming is not offered in ASCII type"));
    if (platform::fileExists(localPath)) {
        if (!overwrite)
            d->raise(QStringLiteral("%1 exists already").arg(localPath));
        // A read-only file is not deleted, as on Windows.
        if (const int error = platform::isReadOnly(localPath) ? platform::ErrorAccessDenied
                                                              : platform::deleteFile(localPath))
            d->raise(QStringLiteral("cannot delete %1 (error %2)").arg(localPath).arg(error));
    }
    QFile file(localPath);
    // NewOnly makes the open fail if a file has appeared at localPath since the delete, rather
    // than write into it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        d->raise(QStringLiteral("cannot create %1: %2").arg(localPath, file.errorString()));
    d->transfer(Receive, "RETR " + remotePath.toUtf8(), file);
}

void FtpClient::Disconnect()
{
    // QUIT is sent only while logged in and still connected; otherwise there is no server left to
    // tell.
    if (Connected()) {
        try {
            d->command("QUIT");
        } catch (const Error &) {
            // The connection is closed below either way.
        }
    }
    d->closeControl();
}
