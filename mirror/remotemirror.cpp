// A run into a target on another computer: the same ownership, versions and pruning as a local
// mirror, each done by rsync through one SSH connection (sshsession.h). The versions are rsync's
// own backup folder on the server; rsync deletes there itself, as the tool's mover cannot reach
// the server's files.

#include "mirror/copyplan.h"
#include "mirror/mirror.h"
#include "mirror/remotelister.h"
#include "mirror/runfolder.h"
#include "mirror/sshsession.h"
#include "mirror/targetmark.h"
#include "platform/environment.h"
#include "platform/fileops.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace synk32 {

namespace {

bool missing(const ToolRun &run)
{
    return run.code == RsyncPartialTransfer && run.err.contains("No such file or directory");
}

// What a copy's log says rsync did to the files of the target: each line "[pid] %i %n".
struct Logged
{
    qint64 deleted = 0;
    qint64 replaced = 0;
};

Logged readLog(const QString &path)
{
    Logged logged;
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return logged;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine().trimmed();
        const qsizetype bracket = line.indexOf("] ");
        if (bracket < 0)
            continue;
        const QByteArray item = line.mid(bracket + 2);
        if (item.startsWith("*deleting") && !item.endsWith('/'))
            ++logged.deleted;
        else if (item.size() > 12 && item[1] == 'f' && (item[0] == '<' || item[0] == '>')
                 && item.mid(2, 9) != "+++++++++")
            ++logged.replaced;
    }
    return logged;
}

} // namespace

