// A run into a target on another computer: the same ownership, versions and pruning as a local
// mirror, each done by rsync through one SSH connection (sshsession.h). The versions are rsync's
// own backup folder on the server; rsync deletes there itself, as the tool's mover cannot reach
// the server's files. Each rsync costs a login on the server, which may cost more than a small
// copy: a run makes one look at the target before the copy, the copy, and only where they are
// needed the mark, the pruning and the list of added files.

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
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

namespace synk32 {

namespace {

// The largest mark or list of added files the look at the target brings whole: a larger list
// comes as its name, a larger mark is fetched again without the limit.
constexpr int FetchedMaxBytes = 64 * 1024;

// `relative` below `base`, where the look at the target puts what lies at `relative` on the server.
QString below(const QString &base, const QString &relative)
{
    return relative.isEmpty() ? base : base + u'/' + relative;
}

// Whether `folder` holds a mark; a link by that name counts, and is never read.
bool marked(const QString &folder)
{
    const QFileInfo mark(folder + u'/' + MarkName);
    return mark.exists() || mark.isSymLink();
}

Mark markIn(const QString &folder)
{
    if (!QFileInfo(folder + u'/' + MarkName).isSymLink())
        return readMark(folder);
    Mark mark;
    mark.present = true;
    return mark;
}

// What one look at a target saw.
struct Look
{
    ToolRun run;
    QStringList tooLarge; // relative to the server's root: what was larger than the limit
};

// One pull of all a run must know of the target at `relative` (its path on the server without
// the leading separator) before it touches anything, put below `into` where it lies on the
// server: the target's mark, the marks of the mirrors inside it and of the folders above it, and
// with `lists`, what its versions folder holds directly: empty folders, links, small files and
// lists of added files. A missing target is no failure; one that is not a folder is.
Look lookAt(const SshSession &session, const QString &relative, const QString &into, bool lists)
{
    // Each name a source of its own, kept whole below `into` (--relative); rsync's --files-from
    // would open every file below a listed folder component by component from the root, at
    // several times the cost of the listing. The target's own mark by name as well: below a
    // file, that fails where the folder alone would pass for missing.
    QStringList names { relative.isEmpty() ? QStringLiteral("/") : u'/' + relative + u'/',
                        u'/' + (relative.isEmpty() ? MarkName : relative + u'/' + MarkName) };
    for (QString up = relative; !up.isEmpty();) {
        up = up.section(u'/', 0, -2);
        names << u'/' + (up.isEmpty() ? MarkName : up + u'/' + MarkName);
    }
    Look look;
    const QString at
        = relative.isEmpty() ? QStringLiteral("/") : u'/' + literalPattern(relative, true) + u'/';
    const QString literalAt
        = relative.isEmpty() ? QStringLiteral("/") : u'/' + literalPattern(relative, false) + u'/';
    QStringList args { QStringLiteral("--recursive"), QStringLiteral("--links"),
                       QStringLiteral("--prune-empty-dirs"), QStringLiteral("--relative"),
                       QStringLiteral("--ignore-missing-args") };
    // The run folders come empty; the protection keeps them, and the target itself, from the
    // pruning of empty folders. A look for the marks alone leaves the versions out.
    if (lists)
        args << QStringLiteral("--max-size=%1").arg(FetchedMaxBytes)
             << QStringLiteral("--info=skip1")
             << QStringLiteral("--include=") + at + VersionsName + u'/' + AddedListsName
                + QStringLiteral("/*")
             << QStringLiteral("--exclude=") + at + VersionsName + QStringLiteral("/*/**")
             << QStringLiteral("--filter=P ") + at + VersionsName + QStringLiteral("/*/")
             << QStringLiteral("--include=") + at + VersionsName + QStringLiteral("/*")
             << QStringLiteral("--include=") + literalAt + VersionsName;
    else
        args << QStringLiteral("--exclude=") + literalAt + VersionsName;
    args << QStringLiteral("--filter=P ") + literalAt << QStringLiteral("--include=*/")
         << QStringLiteral("--include=") + MarkName << QStringLiteral("--exclude=*");
    for (const QString &name : std::as_const(names))
        args << session.remote(name);
    look.run = session.rsync(args << into + u'/');
    // "name is over max-size", one a line.
    static const QByteArray over = " is over max-size";
    for (const QByteArray &line : look.run.out.split('\n')) {
        if (line.endsWith(over))
            look.tooLarge << unescapedName(QByteArrayView(line).chopped(over.size()));
    }
    return look;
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

Outcome Mirror::runRemote(const QString &source, const QString &turns, int lockDescriptor)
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
        if (run.err.contains("Not a directory"))
            return failure(QStringLiteral("målet er ikke en mappe"));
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
    const QString relative = root.mid(1);

    const QString seen = local.path() + QStringLiteral("/sett");
    const Look look = lookAt(session, relative, seen, true);
    if (m_cancelled)
        return cancelledBefore();
    if (!look.run.ok())
        return linkFailure(look.run);
    // A mark too large for the look comes whole in a second one: a mirror inside the target
    // that went unseen would be deleted with the copy.
    QString marks = seen;
    if (std::any_of(look.tooLarge.cbegin(), look.tooLarge.cend(),
                    [](const QString &name) { return name.section(u'/', -1) == MarkName; })) {
        marks = local.path() + QStringLiteral("/merker");
        const Look whole = lookAt(session, relative, marks, false);
        if (m_cancelled)
            return cancelledBefore();
        if (!whole.run.ok())
            return linkFailure(whole.run);
    }
    const QString here = below(marks, relative);
    const bool exists = QFileInfo(here).isDir();

    Plan plan;
    QStringList others;
    {
        // The shallowest marked folders below the target: deeper ones lie inside them.
        QStringList pending { QString() };
        while (!pending.isEmpty()) {
            const QString inside = pending.takeFirst();
            for (const QString &name : QDir(here + u'/' + inside)
                                           .entryList(QDir::Dirs | QDir::NoDotAndDotDot
                                                      | QDir::Hidden | QDir::NoSymLinks)) {
                const QString path = inside + name;
                if (path == VersionsName)
                    continue;
                if (marked(here + u'/' + path))
                    others << path;
                else
                    pending << path + u'/';
            }
        }
    }
    // The nearest marked folder above the target, relative to the server's root.
    std::optional<QString> outer;
    for (QString up = relative; !outer && !up.isEmpty();) {
        up = up.section(u'/', 0, -2);
        if (marked(below(marks, up)))
            outer = up;
    }

    // The outer mirror's mark, and where the target lies in it; a link by its name is never read.
    const bool outerReadable
        = outer && !QFileInfo(below(marks, *outer) + u'/' + MarkName).isSymLink();
    const Mark outerMark = outerReadable ? readMark(below(marks, *outer)) : Mark {};
    const QString inOuter = !outer ? QString()
        : outer->isEmpty()         ? relative
                                   : relative.mid(outer->size() + 1);

    const Mark mark = markIn(here);
    const bool markedHere = mark.present && mark.source == source && mark.madeHere();
    bool writesMark = false;
    if (markedHere) {
        writesMark = mark.machine.isEmpty() || mark.others != others;
        plan.owned = true;
    } else {
        if (!exists && !m_request.create)
            return failure(QStringLiteral("målmappen finnes ikke"));
        // The outer mirror's copy of this very source may be taken, files and all.
        const bool outersCopy = outerReadable && copyOfSource(outerMark, inOuter, source);
        bool holdsFiles = false;
        if (exists && !mark.present && !outersCopy) {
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
            writesMark = true;
            plan.owned = true;
            plan.created = !exists;
        }
    }
    plan.others = others;
    if (m_cancelled)
        return cancelledBefore();

    // What the versions folder holds directly, and whether rsync would move, write or delete
    // through a link there, or find no folder.
    const QString versions = root + u'/' + VersionsName;
    const QString versionsSeen = below(seen, relative) + u'/' + VersionsName;
    const QFileInfo versionsInfo(versionsSeen);
    const QString versionsAt = relative.isEmpty() ? VersionsName : relative + u'/' + VersionsName;
    bool versionsUnusable
        = versionsInfo.isSymLink() || versionsInfo.isFile() || look.tooLarge.contains(versionsAt);
    QStringList taken;
    QStringList lists;
    if (versionsInfo.isDir() && !versionsInfo.isSymLink()) {
        for (const QFileInfo &entry : QDir(versionsSeen)
                                          .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                         | QDir::Hidden | QDir::System)) {
            const QString name = entry.fileName();
            taken << name;
            if (entry.isSymLink()
                && (name == AddedListsName || name == PartialName || runFolderTime(name).isValid()))
                versionsUnusable = true;
        }
        lists = QDir(versionsSeen + u'/' + AddedListsName)
                    .entryList(QDir::Files | QDir::Hidden | QDir::System);
        const QString listsAt = versionsAt + u'/' + AddedListsName + u'/';
        for (const QString &name : look.tooLarge) {
            if (name.startsWith(listsAt))
                lists << name.mid(listsAt.size());
        }
        taken += lists;
    }
    if (versionsUnusable && (plan.owned || (m_request.overwrite && m_request.keepDays > 0)))
        return failure(QStringLiteral("%1 er ikke en mappe i målmappen; flytt den bort, så kan "
                                      "synk32.exe ta vare på versjoner der")
                           .arg(target.child(VersionsName).text()));

