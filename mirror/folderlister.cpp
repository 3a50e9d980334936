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
        if (!fd.isOpen())
            return errno == ENOENT || errno == ENOTDIR ? Listing::Missing : Listing::Incomplete;
        bool going = true;
        const bool whole = platform::readFolder(fd.get(), [&](const char *name, bool isFolder) {
            if (going)
                going = each({ QFile::decodeName(name),
                               isFolder ? ListedEntry::Folder : ListedEntry::File, -1, 0 });
        });
        return whole ? Listing::Read : Listing::Incomplete;
    }

    std::optional<ListedEntry> facts(const QString &path) const override
    {
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return std::nullopt;
        const ListedEntry::Kind kind = S_ISDIR(info.st_mode) ? ListedEntry::Folder
            : S_ISLNK(info.st_mode)                          ? ListedEntry::Link
                                                             : ListedEntry::File;
        return ListedEntry { path.section(u'/', -1), kind, qint64(info.st_size),
                             qint64(info.st_mtim.tv_sec) };
    }
};

} // namespace

std::shared_ptr<const FolderLister> localLister()
{
    static const auto lister = std::make_shared<const LocalLister>();
    return lister;
}

} // namespace synk32
