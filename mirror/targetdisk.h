#pragma once

#include "platform/filesystem.h"

#include <QStringList>

namespace synk32 {

// What rsync must be told, after its usual options, so that what the target's disk cannot store
// neither fails every run nor makes every file look changed.
QStringList targetDiskOptions(const platform::FileSystemTraits &disk);

} // namespace synk32
