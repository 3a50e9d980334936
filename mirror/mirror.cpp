#include "mirror/mirror.h"

#include "mirror/copyplan.h"
#include "mirror/rsyncoutput.h"
#include "mirror/runfolder.h"
#include "mirror/runlock.h"
#include "mirror/runrecord.h"
#include "mirror/targetdisk.h"
#include "mirror/targetmark.h"
#include "mirror/versions.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/environment.h"
#include "platform/fileops.h"
#include "platform/filesystem.h"
#include "platform/mounts.h"
#include "platform/norwegian.h"
#include "platform/processio.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdio>
#include <future>
#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>

namespace synk32 {

namespace {

// "1 fil", "2 filer".
QString files(qint64 count)
{
    return count == 1 ? QStringLiteral("1 fil")
                      : QStringLiteral("%1 filer").arg(platform::norwegian().toString(count));
}

// What a run did, in words that do not read as loss: what left the copy is said to be kept, and
// a file that lay in the target before is said to be replaced, with where the old one is.
QStringList doneText(qint64 copied, const Removal &removal, qint64 replaced, bool owned,
                     const QString &versionRun)
{
    const bool kept = !versionRun.isEmpty();
    const QString taken
        = kept ? QStringLiteral("flyttet til versjonene") : QStringLiteral("fjernet fra kopien");
    QStringList parts { files(copied) + QStringLiteral(" kopiert") };
    if (removal.files > 0)
        parts
            << QStringLiteral("%1 som er borte fra kilden, er %2").arg(files(removal.files), taken);
    if (removal.leftOvers > 0)
        parts << QStringLiteral("%1 som en avbrutt kopiering lot ligge halvferdig, er %2")
                     .arg(files(removal.leftOvers), taken);
    if (replaced > 0 && owned)
        parts << QStringLiteral("%1 var endret i kilden, og %2 er flyttet til versjonene")
                     .arg(files(replaced),
                          replaced == 1 ? QStringLiteral("den forrige utgaven")
                                        : QStringLiteral("de forrige utgavene"));
    else if (replaced > 0)
        parts << QStringLiteral("%1 som lå i målmappen fra før, er erstattet, og %2 er flyttet til "
                                "versjonene")
                     .arg(files(replaced),
                          replaced == 1 ? QStringLiteral("den gamle") : QStringLiteral("de gamle"));
    if (kept && removal.taken() + replaced > 0)
        parts << QStringLiteral("versjonene er i målmappen under %1/%2")
                     .arg(VersionsName, QFileInfo(versionRun).fileName());
    return parts;
}

// rsync's exit codes that end a copy, in plain words.
QString rsyncFailure(int code)
{
    switch (code) {
    case RsyncFileIo:
        return QStringLiteral("kopieringen stoppet, fordi noe ikke kunne leses eller skrives; "
                              "se etter om disken med målmappen er full eller koblet fra");
    case RsyncSignal:
        return QStringLiteral("kopieringen ble stoppet av systemet");
    case RsyncOutOfMemory:
        return QStringLiteral("maskinen hadde ikke nok minne til kopieringen; lukk andre "
                              "programmer og start sikkerhetskopien igjen");
    case RsyncTimeout:
    case RsyncConnectTimeout:
        return QStringLiteral("kopieringen stoppet, fordi disken med målmappen ikke svarte");
    default:
        return QStringLiteral("kopieringen stoppet med en feil");
    }
}

// Where runs wait for each other.
QString lockFolder()
{
    const QString appData = platform::appData();
    return appData.isEmpty() ? QString()
                             : QDir::cleanPath(appData + QStringLiteral("/Tavrolin/tmp"));
}

// The result line, and below it, indented, what could not be copied.
void appendResultLog(const QString &line, const QStringList &problems)
{
    const QString path = resultLogPath();
    QFile log(path);
    QString text = platform::nowStamp() + u' ' + line + QStringLiteral("\r\n");
    for (const QString &problem : problems)
        text += QStringLiteral("    ") + problem + QStringLiteral("\r\n");
    const QByteArray bytes = platform::toAnsi(text);
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).path())
        || !log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)
        || log.write(bytes) != bytes.size())
        std::fprintf(stderr, "synk32: kan ikke skrive resultatet til %s\n", qPrintable(path));
}

} // namespace

