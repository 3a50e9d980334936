/*
 * Rebuilds what a mirror folder held after each earlier run, from the mirror itself and the run
 * folders that runs leave in its versions folder. read() makes the list of moments: moment 0 is
 * the mirror now, then one moment per run, newest first. A moment's state is the mirror with each
 * newer run undone in turn: the files that run added are taken out, and the files it kept as
 * versions are put back. listed() and added() cache each folder listing and each run's list of
 * added files in mutable maps, so repeated questions from at(), holdsFile(), walk() and versions()
 * do not read the same folder again. The FolderLister given to read() is kept for all these later
 * listings.
 */
#include "mirror/moments.h"

#include "mirror/runfolder.h"
#include "mirror/targetmark.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace synk32 {

QString Moment::label() const
{
    // A moment without a time, such as the mirror's own moment 0, is shown by its name alone.
    if (!time.isValid())
        return name;
    QString when = time.toString(QStringLiteral("dd.MM.yyyy HH.mm.ss"));
    // Runs of the same second are told apart as their folders are.
    if (int sequence = 1; runFolderTime(name, &sequence).isValid() && sequence > 1)
        when += QStringLiteral(" (%1)").arg(sequence);
    // A restore run's moment is marked as the state before a restore.
    return isRestore() ? when + QStringLiteral(" (før gjenoppretting)") : when;
}

MirrorHistory MirrorHistory::read(const QString &mirror, std::shared_ptr<const FolderLister> lister)
{
    MirrorHistory history;
    history.m_lister = std::move(lister);
    history.m_mirror = QDir::cleanPath(mirror);
    const QString root = history.m_mirror;
    const FolderLister &disk = *history.m_lister;
    // Only whether the root is missing matters here, so no entry is kept. A missing mirror gives a
    // history with one problem and no moments at all, not even moment 0.
    if (disk.entries(root, [](const ListedEntry &) { return false; }) == Listing::Missing) {
        history.m_problems
            << QStringLiteral("Speilet %1 finnes ikke; er disken koblet til?").arg(root);
        return history;
    }
    const Mark mark = readMark(disk.readable(root));
    history.m_source = mark.source;
    // The mark file, the versions folder and the names the mark lists as others are hidden from
    // the mirror's own moment (see isSkipped).
    history.m_skipped = QStringList { MarkName, VersionsName } + mark.others;
    // Moment 0 is the mirror as it is now; it has no time, and its root is the mirror itself.
    history.m_moments << Moment { QStringLiteral("Nå"), {}, root, {} };

    const QString versions = root + u'/' + VersionsName;
    const std::optional<ListedEntry> versionsFacts = disk.facts(versions);
    // A versions folder that is a link is reported and never followed, so the history then has
    // only moment 0.
    if (versionsFacts && versionsFacts->kind == ListedEntry::Link) {
        history.m_problems << QStringLiteral("%1 er en lenke og ikke en mappe, så versjonene der "
                                             "leses ikke; flytt lenken bort")
                                  .arg(versions);
    } else if (versionsFacts && versionsFacts->kind == ListedEntry::Folder) {
        struct Run
        {
            QDateTime time;
            int sequence;
            QString name;
        };
        QList<Run> runs;
        const auto gather = [](QList<ListedEntry> &into) {
            return [&into](const ListedEntry &entry) {
                into.append(entry);
                return true;
            };
        };
        QList<ListedEntry> entries;
        // The versions folder holds one folder per run and a folder of lists of what each run
        // added. A list file named after a run also stands for a run.
        disk.entries(versions, gather(entries));
        // A run that kept nothing has only its list.
        QList<ListedEntry> listEntries;
        disk.entries(versions + u'/' + AddedListsName, gather(listEntries));
        QStringList lists;
        for (const ListedEntry &list : std::as_const(listEntries)) {
            if (list.kind != ListedEntry::Folder)
                lists << list.name;
        }
        for (const ListedEntry &entry : std::as_const(entries)) {
            const QString path = versions + u'/' + entry.name;
            const bool isFolder = entry.kind == ListedEntry::Folder;
            // The lists folder and the partial folder are not runs, so they are passed over
            // without a problem.
            if ((entry.name == AddedListsName || entry.name == PartialName) && isFolder)
                continue;
            int sequence = 1;
            const QDateTime time = runFolderTime(entry.name, &sequence);
            // Facts are fetched only for entries that are not folders, to tell a link from a stray
            // file.
            const std::optional<ListedEntry> facts = isFolder ? std::nullopt : disk.facts(path);
            if (facts && facts->kind == ListedEntry::Link)
                history.m_problems << QStringLiteral("%1 er en lenke og ikke en kjøring; den "
                                                     "leses ikke")
                                          .arg(path);
            else if (!isFolder || !time.isValid())
                history.m_problems << QStringLiteral("%1 er ikke en kjøring av synk32.exe (navnet "
                                                     "er ikke kjøringens dato og tid); den leses "
                                                     "ikke")
                                          .arg(path);
            else {
                // A run that has a folder needs no second entry from its list.
                lists.removeAll(entry.name);
                runs.push_back({ time, sequence, entry.name });
            }
        }
        // Lists that are left belong to runs that kept nothing and so have no folder. Their names
        // must still read as a run time for them to count.
        for (const QString &name : std::as_const(lists)) {
            int sequence = 1;
            const QDateTime time = runFolderTime(name, &sequence);
            if (time.isValid())
                runs.push_back({ time, sequence, name });
        }
        // Newest first, with runs of the same second ordered by sequence, so moment 1 is the
        // latest run and a higher index is older.
        std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) {
            return std::tie(a.time, a.sequence) > std::tie(b.time, b.sequence);
        });
        for (const Run &run : std::as_const(runs)) {
            const QString folder = versions + u'/' + run.name;
            // A restore run's folder holds a mark naming the place it restored, and that trimmed
            // text becomes the moment's place. A folder without a mark, or a list-only run with no
            // folder at all, leaves the place empty.
            QFile restoreMark(disk.readable(folder + u'/' + RestoreMarkName));
            QString place;
            if (restoreMark.open(QIODevice::ReadOnly))
                place = QString::fromUtf8(restoreMark.readAll()).trimmed();
            history.m_moments << Moment { run.name, run.time, folder, place };
        }
    }
    return history;
}

