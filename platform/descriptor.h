#pragma once

#include <unistd.h>

#include <utility>

namespace platform {

// Owns a file descriptor: closed when the owner goes, unless released. -1 is "none".
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : m_fd(fd)
    { }
    Descriptor(Descriptor &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    { }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { reset(); }

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    // Closes what is held and takes `fd`; returns close()'s result (0 when nothing was held), so
    // that a caller who must know whether written data reached the disk can ask.
    int reset(int fd = -1)
    {
        const int old = std::exchange(m_fd, fd);
        return old >= 0 ? ::close(old) : 0;
    }

private:
    int m_fd = -1;
};

} // namespace platform
