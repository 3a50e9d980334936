/*
 * Answers folder listings and file facts from the local disk through POSIX calls. entries() reads
 * a folder once through platform::readFolder, while facts() and factsIn() stat single entries
 * without following links. localLister() hands out one shared instance, and the base factsIn falls
 * back to one facts() call per joined path.
 */
#include "mirror/folderlister.h"

#include "platform/descriptor.h"
#include "platform/fileops.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace synk32 {

namespace {

class LocalLister : public FolderLister
{
public:
    Listing entries(const QString &folder,
                    const std::function<bool(const ListedEntry &)> &each) const override
    {
        const platform::Descriptor fd(
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A folder that is absent or not a folder counts as missing; any other failure, such as a
        // refused permission, counts as incomplete.
        if (!fd.isOpen())
            return errno == ENOENT || errno == ENOTDIR ? Listing::Missing : Listing::Incomplete;
        bool going = true;
        const bool whole = platform::readFolder(fd.get(), [&](const char *name, bool isFolder) {
            // Once each returns false, the rest of the folder is still read but no longer passed
            // on, and the listing still counts as read.
            if (going)
                going = each({ QFile::decodeName(name),
                               isFolder ? ListedEntry::Folder : ListedEntry::File, -1, 0 });
        });
        return whole ? Listing::Read : Listing::Incomplete;
    }

    std::optional<ListedEntry> facts(const QString &path) const override
    {
        // A relative path resolves against the current directory. The name is the part after the
        // last '/', so "/a/b/c.txt" gives "c.txt".
        return factsAt(AT_FDCWD, QFile::encodeName(path).constData(), path.section(u'/', -1));
    }

    QList<std::optional<ListedEntry>> factsIn(const QString &folder,
                                              const QStringList &names) const override
    {
        // Names looked up in the open folder spare the kernel a walk of the whole path each.
        const platform::Descriptor fd(
            ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        QList<std::optional<ListedEntry>> found;
        found.reserve(names.size());
        // If the folder cannot be opened, every name answers none, as if it were absent.
        for (const QString &name : names)
            found.append(fd.isOpen() ? factsAt(fd.get(), QFile::encodeName(name).constData(), name)
                                     : std::nullopt);
        return found;
    }

private:
    static std::optional<ListedEntry> factsAt(int folder, const char *path, const QString &name)
    {
        struct stat info;
        // Because links are not followed, a link is reported as itself; anything that is neither a
        // folder nor a link counts as a file.
        if (::fstatat(folder, path, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        const ListedEntry::Kind kind = S_ISDIR(info.st_mode) ? ListedEntry::Folder
            : S_ISLNK(info.st_mode)                          ? ListedEntry::Link
                                                             : ListedEntry::File;
        return ListedEntry { name, kind, qint64(info.st_size), qint64(info.st_mtim.tv_sec) };
    }
};

} // namespace

QList<std::optional<ListedEntry>> FolderLister::factsIn(const QString &folder,
                                                        const QStringList &names) const
{
    QList<std::optional<ListedEntry>> found;
    found.reserve(names.size());
    for (const QString &name : names)
        found.append(facts(folder + u'/' + name));
    return found;
}

std::shared_ptr<const FolderLister> localLister()
{
    static const auto lister = std::make_shared<const LocalLister>();
    return lister;
}

} // namespace synk32
