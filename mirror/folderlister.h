#pragma once

// What the reader of a mirror asks of the disk the mirror lies on: the entries of a folder, and
// the facts of one file. The local disk answers here; a mirror on another computer can answer
// the same two questions from a listing made there, and its few small files from a copy.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace synk32 {

struct ListedEntry
{
    enum Kind { File, Folder, Link };
    QString name;
    Kind kind = File;
    qint64 size = -1; // -1 where the listing does not tell: facts() does
    qint64 modified = 0; // seconds since the epoch; 0 where the listing does not tell
};

enum class Listing {
    Read,
    Missing, // no folder there
    Incomplete, // the folder could not be read to its end: what was read is given
};

class FolderLister
{
public:
    virtual ~FolderLister() = default;
    // Gives `each` the entries of `folder`, without following links, until it returns false.
    virtual Listing entries(const QString &folder,
                            const std::function<bool(const ListedEntry &)> &each) const = 0;
    // The file, link or folder at `path` itself; none where nothing is there.
    virtual std::optional<ListedEntry> facts(const QString &path) const = 0;
    // facts() of the entries `names` of `folder`, in their order: a lister that can look into a
    // folder once answers a folder's files faster than a path each.
    virtual QList<std::optional<ListedEntry>> factsIn(const QString &folder,
                                                      const QStringList &names) const;
    // Where the small file at `path` (a mark, a run's list) can be opened on this machine: the
    // path itself here, a copy fetched when the reader opened for a mirror on another computer.
    virtual QString readable(const QString &path) const { return path; }
};

// The local disk. Its entries come from one read of the folder: a link is a file in them, and
// sizes and times are left to facts(), which only the files shown or copied need, and which
// looks into a folder once for all of its files.
std::shared_ptr<const FolderLister> localLister();

} // namespace synk32
