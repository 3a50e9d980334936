/*
 * Starts a Python FTP server as a child process for one test. startServer() passes a script to
 * /usr/bin/python3 with -c, sends its error output to server.log in the object's temporary folder,
 * and blocks until the script prints the port it listens on. TestFtpServer runs pyftpdlib on a
 * root folder it makes first. ScriptedFtpServer runs a hand-written server that notes every step
 * in the file "received", which received() reads back. Both destructors end the child with
 * stopServer(), and a port of 0 marks a start that failed.
 */
#include "tests/common/ftpserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

namespace {

// Both scripts bind port 0 and print the port they got, so no other process can take it in
// between; the socket listens before the port is printed.
const char *const RealServerScript = R"PY(
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer

root, user, password, anonymous = sys.argv[1:5]
config_logging(level=logging.WARNING)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
if anonymous == "1":
    authorizer.add_anonymous(root)
class Handler(FTPHandler):
    pass
Handler.authorizer = authorizer
Handler.banner = "test server ready"
# Refused logins answer at once instead of after the usual pause.
Handler.auth_failed_timeout = 0
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
)PY";

const char *const ScriptedServerScript = R"PY(
import os, socket, struct, sys, time

scenario, record = sys.argv[1], sys.argv[2]
pieces = [os.fsencode(arg) for arg in sys.argv[3:]]
log = open(record, "ab", buffering=0)

def note(line):
    log.write(line + b"\n")

def send(conn, *lines):
    conn.sendall(b"".join(line.encode() + b"\r\n" for line in lines))

def connect_back(address, source):
    return socket.create_connection(address, timeout=10, source_address=(source, 0))

def transfer(conn, verb, address):
    if scenario == "fail-after-1xx":
        send(conn, "150 Opening data connection.", "451 Local error in processing.")
        return
    if scenario == "no-connect-back":
        send(conn, "150 Opening data connection.")
        return
    send(conn, "125 Data connection already open; transfer starting.")
    if scenario in ("foreign-connect-back", "foreign-then-right"):
        foreign = connect_back(address, "127.0.0.2")
        try:
            closed = foreign.recv(1) == b""
        except ConnectionResetError:
            closed = True
        if closed:
            note(b"FOREIGN CLOSED")
        if scenario == "foreign-connect-back":
            return
    data = connect_back(address, "127.0.0.1")
    if verb == "RETR":
        for piece in pieces:
            data.sendall(piece)
            time.sleep(0.2)
    else:
        total = 0
        while chunk := data.recv(65536):
            total += len(chunk)
        note(b"STORED %d" % total)
    if scenario == "reset-after-data":
        data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    data.close()
    if scenario == "abort-after-data":
        send(conn, "426 Connection closed; transfer aborted.")
    else:
        send(conn, "226 Transfer complete.")

def session(conn):
    note(b"CONNECT")
    send(conn, "220-Welcome.", "   220 an indented line does not end the reply", "220-",
         "220 Ready.")
    reader = conn.makefile("rb")
    address = None
    while line := reader.readline():
        line = line.rstrip(b"\r\n")
        note(line)
        verb, _, arg = line.decode("utf-8", "replace").partition(" ")
        verb = verb.upper()
        if verb == "USER":
            send(conn, "230 Logged in, no password needed.")
        elif verb == "TYPE":
            send(conn, "200 Type set.")
        elif verb == "PORT":
            p = arg.split(",")
            address = (".".join(p[:4]), int(p[4]) * 256 + int(p[5]))
            send(conn, "200 PORT command successful.")
        elif verb == "SIZE":
            if scenario == "endless-reply":
                send(conn, "213-Size follows")
                while True:
                    send(conn, " and more")
            elif scenario == "long-line":
                conn.sendall(b"213 " + b"9" * 100000 + b"\r\n")
            elif scenario != "no-reply":
                send(conn, "213 5")
        elif verb in ("RETR", "STOR"):
            transfer(conn, verb, address)
        elif verb == "QUIT":
            send(conn, "221 Goodbye.")
            return
        else:
            send(conn, "502 Command not implemented.")

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(5)
print(listener.getsockname()[1], flush=True)
while True:
    conn, _ = listener.accept()
    try:
        session(conn)
    except OSError:
        pass
    finally:
        conn.close()
)PY";

// One budget covers the whole start: waitForStarted() may use all of it, and the wait for the port
// line gets only what remains of the deadline taken before it.
constexpr int StartTimeoutMs = 15000;

