#include "shared/kv_reg/selectfolder.h"

#include "platform/fileops.h"
#include "platform/ui.h"

namespace kv_reg {

QString SelectFolder(const QString &start)
{
    const QString folder
        = platform::ui().selectDirectory(QStringLiteral("Valg mappe"), start).value_or(start);
    // An empty field stays empty on cancel; a lone separator would name the file-system root.
    return folder.isEmpty() ? folder : platform::withTrailingSep(folder);
}

} // namespace kv_reg
