#include "platform/replacing_file.h"

#include "platform/exceptions.h"
#include "platform/fault_plan.h"
#include "platform/file_system.h"
#include "platform/unique_fd.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {

namespace {

constexpr char kTempPrefix[] = ".bck-restore-";

// An existing regular file (not a link) that this process may write.
bool IsWritableRegularFile(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

TReplacingFile::TReplacingFile(const std::string& target)
{
    TTempFile temp;
    try {
        temp = CreateTempFile(ExtractFileDir(target), kTempPrefix);
    } catch (const EFCreateError& e) {
        const int err = e.Errno();
        // A folder that takes no new names may still hold a file we may
        // rewrite: decode elsewhere and copy it in once it is whole.
        if ((err != EACCES && err != EPERM) || !IsWritableRegularFile(target))
            throw EFCreateError(target, err);
        temp = CreateTempFile(TempFolder(), kTempPrefix);
        besideTarget_ = false;
    }
    tempName_ = temp.path;
    stream_ = std::make_unique<TFileStream>(temp.fd, temp.path);
}

TReplacingFile::~TReplacingFile()
{
    stream_.reset();
    if (!committed_)
        ::unlink(tempName_.c_str());
}

std::unique_ptr<TFileStream> TReplacingFile::Duplicate() const
{
    const int fd = ::fcntl(stream_->Handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        throw EFOpenError(tempName_, errno);
    return std::make_unique<TFileStream>(fd, tempName_);
}

void TReplacingFile::Commit(const std::string& target)
{
    const int fd = stream_->Handle();
    struct stat old {};
    const bool replacesFile = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (!replacesFile && !besideTarget_)
        throw EFCreateError(target, EACCES);

    bool inPlace = replacesFile && (old.st_nlink > 1 || !besideTarget_);
    if (replacesFile && !inPlace) {
        // The owner can only be given back with the right to do so; without
        // it a rename would hand the file to us, so it is rewritten instead.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0)
            inPlace = true;
        else
            (void)::fchmod(fd, old.st_mode & 0777);
    } else if (!replacesFile) {
        (void)::fchmod(fd, NewFileMode());
    }

    if (!inPlace) {
        if (!InjectedFault(TFileOp::Rename) && ::rename(tempName_.c_str(), target.c_str()) == 0) {
            committed_ = true;
            return;
        }
        const int err = errno;
        // A folder that lets us rewrite the file but not rename in it.
        if (!replacesFile || (err != EACCES && err != EPERM))
            throw EFCreateError(target, err);
    }
    CopyInto(target);
}

void TReplacingFile::CopyInto(const std::string& target)
{
    TFd out(InjectedFault(TFileOp::Open) ? -1 : ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (out.get() < 0)
        throw EFCreateError(target, errno);
    struct stat data {};
    if (::fstat(stream_->Handle(), &data) != 0)
        throw EWriteError(WithReason(target, SystemErrorText(errno)));

    // Overwrite first and cut to length after: the old blocks are reused, so
    // a full disk is unlikely to stop the copy half-way.
    std::array<char, 65536> buffer;
    off_t offset = 0;
    for (;;) {
        const ssize_t got = InjectedFault(TFileOp::Read) ? -1 : ::pread(stream_->Handle(), buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw EReadError(WithReason(tempName_, SystemErrorText(errno)));
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = InjectedFault(TFileOp::Write) ? -1 : ::pwrite(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done),
                                         offset + done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                throw EWriteError(WithReason(target, SystemErrorText(put < 0 ? errno : ENOSPC)));
            done += put;
        }
        offset += got;
    }
    if (::ftruncate(out.get(), offset) != 0)
        throw EWriteError(WithReason(target, SystemErrorText(errno)));
    const struct timespec times[2] = {{0, UTIME_OMIT}, data.st_mtim};
    if (!InjectedFault(TFileOp::SetTime))
        (void)::futimens(out.get(), times);
    if (const int err = out.Close(); err != 0)
        throw EWriteError(WithReason(target, SystemErrorText(err)));
}

void CheckReplaceable(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return;  // nothing there (or a dangling link, which the rename replaces)
    if (S_ISDIR(st.st_mode))
        throw EFCreateError(path, EISDIR);
    if (!S_ISREG(st.st_mode))
        throw EFCreateError(path, EINVAL);
    if ((st.st_mode & S_IWUSR) == 0)
        throw EFCreateError(path, EACCES);
}

}  // namespace backup
