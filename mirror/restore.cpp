#include "mirror/restore.h"

#include "mirror/remotelister.h"
#include "mirror/restorestage.h"
#include "mirror/rsyncoutput.h"
#include "mirror/runfolder.h"
#include "mirror/targetmark.h"
#include "mirror/versions.h"
#include "platform/descriptor.h"
#include "platform/fileops.h"
#include "platform/filesystem.h"
#include "platform/mounts.h"
#include "platform/norwegian.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace synk32 {

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// What the user can do about a failure to write at the place.
QString writeAdvice(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("gjør plass på disken, eller velg «Gjenopprett til...» og en annen "
                              "disk");
    case EROFS:
    case EACCES:
    case EPERM:
        return QStringLiteral("velg «Gjenopprett til...» og en mappe du kan skrive i");
    case ENAMETOOLONG:
    case EINVAL:
        return QStringLiteral("velg «Gjenopprett til...» og en mappe på en annen disk");
    default:
        return QStringLiteral("se etter om disken er koblet til, og prøv igjen");
    }
}

enum class Copy { Done, Cancelled, ReadFailed, WriteFailed };

// The content of the open file `in` into `out`: by the disk itself where it can (a copy within
// the kernel, or a shared extent), else through `buffer`; 0 or errno.
int copyContent(int in, int out, std::vector<char> &buffer,
                const std::function<void(qint64)> &wrote, const std::atomic<bool> &cancelled,
                bool &readFailed)
{
    // Small steps keep "Avbryt" and the progress bar quick on a large file.
    constexpr size_t Step = size_t(16) << 20;
    bool byKernel = true;
    for (;;) {
        if (cancelled)
            return ECANCELED;
        ssize_t got = -1;
        if (byKernel) {
            got = ::copy_file_range(in, nullptr, out, nullptr, Step, 0);
            // Another disk, an old kernel, a file system that refuses, or a failure: the plain
            // way goes on from where the kernel stopped, and tells which side failed.
            if (got < 0) {
                byKernel = false;
                continue;
            }
        } else {
            buffer.resize(size_t(1) << 20);
            got = ::read(in, buffer.data(), buffer.size());
            if (got < 0) {
                readFailed = true;
                return errno;
            }
            for (ssize_t written = 0; written < got;) {
                const ssize_t put = ::write(out, buffer.data() + written, size_t(got - written));
                if (put < 0)
                    return errno;
                written += put;
            }
        }
        if (got == 0)
            return 0;
        wrote(got);
    }
}