MirrorHistory::Listed MirrorHistory::listed(int moment, const QString &folder) const
{
    const QPair<int, QString> key(moment, folder);
    if (const auto found = m_listed.constFind(key); found != m_listed.cend())
        return *found;
    // The parent is asked first, so each ancestor is listed and cached once: listed(2, "a/b")
    // first asks listed(2, "a") and listed(2, ""). A folder whose parent does not hold it as a
    // folder comes back empty, with exists false, and the disk is not read.
    Listed result;
    const qsizetype slash = folder.lastIndexOf(u'/');
    // A folder that its parent does not hold is not looked for: most run folders hold few.
    if (folder.isEmpty()
        || listed(moment, slash < 0 ? QString() : folder.left(slash))
               .entries.value(folder.mid(slash + 1), false)) {
        const QString path = folder.isEmpty() ? rootOf(moment) : rootOf(moment) + u'/' + folder;
        const Listing read = m_lister->entries(path, [&](const ListedEntry &entry) {
            if (!isSkipped(moment, folder, entry.name))
                result.entries.insert(entry.name, entry.kind == ListedEntry::Folder);
            return true;
        });
        // An incomplete listing is kept and still counts as existing, but a problem is added.
        if (read == Listing::Incomplete)
            m_problems << QStringLiteral("%1 kan ikke leses helt; det som ligger der, kan mangle")
                              .arg(path);
        result.exists = read != Listing::Missing;
    }
    m_listed.insert(key, result);
    return result;
}

