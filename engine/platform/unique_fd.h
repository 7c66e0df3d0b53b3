// A file descriptor owned by one object and closed on every way out.
#pragma once

#include "platform/fault_point.h"

#include <cerrno>
#include <unistd.h>

namespace backup {

class TFd {
public:
    explicit TFd(int fd = -1) : fd_(fd) {}
    ~TFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd(TFd&& other) noexcept : fd_(other.Release()) {}
    TFd& operator=(TFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }

    int get() const { return fd_; }
    // Closes the descriptor held and takes fd in its place.
    void Reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Gives the descriptor up to the caller, who closes it.
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; the system's error number when it could not store
    // everything after all, else 0.
    int Close()
    {
        const int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && InjectedFault(TFileOp::Close)) {
            const int err = errno;
            ::close(fd);
            return err;
        }
        return fd >= 0 && ::close(fd) != 0 && errno != EINTR ? errno : 0;
    }

private:
    int fd_;
};

}  // namespace backup
