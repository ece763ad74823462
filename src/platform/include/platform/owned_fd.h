// Owns one file descriptor and closes it.
#pragma once

#include <unistd.h>

namespace halvern::platform {

class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : m_fd(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : m_fd(other.Release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept
    {
        // Moving an object onto itself would otherwise close the descriptor and keep its stale
        // number.
        if (this != &other) {
            Close();
            m_fd = other.Release();
        }
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { Close(); }

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    // Hands the descriptor over unclosed: the caller must now close it, while the -1 left behind
    // makes the destructor do nothing.
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    void Close()
    {
        // Negative means nothing is owned.
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    int m_fd = -1;
};

}  // namespace halvern::platform
