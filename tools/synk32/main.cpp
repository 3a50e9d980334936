// synk32.exe "SOURCE" "TARGET" [-R] [-O] [-C] [-M] [-U]: mirrors SOURCE into TARGET; see
// mirror.h. Where a display exists, and unless -U is given, the run shows its progress and
// result in a window that gathers every run of one Start (gathering.h). The window is a program
// of its own beside this one, so that a run without it loads no window libraries.

#include "mirror/mirror.h"
#include "mirror/runlock.h"
#include "platform/environment.h"
#include "shared/kv_reg/settings.h"
#include "tools/synk32/gathering.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

using namespace synk32;

namespace {

// Without a window the run speaks through its standard output.
class Console : public Observer
{
public:
    explicit Console(const Request &request)
        : m_request(request)
    { }
    void waiting() override
    {
        const QString line = QStringLiteral("\"%1\" -> \"%2\": venter til en annen kjøring av "
                                            "synk32.exe er ferdig")
                                 .arg(m_request.source, m_request.target);
        std::printf("%s\n", line.toLocal8Bit().constData());
        std::fflush(stdout);
    }
    void hanging() override { reportHanging(m_request, HangLimit); }

private:
    const Request &m_request;
};

// Hands the engine's reports, which come from the thread that runs the copy, to the reporter on
// the main thread: each change of stage, and the progress at most every 100 ms.
class ReportingObserver : public Console
{
public:
    ReportingObserver(const Request &request, RunReporter &reporter, RunState state)
        : Console(request)
        , m_reporter(reporter)
        , m_state(std::move(state))
    { }

    void waiting() override
    {
        Console::waiting();
        post(Stage::Waiting);
    }
    void started(const QString &, const QString &) override { post(Stage::Counting); }
    void phase(Phase phase) override { post(stageOf(phase)); }
    bool followsProgress() const override { return true; }
    void progress(const Progress &progress) override
    {
        m_state.progress = progress;
        if (m_posted.hasExpired(100))
            post(m_state.stage);
    }

    // Asks the window, and waits for its answer; no answer comes once the window cannot be
    // reached or the run is cancelled, and that is a no.
    bool trustHost(const QString &host, const QStringList &fingerprints) override
    {
        {
            std::lock_guard lock(m_questionMutex);
            if (m_noAnswers)
                return false;
            m_answer.reset();
        }
        m_state.trustHost = host;
        m_state.trustFingerprints = fingerprints;
        post(m_state.stage);
        bool trusted = false;
        {
            std::unique_lock lock(m_questionMutex);
            m_answered.wait(lock, [this] { return m_answer.has_value() || m_noAnswers; });
            trusted = m_answer.value_or(false);
        }
        m_state.trustHost.clear();
        m_state.trustFingerprints.clear();
        post(m_state.stage);
        return trusted;
    }
    // From the main thread.
    void answer(bool trust)
    {
        std::lock_guard lock(m_questionMutex);
        m_answer = trust;
        m_answered.notify_all();
    }
    void noMoreAnswers()
    {
        std::lock_guard lock(m_questionMutex);
        m_noAnswers = true;
        m_answered.notify_all();
    }

    // The latest state; read it once the copy has ended.
    const RunState &state() const { return m_state; }

private:
    void post(Stage stage)
    {
        m_state.stage = stage;
        m_posted.start();
        QMetaObject::invokeMethod(
            &m_reporter, [reporter = &m_reporter, state = m_state] { reporter->report(state); },
            Qt::QueuedConnection);
    }

    RunReporter &m_reporter;
    RunState m_state;
    QElapsedTimer m_posted;
    std::mutex m_questionMutex;
    std::condition_variable m_answered;
    std::optional<bool> m_answer;
    bool m_noAnswers = false;
};

// The copy runs on a worker thread while this thread talks to the window.
ExitCode runWithWindow(QCoreApplication &app, const Request &request, const QString &name)
{
    RunReporter reporter(name, { platform::programFolder() + WindowProgram, name });
    RunState state;
    state.source = request.source;
    state.target = request.target;
    state.started = QString::fromLatin1(startKey());
    ReportingObserver observer(request, reporter, state);
    Mirror mirror(request, &observer);
    QObject::connect(&reporter, &RunReporter::cancelRequested, [&mirror, &observer] {
        mirror.cancel();
        observer.noMoreAnswers();
    });
    QObject::connect(&reporter, &RunReporter::trustAnswered,
                     [&observer](bool trust) { observer.answer(trust); });
    QObject::connect(&reporter, &RunReporter::windowUnreachable,
                     [&observer] { observer.noMoreAnswers(); });
    reporter.start();
    reporter.report(state);

    Outcome outcome;
    std::unique_ptr<QThread> worker(QThread::create([&] { outcome = mirror.run(); }));
    QObject::connect(worker.get(), &QThread::finished, &app, &QCoreApplication::quit);
    worker->start();
    app.exec();
    worker->wait();
    report(request, outcome);

    state = observer.state();
    state.stage = Stage::Finished;
    state.code = outcome.code;
    state.result = outcome.result;
    state.summary = outcome.text;
    state.problems = outcome.problems;
    state.logFile = resultLogPath();
    state.versionsFolder = outcome.versionsFolder;
    reporter.finish(state);
    return outcome.code;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Request request = parseArguments(app.arguments().mid(1));
    // Read only: the tool never closes the store, which is what writes the file back.
    if (!platform::appData().isEmpty()) {
        kv_reg::OpenSettings();
        request.bandwidthKb = std::max(kv_reg::read(kv_reg::keys::BandwidthLimit).toInt(), 0);
    }
    if (!request.unattended && platform::hasDisplay()) {
        if (const QString name = gatheringName(); !name.isEmpty())
            return runWithWindow(app, request, name);
    }
    Console console(request);
    Mirror mirror(request, &console);
    const Outcome outcome = mirror.run();
    report(request, outcome);
    return outcome.code;
}
