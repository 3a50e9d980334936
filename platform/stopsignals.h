#pragma once

// SIGTERM (the session ends, the service manager stops the program) and SIGINT (Ctrl+C) ask a
// program to stop. Caught, they let it cancel the work under way as its user would, so that
// nothing is left half written, instead of ending between two system calls. One that was ignored
// when the program started stays ignored (nohup, a job in the background).

#include <atomic>

namespace platform {

struct StopSignals
{
    const std::atomic<bool> &stopped; // set once one came
    int wakeUp; // readable once one came, for an event loop to wait on; -1 where none could be made
};

// Catches them from now on; the same each time.
StopSignals catchStopSignals();

} // namespace platform
