/*
 * Lets the separate run processes of one Start report to one window. Each run derives the same
 * socket name from the user's private folder and the session. A RunReporter in the run connects
 * there, starting the window when nothing listens, and streams its state as one JSON object per
 * line. A RunGatherer in the window process owns the socket behind a lock file and keeps one row
 * per run, ordered by start. The window answers over the same connection with newline-ended
 * commands for cancelling and for trust questions.
 */
#include "tools/synk32/gathering.h"

#include "platform/environment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

#include <algorithm>

#include <unistd.h>

namespace synk32 {

namespace {

constexpr int RetryMs = 100;
constexpr int ReportEveryMs = 100;
// Commands are whole lines with their newline; readCommands compares each read line exactly, so
// any other text is ignored.
const QByteArray CancelCommand = "cancel\n";
const QByteArray TrustCommand = "trust\n";
const QByteArray DistrustCommand = "distrust\n";

// XDG_RUNTIME_DIR is the user's own; without it, a folder below the temporary folder that only
// this user may enter, so that no other user can take the name or listen in.
QString privateFolder()
{
    const QString runtime = platform::envValue("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    const QString folder
        = QDir::tempPath() + QStringLiteral("/synk32-") + QString::number(geteuid());
    QDir().mkdir(folder);
    const QFileInfo info(folder);
    // A link, a non-folder or a folder owned by someone else is refused, and the permissions are
    // narrowed to the owner on every call; any failure leaves the caller without a name.
    if (info.isSymLink() || !info.isDir() || info.ownerId() != geteuid()
        || !QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return {};
    return folder;
}

} // namespace

QString gatheringName()
{
    const QString folder = privateFolder();
    if (folder.isEmpty())
        return {};
    // Runs with the same APPDATA and display meet in one window, and any difference gives another
    // name; the newlines keep the three parts apart.
    const QString key = platform::appData() + u'\n' + platform::envValue("WAYLAND_DISPLAY") + u'\n'
        + platform::envValue("DISPLAY");
    return folder + QStringLiteral("/synk32-")
        + QString::fromLatin1(
               QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

RunReporter::RunReporter(const QString &name, const QStringList &windowCommand, QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_windowCommand(windowCommand)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(RetryMs);
    connect(&m_retry, &QTimer::timeout, this, &RunReporter::tryConnect);
    connect(&m_socket, &QLocalSocket::connected, this, &RunReporter::connected);
    // Both a failed connection attempt and a dropped connection arrive here, so lost handles the
    // first window start as well as a window that goes away later.
    connect(&m_socket, &QLocalSocket::errorOccurred, this, &RunReporter::lost);
    connect(&m_socket, &QLocalSocket::readyRead, this, &RunReporter::readCommands);
}

void RunReporter::start()
{
    m_trying.start();
    tryConnect();
}

void RunReporter::tryConnect()
{
    if (m_socket.state() == QLocalSocket::UnconnectedState)
        m_socket.connectToServer(m_name);
}

void RunReporter::connected()
{
    // A state reported before the connection existed was held back by send; it goes out now.
    if (m_unsent)
        send();
}

// No window yet, or the window went away: start one, and keep trying for a while. A run that
// cannot reach a window goes on without one.
void RunReporter::lost()
{
    if (m_gaveUp || m_retry.isActive())
        return;
    const QLocalSocket::LocalSocketError error = m_socket.error();
    const bool noWindow = error == QLocalSocket::ServerNotFoundError
        || error == QLocalSocket::ConnectionRefusedError;
    // A window that was there and went away (closed, or killed) is started again, once.
    const bool windowGone = error == QLocalSocket::PeerClosedError;
    // A missing or refusing server starts a window only if none was started yet; a closed peer
    // starts one while fewer than two were started, so there are never more than two. Any other
    // case just retries until the timeout.
    if ((noWindow && m_windowsStarted == 0) || (windowGone && m_windowsStarted < 2)) {
        ++m_windowsStarted;
        QProcess window;
        window.setProgram(m_windowCommand.value(0));
        window.setArguments(m_windowCommand.mid(1));
        // The window outlives the run; it must not hold the caller's pipes open.
        window.setStandardInputFile(QProcess::nullDevice());
        window.setStandardOutputFile(QProcess::nullDevice());
        window.setStandardErrorFile(QProcess::nullDevice());
        window.startDetached();
        // The new window gets a full ConnectTimeoutMs to open its socket, and the current state
        // goes out once it connects.
        m_trying.start();
        m_unsent = true;
    } else if (m_trying.hasExpired(ConnectTimeoutMs)) {
        m_gaveUp = true;
        emit windowUnreachable();
        return;
    }
    m_retry.start();
}

void RunReporter::report(const RunState &state)
{
    // A new stage, or a trust question asked or answered, must reach the window at once, since the
    // run may be waiting on the answer.
    const bool changed = state.stage != m_state.stage || state.trustHost != m_state.trustHost;
    m_state = state;
    m_unsent = true;
    // A throttled state stays marked unsent until the next send; with reports 30 ms apart, only
    // about one in four goes out.
    if (changed || !m_lastSent.isValid() || m_lastSent.hasExpired(ReportEveryMs))
        send();
}

void RunReporter::send()
{
    if (m_socket.state() != QLocalSocket::ConnectedState)
        return;
    m_socket.write(QJsonDocument(m_state.toJson()).toJson(QJsonDocument::Compact) + '\n');
    m_lastSent.start();
    m_unsent = false;
}

void RunReporter::readCommands()
{
    while (m_socket.canReadLine()) {
        const QByteArray command = m_socket.readLine();
        if (command == CancelCommand)
            emit cancelRequested();
        else if (command == TrustCommand || command == DistrustCommand)
            emit trustAnswered(command == TrustCommand);
    }
}

void RunReporter::finish(const RunState &state)
{
    m_state = state;
    m_unsent = true;
    if (m_name.isEmpty())
        return;
    // A local event loop keeps the retry timer and socket signals running while finish blocks, so
    // connecting, starting a window and giving up go on as during the run.
    QEventLoop loop;
    connect(&m_socket, &QLocalSocket::connected, &loop, &QEventLoop::quit);
    QTimer check;
    connect(&check, &QTimer::timeout, &loop, [this, &loop] {
        if (m_gaveUp || m_trying.hasExpired(ConnectTimeoutMs))
            loop.quit();
    });
    check.start(RetryMs);
    // connected may already have sent this final state; sending it twice does no harm, since the
    // gatherer ignores messages for a finished run.
    if (m_socket.state() != QLocalSocket::ConnectedState && !m_gaveUp)
        loop.exec();
    if (m_socket.state() != QLocalSocket::ConnectedState)
        return;
    send();
    m_socket.flush();
    while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(ConnectTimeoutMs)) { }
    m_socket.disconnectFromServer();
}

RunGatherer::RunGatherer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QLocalServer::newConnection, this, &RunGatherer::accept);
}

RunGatherer::~RunGatherer()
{
    m_server.close();
}

bool RunGatherer::listen(const QString &name)
{
    if (name.isEmpty())
        return false;
    // The lock decides who gathers; a lock left by a window that was killed is taken over.
    m_lock = std::make_unique<QLockFile>(name + QStringLiteral(".lock"));
    // With 0, age alone never makes the lock stale; only a lock whose owner is gone can be taken
    // over.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        return false;
    }
    // Only the lock holder gets here, so a socket file left by a killed window can be removed
    // without touching a live gatherer.
    QLocalServer::removeServer(name);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(name)) {
        m_lock.reset();
        return false;
    }
    return true;
}