// Shared by the script's arguments and scriptedDownload(), so a test compares against exactly what
// RETR sends: 4 + 5 + 13 = 22 bytes. The first "\r\n" falls across the first two pieces, the
// second piece ends in a CR that a "\r\n" follows, and the third holds a lone CR inside and
// another at its end.
const QList<QByteArray> &downloadPieces()
{
    static const QList<QByteArray> pieces { "one\r", "\ntwo\r", "\r\nthree\rfour\r" };
    return pieces;
}

// Starts the script under /usr/bin/python3 and returns the port it prints, or 0 with `error`
// set. The error output goes to a file so that a full pipe can never stall the server while
// nobody reads it.
quint16 startServer(QProcess &process, const char *script, const QStringList &arguments,
                    const QString &logPath, QString &error)
{
    process.setStandardErrorFile(logPath);
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList { QStringLiteral("-c"), QString::fromUtf8(script) } + arguments);
    const QDeadlineTimer deadline(StartTimeoutMs);
    if (!process.waitForStarted(StartTimeoutMs)) {
        error = QStringLiteral("python did not start: ") + process.errorString();
        return 0;
    }
    // canReadLine() waits for a whole line, so a port split across reads is never parsed early. On
    // timeout or a finished process the loop ends, readLine() yields nothing, and toUShort() turns
    // that into 0.
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || !process.waitForReadyRead(int(deadline.remainingTime())))
            break;
    }
    const quint16 port = process.readLine().trimmed().toUShort();
    // A script that died or printed no number leaves its traceback in the log, which becomes the
    // error. The process is then killed, so the destructor finds nothing to stop.
    if (port == 0) {
        QFile log(logPath);
        log.open(QIODevice::ReadOnly);
        error = QStringLiteral("server gave no port: ") + QString::fromUtf8(log.readAll());
        process.kill();
        process.waitForFinished(3000);
    }
    return port;
}

void stopServer(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // terminate() asks the script to end; only after three seconds without an end is it killed,
    // with three more seconds to reap it.
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

TestFtpServer::TestFtpServer()
    : TestFtpServer(Options {})
{ }

TestFtpServer::TestFtpServer(const Options &options)
    : m_options(options)
{
    // root() must exist before the server starts, because the script serves it to the user and,
    // when anonymous is set, to anonymous logins.
    if (!m_dir.isValid() || !QDir().mkpath(root())) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // The script reads these four arguments in this order as sys.argv[1:5]; anonymous travels as
    // "1" or "0".
    m_port = startServer(m_process, RealServerScript,
                         { root(), m_options.user, m_options.password,
                           m_options.anonymous ? QStringLiteral("1") : QStringLiteral("0") },
                         m_dir.filePath(QStringLiteral("server.log")), m_error);
}

TestFtpServer::~TestFtpServer()
{
    stopServer(m_process);
}

bool TestFtpServer::isRunning() const
{
    // A port of 0 means the start failed; the state check also catches a server that died later.
    return m_port != 0 && m_process.state() == QProcess::Running;
}

QByteArray TestFtpServer::serverLog() const
{
    QFile log(m_dir.filePath(QStringLiteral("server.log")));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

ScriptedFtpServer::ScriptedFtpServer(const QString &scenario)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // The pieces travel as command-line text and are turned back into bytes by os.fsencode in the
    // script.
    QStringList arguments { scenario, m_dir.filePath(QStringLiteral("received")) };
    for (const QByteArray &piece : downloadPieces())
        arguments << QString::fromLatin1(piece);
    m_port = startServer(m_process, ScriptedServerScript, arguments,
                         m_dir.filePath(QStringLiteral("server.log")), m_error);
}

ScriptedFtpServer::~ScriptedFtpServer()
{
    stopServer(m_process);
}

bool ScriptedFtpServer::isRunning() const
{
    return m_port != 0 && m_process.state() == QProcess::Running;
}

QList<QByteArray> ScriptedFtpServer::received() const
{
    QFile record(m_dir.filePath(QStringLiteral("received")));
    if (!record.open(QIODevice::ReadOnly))
        return {};
    // The record ends in a line break, so the split leaves an empty last entry. "CONNECT\nUSER
    // x\n" gives three entries, and two after removeLast(); an empty record gives [""] and then
    // none.
    QList<QByteArray> lines = record.readAll().split('\n');
    lines.removeLast(); // after the last line break
    return lines;
}

QByteArray ScriptedFtpServer::scriptedDownload()
{
    return downloadPieces().join();
}