    if (writesMark) {
        // The mark goes up with the folder for what a broken link leaves of a file, which rsync
        // makes only where its parent exists. A new mirror inside another goes into that one's
        // mark as well, in the same push, so that the mirror around it leaves it alone.
        const QString up = local.path() + QStringLiteral("/opp");
        QString base = root;
        QString inBase;
        QStringList rules;
        Mark updated = outerMark;
        const bool inOuterMirror = !markedHere && outerReadable;
        if (inOuterMirror) {
            inBase = inOuter;
            base = outer->isEmpty() ? QString() : u'/' + *outer;
        }
        const QString folder = below(up, inBase);
        bool made = QDir().mkpath(folder + u'/' + VersionsName + u'/' + PartialName)
            && writeMark(folder, { true, source, platform::machineId(), others });
        if (inOuterMirror && !updated.others.contains(inBase)) {
            updated.others << inBase;
            made = made && writeMark(up, updated);
            rules << QStringLiteral("--include=/") + MarkName;
        }
        const QString at
            = inBase.isEmpty() ? QStringLiteral("/") : u'/' + literalPattern(inBase, false) + u'/';
        for (QString step = inBase; !step.isEmpty(); step = step.section(u'/', 0, -2))
            rules << QStringLiteral("--include=/") + literalPattern(step, false) + u'/';
        rules << QStringLiteral("--include=") + at + MarkName
              << QStringLiteral("--include=") + at + VersionsName + u'/'
              << QStringLiteral("--include=") + at + VersionsName + u'/' + PartialName + u'/'
              << QStringLiteral("--exclude=*");
        // A folder on the server that is a link to one stays a link.
        QStringList args { QStringLiteral("--recursive"), QStringLiteral("--keep-dirlinks") };
        if (!exists && !inOuterMirror)
            args << QStringLiteral("--mkpath");
        if (!made
            || !session.rsync(args + rules + QStringList { up + u'/', session.remote(base + u'/') })
                    .ok())
            return failure(exists ? QStringLiteral("målmappen kan ikke merkes som speil")
                                  : QStringLiteral("målmappen kan ikke opprettes"));
    }

