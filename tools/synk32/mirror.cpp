/*
 * Checks a mirror request and runs rsync to carry it out. parseArguments turns the command line
 * into a Request. Mirror::run either fails with the request's error or goes through runChecked,
 * which validates source and target and resolves their real paths, and copy, which builds the
 * rsync arguments, runs rsync while watching for cancel, and turns its exit code and --stats
 * output into an Outcome. The observer hears finished once per run. report then prints the line,
 * appends it to the result log and, short of success, notifies the desktop.
 */
#include "tools/synk32/mirror.h"

#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdio>

#include <signal.h>
#include <sys/prctl.h>

namespace synk32 {

namespace {

Outcome failure(const QString &what)
{
    // Every failure carries the Failure code and a text starting with FEIL.
    return { Failure, QStringLiteral("FEIL: ") + what };
}

QString withSlash(const QString &folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// The real location of `path` with every link resolved, also when its last parts do not exist
// yet (a target that -C is about to create).
QString realPath(const QString &path)
{
    // Walks up to the nearest existing ancestor, collecting the missing names; at the latest the
    // root ends the loop.
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        missing.prepend(info.fileName());
        existing = info.path();
    }
    // Only the existing part can be canonicalized; with /mnt/usb a link to /media/x and
    // /mnt/usb/backup missing, the result is /media/x/backup.
    QString real = QFileInfo(existing).canonicalFilePath();
    for (const QString &part : std::as_const(missing))
        real = withSlash(real) + part;
    return real;
}

bool isInside(const QString &path, const QString &folder)
{
    // Strictly below: a folder is not inside itself, and the added slash keeps /a/bc from counting
    // as inside /a/b.
    return path != folder && path.startsWith(withSlash(folder));
}

// An rsync exclude rule for one folder, anchored at the transfer root. rsync reads a backslash
// as an escape only when the pattern holds a wildcard, so escape only then.
QString anchoredExclude(const QString &relativeFolder)
{
    static const QRegularExpression wildcard(QStringLiteral("[*?\\[]"));
    const bool escape = relativeFolder.contains(wildcard);
    QString pattern;
    // "backup" gives --exclude=/backup/ unchanged, while "b[1]" gives --exclude=/b\[1\]/; the
    // leading slash anchors the rule at the transfer root, the trailing slash matches folders
    // only.
    for (const QChar c : relativeFolder) {
        if (escape && QStringView(u"*?[]\\").contains(c))
            pattern += u'\\';
        pattern += c;
    }
    return QStringLiteral("--exclude=/") + pattern + u'/';
}

qint64 statsNumber(const QString &stats, const QString &label)
{
    // Grouping marks are stripped, so "Number of deleted files: 1,234" gives 1234; a missing label
    // gives an empty capture and so 0.
    const QRegularExpression re(QRegularExpression::escape(label)
                                + QStringLiteral(": ([0-9][0-9,.']*)"));
    return re.match(stats)
        .captured(1)
        .remove(QRegularExpression(QStringLiteral("[^0-9]")))
        .toLongLong();
}

void appendResultLog(const QString &line)
{
    const QString appData = platform::appData();
    const QString folder = QDir::cleanPath(appData + QStringLiteral("/Tavrolin/log"));
    QFile log(folder + QStringLiteral("/synk32.log"));
    const QByteArray bytes = platform::toAnsi(QString(platform::nowStamp() + u' ' + line)) + "\r\n";
    // An empty APPDATA skips writing; any failing step, a short write included, is reported on
    // standard error without failing the run.
    if (appData.isEmpty() || !QDir().mkpath(folder)
        || !log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)
        || log.write(bytes) != bytes.size())
        std::fprintf(stderr, "synk32: kan ikke skrive resultatet til %s\n",
                     qPrintable(log.fileName()));
}

// Where a desktop session exists a failure must not pass unseen. Never waits for the notifier.
void notifyDesktop(const Outcome &outcome, const QString &line)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return;
    const QString notifySend = QStandardPaths::findExecutable(QStringLiteral("notify-send"));
    if (notifySend.isEmpty())
        return;
    const bool failed = outcome.code == Failure;
    // Detached, so a notifier that hangs cannot hold up the run.
    QProcess::startDetached(
        notifySend,
        { QStringLiteral("--app-name=synk32"),
          failed ? QStringLiteral("--urgency=critical") : QStringLiteral("--urgency=normal"),
          failed ? QStringLiteral("Sikkerhetskopi feilet")
                 : QStringLiteral("Sikkerhetskopi med advarsler"),
          line });
}

} // namespace

