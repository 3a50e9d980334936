// Loaded with LD_PRELOAD into the tool in the run lock's tests, it makes flock() keep the rule of
// a home folder on NFS, where the kernel emulates flock() with byte-range locks: an exclusive
// lock needs a descriptor opened for writing, and on one opened only for reading it fails with
// EBADF. A folder is never opened for writing, so it can carry no exclusive lock there.
//
// Two variables make the locks fail for another reason, as a file system without a lock service
// does: NFSLOCK_SHIM_ERROR=<errno> fails every flock() with that error, NFSLOCK_SHIM_ERROR_NB
// only those that would not wait (LOCK_NB).

#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>

namespace {

int errorIn(const char *variable)
{
    const char *value = std::getenv(variable);
    return value ? std::atoi(value) : 0;
}

} // namespace

extern "C" int flock(int fd, int operation) noexcept
{
    using Flock = int (*)(int, int);
    static const Flock real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    int error = errorIn("NFSLOCK_SHIM_ERROR");
    if (error == 0 && (operation & LOCK_NB) != 0)
        error = errorIn("NFSLOCK_SHIM_ERROR_NB");
    if (error == 0 && (operation & LOCK_EX) != 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY)
            error = EBADF;
    }
    if (error != 0) {
        errno = error;
        return -1;
    }
    return real(fd, operation);
}