bool RunGatherer::allFinished() const
{
    // Also true with no rows; runs connected but not yet reported are not counted.
    return std::all_of(m_runs.begin(), m_runs.end(),
                       [](const auto &run) { return run->state.stage == Stage::Finished; });
}

qsizetype RunGatherer::rowOf(const Run *run) const
{
    const auto found = std::find_if(m_runs.begin(), m_runs.end(),
                                    [run](const auto &row) { return row.get() == run; });
    return found == m_runs.end() ? -1 : found - m_runs.begin();
}

void RunGatherer::accept()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        // Each Run waits in m_connected until its first valid report moves it to m_runs; the
        // lambdas keep its raw pointer, which stays valid while one of the two vectors owns it.
        m_connected.push_back(std::make_unique<Run>());
        Run *run = m_connected.back().get();
        run->socket = socket;
        connect(socket, &QLocalSocket::readyRead, this, [this, run] { readFrom(run); });
        connect(socket, &QLocalSocket::disconnected, this, [this, run] { lost(run); });
    }
}

void RunGatherer::readFrom(Run *run)
{
    if (!run->socket || !run->socket->isOpen())
        return;
    // Data arrives in arbitrary pieces; partial keeps an unfinished line for the next call.
    run->partial += run->socket->readAll();
    qsizetype end;
    while ((end = run->partial.indexOf('\n')) >= 0) {
        const QJsonDocument message = QJsonDocument::fromJson(run->partial.first(end));
        run->partial.remove(0, end + 1);
        // Lines that are not JSON objects are dropped, and a finished run's state is never
        // overwritten.
        if (!message.isObject() || run->state.stage == Stage::Finished)
            continue;
        run->state = RunState::fromJson(message.object());
        if (const qsizetype row = rowOf(run); row >= 0) {
            emit runChanged(row);
            continue;
        }
        const auto waiting = std::find_if(m_connected.begin(), m_connected.end(),
                                          [run](const auto &other) { return other.get() == run; });
        // upper_bound on the started text puts the new row after every equal or earlier one; with
        // rows started "1" and "3", a run started "2" gets row 1 and the old row 1 moves to 2.
        const auto place = std::upper_bound(
            m_runs.begin(), m_runs.end(), run->state.started,
            [](const QString &started, const auto &row) { return started < row->state.started; });
        const qsizetype row = place - m_runs.begin();
        m_runs.insert(place, std::move(*waiting));
        m_connected.erase(waiting);
        emit runAdded(row);
    }
}

