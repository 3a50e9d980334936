#pragma once

#include <QtGlobal>

namespace platform {

// What a running process and its descendants have read and written so far, in bytes, pipes
// included (the kernel's rchar and wchar); -1 when it cannot be read. It grows while the process
// works, also where the process tells nothing.
qint64 processIoBytes(qint64 pid);

} // namespace platform