// Writes the file or link `from` in the open folder `fromDir` (or AT_FDCWD), whose facts are
// `info`, as `temporary` in the open folder `toDir`, with its times and permissions; on the disk
// before it returns only when `durable`. Nothing is left of it on a failure, where `error` gets
// errno.
Copy writeTemporary(int fromDir, const QByteArray &from, const struct stat &info, int toDir,
                    const QByteArray &temporary, bool durable, std::vector<char> &buffer,
                    const std::function<void(qint64)> &wrote, const std::atomic<bool> &cancelled,
                    int &error)
{
    const timespec times[2] = { info.st_atim, info.st_mtim };
    if (S_ISLNK(info.st_mode)) {
        std::vector<char> target(size_t(info.st_size) + 1);
        const ssize_t length
            = ::readlinkat(fromDir, from.constData(), target.data(), target.size());
        if (length < 0) {
            error = errno;
            return Copy::ReadFailed;
        }
        target[size_t(length)] = 0;
        if (::symlinkat(target.data(), toDir, temporary.constData()) != 0) {
            error = errno;
            return Copy::WriteFailed;
        }
        ::utimensat(toDir, temporary.constData(), times, AT_SYMLINK_NOFOLLOW);
        return Copy::Done;
    }
    const platform::Descriptor in(
        ::openat(fromDir, from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.isOpen()) {
        error = errno;
        return Copy::ReadFailed;
    }
    platform::Descriptor out(::openat(toDir, temporary.constData(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.isOpen()) {
        error = errno;
        return Copy::WriteFailed;
    }
    const auto drop = [&](Copy copy, int why) {
        out.reset();
        ::unlinkat(toDir, temporary.constData(), 0);
        error = why;
        return copy;
    };
    bool readFailed = false;
    if (const int copied = copyContent(in.get(), out.get(), buffer, wrote, cancelled, readFailed))
        return copied == ECANCELED
            ? drop(Copy::Cancelled, 0)
            : drop(readFailed ? Copy::ReadFailed : Copy::WriteFailed, copied);
    // A disk that cannot keep the mode (FAT) still takes the file.
    ::fchmod(out.get(), info.st_mode & 07777);
    if (::futimens(out.get(), times) != 0 || (durable && ::fsync(out.get()) != 0)
        || out.reset() != 0)
        return drop(Copy::WriteFailed, errno);
    return Copy::Done;
}

// A restore from another computer fetches into a folder at the place named as a temporary file
// of this name: ".synk32-henter.synk32-<pid>".
constexpr char StagingName[] = "synk32-henter";

// The name a file is written under beside its place before it takes it.
QByteArray temporaryName(const QByteArray &name)
{
    static const QByteArray suffix = ".synk32-" + QByteArray::number(::getpid());
    return '.' + name + suffix;
}

// The process whose temporary file `name` is, as temporaryName() names them; 0 for a name of any
// other form.
pid_t temporaryOwner(const char *name)
{
    static constexpr char Mark[] = ".synk32-";
    const char *mark = std::strstr(name, Mark);
    if (name[0] != '.' || mark == nullptr)
        return 0;
    while (const char *later = std::strstr(mark + 1, Mark))
        mark = later;
    if (mark - name < 2)
        return 0;
    const char *digits = mark + sizeof Mark - 1;
    const size_t length = std::strlen(digits);
    if (length == 0 || length > 9 || digits[0] == '0'
        || std::strspn(digits, "0123456789") != length)
        return 0;
    return pid_t(std::atol(digits));
}

// Puts the temporary file written in the open folder `from` in its place in the open folder
// `folder`, over what is there only with `replace`; 0 or errno. The temporary file goes on a
// failure.
int moveIntoPlace(int from, const QByteArray &temporary, int folder, const QByteArray &to,
                  bool replace)
{
    const int renamed = replace
        ? (::renameat(from, temporary.constData(), folder, to.constData()) == 0 ? 0 : errno)
        : platform::renameNoReplace(from, temporary.constData(), folder, to.constData());
    if (renamed != 0)
        ::unlinkat(from, temporary.constData(), 0);
    return renamed;
}

// A folder kept open while the files in it are worked on: a name looked up in an open folder
// spares the kernel a walk of the whole path, and files come by path, so a folder's files come
// together.
class OpenFolder
{
public:
    // 0 or errno.
    int enter(QStringView path)
    {
        if (m_fd.isOpen() && path == m_path)
            return 0;
        m_path = path.toString();
        m_fd.reset(::open(native(m_path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        return m_fd.isOpen() ? 0 : errno;
    }
    int get() const { return m_fd.get(); }

private:
    QString m_path;
    platform::Descriptor m_fd;
};

// Copies `from` to `to` whole or not at all, on the disk before it takes its place. It is written
// in the open folder `temporaries`, on the same disk as `to`.
Copy copyWhole(const QString &from, int temporaries, const QString &to, bool replace,
               const std::atomic<bool> &cancelled, int &error)
{
    struct stat info;
    if (::lstat(native(from).constData(), &info) != 0) {
        error = errno;
        return Copy::ReadFailed;
    }
    const QFileInfo place(to);
    OpenFolder folder;
    if ((error = folder.enter(place.path())) != 0)
        return Copy::WriteFailed;
    const QByteArray name = native(place.fileName());
    const QByteArray temporary = temporaryName(name);
    std::vector<char> buffer;
    const Copy written = writeTemporary(
        AT_FDCWD, native(from), info, temporaries, temporary, true, buffer, [](qint64) {},
        cancelled, error);
    if (written != Copy::Done)
        return written;
    error = moveIntoPlace(temporaries, temporary, folder.get(), name, replace);
    return error == 0 ? Copy::Done : Copy::WriteFailed;
}

// What a link says, as it says it: QFileInfo resolves it.
QByteArray linkText(const QString &path)
{
    char text[4096];
    const ssize_t length = ::readlink(native(path).constData(), text, sizeof text);
    return length < 0 ? QByteArray() : QByteArray(text, length);
}

// Whether the file or link at `a` holds what the one at `b` holds.
bool sameContent(const QString &a, const QString &b)
{
    const QFileInfo first(a), second(b);
    if (first.isSymLink() || second.isSymLink())
        return first.isSymLink() && second.isSymLink() && linkText(a) == linkText(b);
    if (first.size() != second.size())
        return false;
    QFile one(a), other(b);
    if (!one.open(QIODevice::ReadOnly) || !other.open(QIODevice::ReadOnly))
        return false;
    while (!one.atEnd()) {
        if (one.read(1 << 20) != other.read(1 << 20))
            return false;
    }
    return true;
}

// Where a restore keeps what it replaces: a run folder of the mirror's versions, made at the
// first file to keep and marked with the place. Each file is written first in the versions'
// folder of lists, which no moment shows: one that a killed restore left there is no file of a
// moment, and the next restore that keeps something removes it.
class Keeper
{
public:
    Keeper(const QString &versions, const QString &place)
        : m_versions(versions)
        , m_place(place)
    { }

    QString folder() const { return m_folder; }

    // A copy of `file` at `relative` in the folder; false with errno in `error`.
    bool keep(const QString &file, const QString &relative, const std::atomic<bool> &cancelled,
              int &error)
    {
        if (m_folder.isEmpty()) {
            if (QFileInfo(m_versions).isSymLink()) {
                error = ELOOP;
                return false;
            }
            // The folder is used only once it is marked: unmarked, what a restore kept there
            // would pass for a backup's versions.
            const QString folder = newRunFolder(m_versions);
            recordAdded(folder); // a restore adds nothing to the mirror: its list goes
            const QString lists = m_versions + u'/' + AddedListsName;
            removeLeftovers(lists);
            if ((error = m_temporaries.enter(lists)) == 0) {
                QSaveFile mark(folder + u'/' + RestoreMarkName);
                if (!mark.open(QIODevice::WriteOnly) || mark.write(m_place.toUtf8() + '\n') < 0
                    || !mark.commit())
                    error = EIO;
            }
            if (error != 0) {
                removeIfEmpty(folder);
                return false;
            }
            m_folder = folder;
        }
        const QString to = m_folder + u'/' + relative;
        if (!QDir().mkpath(QFileInfo(to).path())) {
            error = errno ? errno : EIO;
            return false;
        }
        return copyWhole(file, m_temporaries.get(), to, false, cancelled, error) == Copy::Done;
    }

private:
    QString m_versions;
    QString m_place;
    QString m_folder;
    OpenFolder m_temporaries;
};

} // namespace

QString stagingName()
{
    return QFile::decodeName(temporaryName(StagingName));
}

void removeLeftovers(const QString &path)
{
    const platform::Descriptor folder(
        ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QByteArray packed;
    if (!folder.isOpen())
        return;
    platform::readFolderPacked(folder.get(), packed);
    for (qsizetype at = 0; at < packed.size(); at = platform::nextPacked(packed, at)) {
        const char *name = platform::packedName(packed, at);
        static const QByteArray staging = '.' + QByteArray(StagingName) + ".synk32-";
        const bool isFolder = platform::packedIsFolder(packed, at);
        const pid_t owner
            = !isFolder || QByteArrayView(name).startsWith(staging) ? temporaryOwner(name) : 0;
        // A process we may not signal still runs.
        if (owner == 0 || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        struct stat info;
        if (::fstatat(folder.get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(info.st_mode))
            ::unlinkat(folder.get(), name, 0);
        else if (S_ISDIR(info.st_mode) && isFolder)
            QDir(path + u'/' + QFile::decodeName(name)).removeRecursively();
    }
}

QString RestoreResult::summary() const
{
    QString text = cancelled ? QStringLiteral("Avbrutt: ") : QString();
    const QLocale numbers = platform::norwegian();
    text += QStringLiteral("%1 gjenopprettet, %2 ikke gjenopprettet")
                .arg(numbers.toString(restored), numbers.toString(notRestored));
    if (kept > 0)
        text += QStringLiteral("; %1 som lå der fra før og var annerledes, er tatt vare på i "
                               "versjonene (%2)")
                    .arg(numbers.toString(kept), QFileInfo(keptIn).fileName());
    return text + u'.';
}

QString originalPlace(const MirrorHistory &history, int moment)
{
    if (moment < 0 || moment >= history.moments().size())
        return {};
    const Moment &chosen = history.moments()[moment];
    return chosen.isRestore() ? chosen.restoredInto : history.source();
}

RestoreResult restoreFiles(const MirrorHistory &history, int moment, const QStringList &paths,
                           const QString &into,
                           const std::function<void(const RestoreProgress &)> &progress,
                           const std::atomic<bool> &cancelled)
{
    RestoreResult result;
    QList<MomentFile> files = history.tree(moment, paths);
    const auto *server = dynamic_cast<const RemoteLister *>(&history.lister());
    const std::unique_ptr<RestoreStage> stage = server ? serverStage(*server, history) : nullptr;
    const QString place = QDir::cleanPath(into.isEmpty() ? originalPlace(history, moment) : into);
    QString refusal;
    if (place.isEmpty() || place == u'.')
        refusal = QStringLiteral("speilet sier ikke hvor filene kom fra; velg «Gjenopprett "
                                 "til...» og en mappe");
    else if (!stage && !QFileInfo(history.mirror()).isDir())
        refusal
            = QStringLiteral("speilet %1 finnes ikke; er disken koblet til?").arg(history.mirror());
    else if (!QFileInfo::exists(place)
             && platform::belowEmptyMountPoint(place, platform::removableMountLocations()))
        refusal = QStringLiteral("mappen %1 finnes ikke; er disken koblet til?").arg(place);
    if (!refusal.isEmpty()) {
        result.notRestored = files.size();
        result.problems << refusal;
        return result;
    }
    if (stage && !stage->fetch(files, place, result, cancelled))
        return result;
    // Each version's facts are read once: for the total here, and for the copy below.
    std::vector<struct stat> facts(size_t(files.size()));
    std::vector<int> missing(size_t(files.size()), 0);
    RestoreProgress done;
    done.filesTotal = files.size();
    // A version's folder in the mirror, and its name there.
    const auto versionFolder = [&](qsizetype i) {
        return QStringView(files[i].content).left(files[i].content.lastIndexOf(u'/'));
    };
    const auto versionName = [&](qsizetype i) {
        return native(files[i].content.mid(files[i].content.lastIndexOf(u'/') + 1));
    };
    OpenFolder source;
    for (qsizetype i = 0; i < files.size(); ++i) {
        int &error = missing[size_t(i)];
        error = source.enter(versionFolder(i));
        if (error == 0
            && ::fstatat(source.get(), versionName(i).constData(), &facts[size_t(i)],
                         AT_SYMLINK_NOFOLLOW)
                != 0)
            error = errno;
        if (error == 0)
            done.bytesTotal += facts[size_t(i)].st_size;
    }
    QString existing;
    platform::resolvedPath(place, &existing);
    const platform::FileSystemTraits disk = platform::fileSystemTraits(existing);

    Keeper keeper(stage ? stage->versions() : history.mirror() + u'/' + VersionsName, place);
    const auto failed = [&](const QString &line) {
        ++result.notRestored;
        result.problems << line;
    };
    const auto pruned = [&](const QString &path) {
        failed(QStringLiteral("%1: versjonen finnes ikke lenger i speilet (gamle versjoner fjernes "
                              "etter en tid); velg et nyere tidspunkt")
                   .arg(path));
    };
    // Files are written without waiting for the disk each, then the disk is synced once for a
    // batch before any of it takes its place: a file in its place is whole on the disk, and ten
    // thousand small files do not cost ten thousand waits.
    struct Written
    {
        QString folder;
        QByteArray temporary;
        QByteArray name;
        bool replace = false;
    };
    constexpr size_t BatchFiles = 2000;
    constexpr qint64 BatchBytes = qint64(256) << 20;
    std::vector<Written> written;
    qint64 writtenBytes = 0;
    const auto placeWritten = [&] {
        if (written.empty())
            return;
        // What is kept of the files to be replaced lies on the mirror's disk, which may be
        // another than the place's: it too must be on its disk before a replacement takes the
        // place of the only other copy.
        const auto syncDiskOf = [](const QString &path) {
            const platform::Descriptor folder(
                ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            return folder.isOpen() && ::syncfs(folder.get()) == 0 ? 0 : errno;
        };
        const bool replaces = std::any_of(written.cbegin(), written.cend(),
                                          [](const Written &file) { return file.replace; });
        int synced = syncDiskOf(place);
        if (synced == 0 && replaces && !keeper.folder().isEmpty() && !stage)
            synced = syncDiskOf(keeper.folder());
        // On another computer, what is kept must have reached the server.
        const QString unsent = synced == 0 && replaces && stage
            ? stage->publish(keeper.folder(), result, cancelled)
            : QString();
        OpenFolder target;
        for (const Written &file : written) {
            const QByteArray temporary = native(file.folder + u'/').append(file.temporary);
            if (file.replace && !unsent.isEmpty()) {
                ::unlink(temporary.constData());
                --result.kept;
                failed(QStringLiteral("%1/%2: det som ligger der, kunne ikke tas vare på i "
                                      "speilets versjoner (%3), så det er latt i fred")
                           .arg(file.folder, QFile::decodeName(file.name), unsent));
                continue;
            }
            int error = synced != 0 ? synced : target.enter(file.folder);
            if (error == 0)
                error = moveIntoPlace(target.get(), file.temporary, target.get(), file.name,
                                      file.replace);
            else
                ::unlink(temporary.constData());
            if (error == 0)
                ++result.restored;
            else
                failed(QStringLiteral("%1/%2: kunne ikke skrives (%3); %4")
                           .arg(file.folder, QFile::decodeName(file.name),
                                platform::plainReason(error), writeAdvice(error)));
        }
        written.clear();
        writtenBytes = 0;
    };
    // The folder the files go into. One that was there may hold what an earlier restore left
    // when it was killed; one this restore made holds only what it puts there, so nothing in it
    // need be looked for (and a name taken there after all is not replaced).
    OpenFolder folder;
    QString folderPath;
    int folderError = 0;
    bool folderMade = false;
    const auto enter = [&](const QString &path) {
        if (path == folderPath)
            return folderError;
        folderPath = path;
        folderMade = false;
        folderError = folder.enter(path);
        if (folderError == ENOENT) {
            errno = 0;
            if (!QDir().mkpath(path))
                return folderError = errno ? errno : EACCES;
            folderMade = true;
            folderError = folder.enter(path);
        } else if (folderError == 0) {
            removeLeftovers(path);
        }
        return folderError;
    };
    std::vector<char> buffer;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const MomentFile &file = files[i];
        if (cancelled) {
            result.cancelled = true;
            break;
        }
        done.current = file.path;
        if (progress)
            progress(done);
        const struct stat &info = facts[size_t(i)];
        const qint64 bytesBefore = done.bytes;
        const QString to = place + u'/' + file.path;
        const qsizetype slash = to.lastIndexOf(u'/');
        const QString name = to.mid(slash + 1);
        const QByteArray nativeName = native(name);
        const QString refused = disk.windowsNames ? platform::refusedByWindows(name) : QString();
        int error = refused.isEmpty() && !missing[size_t(i)] ? enter(to.left(slash)) : 0;
        struct stat there;
        const bool occupied = refused.isEmpty() && !missing[size_t(i)] && error == 0 && !folderMade
            && ::fstatat(folder.get(), nativeName.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0;
        if (!refused.isEmpty()) {
            failed(QStringLiteral("%1: navnet har tegn som disken der ikke tillater (%2); velg "
                                  "«Gjenopprett til...» og en mappe på en annen disk")
                       .arg(to, refused));
        } else if (missing[size_t(i)]) {
            pruned(file.path);
        } else if (error != 0) {
            failed(QStringLiteral("%1: mappen %2 kunne ikke lages eller åpnes (%3); %4")
                       .arg(to, folderPath, platform::plainReason(error), writeAdvice(error)));
        } else if (occupied && S_ISDIR(there.st_mode)) {
            failed(QStringLiteral("%1: der ligger en mappe med samme navn, og den får ligge; "
                                  "velg «Gjenopprett til...» og en annen mappe")
                       .arg(to));
        } else if (occupied && sameContent(to, file.content)) {
            ++result.restored;
        } else {
            // Written first, so that nothing is kept for a place that cannot take the file.
            const QByteArray temporary = temporaryName(nativeName);
            error = source.enter(versionFolder(i));
            switch (error != 0 ? Copy::ReadFailed
                               : writeTemporary(
                                   source.get(), versionName(i), info, folder.get(), temporary,
                                   false, buffer,
                                   [&](qint64 bytes) {
                                       done.bytes += bytes;
                                       if (progress)
                                           progress(done);
                                   },
                                   cancelled, error)) {
            case Copy::Done:
                if (occupied && !keeper.keep(to, file.path, cancelled, error)) {
                    ::unlinkat(folder.get(), temporary.constData(), 0);
                    if (cancelled) {
                        result.cancelled = true;
                        break;
                    }
                    failed(QStringLiteral("%1: det som ligger der, kunne ikke tas vare på i "
                                          "speilets versjoner (%2), så det er latt i fred; se "
                                          "etter om disken med speilet er full eller "
                                          "skrivebeskyttet")
                               .arg(to, platform::plainReason(error)));
                    break;
                }
                result.kept += occupied ? 1 : 0;
                written.push_back({ folderPath, temporary, nativeName, occupied });
                writtenBytes += info.st_size;
                if (written.size() >= BatchFiles || writtenBytes >= BatchBytes)
                    placeWritten();
                break;
            case Copy::Cancelled:
                result.cancelled = true;
                break;
            case Copy::ReadFailed:
                if (error == ENOENT)
                    pruned(file.path);
                else
                    failed(QStringLiteral("%1: kunne ikke leses i speilet (%2); se etter om disken "
                                          "med speilet er koblet til")
                               .arg(file.content, platform::plainReason(error)));
                break;
            case Copy::WriteFailed:
                failed(QStringLiteral("%1: kunne ikke skrives (%2); %3")
                           .arg(to, platform::plainReason(error), writeAdvice(error)));
                break;
            }
        }
        if (result.cancelled)
            break;
        ++done.files;
        done.bytes = bytesBefore + info.st_size;
    }
    // Also when cancelled: what was written whole takes its place, as the files before it did.
    placeWritten();
    result.keptIn = stage && !keeper.folder().isEmpty()
        ? history.mirror() + u'/' + VersionsName + u'/' + QFileInfo(keeper.folder()).fileName()
        : keeper.folder();
    if (progress)
        progress(done);
    return result;
}

} // namespace synk32