// A run that ends without its result was killed or crashed: its row must not wait forever.
void RunGatherer::lost(Run *run)
{
    // Reads what is still buffered first, so a final report that came with the disconnect is not
    // taken for a crash.
    readFrom(run);
    // The socket is not deleted inside its own signal, and no later signal reaches readFrom or
    // lost for this run.
    run->socket->disconnect(this);
    run->socket->deleteLater();
    run->socket = nullptr;
    const qsizetype row = rowOf(run);
    if (row < 0) {
        std::erase_if(m_connected, [run](const auto &other) { return other.get() == run; });
        return;
    }
    if (run->state.stage == Stage::Finished)
        return;
    run->state.stage = Stage::Finished;
    const Severity failed = severityOf(Result::Failed);
    run->state.code = failed.code;
    run->state.result = Result::Failed;
    run->state.summary
        = failed.word + QStringLiteral("kopieringen stoppet uventet før den var ferdig");
    emit runChanged(row);
}

void RunGatherer::answerTrust(qsizetype row, bool trust)
{
    Run &run = *m_runs[size_t(row)];
    // row must lie in 0..count()-1 and is not checked; without a connection or an open question
    // the answer is dropped.
    if (run.socket && !run.state.trustHost.isEmpty()) {
        run.socket->write(trust ? TrustCommand : DistrustCommand);
        run.socket->flush();
    }
}

void RunGatherer::cancel(qsizetype row)
{
    Run &run = *m_runs[size_t(row)];
    if (run.socket && run.state.stage != Stage::Finished) {
        run.socket->write(CancelCommand);
        run.socket->flush();
    }
}

} // namespace synk32
