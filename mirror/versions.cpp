#include "mirror/versions.h"

#include "mirror/rsyncoutput.h"
#include "mirror/runfolder.h"
#include "platform/fileops.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace synk32 {

namespace {

using platform::Descriptor;
using platform::openFolderAt;

// A folder's entries as read, in the file system's order, without an allocation per name.
class Listing
{
public:
    // False when the folder could not be read to its end. The descriptor is one just opened.
    bool read(const Descriptor &folder)
    {
        const bool complete = platform::readFolderPacked(folder.get(), m_packed);
        for (qsizetype at = 0; at < m_packed.size(); at = platform::nextPacked(m_packed, at))
            m_starts.push_back(at);
        return complete;
    }
    qsizetype size() const { return qsizetype(m_starts.size()); }
    std::string_view name(qsizetype i) const { return platform::packedName(m_packed, m_starts[i]); }
    bool isFolder(qsizetype i) const { return platform::packedIsFolder(m_packed, m_starts[i]); }

private:
    QByteArray m_packed;
    std::vector<qsizetype> m_starts;
};

// A folder below `root`, opened a name at a time so that no link is followed; with `make`, the
// folders that are missing are made. Not open on failure, with errno telling why.
Descriptor openBelow(const Descriptor &root, const std::string &relative, bool make)
{
    if (relative.empty())
        return openFolderAt(root.get(), ".");
    // Each folder opened from the one above it, the root's own descriptor first: a move a
    // folder costs these opens, so none is spent on a copy of the root's.
    Descriptor folder;
    int above = root.get();
    for (size_t start = 0; start < relative.size();) {
        const size_t slash = std::min(relative.find('/', start), relative.size());
        const std::string name = relative.substr(start, slash - start);
        if (make && ::mkdirat(above, name.c_str(), 0777) != 0 && errno != EEXIST)
            return {};
        folder = openFolderAt(above, name.c_str());
        if (!folder.isOpen())
            break;
        above = folder.get();
        start = slash + 1;
    }
    return folder;
}

// `what` with the entry's path in the target for %1 and the reason in plain words for %2.
QString entryProblem(const QString &what, const std::string &relative, const std::string &name,
                     int error)
{
    return what.arg(QFile::decodeName((relative.empty() ? name : relative + '/' + name).c_str()),
                    platform::plainReason(error));
}

qint64 countFilesIn(const Descriptor &folder)
{
    Listing entries;
    entries.read(folder);
    qint64 count = 0;
    for (qsizetype i = 0; i < entries.size(); ++i)
        count += entries.isFolder(i)
            ? countFilesIn(openFolderAt(folder.get(), entries.name(i).data()))
            : 1;
    return count;
}

// Removes `name` in `at` without following a link; a folder with everything in it. Counts the
// files and links removed; false, with errno, when something could not be removed.
bool removeEntry(int at, const char *name, bool isFolder, qint64 &files)
{
    if (isFolder) {
        const Descriptor folder = openFolderAt(at, name);
        if (!folder.isOpen())
            return false;
        Listing entries;
        if (!entries.read(folder))
            return false;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (!removeEntry(folder.get(), entries.name(i).data(), entries.isFolder(i), files))
                return false;
        }
        return ::unlinkat(at, name, AT_REMOVEDIR) == 0;
    }
    if (::unlinkat(at, name, 0) != 0)
        return false;
    ++files;
    return true;
}

// Finds the target's names among the source's. A file system lists two folders of the same names
// in the same order (ext4 by their hash), so each name is first looked for where the last one
// was found; only where the orders part is an index of the source's names made.
class Matcher
{
public:
    explicit Matcher(const Listing &source)
        : m_source(source)
    { }

    // The source's entry of that name, or -1.
    qsizetype find(std::string_view name)
    {
        if (m_next < m_source.size() && m_source.name(m_next) == name)
            return m_next++;
        if (m_index.empty()) {
            m_index.reserve(size_t(m_source.size()));
            for (qsizetype i = 0; i < m_source.size(); ++i)
                m_index.emplace(m_source.name(i), i);
        }
        const auto found = m_index.find(name);
        if (found == m_index.end())
            return -1;
        m_next = found->second + 1;
        return found->second;
    }