bool MirrorHistory::isSkipped(int moment, const QString &folder, const QString &name) const
{
    const QString inner = folder.isEmpty() ? name : folder + u'/' + name;
    // inner is the whole path from the root, so a skipped name matches only at the top. A deeper
    // folder with the same name is still shown.
    return (moment == 0 && m_skipped.contains(inner))
        || (inner == RestoreMarkName && m_moments[moment].isRestore());
}

QHash<QString, QSet<QString>> MirrorHistory::added(int run) const
{
    if (const auto found = m_added.constFind(run); found != m_added.cend())
        return *found;
    QHash<QString, QSet<QString>> byFolder;
    // readAdded gives paths relative to the mirror, grouped here by folder. For example,
    // "a/b/c.txt" goes under "a/b" as "c.txt", and "d.txt" goes under the empty folder.
    for (const QString &path : readAdded(m_lister->readable(rootOf(run)))) {
        const qsizetype slash = path.lastIndexOf(u'/');
        byFolder[slash < 0 ? QString() : path.left(slash)].insert(path.mid(slash + 1));
    }
    m_added.insert(run, byFolder);
    return byFolder;
}

MirrorHistory::AtMoment MirrorHistory::at(int moment, const QString &folder) const
{
    AtMoment state;
    // take adds one root's listing of the folder. Folders are only ever added, so a folder seen in
    // any undone run stays in the state.
    const auto take = [&](int root, int born) {
        const Listed found = listed(root, folder);
        for (auto it = found.entries.cbegin(); it != found.entries.cend(); ++it) {
            if (it.value())
                state.folders.insert(it.key());
            else
                state.files.insert(it.key(), Present { root, born });
        }
    };
    // An index outside the moments gives an empty state.
    if (moment < 0 || moment >= m_moments.size())
        return state;
    // A restore moment is shown exactly as its run folder holds it, without the mirror or any
    // other run.
    if (m_moments[moment].isRestore()) {
        take(moment, -1);
        return state;
    }
    // Otherwise the state starts from the mirror now and undoes each newer run, newest first.
    // Moment 3 undoes runs 1 and 2, and moment 1 is the mirror unchanged. Restore runs are neither
    // undone nor counted.
    take(0, -1);
    QSet<QString> gone; // files that a later moment held and an undone run took out
    for (int run = 1; run < moment; ++run) {
        if (m_moments[run].isRestore())
            continue;
        ++state.undone;
        // A file the undone run added did not exist before that run. It leaves the state but is
        // remembered as gone.
        for (const QString &name : added(run).value(folder)) {
            if (state.files.remove(name))
                gone.insert(name);
        }
        const Listed kept = listed(run, folder);
        for (auto it = kept.entries.cbegin(); it != kept.entries.cend(); ++it) {
            if (it.value()) {
                state.folders.insert(it.key());
                continue;
            }
            // born is the undone count at the point where a name first turns up, set only when no
            // newer state held that name; otherwise it is -1.
            const bool heldLater = state.files.contains(it.key()) || gone.contains(it.key());
            // An older run's kept copy replaces a newer one, because it is what the folder held
            // earlier.
            state.files.insert(it.key(), Present { run, heldLater ? -1 : state.undone });
        }
    }
    return state;
}

MomentFile MirrorHistory::fileOf(const QString &folder, const QString &name,
                                 const AtMoment &state) const
{
    const QString path = folder.isEmpty() ? name : folder + u'/' + name;
    const Present present = state.files.value(name);
    // The flag is true only when the file first appeared in the last run undone. For example, at
    // moment 3 with two runs undone, a file kept by run 2 that neither the mirror nor run 1 held
    // has born 2 and is flagged.
    return { path, rootOf(present.root) + u'/' + path,
             state.undone > 0 && present.born == state.undone, false };
}