Request parseArguments(const QStringList &args)
{
    Request request;
    QStringList paths;
    for (const QString &arg : args) {
        const QString upper = arg.toUpper();
        if (upper == u"-R")
            request.recurse = true;
        else if (upper == u"-O")
            request.overwrite = true;
        else if (upper == u"-C")
            request.create = true;
        else if (upper == u"-M")
            request.mirror = true;
        else if (arg.startsWith(u'-') && arg.size() == 2)
            request.error = QStringLiteral("ukjent bryter %1").arg(arg);
        else
            paths << arg;
    }
    // An unknown switch takes precedence over the usage text.
    if (paths.size() != 2 && request.error.isEmpty())
        request.error = QStringLiteral("bruk: synk32.exe \"KILDE\" \"MÅL\" [-R] [-O] [-C] [-M]");
    request.source = paths.value(0);
    request.target = paths.value(1);
    return request;
}

Mirror::Mirror(Request request, Observer *observer)
    : m_request(std::move(request))
    , m_observer(observer ? observer : &m_silent)
{ }

void Mirror::cancel()
{
    m_cancelled = true;
}

Outcome Mirror::run()
{
    // A request with an error never reaches the checks; the observer then hears finished without
    // started.
    const Outcome outcome = m_request.error.isEmpty() ? runChecked() : failure(m_request.error);
    m_observer->finished(outcome);
    return outcome;
}

