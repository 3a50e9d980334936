#include "mirror/restore.h"

#include "mirror/rsyncoutput.h"
#include "mirror/runfolder.h"
#include "mirror/targetmark.h"
#include "mirror/versions.h"
#include "platform/descriptor.h"
#include "platform/fileops.h"
#include "platform/filesystem.h"
#include "platform/mounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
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

QString reasonOf(int error)
{
    return plainReason(error, QString::fromLocal8Bit(std::strerror(error)));
}

enum class Copy { Done, Cancelled, ReadFailed, WriteFailed };

// Writes the file or link `from` beside `to` under a temporary name, which `temporary` gets,
// with `from`'s times and permissions; on the disk before it returns only when `durable`.
// Nothing is left of it on a failure, where `error` gets errno.
Copy writeTemporary(const QString &from, const QString &to, bool durable, QByteArray &temporary,
                    const std::function<void(qint64)> &wrote, const std::atomic<bool> &cancelled,
                    int &error)
{
    struct stat info;
    if (::lstat(native(from).constData(), &info) != 0) {
        error = errno;
        return Copy::ReadFailed;
    }
    const QFileInfo place(to);
    temporary = native(place.path() + QStringLiteral("/.") + place.fileName()
                       + QStringLiteral(".synk32-%1").arg(::getpid()));
    const timespec times[2] = { info.st_atim, info.st_mtim };
    if (S_ISLNK(info.st_mode)) {
        std::vector<char> target(size_t(info.st_size) + 1);
        const ssize_t length = ::readlink(native(from).constData(), target.data(), target.size());
        if (length < 0) {
            error = errno;
            return Copy::ReadFailed;
        }
        target[size_t(length)] = 0;
        if (::symlink(target.data(), temporary.constData()) != 0) {
            error = errno;
            return Copy::WriteFailed;
        }
        ::utimensat(AT_FDCWD, temporary.constData(), times, AT_SYMLINK_NOFOLLOW);
    } else {
        const platform::Descriptor in(::open(native(from).constData(), O_RDONLY | O_CLOEXEC));
        if (!in.isOpen()) {
            error = errno;
            return Copy::ReadFailed;
        }
        platform::Descriptor out(::open(
            temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.isOpen()) {
            error = errno;
            return Copy::WriteFailed;
        }
        const auto drop = [&](Copy copy, int why) {
            out.reset();
            ::unlink(temporary.constData());
            error = why;
            return copy;
        };
        std::vector<char> buffer(1 << 20);
        for (;;) {
            if (cancelled)
                return drop(Copy::Cancelled, 0);
            const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
            if (got < 0)
                return drop(Copy::ReadFailed, errno);
            if (got == 0)
                break;
            for (ssize_t written = 0; written < got;) {
                const ssize_t put
                    = ::write(out.get(), buffer.data() + written, size_t(got - written));
                if (put < 0)
                    return drop(Copy::WriteFailed, errno);
                written += put;
            }
            wrote(got);
        }
        // A disk that cannot keep the mode (FAT) still takes the file.
        ::fchmod(out.get(), info.st_mode & 07777);
        if (::futimens(out.get(), times) != 0 || (durable && ::fsync(out.get()) != 0)
            || out.reset() != 0)
            return drop(Copy::WriteFailed, errno);
    }
    return Copy::Done;
}

// Puts a written temporary file in its place, over what is there only with `replace`; 0 or
// errno. The temporary file goes on a failure.
int moveIntoPlace(const QByteArray &temporary, const QString &to, bool replace)
{
    const int renamed = replace
        ? (::rename(temporary.constData(), native(to).constData()) == 0 ? 0 : errno)
        : platform::renameNoReplace(AT_FDCWD, temporary.constData(), AT_FDCWD,
                                    native(to).constData());
    if (renamed != 0)
        ::unlink(temporary.constData());
    return renamed;
}

// Copies `from` to `to` whole or not at all, on the disk before it takes its place.
Copy copyWhole(const QString &from, const QString &to, bool replace,
               const std::function<void(qint64)> &wrote, const std::atomic<bool> &cancelled,
               int &error)
{
    QByteArray temporary;
    const Copy written = writeTemporary(from, to, true, temporary, wrote, cancelled, error);
    if (written != Copy::Done)
        return written;
    error = moveIntoPlace(temporary, to, replace);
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
// first file to keep and marked with the place.
class Keeper
{
public:
    Keeper(const QString &mirror, const QString &place)
        : m_mirror(mirror)
        , m_place(place)
    { }

    QString folder() const { return m_folder; }

    // A copy of `file` at `relative` in the folder; false with errno in `error`.
    bool keep(const QString &file, const QString &relative, const std::atomic<bool> &cancelled,
              int &error)
    {
        if (m_folder.isEmpty()) {
            const QString versions = m_mirror + u'/' + VersionsName;
            if (QFileInfo(versions).isSymLink()) {
                error = ELOOP;
                return false;
            }
            m_folder = newRunFolder(versions);
            recordAdded(m_folder); // a restore adds nothing to the mirror: its list goes
            QSaveFile mark(m_folder + u'/' + RestoreMarkName);
            if (!mark.open(QIODevice::WriteOnly) || mark.write(m_place.toUtf8() + '\n') < 0
                || !mark.commit()) {
                error = EIO;
                return false;
            }
        }
        const QString to = m_folder + u'/' + relative;
        if (!QDir().mkpath(QFileInfo(to).path())) {
            error = errno ? errno : EIO;
            return false;
        }
        return copyWhole(
                   file, to, false, [](qint64) {}, cancelled, error)
            == Copy::Done;
    }

private:
    QString m_mirror;
    QString m_place;
    QString m_folder;
};

} // namespace

QString RestoreResult::summary() const
{
    QString text = cancelled ? QStringLiteral("Avbrutt: ") : QString();
    text
        += QStringLiteral("%1 gjenopprettet, %2 ikke gjenopprettet").arg(restored).arg(notRestored);
    if (kept > 0)
        text += QStringLiteral("; %1 som lå der fra før og var annerledes, er tatt vare på i "
                               "versjonene (%2)")
                    .arg(kept)
                    .arg(QFileInfo(keptIn).fileName());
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
    QList<MomentFile> files;
    for (const MomentFile &file : history.tree(moment)) {
        const bool chosen
            = paths.isEmpty() || std::any_of(paths.begin(), paths.end(), [&](const QString &p) {
                  return file.path == p || file.path.startsWith(p + u'/');
              });
        if (chosen)
            files.push_back(file);
    }
    RestoreProgress done;
    done.filesTotal = files.size();
    for (const MomentFile &file : std::as_const(files))
        done.bytesTotal += QFileInfo(file.content).size();

    const QString place = QDir::cleanPath(into.isEmpty() ? originalPlace(history, moment) : into);
    QString refusal;
    if (place.isEmpty() || place == u'.')
        refusal = QStringLiteral("speilet sier ikke hvor filene kom fra; velg «Gjenopprett "
                                 "til...» og en mappe");
    else if (!QFileInfo(history.mirror()).isDir())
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
    QString existing;
    platform::resolvedPath(place, &existing);
    const platform::FileSystemTraits disk = platform::fileSystemTraits(existing);

    Keeper keeper(history.mirror(), place);
    const auto failed = [&](const QString &line) {
        ++result.notRestored;
        result.problems << line;
    };
    // Files are written without waiting for the disk each, then the disk is synced once for a
    // batch before any of it takes its place: a file in its place is whole on the disk, and ten
    // thousand small files do not cost ten thousand waits.
    struct Written
    {
        QByteArray temporary;
        QString to;
        bool replace = false;
    };
    constexpr size_t BatchFiles = 2000;
    constexpr qint64 BatchBytes = qint64(256) << 20;
    std::vector<Written> written;
    qint64 writtenBytes = 0;
    const auto placeWritten = [&] {
        if (written.empty())
            return;
        const platform::Descriptor folder(
            ::open(native(place).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const int synced = folder.isOpen() && ::syncfs(folder.get()) == 0 ? 0 : errno;
        for (const Written &file : written) {
            int error = synced;
            if (error == 0)
                error = moveIntoPlace(file.temporary, file.to, file.replace);
            else
                ::unlink(file.temporary.constData());
            if (error == 0)
                ++result.restored;
            else
                failed(QStringLiteral("%1: kunne ikke skrives (%2); %3")
                           .arg(file.to, reasonOf(error), writeAdvice(error)));
        }
        written.clear();
        writtenBytes = 0;
    };
    for (const MomentFile &file : std::as_const(files)) {
        if (cancelled) {
            result.cancelled = true;
            break;
        }
        done.current = file.path;
        if (progress)
            progress(done);
        const qint64 bytesBefore = done.bytes;
        const QString to = place + u'/' + file.path;
        const QFileInfo target(to);
        const QFileInfo content(file.content);
        const QString refused = disk.windowsNames
            ? platform::refusedByWindows(file.path.section(u'/', -1))
            : QString();
        int error = 0;
        if (!refused.isEmpty()) {
            failed(QStringLiteral("%1: navnet har tegn som disken der ikke tillater (%2); velg "
                                  "«Gjenopprett til...» og en mappe på en annen disk")
                       .arg(to, refused));
        } else if (!content.exists() && !content.isSymLink()) {
            failed(QStringLiteral("%1: versjonen finnes ikke lenger i speilet (gamle versjoner "
                                  "fjernes etter en tid); velg et nyere tidspunkt")
                       .arg(file.path));
        } else if (target.isDir() && !target.isSymLink()) {
            failed(QStringLiteral("%1: der ligger en mappe med samme navn, og den får ligge; "
                                  "velg «Gjenopprett til...» og en annen mappe")
                       .arg(to));
        } else if ((target.exists() || target.isSymLink()) && sameContent(to, file.content)) {
            ++result.restored;
        } else if ((target.exists() || target.isSymLink())
                   && !keeper.keep(to, file.path, cancelled, error)) {
            if (cancelled) {
                result.cancelled = true;
                break;
            }
            failed(QStringLiteral("%1: det som ligger der, kunne ikke tas vare på i speilets "
                                  "versjoner (%2), så det er latt i fred; se etter om disken med "
                                  "speilet er full eller skrivebeskyttet")
                       .arg(to, reasonOf(error)));
        } else {
            const bool replace = target.exists() || target.isSymLink();
            result.kept += replace ? 1 : 0;
            if (!QDir().mkpath(target.path())) {
                error = errno ? errno : EACCES;
                failed(QStringLiteral("%1: mappen kunne ikke lages (%2); %3")
                           .arg(target.path(), reasonOf(error), writeAdvice(error)));
            } else {
                QByteArray temporary;
                switch (writeTemporary(
                    file.content, to, false, temporary,
                    [&](qint64 bytes) {
                        done.bytes += bytes;
                        if (progress)
                            progress(done);
                    },
                    cancelled, error)) {
                case Copy::Done:
                    written.push_back({ temporary, to, replace });
                    writtenBytes += content.size();
                    if (written.size() >= BatchFiles || writtenBytes >= BatchBytes)
                        placeWritten();
                    break;
                case Copy::Cancelled:
                    result.cancelled = true;
                    break;
                case Copy::ReadFailed:
                    failed(QStringLiteral("%1: kunne ikke leses i speilet (%2); se etter om disken "
                                          "med speilet er koblet til")
                               .arg(file.content, reasonOf(error)));
                    break;
                case Copy::WriteFailed:
                    failed(QStringLiteral("%1: kunne ikke skrives (%2); %3")
                               .arg(to, reasonOf(error), writeAdvice(error)));
                    break;
                }
            }
        }
        if (result.cancelled)
            break;
        ++done.files;
        done.bytes = bytesBefore + content.size();
    }
    // Also when cancelled: what was written whole takes its place, as the files before it did.
    placeWritten();
    result.keptIn = keeper.folder();
    if (progress)
        progress(done);
    return result;
}

} // namespace synk32