bool MirrorHistory::holdsFile(int moment, const QString &folder) const
{
    // Mostly a file in the mirror that no later run added tells at once, without reading the
    // whole folder: it stood there at the moment and is there now.
    const qsizetype slash = folder.lastIndexOf(u'/');
    // The shortcut is taken only while the mirror's folder is not yet cached and its parent lists
    // it as a folder. A restore moment never uses it, since the mirror is not part of that moment.
    if (!m_moments[moment].isRestore() && !m_listed.contains({ 0, folder })
        && listed(0, slash < 0 ? QString() : folder.left(slash))
               .entries.value(folder.mid(slash + 1), false)) {
        // Names that a newer run added were not there at the moment, so they cannot count.
        QList<QSet<QString>> addedLater;
        for (int run = 1; run < moment; ++run) {
            if (!m_moments[run].isRestore())
                addedLater << added(run).value(folder);
        }
        bool found = false;
        // The callback answers false once such a file is found, so the rest of the folder need not
        // be gone through.
        m_lister->entries(rootOf(0) + u'/' + folder, [&](const ListedEntry &entry) {
            found = entry.kind != ListedEntry::Folder && !isSkipped(0, folder, entry.name)
                && std::none_of(
                        addedLater.cbegin(), addedLater.cend(),
                        [&](const QSet<QString> &names) { return names.contains(entry.name); });
            return !found;
        });
        if (found)
            return true;
    }
    // Failing the shortcut, the full state answers: any file, or any subfolder that in turn holds
    // one, at any depth.
    const AtMoment state = at(moment, folder);
    if (!state.files.isEmpty())
        return true;
    return std::any_of(state.folders.cbegin(), state.folders.cend(), [&](const QString &name) {
        return holdsFile(moment, folder.isEmpty() ? name : folder + u'/' + name);
    });
}

QList<MomentFile> MirrorHistory::folder(int moment, const QString &folder) const
{
    QList<MomentFile> entries;
    const AtMoment state = at(moment, folder);
    for (auto it = state.files.cbegin(); it != state.files.cend(); ++it)
        entries.push_back(fileOf(folder, it.key(), state));
    for (const QString &name : state.folders) {
        const QString path = folder.isEmpty() ? name : folder + u'/' + name;
        // Subfolders that hold no file at this moment, at any depth, are left out of the listing.
        if (holdsFile(moment, path))
            entries.push_back({ path, {}, false, true });
    }
    std::sort(entries.begin(), entries.end(),
              [](const MomentFile &a, const MomentFile &b) { return a.path < b.path; });
    return entries;
}

void MirrorHistory::walk(int moment, const QString &folder,
                         const std::function<void(const QList<MomentFile> &)> &each) const
{
    const AtMoment state = at(moment, folder);
    // Files and subfolders in the order of their paths, so that a tree comes sorted without a
    // sort of all its paths: a subfolder sorts as its name and a slash.
    QStringList names;
    names.reserve(state.files.size() + state.folders.size());
    for (auto it = state.files.cbegin(); it != state.files.cend(); ++it)
        names.append(it.key());
    for (const QString &name : state.folders)
        names.append(name + u'/');
    // For example, file "a.txt", folder "a" and file "b" sort as "a.txt", "a/", "b", because '.'
    // sorts before '/'. That is the order their full paths take.
    names.sort();
    QList<MomentFile> files;
    for (const QString &name : std::as_const(names)) {
        if (!name.endsWith(u'/')) {
            files.append(fileOf(folder, name, state));
            continue;
        }
        // The files gathered so far go out before the subfolder's own batches, so each batch is
        // one folder's files between two subfolders and is never empty.
        if (!files.isEmpty())
            each(files);
        files.clear();
        // Unlike folder(), empty subfolders are walked too; they simply give no batch.
        walk(moment, folder.isEmpty() ? name.chopped(1) : folder + u'/' + name.chopped(1), each);
    }
    if (!files.isEmpty())
        each(files);
}

void MirrorHistory::tree(int moment,
                         const std::function<void(const QList<MomentFile> &)> &each) const
{
    walk(moment, QString(), each);
}

