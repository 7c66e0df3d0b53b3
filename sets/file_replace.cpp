#include "file_replace.h"

#include "platform/exceptions.h"
#include "platform/file_system.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {

namespace {

constexpr char kTempPrefix[] = ".bfs-save-";

// The file a symbolic link names, else path itself (a dangling link too: the
// rename then puts a file in the link's place).
std::string ResolvedTarget(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            std::string resolved(real);
            std::free(real);
            return resolved;
        }
    }
    return path;
}

std::string FolderOf(const std::string& path)
{
    const std::string dir = ExtractFileDir(path);
    return dir.empty() ? std::string(".") : dir;
}

// Writes all of text at offset; the system's error number, 0 when it went well.
int WriteAt(int fd, std::string_view text, off_t offset)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

[[noreturn]] void ThrowWriteError(const std::string& path, int err)
{
    throw EWriteError(WithReason(path, SystemErrorText(err)));
}

// A new file beside target with mode 0666 less the umask, under a name that
// nothing else has: O_EXCL makes sure no existing file or link is reused.
TFd CreateSibling(const std::string& target, std::string& tempName)
{
    static std::mt19937_64 generator{std::random_device{}()};
    const std::string folder = IncludeTrailingPathDelimiter(ExtractFileDir(target));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
        tempName = folder + kTempPrefix + suffix;
        const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0)
            return TFd(fd);
        if (errno != EEXIST)
            break;
    }
    throw EFCreateError(target, errno);
}

}  // namespace

void ReplaceFileContents(const std::string& path, std::string_view text)
{
    const std::string target = ResolvedTarget(path);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        throw EFCreateError(path, EISDIR);
    if (exists && !S_ISREG(old.st_mode))
        throw EFCreateError(path, EINVAL);  // a FIFO or device is not replaced by a file
    if (exists && old.st_nlink > 1) {
        RewriteFileInPlace(target, text);
        return;
    }

    std::string tempName;
    TFd file = CreateSibling(target, tempName);
    // Removes the new file unless it took the target's name.
    struct TRemove {
        const std::string& name;
        bool keep = false;
        ~TRemove()
        {
            if (!keep)
                ::unlink(name.c_str());
        }
    } remove{tempName};

    if (const int err = WriteAt(file.get(), text, 0))
        ThrowWriteError(path, err);
    if (::fsync(file.get()) != 0)
        ThrowWriteError(path, errno);
    if (exists) {
        // Keep what rewriting the file would have kept. The owner can only be
        // given back with the right to do so; failing that the file stays ours.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            (void)::fchown(file.get(), old.st_uid, old.st_gid);
        if (::fchmod(file.get(), old.st_mode & 07777) != 0)
            throw EFCreateError(path, errno);
    }
    if (const int err = file.Close())
        ThrowWriteError(path, err);
    if (::rename(tempName.c_str(), target.c_str()) != 0)
        throw EFCreateError(path, errno);
    remove.keep = true;

    // The rename itself reaches the disk with the folder (best effort).
    TFd folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        (void)::fsync(folder.get());
}

void RewriteFileInPlace(const std::string& path, std::string_view text)
{
    TFd file(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        throw EFOpenError(path, errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        throw EFOpenError(path, errno);
    if (!S_ISREG(st.st_mode))
        throw EFOpenError(path, EINVAL);

    // The old bytes, to be put back when the new ones cannot be written.
    std::string old;
    old.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < old.size()) {
        const ssize_t n = ::pread(file.get(), old.data() + got, old.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EFOpenError(path, errno);
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    old.resize(got);

    int err = WriteAt(file.get(), text, 0);
    if (err == 0 && ::ftruncate(file.get(), static_cast<off_t>(text.size())) != 0)
        err = errno;
    if (err == 0 && ::fsync(file.get()) != 0)
        err = errno;
    if (err != 0) {
        // The old bytes need no more room than they had.
        (void)WriteAt(file.get(), old, 0);
        (void)::ftruncate(file.get(), static_cast<off_t>(old.size()));
        ThrowWriteError(path, err);
    }
    if (const int closeErr = file.Close())
        ThrowWriteError(path, closeErr);
}

bool CanReplaceFile(const std::string& path)
{
    const std::string target = ResolvedTarget(path);
    const std::string folder = FolderOf(target);
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return false;
    // In a sticky folder (a shared temporary folder) only the owner of a file,
    // or of the folder, may rename over it.
    struct stat dir {};
    struct stat file {};
    if (::geteuid() != 0 && ::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 &&
        ::stat(target.c_str(), &file) == 0 && file.st_uid != ::geteuid() && dir.st_uid != ::geteuid())
        return false;
    return true;
}

}  // namespace backup
