#include "mirror/targetmark.h"

#include "mirror/remotetarget.h"
#include "mirror/runlock.h"
#include "platform/environment.h"
#include "platform/fileops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>

#include <chrono>
#include <cstdio>
#include <thread>

namespace synk32 {

namespace {

const QByteArray SourceKey = "kilde=";
const QByteArray MachineKey = "maskin=";
const QByteArray OtherKey = "annen=";

// One path a line, in UTF-8 so that every name comes back as it was: a line break in a name must
// not end the line, nor a tab end a field.
QByteArray escaped(const QString &path)
{
    return path.toUtf8()
        .replace('%', "%25")
        .replace('\n', "%0A")
        .replace('\r', "%0D")
        .replace('\t', "%09");
}

QString unescaped(const QByteArray &value)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
}

QString markPath(const QString &folder)
{
    return folder + u'/' + MarkName;
}

// Target -> mount root, one pair a line, separated by a tab.
QMap<QString, QString> readTargetRecord()
{
    QMap<QString, QString> record;
    QFile file(targetRecordPath());
    if (!file.open(QIODevice::ReadOnly))
        return record;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (!line.startsWith('#') && tab > 0)
            record.insert(unescaped(line.left(tab)), unescaped(line.mid(tab + 1)));
    }
    return record;
}

} // namespace

bool Mark::madeHere() const
{
    return machine.isEmpty() || machine == platform::machineId();
}

Mark readMark(const QString &folder)
{
    Mark mark;
    QFile file(markPath(folder));
    mark.present = QFileInfo::exists(file.fileName());
    if (!mark.present || !file.open(QIODevice::ReadOnly))
        return mark;
    for (const QByteArray &line : file.read(1 << 20).split('\n')) {
        if (line.startsWith(SourceKey))
            mark.source = unescaped(line.mid(SourceKey.size()));
        else if (line.startsWith(MachineKey))
            mark.machine = unescaped(line.mid(MachineKey.size()));
        else if (line.startsWith(OtherKey))
            mark.others << unescaped(line.mid(OtherKey.size()));
    }
    return mark;
}

