#pragma once

#include <QString>

namespace kv_reg {

// The folder picker: the chosen folder, or `start` on cancel, ending in the path separator
// unless empty.
QString SelectFolder(const QString &start);

} // namespace kv_reg
