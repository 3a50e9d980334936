#include "mirror/targetdisk.h"

namespace synk32 {

QStringList targetDiskOptions(const platform::FileSystemTraits &disk)
{
    QStringList options;
    if (!disk.permissions)
        options << QStringLiteral("--no-perms");
    // rsync skips a link then and names it on its output, where the tool tells the user once.
    if (!disk.links)
        options << QStringLiteral("--no-links");
    if (disk.twoSecondTimes)
        options << QStringLiteral("--modify-window=1");
    return options;
}

} // namespace synk32
