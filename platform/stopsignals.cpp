/*
 * Installs handlers for SIGTERM and SIGINT that set an atomic flag and write one byte to a
 * non-blocking self-pipe. catchStopSignals does this once, through a function-local static, and
 * returns the flag and the pipe's read end.
 */
#include "platform/stopsignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<bool> stopped = false;
int wakeUpPipe[2] = { -1, -1 };

void onStopSignal(int)
{
    // write may change errno, so it is restored for the code the signal interrupted.
    const int savedErrno = errno;
    stopped = true;
    const char byte = 1;
    // The pipe is non-blocking, so when it is full, or the descriptor is -1, write fails instead
    // of blocking the handler.
    [[maybe_unused]] const ssize_t written = ::write(wakeUpPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

StopSignals catchStopSignals()
{
    [[maybe_unused]] static const bool caught = [] {
        if (::pipe2(wakeUpPipe, O_NONBLOCK | O_CLOEXEC) != 0)
            wakeUpPipe[0] = wakeUpPipe[1] = -1;
        struct sigaction action = {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // System calls that the signal interrupts resume instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        for (int signal : { SIGTERM, SIGINT }) {
            struct sigaction before = {};
            if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
                ::sigaction(signal, &action, nullptr);
        }
        return true;
    }();
    return { stopped, wakeUpPipe[0] };
}

} // namespace platform
