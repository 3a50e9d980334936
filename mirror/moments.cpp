#include "mirror/moments.h"

#include "mirror/runfolder.h"
#include "mirror/targetmark.h"
#include "platform/fileops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>

namespace synk32 {

namespace {

// The files and links below `folder`, relative to it, without following links; `skipped` are
// relative paths not to go into. A folder that cannot be read to its end is named in `problems`.
void listFiles(const QString &folder, const QString &relative, const QStringList &skipped,
               QStringList &files, QStringList &problems)
{
    QList<platform::FolderEntry> entries;
    const QString path = relative.isEmpty() ? folder : folder + u'/' + relative;
    if (!platform::listFolder(path, entries))
        problems
            << QStringLiteral("%1 kan ikke leses helt; det som ligger der, kan mangle").arg(path);
    for (const platform::FolderEntry &entry : std::as_const(entries)) {
        const QString inner = relative.isEmpty() ? entry.name : relative + u'/' + entry.name;
        if (skipped.contains(inner))
            continue;
        if (entry.isFolder)
            listFiles(folder, inner, skipped, files, problems);
        else
            files << inner;
    }
}

} // namespace

QString Moment::label() const
{
    if (!time.isValid())
        return name;
    QString when = time.toString(QStringLiteral("dd.MM.yyyy HH.mm.ss"));
    // Runs of the same second are told apart as their folders are.
    if (int sequence = 1; runFolderTime(name, &sequence).isValid() && sequence > 1)
        when += QStringLiteral(" (%1)").arg(sequence);
    return isRestore() ? when + QStringLiteral(" (før gjenoppretting)") : when;
}

MirrorHistory MirrorHistory::read(const QString &mirror)
{
    MirrorHistory history;
    history.m_mirror = QDir::cleanPath(mirror);
    const QString root = history.m_mirror;
    if (!QFileInfo(root).isDir()) {
        history.m_problems
            << QStringLiteral("Speilet %1 finnes ikke; er disken koblet til?").arg(root);
        return history;
    }
    const Mark mark = readMark(root);
    history.m_source = mark.source;
    history.m_moments << Moment { QStringLiteral("Nå"), {}, root, {} };

    const QString versions = root + u'/' + VersionsName;
    const QFileInfo versionsInfo(versions);
    if (versionsInfo.isSymLink()) {
        history.m_problems << QStringLiteral("%1 er en lenke og ikke en mappe, så versjonene der "
                                             "leses ikke; flytt lenken bort")
                                  .arg(versions);
    } else if (versionsInfo.isDir()) {
        struct Run
        {
            QDateTime time;
            int sequence;
            QString name;
        };
        QList<Run> runs;
        QList<platform::FolderEntry> entries;
        platform::listFolder(versions, entries);
        // A run that kept nothing has only its list.
        QStringList lists
            = QDir(versions + u'/' + AddedListsName).entryList(QDir::Files | QDir::Hidden);
        for (const platform::FolderEntry &entry : std::as_const(entries)) {
            const QString path = versions + u'/' + entry.name;
            if (entry.name == AddedListsName && entry.isFolder)
                continue;
            int sequence = 1;
            const QDateTime time = runFolderTime(entry.name, &sequence);
            if (QFileInfo(path).isSymLink())
                history.m_problems << QStringLiteral("%1 er en lenke og ikke en kjøring; den "
                                                     "leses ikke")
                                          .arg(path);
            else if (!entry.isFolder || !time.isValid())
                history.m_problems << QStringLiteral("%1 er ikke en kjøring av synk32.exe (navnet "
                                                     "er ikke kjøringens dato og tid); den leses "
                                                     "ikke")
                                          .arg(path);
            else {
                lists.removeAll(entry.name);
                runs.push_back({ time, sequence, entry.name });
            }
        }
        for (const QString &name : std::as_const(lists)) {
            int sequence = 1;
            const QDateTime time = runFolderTime(name, &sequence);
            if (time.isValid())
                runs.push_back({ time, sequence, name });
        }
        std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) {
            return std::tie(a.time, a.sequence) > std::tie(b.time, b.sequence);
        });
        for (const Run &run : std::as_const(runs)) {
            const QString folder = versions + u'/' + run.name;
            QFile restoreMark(folder + u'/' + RestoreMarkName);
            QString place;
            if (restoreMark.open(QIODevice::ReadOnly))
                place = QString::fromUtf8(restoreMark.readAll()).trimmed();
            history.m_moments << Moment { run.name, run.time, folder, place };
        }
    }

    // The mirror of now, less what is no part of the copy: the mark, the versions and the other
    // mirrors inside.
    QHash<QString, Span> current;
    QStringList files;
    listFiles(root, {}, QStringList { MarkName, VersionsName } + mark.others, files,
              history.m_problems);
    for (const QString &path : std::as_const(files))
        current.insert(path, Span { root + u'/' + path, 0, 0 });

    const auto close = [&](const QString &path, int oldest) {
        const auto found = current.find(path);
        if (found == current.end())
            return;
        found->oldest = oldest;
        history.m_spans[path].push_back(*found);
        current.erase(found);
    };
    const int last = int(history.m_moments.size()) - 1;
    int newer = 0; // the newest run not yet undone; 0 for none
    for (int i = 1; i <= last; ++i) {
        const Moment &moment = history.m_moments[i];
        if (moment.isRestore()) {
            QStringList kept;
            listFiles(moment.folder, {}, { RestoreMarkName }, kept, history.m_problems);
            history.m_restored.insert(i, kept);
            continue;
        }
        if (newer > 0) {
            const QString folder = history.m_moments[newer].folder;
            for (const QString &path : readAdded(folder))
                close(path, i - 1);
            QStringList before;
            if (QFileInfo::exists(folder))
                listFiles(folder, {}, {}, before, history.m_problems);
            for (const QString &path : std::as_const(before)) {
                close(path, i - 1);
                current.insert(path, Span { folder + u'/' + path, i, i });
            }
        }
        newer = i;
    }
    for (const QString &path : current.keys())
        close(path, last);
    return history;
}

QList<MomentFile> MirrorHistory::tree(int moment) const
{
    QList<MomentFile> files;
    if (moment < 0 || moment >= m_moments.size())
        return files;
    if (m_moments[moment].isRestore()) {
        for (const QString &path : m_restored.value(moment))
            files.push_back({ path, m_moments[moment].folder + u'/' + path, false });
    } else {
        for (auto it = m_spans.begin(); it != m_spans.end(); ++it) {
            for (const Span &span : it.value()) {
                if (span.newest <= moment && moment <= span.oldest) {
                    files.push_back({ it.key(), span.content,
                                      moment > 0 && it.value().front().newest == moment });
                    break;
                }
            }
        }
    }
    std::sort(files.begin(), files.end(),
              [](const MomentFile &a, const MomentFile &b) { return a.path < b.path; });
    return files;
}

QList<FileVersion> MirrorHistory::versions(const QString &path) const
{
    QList<FileVersion> versions;
    for (const Span &span : m_spans.value(path)) {
        FileVersion version { span.content, span.newest, span.oldest, 0, {} };
        struct stat info;
        if (::lstat(QFile::encodeName(span.content).constData(), &info) == 0) {
            version.size = info.st_size;
            version.modified = QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec);
        }
        versions.push_back(version);
    }
    return versions;
}

} // namespace synk32