QList<MomentFile> MirrorHistory::tree(int moment, const QStringList &paths) const
{
    QList<MomentFile> files;
    const auto take = [&](const QList<MomentFile> &some) { files.append(some); };
    // No chosen paths means the whole tree, which already comes in path order.
    if (paths.isEmpty())
        walk(moment, QString(), take);
    for (const QString &chosen : paths) {
        const QString path = QDir::cleanPath(chosen);
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString folder = slash < 0 ? QString() : path.left(slash);
        const QString name = path.mid(slash + 1);
        const AtMoment state = at(moment, folder);
        if (state.files.contains(name))
            files.append(fileOf(folder, name, state));
        // A name may be both a file and a folder in the state, and then both are taken.
        if (state.folders.contains(name))
            walk(moment, path, take);
    }
    if (paths.size() > 1) { // chosen paths may come in any order, and one may lie below another
        std::stable_sort(files.begin(), files.end(),
                         [](const MomentFile &a, const MomentFile &b) { return a.path < b.path; });
        // After the stable sort, unique keeps the first entry of each path.
        files.erase(
            std::unique(files.begin(), files.end(),
                        [](const MomentFile &a, const MomentFile &b) { return a.path == b.path; }),
            files.end());
    }
    return files;
}

QList<FileVersion> MirrorHistory::versions(const QString &path) const
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QString() : path.left(slash);
    const QString name = path.mid(slash + 1);
    const auto holds = [&](int moment) {
        const Listed found = listed(moment, folder);
        return found.entries.contains(name) && !found.entries.value(name);
    };
    // As a moment's folder is made: the mirror's file, then each later run undone in turn.
    QList<FileVersion> versions;
    std::optional<FileVersion> current;
    // close ends the version being built at moment `oldest` and fills in its size and time from
    // the lister. Without facts, these stay 0 and invalid.
    const auto close = [&](int oldest) {
        if (!current)
            return;
        current->oldest = oldest;
        if (const std::optional<ListedEntry> facts = m_lister->facts(current->content)) {
            current->size = facts->size;
            current->modified = QDateTime::fromSecsSinceEpoch(facts->modified);
        }
        versions.push_back(*current);
        current.reset();
    };
    // The mirror's own file is the newest version and starts at moment 0.
    if (holds(0))
        current = FileVersion { rootOf(0) + u'/' + path, 0, 0, 0, {} };
    const int last = int(m_moments.size()) - 1;
    int newer = 0; // the newest run not yet undone; 0 for none
    for (int i = 1; i <= last; ++i) {
        if (m_moments[i].isRestore())
            continue;
        // Undoing run `newer` gives moment i. If that run added the file, the current version ends
        // at i - 1. If it kept an older copy, that copy begins a new version at moment i.
        if (newer > 0) {
            if (added(newer).value(folder).contains(name))
                close(i - 1);
            if (holds(newer)) {
                close(i - 1);
                current = FileVersion { rootOf(newer) + u'/' + path, i, i, 0, {} };
            }
        }
        newer = i;
    }
    // For example, take a file in the mirror that run 1 overwrote, with moments 0 to 2. At i = 2,
    // run 1 holds a copy, so the mirror's copy spans moments 0 to 1. Run 1's copy spans moment 2
    // and is closed here.
    close(last);
    return versions;
}

QList<std::optional<ListedEntry>> MirrorHistory::facts(const QList<MomentFile> &files) const
{
    QList<std::optional<ListedEntry>> found;
    found.reserve(files.size());
    QStringView folder;
    QStringList names;
    // lookUp asks the lister once for all names gathered in one folder and appends its answers.
    // Consecutive files of a folder therefore cost one call.
    const auto lookUp = [&] {
        if (!names.isEmpty())
            found.append(m_lister->factsIn(folder.toString(), names));
        names.clear();
    };
    // A tree comes by path, so the files of one folder mostly follow each other.
    for (const MomentFile &file : files) {
        const qsizetype slash = file.content.lastIndexOf(u'/');
        // A content path without a slash is looked up in the empty folder.
        const QStringView in = QStringView(file.content).left(std::max<qsizetype>(slash, 0));
        if (in != folder) {
            lookUp();
            folder = in;
        }
        names.append(file.content.mid(slash + 1));
    }
    // The last folder's names are looked up after the loop.
    lookUp();
    return found;
}

} // namespace synk32
