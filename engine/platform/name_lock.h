// An exclusive lock on a name, held through a lock file beside it.
//
// The file is locked with flock, which the system releases when the process
// ends however it ends, so a lock never outlives its run: a stale lock file
// is simply taken over. The file holds the owner's process id, for the
// message a second run gives. It is removed when the lock is released.
#pragma once

#include "platform/unique_fd.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace backup {

class TNameLock {
public:
    // Takes the lock at lockPath (made when missing; a link there is not
    // followed). Nothing, with the holder's process id in holder (0 when it
    // cannot be read), when another process holds it. Throws EFCreateError
    // when the lock file cannot be made or opened.
    static std::unique_ptr<TNameLock> TryTake(const std::string& lockPath, pid_t& holder);
    ~TNameLock();
    TNameLock(const TNameLock&) = delete;
    TNameLock& operator=(const TNameLock&) = delete;

private:
    TNameLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::string path_;
    TFd fd_;
};

}  // namespace backup