// The one place where an outcome gets its result, and with it the exit code and the first word.
Outcome ended(Result result, const QString &what)
{
    const Severity severity = severityOf(result);
    Outcome outcome;
    outcome.result = result;
    outcome.code = severity.code;
    outcome.text = severity.word + what;
    return outcome;
}

Outcome failure(const QString &what)
{
    return ended(Result::Failed, what);
}

// `relative` as an rsync pattern that matches it literally. rsync reads a backslash as an
// escape only when the pattern holds a wildcard, so escape only then.
QString literalPattern(const QString &relative, bool wildcards)
{
    static const QRegularExpression wildcard(QStringLiteral("[*?\\[]"));
    const bool escape = wildcards || relative.contains(wildcard);
    QString pattern;
    for (const QChar c : relative) {
        if (escape && QStringView(u"*?[]\\").contains(c))
            pattern += u'\\';
        pattern += c;
    }
    return pattern;
}

// An rsync exclude rule for one entry, anchored at the transfer root. It matches whatever the
// source holds by that name: a file or a link there must not replace the folder in the target.
QString anchoredExclude(const QString &relative)
{
    return QStringLiteral("--exclude=/") + literalPattern(relative, false);
}

QString nothingDeletedIn(const Mark &mark)
{
    QString otherSource = mark.source.isEmpty() ? QStringLiteral("ukjent") : mark.source;
    if (!mark.madeHere())
        otherSource += QStringLiteral(" på en annen maskin");
    return QStringLiteral("ingenting ble slettet i målmappen, fordi den %1; skal kopien følge "
                          "kilden, også når noe slettes der, så velg en tom eller ny målmappe")
        .arg(mark.present ? QStringLiteral("er et speil av en annen kilde (%1)").arg(otherSource)
                          : QStringLiteral("holdt andre filer fra før"));
}

bool copyOfSource(const Mark &outer, const QString &inOuter, const QString &source)
{
    return !outer.source.isEmpty() && outer.madeHere()
        && platform::withTrailingSep(outer.source) + inOuter == source;
}

Severity severityOf(Result result)
{
    switch (result) {
    case Result::Copied:
        return { Success, QStringLiteral("OK: ") };
    case Result::CopiedWithNote:
    case Result::NothingDeleted:
    case Result::NotAllCopied:
    case Result::Cancelled:
        return { Warnings, QStringLiteral("ADVARSEL: ") };
    case Result::Failed:
        break;
    }
    return { Failure, QStringLiteral("FEIL: ") };
}

QStringList bandwidthOptions(const Request &request)
{
    if (request.bandwidthKb <= 0)
        return {};
    return { QStringLiteral("--bwlimit=%1").arg(request.bandwidthKb) };
}

Request parseArguments(const QStringList &args)
{
    Request request;
    QStringList paths;
    for (const QString &arg : args) {
        const QString upper = arg.toUpper();
        if (upper.startsWith(u"-V:")) {
            bool number = false;
            request.keepDays = arg.mid(3).toInt(&number);
            if (!number || request.keepDays < 0)
                request.error = QStringLiteral("ugyldig antall dager i %1").arg(arg);
        } else if (upper == u"-R")
            request.recurse = true;
        else if (upper == u"-O")
            request.overwrite = true;
        else if (upper == u"-C")
            request.create = true;
        else if (upper == u"-M")
            request.mirror = true;
        else if (upper == u"-U")
            request.unattended = true;
        else if (arg.startsWith(u'-') && arg.size() == 2)
            request.error = QStringLiteral("ukjent bryter %1").arg(arg);
        else
            paths << arg;
    }
    if (paths.size() != 2 && request.error.isEmpty())
        request.error
            = QStringLiteral("bruk: synk32.exe \"KILDE\" \"MÅL\" [-R] [-O] [-C] [-M] [-U]");
    request.source = paths.value(0);
    request.target = paths.value(1);
    if (request.error.isEmpty() && looksRemote(request.target)) {
        request.remote = parseRemoteTarget(request.target, &request.error);
        return request;
    }
    // A relative target would land in whatever folder the tool was started in, and a name it
    // does not know would become a folder there.
    if (request.error.isEmpty() && !request.target.isEmpty()
        && QDir::isRelativePath(request.target))
        request.error
            = QStringLiteral("målmappen må være en fullstendig sti: %1").arg(request.target);
    return request;
}

