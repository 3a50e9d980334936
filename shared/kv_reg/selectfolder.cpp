#include "shared/kv_reg/selectfolder.h"

#include "platform/environment.h"
#include "platform/ui.h"

namespace kv_reg {

QString SelectFolder(const QString &start)
{
    QString folder
        = platform::ui().selectDirectory(QStringLiteral("Valg mappe"), start).value_or(start);
    // An empty field stays empty on cancel; a lone separator would name the file-system root.
    if (!folder.isEmpty() && !folder.endsWith(platform::PathSep))
        folder += platform::PathSep;
    return folder;
}

} // namespace kv_reg