Outcome Mirror::runChecked()
{
    // A missing or empty source must never reach rsync: with -M an unmounted drive would
    // otherwise empty the mirror.
    if (m_request.source.isEmpty())
        return failure(QStringLiteral("kildemappen er ikke oppgitt"));
    const QFileInfo sourceInfo(m_request.source);
    if (!sourceInfo.exists())
        return failure(QStringLiteral("kildemappen finnes ikke"));
    if (!sourceInfo.isDir())
        return failure(QStringLiteral("kilden er ikke en mappe"));
    if (!sourceInfo.isReadable())
        return failure(QStringLiteral("kildemappen kan ikke leses"));
    // Hidden and system entries count, so a folder holding only dot files is not empty.
    if (QDir(m_request.source)
            .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return failure(QStringLiteral("kildemappen er tom"));

    if (m_request.target.isEmpty())
        return failure(QStringLiteral("målmappen er ikke oppgitt"));
    // Both paths are resolved before comparing, so links cannot hide that the target is the source
    // or above it.
    const QString source = sourceInfo.canonicalFilePath();
    const QString target = realPath(m_request.target);
    // A mirror into the source's own folder or above it would delete the source itself.
    if (target == source || isInside(source, target))
        return failure(QStringLiteral("målmappen er kildemappen eller ligger over den"));
    const QFileInfo targetInfo(target);
    if (targetInfo.exists() && !targetInfo.isDir())
        return failure(QStringLiteral("målet er ikke en mappe"));
    // A target inside the source passes here; copy excludes it from the transfer.
    if (!targetInfo.exists()) {
        if (!m_request.create)
            return failure(QStringLiteral("målmappen finnes ikke"));
        if (!QDir().mkpath(target))
            return failure(QStringLiteral("målmappen kan ikke opprettes"));
    }

    m_observer->started(source, target);
    return copy(source, target);
}

Outcome Mirror::copy(const QString &source, const QString &target)
{
    const QString rsync = QStandardPaths::findExecutable(QStringLiteral("rsync"));
    if (rsync.isEmpty())
        return failure(
            QStringLiteral("rsync finnes ikke; installer rsync (apt-get install rsync)"));

    // Links are copied as links and so never followed out of the source.
    QStringList args { QStringLiteral("--links"), QStringLiteral("--perms"),
                       QStringLiteral("--times"), QStringLiteral("--stats") };
    // Without -R only the files directly in the source are copied, and with -M the target's
    // folders are not deleted, since rsync leaves excluded names alone.
    if (m_request.recurse) {
        args << QStringLiteral("--recursive");
    } else {
        args << QStringLiteral("--dirs") << QStringLiteral("--exclude=*/");
    }
    // Without -O, files already in the target are never replaced, even by a newer source file.
    if (!m_request.overwrite)
        args << QStringLiteral("--ignore-existing");
    // rsync skips the deletion pass after a read error only when it runs after the transfer;
    // the default --delete removes target files even when a source folder could not be read.
    if (m_request.mirror)
        args << QStringLiteral("--delete-after");
    // Keeps rsync from copying the target into itself; source /home/u and target /home/u/backup
    // give --exclude=/backup/.
    if (isInside(target, source))
        args << anchoredExclude(target.mid(withSlash(source).size()));
    // The trailing slash makes rsync copy the folder's contents, not the folder itself.
    args << withSlash(source) << withSlash(target);

    QProcess process;
    // rsync's messages go straight to this process's standard error; only standard output is
    // captured, for the statistics.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardInputFile(QProcess::nullDevice());
    // A killed tool must not leave its copy running on behind the next run's back.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_observer->phase(Phase::Copying);
    process.start(rsync, args);
    if (!process.waitForStarted(-1))
        return failure(QStringLiteral("rsync kunne ikke startes: ") + process.errorString());
    QByteArray output;
    bool stopped = false;
    // Polling every 100 ms notices cancel quickly and keeps draining standard output, so a full
    // pipe cannot stall rsync.
    while (process.state() != QProcess::NotRunning) {
        if (m_cancelled && !stopped) {
            process.terminate();
            stopped = true;
        }
        process.waitForReadyRead(100);
        output += process.readAllStandardOutput();
    }
    output += process.readAllStandardOutput();
    // A cancelled run is a warning whatever rsync's exit status, since the target was partly
    // updated.
    if (stopped)
        return { Warnings,
                 QStringLiteral("ADVARSEL: avbrutt; målmappen er bare delvis oppdatert") };
    if (process.exitStatus() != QProcess::NormalExit)
        return failure(QStringLiteral("rsync stoppet uventet"));

    const QString stats = QString::fromLocal8Bit(output);
    const QString counts
        = QStringLiteral("%1 filer kopiert, %2 slettet")
              .arg(statsNumber(stats, QStringLiteral("Number of regular files transferred")))
              .arg(statsNumber(stats, QStringLiteral("Number of deleted files")));
    // Codes 23 and 24 are rsync's partial-transfer and vanished-file codes and become warnings
    // with counts; any other nonzero code is a failure without counts.
    switch (process.exitCode()) {
    case 0:
        return { Success, QStringLiteral("OK: ") + counts };
    case 23:
        return { Warnings,
                 QStringLiteral("ADVARSEL: noen filer ble ikke kopiert (rsync-kode 23); ")
                     + counts };
    case 24:
        return { Warnings,
                 QStringLiteral("ADVARSEL: noen kildefiler forsvant under kopieringen "
                                "(rsync-kode 24); ")
                     + counts };
    default:
        return failure(QStringLiteral("rsync avsluttet med kode %1").arg(process.exitCode()));
    }
}

QString summaryLine(const Request &request, const Outcome &outcome)
{
    return QStringLiteral("\"%1\" -> \"%2\": %3").arg(request.source, request.target, outcome.text);
}

void report(const Request &request, const Outcome &outcome)
{
    const QString line = summaryLine(request, outcome);
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
    appendResultLog(line);
    // Successful runs are only printed and logged.
    if (outcome.code != Success)
        notifyDesktop(outcome, line);
}

} // namespace synk32
