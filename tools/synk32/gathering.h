#pragma once

#include "tools/synk32/runstate.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

// The runs of one Start are separate processes (started side by side, or one after the other by
// the batch runner). They meet in one window: the first run starts a window process, which owns
// a local socket; every run connects to it and streams its state, and the window sends back a
// request to cancel.
namespace synk32 {

// The window's program, beside synk32.exe in the program folder.
inline constexpr char WindowProgram[] = "synk32vindu";

// The socket where the runs meet their window: one per user, display and APPDATA (the settings
// and the log the runs belong to), in the user's private runtime folder. Empty when no private
// folder can be had.
QString gatheringName();

// In a run: sends the run's state to the window, and starts the window when none is open.
class RunReporter : public QObject
{
    Q_OBJECT
public:
    // `windowCommand` starts a window process (program and arguments) when none is open.
    RunReporter(const QString &name, const QStringList &windowCommand, QObject *parent = nullptr);

    void start();
    // The latest state: sent at once when the stage changed, otherwise at most every 100 ms.
    void report(const RunState &state);
    // Sends the final state and waits until it is written, or until the window cannot be reached.
    void finish(const RunState &state);

    static constexpr int ConnectTimeoutMs = 10000;

signals:
    void cancelRequested();
    // The window's answer to the run's question about a server (RunState::trustHost).
    void trustAnswered(bool trust);
    // No window could be reached: no one will answer.
    void windowUnreachable();

private:
    void tryConnect();
    void connected();
    void lost();
    void send();
    void readCommands();

    QString m_name;
    QStringList m_windowCommand;
    QLocalSocket m_socket;
    QTimer m_retry;
    QElapsedTimer m_trying;
    QElapsedTimer m_lastSent;
    int m_windowsStarted = 0;
    bool m_gaveUp = false;
    RunState m_state;
    bool m_unsent = false;
};

// In the window process: the one place the runs report to.
class RunGatherer : public QObject
{
    Q_OBJECT
public:
    explicit RunGatherer(QObject *parent = nullptr);
    ~RunGatherer() override;

    // Becomes the gatherer for `name`. False when another window gathers there already.
    bool listen(const QString &name);

    qsizetype count() const { return qsizetype(m_runs.size()); }
    const RunState &run(qsizetype row) const { return m_runs[size_t(row)]->state; }
    bool allFinished() const;
    // Asks the run to stop; what it has copied stays.
    void cancel(qsizetype row);
    // Answers the run's question whether to trust a server.
    void answerTrust(qsizetype row, bool trust);

signals:
    // A run's first report: its row is `row`, and the rows from there on have moved down by one.
    void runAdded(qsizetype row);
    void runChanged(qsizetype row);

private:
    struct Run
    {
        QLocalSocket *socket = nullptr;
        RunState state;
        QByteArray partial;
    };
    void accept();
    void readFrom(Run *run);
    void lost(Run *run);
    qsizetype rowOf(const Run *run) const;

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    std::vector<std::unique_ptr<Run>> m_connected; // not reported yet
    // The rows, in the order the runs were started: runs started side by side reach the window
    // in any order.
    std::vector<std::unique_ptr<Run>> m_runs;
};

} // namespace synk32