Mirror::Mirror(Request request, Observer *observer, std::chrono::milliseconds hangLimit)
    : m_request(std::move(request))
    , m_observer(observer ? observer : &m_silent)
    , m_watch(hangLimit, [this] { m_observer->hanging(); })
{ }

void Mirror::cancel()
{
    m_cancelled = true;
}

Outcome Mirror::run()
{
    const Outcome outcome = m_request.error.isEmpty() ? runChecked() : failure(m_request.error);
    recordOutcome(m_request, outcome);
    m_observer->finished(outcome);
    return outcome;
}

Outcome Mirror::runChecked()
{
    // The source is looked at only once the run's turn has come: a drive unmounted while the
    // run waited must be seen as well.
    const QString folder = lockFolder();
    if (folder.isEmpty())
        return failure(QStringLiteral("APPDATA er ikke satt, så låsen mot samtidige kjøringer "
                                      "har ingen mappe"));
    RunLock lock;
    switch (lock.take(folder, m_cancelled, [this] { m_observer->waiting(); })) {
    case RunLock::Taken:
        break;
    case RunLock::Cancelled:
        return ended(Result::Cancelled,
                     QStringLiteral("avbrutt før kopieringen begynte; ingenting ble kopiert"));
    case RunLock::Unusable:
        return failure(QStringLiteral("låsen mot samtidige kjøringer kan ikke tas i %1 (%2)")
                           .arg(folder, lock.reason()));
    }

    // A missing or empty source must never reach rsync: with -M an unmounted drive would
    // otherwise empty the mirror.
    if (m_request.source.isEmpty())
        return failure(QStringLiteral("kildemappen er ikke oppgitt"));
    // A source on a share whose server went away is not missing: the user's files are not gone.
    if (const int error = platform::statError(m_request.source); error != 0) {
        if (platform::isMissingError(error))
            return failure(QStringLiteral("kildemappen finnes ikke"));
        return failure(
            QStringLiteral("kildemappen kan ikke leses (%1)").arg(platform::plainReason(error)));
    }
    const QFileInfo sourceInfo(m_request.source);
    if (!sourceInfo.isDir())
        return failure(QStringLiteral("kilden er ikke en mappe"));
    if (!sourceInfo.isReadable())
        return failure(QStringLiteral("kildemappen kan ikke leses"));
    if (QDir(m_request.source)
            .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return failure(QStringLiteral("kildemappen er tom"));

    if (m_request.target.isEmpty())
        return failure(QStringLiteral("målmappen er ikke oppgitt"));
    const QString source = sourceInfo.canonicalFilePath();
    if (m_request.remote)
        return runRemote(source, platform::resolvedPath(folder), lock.descriptor());
    const QString target = platform::resolvedPath(m_request.target);
    // A mirror into the source's own folder or above it would delete the source itself.
    if (target == source || platform::isBelow(source, target))
        return failure(QStringLiteral("målmappen er kildemappen eller ligger over den; velg en "
                                      "målmappe utenfor kildemappen"));

    Plan plan;
    if (const std::optional<Outcome> refused = claimTarget(source, target, plan))
        return *refused;
    if (plan.owned && !recordMountRoot(target, platform::mountRoot(target)))
        plan.notes.add(
            Result::CopiedWithNote,
            QStringLiteral("%1 kan ikke skrives, så neste kjøring ser ikke om disken med "
                           "målmappen mangler")
                .arg(targetRecordPath()));
    // A copy with -O overwrites the user's own files in a target the tool does not own too, so
    // it keeps them as versions there as well; old versions are removed only where the tool may
    // delete.
    if (plan.owned || (m_request.overwrite && m_request.keepDays > 0)) {
        const QString versions = target + u'/' + VersionsName;
        const QFileInfo versionsInfo(versions);
        // Versions are moved only into a real folder of the target, never through a link.
        if (versionsInfo.isSymLink() || (versionsInfo.exists() && !versionsInfo.isDir()))
            return failure(QStringLiteral("%1 er ikke en mappe i målmappen; flytt den bort, så "
                                          "kan synk32.exe ta vare på versjoner der")
                               .arg(versions));
        if (plan.owned)
            pruneVersions(versions, m_request.keepDays);
        if (m_request.keepDays > 0)
            plan.versionRun = newRunFolder(versions);
    }
    plan.deletes = m_request.mirror && plan.owned;
    if (m_request.overwrite && !plan.owned && !plan.keepsVersions())
        plan.notes.add(
            Result::NotAllCopied,
            QStringLiteral("filer som lå i målmappen fra før, ble ikke erstattet, for ingen "
                           "versjoner tas vare på (-V:0)"));
    // A source folder where another mirror lies in the target is not copied; unless that mirror
    // is of the very folder, the user must hear of it.
    for (const QString &other : std::as_const(plan.others)) {
        const QString inSource = source + u'/' + other;
        const Mark otherMark = readMark(target + u'/' + other);
        if (m_request.recurse && QFileInfo::exists(inSource)
            && (otherMark.source != platform::resolvedPath(inSource) || !otherMark.madeHere()))
            plan.notes.add(
                Result::NotAllCopied,
                QStringLiteral("%1 i kilden ble ikke kopiert, for målmappen har et annet "
                               "speil der; velg en annen målmappe for ett av speilene")
                    .arg(inSource));
    }
    m_observer->started(source, target);
    m_watch.start();
    const Outcome outcome = copy(source, target, plan, lock.descriptor());
    if (!plan.versionRun.isEmpty()) {
        recordAdded(plan.versionRun);
        removeIfEmpty(plan.versionRun);
    }
    return outcome;
}

// Decides what the run may do in the target, creating and marking it where the tool may own it.
// Only the target's owner deletes there, and no run writes into another source's mirror inside.
std::optional<Outcome> Mirror::claimTarget(const QString &source, const QString &target, Plan &plan)
{
    const QFileInfo targetInfo(target);
    const bool exists = targetInfo.exists();
    if (exists && !targetInfo.isDir())
        return failure(QStringLiteral("målet er ikke en mappe"));

    const Mark mark = readMark(target);
    if (mark.present && mark.source == source && mark.madeHere()) {
        if (mark.machine.isEmpty()
            && !writeMark(target, { true, source, platform::machineId(), mark.others }))
            return failure(QStringLiteral("målmappen kan ikke merkes som speil"));
        plan.owned = true;
        for (const QString &other : mark.others) {
            if (QFileInfo::exists(target + u'/' + other + u'/' + MarkName))
                plan.others << other;
        }
        return std::nullopt;
    }

    // An unplugged disk leaves its mount point behind, an empty folder on the disk that holds it:
    // a mirror made there would fill that disk and read as a backup. A target the tool owned has
    // gone with its disk when it lies on another mount now, and none is made in a mount location
    // where nothing is mounted.
    const Contents contents = exists ? survey(target) : Contents {};
    const QString recordedRoot = recordedMountRoot(target);
    if (!contents.holdsFiles && contents.others.isEmpty()
        && ((!recordedRoot.isEmpty() && recordedRoot != platform::mountRoot(target))
            || (!exists
                && platform::belowEmptyMountPoint(target, platform::removableMountLocations()))))
        return failure(QStringLiteral("målmappen %1 finnes ikke; er disken koblet til?")
                           .arg(m_request.target));
    if (!exists && !m_request.create)
        return failure(QStringLiteral("målmappen finnes ikke"));

    // The tool may take a target that holds nothing but other mirrors, and a folder that an
    // owned mirror of this machine holds as its copy of the very folder this run mirrors.
    plan.others = contents.others;
    const QString ancestor = markedAncestor(target);
    const Mark ancestorMark = ancestor.isEmpty() ? Mark {} : readMark(ancestor);
    const QString inAncestor
        = ancestor.isEmpty() ? QString() : QDir(ancestor).relativeFilePath(target);
    const bool ownersCopy = !ancestor.isEmpty() && copyOfSource(ancestorMark, inAncestor, source);
    const bool mayTake = !mark.present && (!contents.holdsFiles || ownersCopy);

    if (!mayTake) {
        // Copied into its own folder, the source would bury what it protects under a copy of
        // itself.
        if (platform::isBelow(target, source))
            return failure(QStringLiteral("målmappen ligger i kildemappen og holder filer som "
                                          "ikke er et speil av kilden; ingenting ble kopiert. "
                                          "Velg en tom eller ny målmappe utenfor kildemappen"));
        // Only a mirror deletes; a plain copy into a folder of other files is what was asked.
        if (m_request.mirror)
            plan.notes.add(Result::NothingDeleted, nothingDeletedIn(mark));
        return std::nullopt;
    }

    if (!exists && !QDir().mkpath(target))
        return failure(QStringLiteral("målmappen kan ikke opprettes"));
    // The mirror around this one must leave it alone from now on.
    if (!ancestor.isEmpty() && !ancestorMark.others.contains(inAncestor)) {
        Mark updated = ancestorMark;
        updated.others << inAncestor;
        if (!writeMark(ancestor, updated))
            return failure(QStringLiteral("merket i speilet rundt målmappen kan ikke skrives: ")
                           + ancestor);
    }
    if (!writeMark(target, { true, source, platform::machineId(), plan.others }))
        return failure(QStringLiteral("målmappen kan ikke merkes som speil"));
    plan.owned = true;
    plan.created = !exists;
    return std::nullopt;
}

QStringList rsyncArguments(const Request &request, const CopyFolders &folders, const Plan &plan,
                           const platform::FileSystemTraits &disk, bool followsProgress,
                           const std::optional<RemoteCopy> &remote)
{
    const QString &source = folders.source;
    const QString &target = folders.target;
    QStringList args = remote ? remote->connection : QStringList();
    // Links are copied as links and so never followed out of the source.
    args << QStringLiteral("--links") << QStringLiteral("--perms") << QStringLiteral("--times")
         << QStringLiteral("--stats");
    args << targetDiskOptions(disk);
    if (request.recurse) {
        args << QStringLiteral("--recursive");
    } else {
        args << QStringLiteral("--dirs") << QStringLiteral("--exclude=*/");
    }
    // Without a version to keep, a file in a target the tool does not own is the user's own and
    // must not be overwritten.
    if (!request.overwrite || !(plan.owned || plan.keepsVersions()))
        args << QStringLiteral("--ignore-existing");
    // rsync never deletes: what the mirror removes goes through the tool's mover, after the copy.
    // What rsync overwrites it moves into the run's folder: a rename, not a copy. Named from the
    // target, rsync resolves fewer folders for each file than from the root.
    if (plan.keepsVersions())
        args << QStringLiteral("--backup")
             << QStringLiteral("--backup-dir=") + QDir(target).relativeFilePath(plan.versionRun)
             << addedListOptions(remote ? remote->addedRun : plan.versionRun);
    // Here each backup is named on rsync's output, so that the run's versions need no count
    // afterwards; a run to another computer reads its log instead.
    if (plan.keepsVersions() && !remote)
        args << QStringLiteral("--info=backup");
    if (remote && plan.deletes)
        args << QStringLiteral("--delete");
    // The target's own mark stays; a mark in the source is never copied, so a copy of another
    // mirror does not pass for one.
    args << QStringLiteral("--filter=P /") + MarkName << QStringLiteral("--filter=-s ") + MarkName;
    // A path on the server is never inside the source.
    for (const QString &entry :
         remote ? QStringList { VersionsName } + plan.others : leftAlone(source, target, plan))
        args << anchoredExclude(entry);
    // The waiting runs' turns are no part of a backup of the Tavrolin folder.
    const QString &turns = folders.turns;
    if (platform::isBelow(turns, source))
        args << QStringLiteral("--filter=-s /")
                + literalPattern(turns.mid(platform::withTrailingSep(source).size()), true) + u'/'
                + RunLock::TurnPattern;
    if (remote && !remote->partialDir.isEmpty())
        args << QStringLiteral("--partial-dir=") + remote->partialDir;
    // Progress costs rsync a line of output per file; only a window reads it. Its options hold
    // the one scan of the whole source before the copy, which the tool's deletion after the copy
    // wants, and which also copies faster than rsync's scan folder by folder.
    if (followsProgress)
        args << progressOptions();
    else if (plan.deletes && !remote)
        args << QStringLiteral("--no-inc-recursive");
    // The trailing slash makes rsync copy the folder's contents, not the folder itself.
    args << platform::withTrailingSep(source)
         << (remote ? remote->destination : platform::withTrailingSep(target));
    return args;
}

QStringList leftAlone(const QString &source, const QString &target, const Plan &plan)
{
    QStringList entries { VersionsName };
    entries += plan.others;
    if (platform::isBelow(target, source))
        entries << target.mid(platform::withTrailingSep(source).size());
    return entries;
}

RsyncRun Mirror::runRsync(const QString &rsync, const QStringList &args,
                          const platform::FileSystemTraits &disk, int lockDescriptor,
                          qint64 deletedBefore, const std::function<void()> &started)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    // The copy holds the lock as long as it runs, and a killed tool takes its copy along.
    process.setChildProcessModifier([lockDescriptor] {
        ::fcntl(lockDescriptor, F_SETFD, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    const bool followed = m_observer->followsProgress();
    RsyncOutput output(disk);
    Phase phase = followed ? Phase::Counting : Phase::Copying;
    m_observer->phase(phase);
    process.start(rsync, args);
    if (!process.waitForStarted(-1)) {
        RsyncRun run = rsyncRun(RsyncRun::NotStarted, 0, output);
        run.error = process.errorString();
        return run;
    }
    if (started)
        started();
    // rsync's messages still reach the tool's own error output; they also name what could not
    // be copied.
    const auto readErrors = [&] {
        const QByteArray errors = process.readAllStandardError();
        std::fwrite(errors.constData(), 1, size_t(errors.size()), stderr);
        output.readErrors(errors);
    };
    const auto reportProgress = [&] {
        Progress progress = output.progress();
        progress.deleted += deletedBefore;
        m_observer->progress(progress);
    };
    bool stopped = false;
    // rsync writes a progress record for every file: read as each arrives, they cost the tool a
    // wake-up per file, as much as the copy itself on small files. Read in batches instead; the
    // pipe holds far more than rsync writes in that time. The pause ends when rsync does: a
    // run's end must not wait for the pace.
    constexpr qint64 ReadPaceMs = 10;
    const platform::ExitWatch rsyncEnd(process.processId());
    QElapsedTimer sinceRead;
    sinceRead.start();
    // rsync without a window says nothing until it ends: its reading and writing is its progress.
    // The hang watch counts in minutes, so a look a second is plenty.
    qint64 ioBytes = -1;
    QElapsedTimer sinceIoLook;
    while (process.state() != QProcess::NotRunning) {
        if (m_cancelled && !stopped) {
            process.terminate();
            stopped = true;
        }
        process.waitForReadyRead(100);
        if (const qint64 early = ReadPaceMs - sinceRead.elapsed(); early > 0)
            rsyncEnd.waitUpTo(int(early));
        sinceRead.restart();
        if (!sinceIoLook.isValid() || sinceIoLook.elapsed() >= 1000) {
            sinceIoLook.start();
            if (const qint64 io = platform::processIoBytes(process.processId()); io != ioBytes) {
                ioBytes = io;
                m_watch.progressed();
            }
        }
        output.readOutput(process.readAllStandardOutput());
        readErrors();
        if (followed) {
            if (output.phase() != phase)
                m_observer->phase(phase = output.phase());
            reportProgress();
        }
    }
    output.readOutput(process.readAllStandardOutput());
    readErrors();
    output.finish();
    const RsyncRun::End end = stopped                  ? RsyncRun::Stopped
        : process.exitStatus() != QProcess::NormalExit ? RsyncRun::Crashed
                                                       : RsyncRun::Ended;
    return rsyncRun(end, process.exitCode(), output);
}

Outcome Mirror::copy(const QString &source, const QString &target, const Plan &plan,
                     int lockDescriptor)
{
    const CopyFolders folders { source, target, platform::resolvedPath(lockFolder()) };
    // What the target's disk can store shapes rsync's options and explains its errors.
    const platform::FileSystemTraits disk = platform::fileSystemTraits(target);
    QStringList args
        = rsyncArguments(m_request, folders, plan, disk, m_observer->followsProgress());
    args = bandwidthOptions(m_request) + args;
    return outcomeOf(plan, runCopy(folders, plan, args, disk, lockDescriptor));
}

CopyRun Mirror::runCopy(const CopyFolders &folders, const Plan &plan, const QStringList &args,
                        const platform::FileSystemTraits &disk, int lockDescriptor)
{
    CopyRun run;
    const QString rsync = QStandardPaths::findExecutable(QStringLiteral("rsync"));
    if (rsync.isEmpty()) {
        run.rsync.end = RsyncRun::Missing;
        return run;
    }
    // What the mirror deletes is taken by the tool itself, a rename per folder that has gone:
    // rsync's backup of a deletion costs it a walk of the file's path and a rename for every
    // file. The two folders are compared once the copy runs, and what the source holds under no
    // name is moved into the versions then, beside the copy, which has no business there; what
    // stands in the way of the source's entries, after the copy. A copy that never started takes
    // nothing, and one stopped or failed before its end gets back what was moved beside it. The
    // copy comes first: it keeps the cores it can use, and the look and the moves have the rest.
    const bool deletes = plan.deletes && !plan.created;
    const auto progressed = [this] { m_watch.progressed(); };
    std::optional<GoneFinder> gone;
    std::future<Removal> takingWhileCopying;
    const auto copyStarted = [&] {
        takingWhileCopying = std::async(std::launch::async, [&] {
            platform::giveWayWithThisThread();
            gone->find();
            return gone->takeWhileCopying(plan.versionRun, progressed);
        });
    };
    if (deletes)
        gone.emplace(folders.source, folders.target,
                     leftAlone(folders.source, folders.target, plan) + QStringList { MarkName },
                     m_request.recurse, m_cancelled);
    run.rsync = runRsync(rsync, args, disk, lockDescriptor, 0,
                         deletes ? std::function<void()>(copyStarted) : nullptr);
    run.copied = run.rsync.copied;
    qint64 backedUp = run.rsync.backedUp;
    if (takingWhileCopying.valid()) {
        run.removal = takingWhileCopying.get();
        if (!run.rsync.copyEnded())
            run.removal = gone->putBack();
    }
    if (deletes && run.rsync.copyEnded()) {
        m_observer->phase(Phase::Deleting);
        run.removal = gone->take(plan.versionRun, progressed);
        if (m_observer->followsProgress()) {
            Progress progress = run.rsync.progress;
            progress.deleted += run.removal.files;
            m_observer->progress(progress);
        }
        // What stood in the way of a file or folder of the source is out of it now: copy again,
        // so that the source's entry takes its place in this run.
        if (run.removal.replaced > 0 && !run.removal.cancelled) {
            run.rsync = runRsync(rsync, args, disk, lockDescriptor, run.removal.files);
            run.copied += run.rsync.copied;
            backedUp += run.rsync.backedUp;
        }
    }
    if (plan.keepsVersions())
        run.versions = run.removal.taken() + backedUp;
    return run;
}

Outcome outcomeOf(const Plan &plan, const CopyRun &run)
{
    const Removal &removal = run.removal;
    const qint64 copied = run.copied;
    const qint64 versions = run.versions;
    ProblemList problems = removal.problems;
    problems.add(run.rsync.problems);
    // What the run moved out of the way of the source is in the versions too; the rest there is
    // what the copy overwrote.
    const auto done = [&](qint64 copiedInAll) {
        return doneText(copiedInAll, removal, std::max<qint64>(versions - removal.taken(), 0),
                        plan.owned, plan.versionRun);
    };
    // What was taken beside a copy that then failed and could not be put back, the user hears
    // of with the failure.
    const auto failed = [&](const QString &why) {
        Outcome outcome = failure(
            removal.files > 0 ? (QStringList { why } + done(copied)).join(QStringLiteral("; "))
                              : why);
        outcome.problems = problems.lines();
        return outcome;
    };
    switch (run.rsync.end) {
    case RsyncRun::Missing:
        return failure(
            QStringLiteral("rsync finnes ikke; installer rsync (apt-get install rsync)"));
    case RsyncRun::NotStarted:
        return failure(QStringLiteral("rsync kunne ikke startes: ") + run.rsync.error);
    case RsyncRun::Crashed:
        return failed(QStringLiteral("kopieringen stoppet uventet"));
    case RsyncRun::Ended:
    case RsyncRun::Stopped:
        break;
    }

    Notes notes = plan.notes;
    if (run.rsync.end == RsyncRun::Stopped || removal.cancelled) {
        Outcome outcome = ended(
            Result::Cancelled,
            (QStringList { QStringLiteral("avbrutt") } + done(copied)
             + QStringList { QStringLiteral("målmappen er bare delvis oppdatert; start "
                                            "sikkerhetskopien igjen for å gjøre den ferdig") })
                .join(QStringLiteral("; ")));
        outcome.problems = problems.lines();
        return outcome;
    }

    switch (run.rsync.code) {
    case RsyncSuccess:
        break;
    case RsyncPartialTransfer:
        notes.add(Result::NotAllCopied, QStringLiteral("noen filer ble ikke kopiert"), true);
        break;
    case RsyncVanishedSource:
        notes.add(Result::NotAllCopied,
                  QStringLiteral("noen filer forsvant fra kilden mens de ble kopiert"), true);
        break;
    default:
        // The code tells whoever reads the log more than the user.
        problems.add(QStringLiteral("rsync avsluttet med kode %1").arg(run.rsync.code));
        return failed(rsyncFailure(run.rsync.code));
    }
    // What was taken beside the copy is told after the notes, so these say what was not.
    const QString nothing = removal.taken() > 0 ? QStringLiteral("ingenting mer ble slettet")
                                                : QStringLiteral("ingenting ble slettet");
    if (removal.skipped)
        notes.add(Result::NothingDeleted,
                  nothing + QStringLiteral(", fordi en mappe i kilden ikke kunne leses"));
    if (removal.sourceEmpty)
        notes.add(Result::NothingDeleted,
                  nothing + QStringLiteral(", fordi kildemappen var tom etter kopieringen"));
    if (!removal.problems.isEmpty())
        notes.add(Result::CopiedWithNote,
                  plan.keepsVersions()
                      ? QStringLiteral("noe som ikke lenger er i kilden, kunne ikke flyttes til "
                                       "versjonene og ligger fortsatt i målmappen")
                      : QStringLiteral("noe som ikke lenger er i kilden, kunne ikke slettes og "
                                       "ligger fortsatt i målmappen"));
    Outcome outcome = ended(notes.result, (notes.texts + done(copied)).join(QStringLiteral("; ")));
    outcome.problems = problems.lines();
    outcome.copied = copied;
    outcome.deleted = removal.files;
    outcome.versions = versions;
    if (versions > 0)
        outcome.versionsFolder = plan.versionRun;
    return outcome;
}

QString resultLogPath()
{
    const QString appData = platform::appData();
    return appData.isEmpty()
        ? QString()
        : QDir::cleanPath(appData + QStringLiteral("/Tavrolin/log/synk32.log"));
}

QString summaryLine(const Request &request, const Outcome &outcome)
{
    return QStringLiteral("\"%1\" -> \"%2\": %3").arg(request.source, request.target, outcome.text);
}

void showNotice(bool critical, const QString &summary, const QString &text,
                const QString &fileToOpen)
{
    if (!platform::hasSessionBus())
        return;
    QProcess notice;
    notice.setProgram(platform::programFolder() + QString::fromLatin1(NoticeProgram));
    notice.setArguments((critical ? QStringList { QStringLiteral("-k") } : QStringList())
                        + QStringList { summary, text, fileToOpen });
    // It outlives the run; it must not hold the caller's pipes open.
    notice.setStandardInputFile(QProcess::nullDevice());
    notice.setStandardOutputFile(QProcess::nullDevice());
    notice.setStandardErrorFile(QProcess::nullDevice());
    notice.startDetached();
}

void report(const Request &request, const Outcome &outcome)
{
    const QString line = summaryLine(request, outcome);
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
    appendResultLog(line, outcome.problems);
    if (outcome.code != Success)
        showNotice(outcome.code == Failure,
                   outcome.code == Failure ? QStringLiteral("Sikkerhetskopi feilet")
                                           : QStringLiteral("Sikkerhetskopi med advarsler"),
                   line, resultLogPath());
}

void reportHanging(const Request &request, std::chrono::milliseconds limit)
{
    const qint64 minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
    const QString line
        = QStringLiteral("\"%1\" -> \"%2\": ADVARSEL: kopieringen har ikke kommet videre på %3; "
                         "den kan ha hengt seg opp. Er disken med målmappen koblet fra?")
              .arg(request.source, request.target,
                   minutes > 0
                       ? QStringLiteral("%1 minutter").arg(minutes)
                       : QStringLiteral("%1 sekunder")
                             .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    appendResultLog(line, {});
    showNotice(true, QStringLiteral("Sikkerhetskopien står fast"), line, resultLogPath());
}

} // namespace synk32