    // The source's entry whose name differs from `name` in case only, or -1: a disk that folds
    // case holds the two as one entry.
    qsizetype findFolded(std::string_view name)
    {
        if (m_folded.empty()) {
            m_folded.reserve(size_t(m_source.size()));
            for (qsizetype i = 0; i < m_source.size(); ++i)
                m_folded.emplace(folded(m_source.name(i)), i);
        }
        const auto found = m_folded.find(folded(name));
        return found == m_folded.end() ? -1 : found->second;
    }

private:
    static std::string folded(std::string_view name)
    {
        if (std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; })) {
            std::string lower(name);
            for (char &c : lower)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            return lower;
        }
        return QFile::encodeName(
                   QFile::decodeName(QByteArray(name.data(), name.size())).toCaseFolded())
            .toStdString();
    }

    const Listing &m_source;
    qsizetype m_next = 0;
    std::unordered_map<std::string_view, qsizetype> m_index;
    std::unordered_map<std::string, qsizetype> m_folded;
};

// Whether the folder's file system takes a name in other case for the same entry, as FAT, exFAT
// and most network shares do: looked up with the case of its letters turned, a listed name is
// found though no such name is listed.
bool foldsCase(const Descriptor &folder, const Listing &listing)
{
    for (qsizetype i = 0; i < listing.size(); ++i) {
        std::string turned(listing.name(i));
        for (char &c : turned) {
            const unsigned char u = static_cast<unsigned char>(c);
            c = char(std::islower(u) ? std::toupper(u) : std::tolower(u));
        }
        if (turned == listing.name(i))
            continue;
        for (qsizetype j = 0; j < listing.size(); ++j) {
            if (listing.name(j) == turned)
                return false;
        }
        struct stat entry;
        return ::fstatat(folder.get(), turned.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    }
    return false;
}

// The name of the file the copy writes as `name`, where `name` is shaped as its temporary file:
// rsync writes a file as ".name.XXXXXX" beside it and renames it when it is whole. Empty for
// other names.
std::string_view copysTemporaryOf(std::string_view name)
{
    if (name.size() < 9 || name.front() != '.' || name[name.size() - 7] != '.')
        return {};
    const std::string_view unique = name.substr(name.size() - 6);
    if (!std::all_of(unique.begin(), unique.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return {};
    return name.substr(1, name.size() - 8);
}

} // namespace

// Finds what has gone by the two folders' listings side by side, then takes it.
class GoneFinder::Mover
{
public:
    Mover(const QStringList &leftAlone, bool recurse, const std::atomic<bool> &cancelled)
        : m_recurse(recurse)
        , m_cancelled(cancelled)
    {
        for (const QString &path : leftAlone)
            m_leftAlone.push_back(QFile::encodeName(path).toStdString());
    }

    // Finds what has gone; `source` is null below a folder the source no longer holds.
    void walk(const Descriptor *source, const Descriptor &target, const std::string &relative)
    {
        if (m_cancelled)
            return;
        Listing inSource, inTarget;
        if (source && !inSource.read(*source)) {
            m_sourceUnreadable = true;
            return;
        }
        // An empty source is a drive unmounted during the run far more often than a wish to
        // empty the mirror, which the tool refuses at the start of a run too.
        if (relative.empty() && inSource.size() == 0) {
            m_removal.sourceEmpty = true;
            return;
        }
        if (!inTarget.read(target))
            return;
        if (relative.empty())
            m_foldsCase = foldsCase(target, inTarget);
        const bool leftAloneBelow = holdsLeftAlone(relative);
        const auto pathOf = [&](std::string_view name) {
            return relative.empty() ? std::string(name) : relative + '/' + std::string(name);
        };
        Matcher matcher(inSource);
        for (qsizetype i = 0; i < inTarget.size(); ++i) {
            const std::string_view name = inTarget.name(i);
            const bool isFolder = inTarget.isFolder(i);
            if ((isFolder && !m_recurse) || (leftAloneBelow && isLeftAlone(pathOf(name))))
                continue;
            qsizetype found = matcher.find(name);
            if (found < 0 && m_foldsCase)
                found = matcher.findFolded(name);
            const bool gone = found < 0 || inSource.isFolder(found) != isFolder;
            if (gone && (!isFolder || !(leftAloneBelow && holdsLeftAlone(pathOf(name))))) {
                m_gone[relative].push_back(
                    { std::string(name), isFolder,
                      found < 0 ? std::string() : std::string(inSource.name(found)),
                      found < 0 && !isFolder && isLeftOverByACopy(name, inSource, matcher) });
            } else if (isFolder) {
                const Descriptor inner = openFolderAt(target.get(), name.data());
                if (gone) {
                    walk(nullptr, inner, pathOf(name));
                } else {
                    const Descriptor sourceInner = openFolderAt(source->get(), name.data());
                    walk(&sourceInner, inner, pathOf(name));
                }
            }
        }
    }

    // Takes what has gone, unless a source folder could not be read: what it holds is unknown,
    // so nothing may count as gone (as rsync skips its deletions after a read error). The walk
    // may have run beside the copy, so each entry is looked at again first: one the copy has
    // moved away or replaced by another kind, or one the source holds again, stays. While the
    // copy runs, only what the source holds under no name is taken: the copy has no business
    // there. What may be the copy's own temporary file, or what the source holds again, waits
    // for the copy's end.
    void takeGone(const Descriptor &source, const Descriptor &target, const std::string &runFolder,
                  bool whileCopying, const std::function<void()> &progressed)
    {
        m_runFolder = runFolder;
        // Only a move can be undone, should the copy stop before its end.
        if (whileCopying && !keepsVersions())
            return;
        // The source as it is now: one emptied during the copy, as by a drive unmounted, must not
        // empty the mirror either.
        Listing sourceNow;
        m_sourceUnreadable = m_sourceUnreadable || !source.isOpen() || !sourceNow.read(source);
        if (!m_sourceUnreadable && !m_removal.sourceEmpty && sourceNow.size() == 0) {
            m_removal.sourceEmpty = true;
            return;
        }
        // What was taken beside the copy was gone from a source read whole; only what waits is
        // left unknown.
        const bool waits = std::any_of(m_gone.begin(), m_gone.end(), [](const auto &folder) {
            return std::any_of(folder.second.begin(), folder.second.end(),
                               [](const GoneEntry &entry) { return !entry.taken; });
        });
        m_removal.skipped = m_sourceUnreadable && waits;
        if (m_sourceUnreadable || !waits)
            return;
        if (keepsVersions() && !m_runRoot.isOpen()
            && QDir().mkpath(QFile::decodeName(m_runFolder.c_str())))
            m_runRoot = openFolderAt(AT_FDCWD, m_runFolder.c_str());
        // The folders are taken by two threads, half each: a move is mostly the file system's
        // work. An entry is listed in one folder only, so no entry is taken twice; a versions
        // folder both make is simply there.
        const Gone::iterator half = std::next(m_gone.begin(), qsizetype(m_gone.size() / 2));
        Removal second;
        std::future<void> secondHalf = std::async(std::launch::async, [&] {
            takeFolders(half, m_gone.end(), source, target, whileCopying, second, progressed);
        });
        takeFolders(m_gone.begin(), half, source, target, whileCopying, m_removal, progressed);
        secondHalf.wait();
        m_removal.files += second.files;
        m_removal.leftOvers += second.leftOvers;
        m_removal.replaced += second.replaced;
        m_removal.problems.add(second.problems);
        m_removal.cancelled = m_removal.cancelled || second.cancelled;
    }

    // Moves what was taken while the copy ran back into the target, and removes the folders
    // made for it in the run's folder where nothing else came into them.
    void putBack(const Descriptor &target)
    {
        for (auto &[relative, entries] : m_gone) {
            if (std::none_of(entries.begin(), entries.end(),
                             [](const GoneEntry &entry) { return entry.taken; }))
                continue;
            const Descriptor from = openBelow(m_runRoot, relative, false);
            const int fromError = from.isOpen() ? 0 : errno;
            const Descriptor into = openBelow(target, relative, false);
            const int intoError = into.isOpen() ? 0 : errno;
            for (GoneEntry &entry : entries) {
                if (!entry.movedWhileCopying)
                    continue;
                const char *name = entry.name.c_str();
                int error = fromError ? fromError : intoError;
                if (!error && platform::renameNoReplace(from.get(), name, into.get(), name) == 0) {
                    m_removal.files
                        -= entry.isFolder ? countFilesIn(openFolderAt(into.get(), name)) : 1;
                    entry.movedWhileCopying = false;
                    continue;
                }
                if (!error)
                    error = errno;
                m_removal.problems.add(entryProblem(
                    QStringLiteral("%1: ble flyttet til versjonene og kunne ikke flyttes tilbake "
                                   "(%2)"),
                    relative, entry.name, error));
            }
            // Deepest first; a folder that holds anything else stays, and so do those above it.
            std::string folder = relative;
            while (!folder.empty()
                   && ::unlinkat(m_runRoot.get(), folder.c_str(), AT_REMOVEDIR) == 0) {
                const size_t slash = folder.rfind('/');
                folder.resize(slash == std::string::npos ? 0 : slash);
            }
        }
    }

    Removal result() const { return m_removal; }

private:
    bool keepsVersions() const { return !m_runFolder.empty(); }

    // A copy stopped before its end by a disk pulled out, a power cut or a killed process leaves
    // the temporary file of what it was writing; the source holds that file under its own name.
    bool isLeftOverByACopy(std::string_view name, const Listing &inSource, Matcher &matcher) const
    {
        const std::string_view written = copysTemporaryOf(name);
        if (written.empty())
            return false;
        qsizetype found = matcher.find(written);
        if (found < 0 && m_foldsCase)
            found = matcher.findFolded(written);
        return found >= 0 && !inSource.isFolder(found);
    }

    bool isLeftAlone(const std::string &path) const
    {
        return std::find(m_leftAlone.begin(), m_leftAlone.end(), path) != m_leftAlone.end();
    }

    // A folder with a left-alone entry somewhere inside cannot move whole. The target's root
    // (the empty path) holds them all.
    bool holdsLeftAlone(const std::string &folder) const
    {
        return std::any_of(m_leftAlone.begin(), m_leftAlone.end(), [&](const std::string &path) {
            return folder.empty()
                || (path.size() > folder.size() && path.starts_with(folder)
                    && path[folder.size()] == '/');
        });
    }

    struct GoneEntry
    {
        std::string name;
        bool isFolder;
        std::string inSource; // the source's entry of another kind, maybe in other case; or empty
        bool leftOver; // the temporary file of a copy that stopped before its end
        bool taken = false; // moved or removed, or tried and named in the problems
        bool movedWhileCopying = false;
    };
    // By folder: the entries gone from it.
    using Gone = std::map<std::string, std::vector<GoneEntry>>;

    // Whether the entry is for this turn: beside the copy, what stands in the way of the
    // source's entry waits for the copy's end, and so does what may be the copy's temporary file.
    static bool isItsTurn(const GoneEntry &entry, bool whileCopying)
    {
        return !entry.taken
            && !(whileCopying
                 && (!entry.inSource.empty() || !copysTemporaryOf(entry.name).empty()));
    }

    void takeFolders(Gone::iterator begin, Gone::iterator end, const Descriptor &source,
                     const Descriptor &target, bool whileCopying, Removal &removal,
                     const std::function<void()> &progressed) const
    {
        for (auto folder = begin; folder != end; ++folder) {
            auto &[relative, entries] = *folder;
            if (std::none_of(entries.begin(), entries.end(), [&](const GoneEntry &entry) {
                    return isItsTurn(entry, whileCopying);
                }))
                continue;
            const Descriptor from = openBelow(target, relative, false);
            const Descriptor inSource = openBelow(source, relative, false);
            int intoError = from.isOpen() ? 0 : errno;
            // Made for the first entry taken: a folder of versions with nothing in it would read
            // as a moment.
            Descriptor into;
            for (GoneEntry &entry : entries) {
                const std::string &name = entry.name;
                const bool isFolder = entry.isFolder;
                if (!isItsTurn(entry, whileCopying))
                    continue;
                if (m_cancelled) {
                    removal.cancelled = true;
                    return;
                }
                struct stat now;
                if (from.isOpen()
                    && (::fstatat(from.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0
                            ? errno == ENOENT
                            : S_ISDIR(now.st_mode) != isFolder))
                    continue;
                struct stat inSourceNow;
                const bool inSourceAs = inSource.isOpen()
                    && ::fstatat(inSource.get(),
                                 entry.inSource.empty() ? name.c_str() : entry.inSource.c_str(),
                                 &inSourceNow, AT_SYMLINK_NOFOLLOW)
                        == 0;
                if (inSourceAs && (whileCopying || S_ISDIR(inSourceNow.st_mode) == isFolder))
                    continue;
                if (!intoError && keepsVersions() && !into.isOpen()) {
                    into = openBelow(m_runRoot, relative, true);
                    intoError = into.isOpen() ? 0 : errno;
                }
                entry.taken = true;
                const bool moved
                    = take(from, into, intoError, name, relative, isFolder,
                           entry.leftOver ? removal.leftOvers : removal.files, removal.problems);
                entry.movedWhileCopying = moved && whileCopying;
                if (moved && inSourceAs)
                    ++removal.replaced;
                progressed();
            }
        }
    }

    // Moves `name` into the versions, or removes it where none are kept; false when it stays.
    // `intoError` tells why `from` or `into` could not be opened; `counted` takes the files.
    bool take(const Descriptor &from, const Descriptor &into, int intoError,
              const std::string &name, const std::string &relative, bool isFolder, qint64 &counted,
              ProblemList &problems) const
    {
        int error = intoError;
        if (!error && keepsVersions()) {
            if (platform::renameNoReplace(from.get(), name.c_str(), into.get(), name.c_str())
                == 0) {
                counted += isFolder ? countFilesIn(openFolderAt(into.get(), name.c_str())) : 1;
                return true;
            }
            error = errno;
        } else if (!error) {
            if (removeEntry(from.get(), name.c_str(), isFolder, counted))
                return true;
            error = errno;
        }
        problems.add(entryProblem(keepsVersions() ? QStringLiteral("%1: kunne ikke flyttes til "
                                                                   "versjonene (%2)")
                                                  : QStringLiteral("%1: kunne ikke slettes (%2)"),
                                  relative, name, error));
        return false;
    }

    std::string m_runFolder;
    std::vector<std::string> m_leftAlone;
    bool m_recurse;
    const std::atomic<bool> &m_cancelled;
    Gone m_gone;
    bool m_foldsCase = false;
    bool m_sourceUnreadable = false;
    Descriptor m_runRoot;
    Removal m_removal;
};

void pruneVersions(const QString &versions, int days)
{
    // Ages are compared, not dates: a limit past what a date can hold must keep everything.
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 limitMs = qint64(days) * 24 * 60 * 60 * 1000;
    // Only the names newRunFolder() gives: a folder of the user's that merely begins with a
    // date is not a run. A run's list goes with its folder; a moment needs only newer runs'.
    const auto prune = [&](const QString &folder, QDir::Filters kind) {
        QDirIterator it(folder, kind | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            const QFileInfo info = it.nextFileInfo();
            const QDateTime made = runFolderTime(info.fileName());
            if (!made.isValid() || (days > 0 && made.msecsTo(now) <= limitMs))
                continue;
            if (info.isSymLink() || !info.isDir())
                QFile::remove(info.filePath());
            else
                QDir(info.filePath()).removeRecursively();
        }
    };
    prune(versions, QDir::Dirs);
    prune(versions + u'/' + AddedListsName, QDir::Files);
}

QString newRunFolder(const QString &versions)
{
    const QString base = versions + u'/' + runFolderName(QDateTime::currentDateTime());
    QDir().mkpath(versions + u'/' + AddedListsName);
    // Made at once: a run that shared the folder would have rsync replace its backup of a file
    // with the other run's backup of the same file. A name is taken by a list as well, which
    // outlives the folder of a run that kept nothing.
    QString folder = base;
    for (int n = 2;; ++n) {
        const QByteArray path = QFile::encodeName(folder);
        if (::mkdir(path.constData(), 0777) == 0) {
            const Descriptor list(::open(QFile::encodeName(addedListPath(folder)).constData(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (list.isOpen() || errno != EEXIST)
                return folder;
            ::rmdir(path.constData());
        } else if (errno != EEXIST) {
            return folder;
        }
        folder = base + u'-' + QString::number(n);
    }
}

void removeIfEmpty(const QString &runFolder)
{
    const QString versions = QFileInfo(runFolder).path();
    if (QDir().rmdir(runFolder) && QDir().rmdir(versions + u'/' + AddedListsName))
        QDir().rmdir(versions);
}

GoneFinder::GoneFinder(const QString &source, const QString &target, const QStringList &leftAlone,
                       bool recurse, const std::atomic<bool> &cancelled)
    : m_sourcePath(QFile::encodeName(source))
    , m_source(openFolderAt(AT_FDCWD, m_sourcePath.constData()))
    , m_target(openFolderAt(AT_FDCWD, QFile::encodeName(target).constData()))
    , m_mover(std::make_unique<Mover>(leftAlone, recurse, cancelled))
{ }

GoneFinder::~GoneFinder() = default;

void GoneFinder::find()
{
    if (m_source.isOpen() && m_target.isOpen())
        m_mover->walk(&m_source, m_target, {});
}

Removal GoneFinder::takeWhileCopying(const QString &runFolder,
                                     const std::function<void()> &progressed)
{
    return take(runFolder, true, progressed);
}

Removal GoneFinder::take(const QString &runFolder, const std::function<void()> &progressed)
{
    return take(runFolder, false, progressed);
}

Removal GoneFinder::putBack()
{
    m_mover->putBack(m_target);
    return m_mover->result();
}

Removal GoneFinder::take(const QString &runFolder, bool whileCopying,
                         const std::function<void()> &progressed)
{
    // The source opened again by its path: a drive unmounted during the copy leaves an empty
    // mount point there, which the descriptor held since the start would not show.
    if (m_source.isOpen() && m_target.isOpen())
        m_mover->takeGone(openFolderAt(AT_FDCWD, m_sourcePath.constData()), m_target,
                          QFile::encodeName(runFolder).toStdString(), whileCopying, progressed);
    return m_mover->result();
}

} // namespace synk32
