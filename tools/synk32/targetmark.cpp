/*
 * Reads, writes and looks for the mark file that records the source a mirror folder copies, the
 * machine it was made on, and the marked folders nested in it. readMark parses the mark's key
 * lines. writeMark replaces the mark through QSaveFile, so readers see either the old mark or the
 * new one. survey walks a folder's tree to find content other than its own mark and to list nested
 * marked folders. markedAncestor climbs from a path's parent to the nearest marked folder.
 */
#include "tools/synk32/targetmark.h"

#include "platform/environment.h"
#include "platform/fileops.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace synk32 {

namespace {

const QByteArray SourceKey = "kilde=";
const QByteArray MachineKey = "maskin=";
const QByteArray OtherKey = "annen=";

// One path a line: a line break in a name must not end the line.
QByteArray escaped(const QString &path)
{
    // '%' is escaped first so the escapes added for line breaks are not escaped again, e.g.
    // "a%\nb" becomes "a%25%0Ab", which unescaped reads back.
    return path.toUtf8().replace('%', "%25").replace('\n', "%0A").replace('\r', "%0D");
}

QString unescaped(const QByteArray &value)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
}

QString markPath(const QString &folder)
{
    return folder + u'/' + MarkName;
}

} // namespace

bool Mark::madeHere() const
{
    // A mark with no machine recorded counts as made on any machine.
    return machine.isEmpty() || machine == platform::machineId();
}

Mark readMark(const QString &folder)
{
    Mark mark;
    QFile file(markPath(folder));
    mark.present = QFileInfo::exists(file.fileName());
    if (!mark.present || !file.open(QIODevice::ReadOnly))
        return mark;
    // Only the first 1 MiB is read. Lines with unknown keys, the leading '#' line among them, are
    // skipped, and a repeated source or machine line keeps its last value.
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
    // The old mark is replaced only if every byte is written and the commit succeeds.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

Contents survey(const QString &folder)
{
    Contents contents;
    // Relative paths of folders still to list, each empty or ending in '/', starting with the root
    // itself; taking from the end walks depth first.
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
                // Only the root's own mark matches, since deeper paths carry a folder prefix; the
                // same holds for VersionsName below.
                if (path != MarkName)
                    contents.holdsFiles = true;
            } else if (path != VersionsName) {
                // A subfolder with its own mark is listed and not entered, so its files never
                // count as this folder's.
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
    // The climb starts at the path's parent, so the path itself is never checked.
    QString folder = QFileInfo(path).path();
    for (;;) {
        if (QFileInfo::exists(markPath(folder)))
            return folder;
        const QString parent = QFileInfo(folder).path();
        // Once the path of a root returns the root itself, no marked folder was found.
        if (parent == folder)
            return {};
        folder = parent;
    }
}

} // namespace synk32