    // Old run folders and their lists are pruned, and this run's folder is named.
    QString versionRun;
    if (plan.owned || (m_request.overwrite && m_request.keepDays > 0)) {
        QStringList old;
        const QDateTime now = QDateTime::currentDateTime();
        const qint64 limitMs = qint64(m_request.keepDays) * 24 * 60 * 60 * 1000;
        const auto expired = [&](const QString &name) {
            const QDateTime made = runFolderTime(name);
            return plan.owned && made.isValid()
                && (m_request.keepDays == 0 || made.msecsTo(now) > limitMs);
        };
        for (const QFileInfo &entry : QDir(versionsSeen)
                                          .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot
                                                         | QDir::Hidden | QDir::NoSymLinks)) {
            if (expired(entry.fileName()))
                old << u'/' + entry.fileName() + u'/';
        }
        for (const QString &name : std::as_const(lists)) {
            if (expired(name))
                old << u'/' + AddedListsName + u'/' + name;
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
    if (!versionRun.isEmpty()) {
        plan.versionRun = versions + u'/' + versionRun;
        QDir().mkpath(local.path() + QStringLiteral("/versjoner/") + AddedListsName);
    }
    const RemoteCopy remote { session.rsyncOptions(), session.remote(root + u'/'), localRun,
                              versionsUnusable ? QString() : versions + u'/' + PartialName };
    const QStringList args = bandwidthOptions(m_request)
        + rsyncArguments(m_request, { source, target.path, turns }, plan, {},
                         m_observer->followsProgress(), remote);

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
