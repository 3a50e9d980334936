/*
 * Names run folders by their time and reads a name back into its time and sequence. Each run
 * folder has a list of added files, kept under the same name in an AddedListsName folder beside
 * it. rsync first writes its log there through addedListOptions(). recordAdded() then cuts that
 * log down to the paths of files rsync newly created, and readAdded() reads those paths back,
 * undoing rsync's \#ooo escapes.
 */
#include "mirror/runfolder.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace synk32 {

namespace {

const QString RunFolderFormat = QStringLiteral("yyyy-MM-dd HH.mm.ss");

} // namespace

QString unescapedName(QByteArrayView written)
{
    QByteArray name;
    for (qsizetype i = 0; i < written.size(); ++i) {
        // An escape needs all five characters \#ooo. "a\#012b" yields a, the byte 10, then b. A
        // backslash with bad digits is kept as written.
        if (written[i] == '\\' && i + 4 < written.size() && written[i + 1] == '#') {
            bool ok = false;
            const int byte = written.sliced(i + 2, 3).toByteArray().toInt(&ok, 8);
            if (ok) {
                name += char(byte);
                // The loop's own step passes the last of the five.
                i += 4;
                continue;
            }
        }
        name += written[i];
    }
    return QFile::decodeName(name);
}

QString runFolderName(const QDateTime &time)
{
    return time.toString(RunFolderFormat);
}

QDateTime runFolderTime(const QString &name, int *sequence)
{
    static const QRegularExpression runName(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2} \\d{2}\\.\\d{2}\\.\\d{2})(?:-([1-9][0-9]{0,8}))?$"));
    const QRegularExpressionMatch match = runName.match(name);
    // A name of any other form gives an invalid time and leaves *sequence as it was.
    if (!match.hasMatch())
        return {};
    if (sequence)
        *sequence = match.hasCaptured(2) ? match.captured(2).toInt() : 1;
    return QDateTime::fromString(match.captured(1), RunFolderFormat);
}

QString addedListPath(const QString &runFolder)
{
    const QFileInfo run(runFolder);
    return run.path() + u'/' + AddedListsName + u'/' + run.fileName();
}

QStringList addedListOptions(const QString &runFolder)
{
    return { QStringLiteral("--log-file=") + addedListPath(runFolder),
             QStringLiteral("--log-file-format=%i %n") };
}

void recordAdded(const QString &runFolder)
{
    QFile log(addedListPath(runFolder));
    if (!log.open(QIODevice::ReadOnly))
        return;
    // "2026/12/15 10:40:00 [1234] >f+++++++++ Mine dokumenter/brev.odt": a line per item, and
    // rsync's own lines between them. A new folder comes before what it holds, which names it.
    QByteArray added;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine().chopped(1);
        const qsizetype bracket = line.indexOf("] ");
        const QByteArrayView item = QByteArrayView(line).sliced(bracket < 0 ? 0 : bracket + 2);
        // With "%i %n" an item is an 11-character change string, a blank, then the name. Folders
        // are skipped, and all '+' means the file is new.
        if (bracket < 0 || item.size() < 13 || item[11] != ' ' || item[1] == 'd'
            || item.sliced(2, 9) != "+++++++++")
            continue;
        added += item.sliced(12);
        added += '\n';
    }
    log.close();
    // A run that added no files leaves no list, so readAdded() gives an empty list.
    if (added.isEmpty()) {
        log.remove();
        return;
    }
    QSaveFile list(addedListPath(runFolder));
    if (list.open(QIODevice::WriteOnly) && list.write(added) == added.size())
        list.commit();
}

QStringList readAdded(const QString &runFolder)
{
    QFile list(addedListPath(runFolder));
    QStringList paths;
    if (!list.open(QIODevice::ReadOnly))
        return paths;
    while (!list.atEnd()) {
        const QByteArray line = list.readLine();
        // Empty lines, and a last line without a line end, are not read.
        if (line.endsWith('\n') && line.size() > 1)
            paths << unescapedName(QByteArrayView(line).chopped(1));
    }
    return paths;
}

} // namespace synk32
