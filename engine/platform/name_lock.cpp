#include "platform/name_lock.h"

#include "platform/exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {

std::unique_ptr<TNameLock> TNameLock::TryTake(const std::string& lockPath, pid_t& holder)
{
    holder = 0;
    // A file that another run removed as it let go is made again: a few tries.
    for (int attempt = 0; attempt < 100; ++attempt) {
        TFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            throw EFCreateError(lockPath, errno);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                throw EFCreateError(lockPath, errno);
            char text[32] = {};
            const ssize_t n = ::pread(fd.get(), text, sizeof text - 1, 0);
            holder = n > 0 ? static_cast<pid_t>(std::strtol(text, nullptr, 10)) : 0;
            return nullptr;
        }
        // The file locked must still be the one of that name.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd.get(), &held) != 0 || ::lstat(lockPath.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino)
            continue;
        const std::string pid = std::to_string(::getpid()) + "\n";
        (void)::ftruncate(fd.get(), 0);
        (void)::pwrite(fd.get(), pid.data(), pid.size(), 0);
        return std::unique_ptr<TNameLock>(new TNameLock(lockPath, fd.Release()));
    }
    throw EFCreateError(lockPath, EAGAIN);
}

TNameLock::~TNameLock()
{
    // Removed while still held: a run that opened it meanwhile finds it gone
    // once it holds it, and makes a new one.
    (void)::unlink(path_.c_str());
}

}  // namespace backup
