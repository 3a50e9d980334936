#include "mirror/targetmark.h"

#include "platform/environment.h"
#include "platform/fileops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>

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

} // namespace synk32