Outcome Mirror::runRemote(const QString &source, int lockDescriptor)
{
    SshSession session(*m_request.remote, m_cancelled);
    const RemoteTarget &target = session.target();
    const auto cancelledBefore = [] {
        return ended(Result::Cancelled,
                     QStringLiteral("avbrutt før kopieringen begynte; ingenting ble kopiert"));
    };
    if (const QString refused
        = session.open([this](const QString &host, const QStringList &prints) {
              return m_observer->trustHost(host, prints);
          });
        !refused.isEmpty())
        return failure(refused);
    if (m_cancelled)
        return cancelledBefore();
    const auto linkFailure = [&](const ToolRun &run) {
        if (session.connectionLost())
            return failure(QStringLiteral("forbindelsen til serveren %1 ble brutt (%2)")
                               .arg(target.host, session.lostReason()));
        QString last;
        for (const QByteArray &line : run.err.split('\n')) {
            if (!line.trimmed().isEmpty())
                last = QString::fromLocal8Bit(line.trimmed());
        }
        return failure(QStringLiteral("målmappen på serveren %1 kunne ikke leses (%2)")
                           .arg(target.host, last));
    };

    QTemporaryDir local;
    if (!local.isValid())
        return failure(QStringLiteral("finner ingen midlertidig mappe: ") + local.errorString());
    const QString root = target.path == u"/" ? QString() : target.path;

    // The target's own mark and the marks of the mirrors inside it, fetched with the folders
    // that lead to them.
    const QString marks = local.path() + QStringLiteral("/merker");
    const ToolRun fetched
        = session.rsync({ QStringLiteral("--recursive"), QStringLiteral("--prune-empty-dirs"),
                          anchoredExclude(VersionsName), QStringLiteral("--include=*/"),
                          QStringLiteral("--include=") + MarkName, QStringLiteral("--exclude=*"),
                          session.remote(root + u'/'), marks + u'/' });
    if (m_cancelled)
        return cancelledBefore();
    if (!fetched.ok() && fetched.err.contains("Not a directory"))
        return failure(QStringLiteral("målet er ikke en mappe"));
    const bool exists = !missing(fetched);
    if (exists && !fetched.ok())
        return linkFailure(fetched);

    Plan plan;
    QStringList others;
    {
        // The shallowest marked folders below the target: deeper ones lie inside them.
        QStringList pending { QString() };
        while (!pending.isEmpty()) {
            const QString relative = pending.takeFirst();
            const QDir folder(marks + u'/' + relative);
            for (const QString &name :
                 folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
                const QString path = relative + name;
                if (QFile::exists(marks + u'/' + path + u'/' + MarkName))
                    others << path;
                else
                    pending << path + u'/';
            }
        }
    }
    const Mark mark = readMark(marks);
    const bool markedHere = mark.present && mark.source == source && mark.madeHere();
    // The mark goes up with the folder for what a broken link leaves of a file, which rsync
    // makes only where its parent exists.
    const QString markFolder = local.path() + QStringLiteral("/merke");
    const auto writeMarkUp = [&](bool makePath) {
        if (!QDir().mkpath(markFolder + u'/' + VersionsName + u'/' + PartialName)
            || !writeMark(markFolder, { true, source, platform::machineId(), others }))
            return false;
        QStringList args { QStringLiteral("--recursive"),
                           QStringLiteral("--include=/") + MarkName,
                           QStringLiteral("--include=/") + VersionsName + u'/',
                           QStringLiteral("--include=/") + VersionsName + u'/' + PartialName + u'/',
                           QStringLiteral("--exclude=*"),
                           markFolder + u'/',
                           session.remote(root + u'/') };
        if (makePath)
            args.prepend(QStringLiteral("--mkpath"));
        return session.rsync(args).ok();
    };
    if (markedHere) {
        if ((mark.machine.isEmpty() || mark.others != others) && !writeMarkUp(false))
            return failure(QStringLiteral("målmappen kan ikke merkes som speil"));
        plan.owned = true;
    } else {
        if (!exists && !m_request.create)
            return failure(QStringLiteral("målmappen finnes ikke"));
        bool holdsFiles = false;
        if (exists && !mark.present) {
            QStringList args { QStringLiteral("--list-only"), QStringLiteral("--recursive"),
                               anchoredExclude(VersionsName) };
            for (const QString &other : std::as_const(others))
                args << anchoredExclude(other);
            const ToolRun listed = session.rsync(args << session.remote(root + u'/'));
            if (!listed.ok())
                return linkFailure(listed);
            for (const ListedEntry &entry : listedEntries(listed.out))
                holdsFiles
                    = holdsFiles || (entry.kind != ListedEntry::Folder && entry.name != MarkName);
        }
        if (mark.present || holdsFiles) {
            if (m_request.mirror)
                plan.notes.add(Result::NothingDeleted, nothingDeletedIn(mark));
        } else {
            if (!writeMarkUp(!exists))
                return failure(exists ? QStringLiteral("målmappen kan ikke merkes som speil")
                                      : QStringLiteral("målmappen kan ikke opprettes"));
            plan.owned = true;
            plan.created = !exists;
        }
    }
    plan.others = others;
    if (m_cancelled)
        return cancelledBefore();

    // The run folders and their lists, to prune the old ones and to name this run's.
    const QString versions = root + u'/' + VersionsName;
    QString versionRun;
    if (plan.owned || (m_request.overwrite && m_request.keepDays > 0)) {
        const ToolRun listed
            = session.rsync({ QStringLiteral("--list-only"), QStringLiteral("--recursive"),
                              QStringLiteral("--include=/*/"),
                              QStringLiteral("--include=/") + AddedListsName + QStringLiteral("/*"),
                              QStringLiteral("--exclude=*"), session.remote(versions + u'/') });
        if (!listed.ok() && !missing(listed))
            return linkFailure(listed);
        QStringList taken;
        QStringList old;
        const QDateTime now = QDateTime::currentDateTime();
        const qint64 limitMs = qint64(m_request.keepDays) * 24 * 60 * 60 * 1000;
        for (const ListedEntry &entry : listedEntries(listed.out)) {
            const QString name = entry.name.section(u'/', -1);
            taken << name;
            const QDateTime made = runFolderTime(name);
            if (plan.owned && made.isValid()
                && (m_request.keepDays == 0 || made.msecsTo(now) > limitMs))
                old << (entry.name.contains(u'/') ? QStringLiteral("/") + entry.name
                                                  : QStringLiteral("/") + name + u'/');
        }
        if (!old.isEmpty()) {
            // rsync deletes in the receiver what its empty source lacks, and only what the rules
            // name.
            QStringList args { QStringLiteral("--recursive"), QStringLiteral("--delete") };
            for (const QString &path : std::as_const(old))
                args << QStringLiteral("--include=") + literalPattern(path, true)
                        + (path.endsWith(u'/') ? QStringLiteral("***") : QString());
            args << QStringLiteral("--include=/") + AddedListsName + u'/'
                 << QStringLiteral("--exclude=*");
            const QString empty = local.path() + QStringLiteral("/tom");
            QDir().mkpath(empty);
            const ToolRun pruned
                = session.rsync(args << empty + u'/' << session.remote(versions + u'/'));
            if (!pruned.ok())
                return linkFailure(pruned);
        }
        if (m_request.keepDays > 0) {
            const QString base = runFolderName(now);
            QString name = base;
            for (int n = 2; taken.contains(name); ++n)
                name = base + u'-' + QString::number(n);
            versionRun = name;
        }
    }
    plan.deletes = m_request.mirror && plan.owned;
    if (m_request.overwrite && !plan.owned && versionRun.isEmpty())
        plan.notes.add(
            Result::NotAllCopied,
            QStringLiteral("filer som lå i målmappen fra før, ble ikke erstattet, for ingen "
                           "versjoner tas vare på (-V:0)"));

    // The run's list of added files is written here and sent up beside the run folders.
    const QString localRun = local.path() + QStringLiteral("/versjoner/") + versionRun;
    QStringList args = bandwidthOptions(m_request) + session.rsyncOptions();
    args << QStringLiteral("--links") << QStringLiteral("--perms") << QStringLiteral("--times")
         << QStringLiteral("--stats");
    if (m_request.recurse)
        args << QStringLiteral("--recursive");
    else
        args << QStringLiteral("--dirs") << QStringLiteral("--exclude=*/");
    if (!m_request.overwrite || !(plan.owned || !versionRun.isEmpty()))
        args << QStringLiteral("--ignore-existing");
    if (!versionRun.isEmpty()) {
        plan.versionRun = versions + u'/' + versionRun;
        QDir().mkpath(local.path() + QStringLiteral("/versjoner/") + AddedListsName);
        args << QStringLiteral("--backup") << QStringLiteral("--backup-dir=") + plan.versionRun
             << addedListOptions(localRun);
    }
    if (plan.deletes)
        args << QStringLiteral("--delete");
    args << QStringLiteral("--filter=P /") + MarkName << QStringLiteral("--filter=-s ") + MarkName
         << anchoredExclude(VersionsName);
    for (const QString &other : std::as_const(plan.others))
        args << anchoredExclude(other);
    args << QStringLiteral("--partial-dir=") + versions + u'/' + PartialName;
    if (m_observer->followsProgress())
        args << progressOptions();
    args << platform::withTrailingSep(source) << session.remote(root + u'/');

    m_observer->started(source, target.text());
    m_watch.start();
    CopyRun run;
    run.rsync = runRsync(QStandardPaths::findExecutable(QStringLiteral("rsync")), args, {},
                         lockDescriptor, 0);
    run.copied = run.rsync.copied;
    const bool linkLost = run.rsync.end == RsyncRun::Ended && !run.rsync.copyEnded()
        && (QList<int> { RsyncSocketIo, RsyncProtocolStream, RsyncTimeout, RsyncConnectTimeout,
                         RsyncRemoteShellFailed }
                .contains(run.rsync.code)
            || session.connectionLost());
    if (!versionRun.isEmpty()) {
        const Logged logged = readLog(addedListPath(localRun));
        run.removal.files = logged.deleted;
        run.versions = logged.deleted + logged.replaced;
        recordAdded(localRun);
        if (!linkLost && QFile::exists(addedListPath(localRun)))
            session.rsync({ QStringLiteral("--mkpath"), addedListPath(localRun),
                            session.remote(versions + u'/' + AddedListsName + u'/' + versionRun) });
    } else {
        run.removal.files = run.rsync.progress.deleted;
    }
    if (linkLost)
        return failure(QStringLiteral("forbindelsen til serveren %1 ble brutt under kopieringen "
                                      "(%2); det som kom over, er tatt vare på, og neste "
                                      "kjøring fortsetter derfra")
                           .arg(target.host, session.lostReason()));
    Outcome outcome = outcomeOf(plan, run);
    // The versions lie on the server: there is no folder here to open.
    outcome.versionsFolder.clear();
    return outcome;
}

} // namespace synk32
