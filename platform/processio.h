#pragma once

#include "platform/descriptor.h"

#include <QtGlobal>

namespace platform {

// What a running process and its descendants have read and written so far, in bytes, pipes
// included (the kernel's rchar and wchar); -1 when it cannot be read. It grows while the process
// works, also where the process tells nothing.
qint64 processIoBytes(qint64 pid);

// Lets the calling thread, and the threads it starts, give way to the rest of the machine where
// the cores are busy; where they are free it runs as fast as before. It cannot be undone
// without privileges.
void giveWayWithThisThread();

// Waits for a child process to end without reading what it writes: a wait for its output would
// wake at every line it writes. Where the kernel gives no handle to the process (before Linux
// 5.3) the wait lasts its whole time.
class ExitWatch
{
public:
    explicit ExitWatch(qint64 pid);
    // Returns when the process has ended, or after `ms` milliseconds.
    void waitUpTo(int ms) const;

private:
    Descriptor m_process;
};

} // namespace platform
