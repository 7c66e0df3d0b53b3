#include "platform/replacing_file.h"

#include "platform/exceptions.h"
#include "platform/file_system.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {

namespace {

constexpr char kTempPrefix[] = ".bck-restore-";

mode_t NewFileMode()
{
    // The mode a file created with 0666 would get. umask can only be read by
    // setting it; the engine runs on one thread.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

TReplacingFile::TReplacingFile(const std::string& target)
{
    const TTempFile temp = CreateTempFile(ExtractFileDir(target), kTempPrefix);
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
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // Replacing a file keeps what a rewrite in place would have kept. The
        // owner can only be given back with the right to do so; failing that
        // the file stays ours.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            (void)::fchown(fd, old.st_uid, old.st_gid);
        (void)::fchmod(fd, old.st_mode & 0777);
    } else {
        (void)::fchmod(fd, NewFileMode());
    }
    if (::rename(tempName_.c_str(), target.c_str()) != 0)
        throw EFCreateError(target, errno);
    committed_ = true;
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