bool writeMark(const QString &folder, const Mark &mark)
{
    QByteArray text = "# synk32.exe: denne mappen er et speil av kilden under. "
                      "Ikke slett denne filen.\n"
        + SourceKey + escaped(mark.source) + '\n' + MachineKey + escaped(mark.machine) + '\n';
    for (const QString &other : mark.others)
        text += OtherKey + escaped(other) + '\n';
    QSaveFile file(markPath(folder));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

Contents survey(const QString &folder)
{
    Contents contents;
    QStringList pending { QString() };
    while (!pending.isEmpty()) {
        const QString relative = pending.takeLast();
        QList<platform::FolderEntry> entries;
        // What a folder that cannot be read to its end holds is unknown: it may be anything.
        if (!platform::listFolder(folder + u'/' + relative, entries))
            contents.holdsFiles = true;
        for (const platform::FolderEntry &entry : std::as_const(entries)) {
            const QString path = relative + entry.name;
            if (!entry.isFolder) {
                if (path != MarkName)
                    contents.holdsFiles = true;
            } else if (path != VersionsName) {
                if (QFileInfo::exists(markPath(folder + u'/' + path)))
                    contents.others << path;
                else
                    pending << path + u'/';
            }
        }
    }
    return contents;
}

QString markedAncestor(const QString &path)
{
    QString folder = QFileInfo(path).path();
    for (;;) {
        if (QFileInfo::exists(markPath(folder)))
            return folder;
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return {};
        folder = parent;
    }
}

QString targetRecordPath()
{
    const QString appData = platform::appData();
    return appData.isEmpty()
        ? QString()
        : QDir::cleanPath(appData + QStringLiteral("/Tavrolin/etc/synk32-speil.txt"));
}

QStringList recordedTargets()
{
    return readTargetRecord().keys();
}

QString recordedMountRoot(const QString &target)
{
    return readTargetRecord().value(target);
}

bool recordMountRoot(const QString &target, const QString &mountRoot)
{
    QMap<QString, QString> record = readTargetRecord();
    if (record.value(target) == mountRoot)
        return true;
    record.insert(target, mountRoot);
    QByteArray text = "# synk32.exe: målmappene den eier, hver med mappen der disken dens var "
                      "montert.\n";
    for (auto it = record.cbegin(); it != record.cend(); ++it)
        text += escaped(it.key()) + '\t' + escaped(it.value()) + '\n';
    const QString path = targetRecordPath();
    QSaveFile file(path);
    return !path.isEmpty() && QDir().mkpath(QFileInfo(path).path())
        && file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

QString runRecordPath()
{
    const QString appData = platform::appData();
    return appData.isEmpty()
        ? QString()
        : QDir::cleanPath(appData + QStringLiteral("/Tavrolin/log/synk32-kjoringer.txt"));
}

namespace {

const QByteArray SuccessState = "ok";
const QByteArray DiskMissingState = "disk";
const QByteArray FailedState = "feil";

// Target, last success, last end and how it ended, tab-separated; the times in UTC.
QMap<QString, RunRecord> readRunRecord()
{
    QMap<QString, RunRecord> record;
    QFile file(runRecordPath());
    if (!file.open(QIODevice::ReadOnly))
        return record;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (line.startsWith('#') || fields.size() != 4 || fields[0].isEmpty())
            continue;
        const auto time = [](const QByteArray &text) {
            return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
        };
        record.insert(unescaped(fields[0]),
                      { time(fields[1]), time(fields[2]), fields[3] == DiskMissingState });
    }
    return record;
}

// A target on another computer by its one text, a local one by its resolved path.
QString recordKey(const QString &target)
{
    if (looksRemote(target)) {
        if (const std::optional<RemoteTarget> remote = parseRemoteTarget(target))
            return remote->text();
    }
    return platform::resolvedPath(target);
}

} // namespace

RunRecord recordedRun(const QString &target)
{
    return readRunRecord().value(recordKey(target));
}

bool recordRun(const QString &target, bool success, bool diskMissing, const QDateTime &at)
{
    const QString path = runRecordPath();
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).path()))
        return false;
    // Runs into different targets may end at once; each must find the other's line.
    // The lock asks nothing of the disk, unlike a lock file that is written and forced there.
    // The others hold it for a moment; a holder that hangs for ten seconds is given up on.
    FileLock lock;
    const QByteArray lockPath
        = QFile::encodeName(QFileInfo(path).path()) + "/synk32-kjoringer.lock";
    for (int attempt = 0; lock.tryTake(lockPath) == FileLock::Busy && attempt < 1000; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!lock.held())
        return false;
    QMap<QString, RunRecord> record = readRunRecord();
    RunRecord &run = record[recordKey(target)];
    run.lastAttempt = at.toUTC();
    run.diskMissing = diskMissing;
    if (success)
        run.lastSuccess = at.toUTC();
    QByteArray text = "# synk32.exe: målmappene med siste vellykkede kjøring, siste kjøring og "
                      "hvordan den endte (UTC).\n";
    for (auto it = record.cbegin(); it != record.cend(); ++it) {
        const auto time = [](const QDateTime &at) {
            return at.isValid() ? at.toString(Qt::ISODate).toLatin1() : QByteArray("-");
        };
        const RunRecord &r = it.value();
        const bool ok = r.lastSuccess.isValid() && r.lastSuccess == r.lastAttempt;
        text += escaped(it.key()) + '\t' + time(r.lastSuccess) + '\t' + time(r.lastAttempt) + '\t'
            + (r.diskMissing ? DiskMissingState
                   : ok      ? SuccessState
                             : FailedState)
            + '\n';
    }
    // Whole or not at all, but not forced to the disk: that would wait for everything the run
    // changed there. After a crash the record may tell of the run before.
    const QString fresh = path + QStringLiteral(".ny");
    QFile file(fresh);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(text) == text.size() && file.flush();
    file.close();
    if (written && file.error() == QFileDevice::NoError
        && ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    QFile::remove(fresh);
    return false;
}

} // namespace synk32
