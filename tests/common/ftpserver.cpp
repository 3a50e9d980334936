#include "tests/common/ftpserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpSocket>

namespace {

// Binds port 0 and prints the port it got, so no other process can take it in between.
const char *const ServerScript = R"PY(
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

constexpr int StartTimeoutMs = 15000;

} // namespace

TestFtpServer::TestFtpServer() : TestFtpServer(Options{}) {}

TestFtpServer::TestFtpServer(const Options &options) : m_options(options)
{
    if (!start() && m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

TestFtpServer::~TestFtpServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool TestFtpServer::isRunning() const
{
    return m_port != 0 && m_process.state() == QProcess::Running;
}

QByteArray TestFtpServer::serverLog() const
{
    QFile log(m_dir.filePath(QStringLiteral("server.log")));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

bool TestFtpServer::start()
{
    if (!m_dir.isValid() || !QDir().mkpath(root())) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // Only the port line comes on standard output; the log goes to a file so that a full pipe
    // can never stall the server while nobody reads it.
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("server.log")));
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"), QString::fromUtf8(ServerScript), root(),
                     m_options.user, m_options.password,
                     m_options.anonymous ? QStringLiteral("1") : QStringLiteral("0")});
    const QDeadlineTimer deadline(StartTimeoutMs);
    if (!m_process.waitForStarted(StartTimeoutMs)) {
        m_error = QStringLiteral("python did not start: ") + m_process.errorString();
        return false;
    }
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            m_error = QStringLiteral("server gave no port: ") + QString::fromUtf8(serverLog());
            return false;
        }
    }
    const quint16 port = m_process.readLine().trimmed().toUShort();
    if (port == 0) {
        m_error = QStringLiteral("server gave no port: ") + QString::fromUtf8(serverLog());
        return false;
    }

    QTcpSocket probe;
    probe.connectToHost(host(), port);
    if (!probe.waitForConnected(int(deadline.remainingTime()))) {
        m_error = QStringLiteral("server does not accept: ") + probe.errorString();
        return false;
    }
    while (!probe.canReadLine()) {
        if (deadline.hasExpired() || !probe.waitForReadyRead(int(deadline.remainingTime()))) {
            m_error = QStringLiteral("server does not greet");
            return false;
        }
    }
    if (!probe.readLine().startsWith("220")) {
        m_error = QStringLiteral("unexpected greeting");
        return false;
    }
    probe.write("QUIT\r\n");
    probe.waitForBytesWritten(1000);
    m_port = port;
    return true;
}
