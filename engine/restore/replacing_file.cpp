/*
 * Collects a file's data under a temporary name and puts them at their place by a rename, or by a
 * copy into the file already there. The constructor picks where the temporary file lives, and
 * Commit picks between rename and copy from that choice and from what the caller saw at the place.
 * Park and Resume split this over two objects, so that no descriptor stays open in between. One
 * flag, committed_, says who owns the temporary name: while it is false the destructor removes the
 * file, so every path that gives the data away sets it.
 */
#include "restore/replacing_file.h"

#include "platform/exceptions.h"
#include "platform/fault_point.h"
#include "platform/file_system.h"
#include "platform/unique_fd.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace backup {

namespace {

constexpr char kTempPrefix[] = ".bck-restore-";

// An existing regular file (not a link) that this process may write.
bool IsWritableRegularFile(const TFilePlace& place)
{
    // The status is that of the name itself, so a symbolic link fails the regular-file test.
    // AT_EACCESS asks for the effective ids, the ones a later open for writing is judged by.
    struct stat st {};
    return ::fstatat(place.Dir(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           ::faccessat(place.Dir(), place.name.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

TReplacingFile::TReplacingFile(const TFilePlace& place, bool replaces, bool keepPrivate, const std::string& prefix,
                               unsigned privateMode)
    : keepPrivate_(keepPrivate)
{
    // With privateMode 0640, data kept private where nothing stood are made as 0640; data
    // replacing a file are 0600 whatever privateMode says.
    const unsigned mode = replaces ? 0600 : keepPrivate ? (privateMode & 0777) : 0666;
    // From here on replaces means "made private", so newFileMode_ is false for keepPrivate data
    // too and Commit still works out a final mode for them.
    replaces = replaces || keepPrivate;
    int fd = -1;
    const std::string dir = ExtractFileDir(place.path);
    try {
        const TTempFileAt temp = CreateTempFileAt(place.Dir(), dir, prefix.empty() ? kTempPrefix : prefix, mode);
        fd = temp.fd;
        tempFolder_ = place.folder;
        tempName_ = temp.name;
        tempPath_ = IncludeTrailingPathDelimiter(dir) + temp.name;
        newFileMode_ = !replaces;
    } catch (const EFCreateError& e) {
        const int err = e.Errno();
        // A folder that takes no new names may still hold a file we may
        // rewrite: decode elsewhere and copy it in once it is whole.
        if ((err != EACCES && err != EPERM) || !IsWritableRegularFile(place))
            throw EFCreateError(place.path, err);
        // tempFolder_ stays empty on this path and tempName_ holds the whole path, so TempFolder()
        // gives AT_FDCWD and the same *at calls work for both kinds of temporary file.
        const TTempFile temp = CreateTempFile(backup::TempFolder(), kTempPrefix);
        fd = temp.fd;
        tempName_ = temp.path;
        tempPath_ = temp.path;
        besideTarget_ = false;
    }
    stream_ = std::make_unique<TFileStream>(fd, tempPath_);
}

TReplacingFile::~TReplacingFile()
{
    stream_.reset();
    if (!committed_)
        ::unlinkat(TempFolder(), tempName_.c_str(), 0);
}

int TReplacingFile::TempFolder() const
{
    return tempFolder_ != nullptr ? tempFolder_->get() : AT_FDCWD;
}

TReplacingFile::TParked TReplacingFile::Park()
{
    // The identity is taken while the descriptor is still open, since Resume has only the name to
    // go by. A failure here throws before anything changed, and this object still owns the data.
    struct stat st {};
    if (::fstat(stream_->Handle(), &st) != 0)
        throw EFOpenError(tempPath_, errno);
    TParked parked{tempName_, tempPath_, besideTarget_, newFileMode_, keepPrivate_, st.st_dev, st.st_ino};
    stream_.reset();
    tempFolder_.reset();
    committed_ = true;  // the data are the TParked's now
    return parked;
}

std::unique_ptr<TReplacingFile> TReplacingFile::Resume(const TFilePlace& place, const TParked& parked)
{
    std::unique_ptr<TReplacingFile> file(new TReplacingFile);
    file->committed_ = true;  // nothing of ours to remove until the file is seen to be the one parked
    if (parked.besideTarget)
        file->tempFolder_ = place.folder;
    const int dir = file->TempFolder();
    TFd fd(InjectedFault(TFileOp::Open) ? -1
                                        : ::openat(dir, parked.tempName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        throw EFOpenError(parked.tempPath, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw EFOpenError(parked.tempPath, errno);
    // The name may have been given to another file while parked. Device and inode must both match,
    // and as committed_ is still true, a mismatch leaves that other file alone.
    if (!S_ISREG(st.st_mode) || st.st_dev != parked.dev || st.st_ino != parked.ino)
        throw EFOpenError(parked.tempPath, ESTALE);
    file->tempName_ = parked.tempName;
    file->tempPath_ = parked.tempPath;
    file->besideTarget_ = parked.besideTarget;
    file->newFileMode_ = parked.newFileMode;
    file->keepPrivate_ = parked.keepPrivate;
    file->stream_ = std::make_unique<TFileStream>(fd.Release(), parked.tempPath);
    file->committed_ = false;
    return file;
}

std::unique_ptr<TFileStream> TReplacingFile::Duplicate() const
{
    // The duplicate shares the file position with stream_: reading, writing or seeking through one
    // moves the other.
    const int fd = ::fcntl(stream_->Handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        throw EFOpenError(tempPath_, errno);
    return std::make_unique<TFileStream>(fd, tempPath_);
}

TReplacingFile::TCommitted TReplacingFile::Commit(const TFilePlace& place, const TPlaceStat* now,
                                                 const std::function<void(int fd)>& give)
{
    const int fd = stream_->Handle();
    const bool replacesFile = now != nullptr && now->present && S_ISREG(now->entry.st_mode);
    // Data kept in the system's temporary folder can only be copied into an existing file, so
    // there is no way on once that file is gone.
    if (!replacesFile && !besideTarget_)
        throw EFCreateError(place.path, EACCES);

    // With st_nlink 2, a rename would give this name a new inode and leave the other name with the
    // old data.
    bool inPlace = replacesFile && (now->entry.st_nlink > 1 || !besideTarget_);
    if (replacesFile && !inPlace) {
        // The owner can only be given back with the right to do so; without
        // it a rename would hand the file to us, so it is rewritten instead.
        const struct stat& old = now->entry;
        // Matching ids skip the fchown. Root replacing a file of uid 1000 changes the owner and
        // goes on to the rename; a process refused the change copies in place, and finalMode_ then
        // stays -1.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0)
            inPlace = true;
        else
            finalMode_ = static_cast<int>(old.st_mode & 0777);
    } else if (!replacesFile && !newFileMode_) {
        finalMode_ = static_cast<int>(NewFileMode());
    }
    if (!inPlace) {
        if (finalMode_ >= 0 && !keepPrivate_)
            (void)::fchmod(fd, static_cast<mode_t>(finalMode_));
        if (give)
            give(fd);
        // Where nothing stands, nothing that comes meanwhile is replaced.
        const bool vacant = now == nullptr || !now->present;
        // Remembered so that an injected EINVAL is not taken for a file system that lacks the
        // no-replace rename.
        const bool injected = InjectedFault(TFileOp::Rename);
        const int renamed = injected ? -1
                            : vacant ? ::renameat2(TempFolder(), tempName_.c_str(), place.Dir(), place.name.c_str(),
                                                   RENAME_NOREPLACE)
                                     : ::renameat(TempFolder(), tempName_.c_str(), place.Dir(), place.name.c_str());
        int err = renamed == 0 ? 0 : errno;
        if (err == EINVAL && vacant && !injected) {
            // A file system without the no-replace rename: looked at first.
            if (now == nullptr)
                return TCommitted::Occupied;
            err = ::renameat(TempFolder(), tempName_.c_str(), place.Dir(), place.name.c_str()) == 0 ? 0 : errno;
        }
        if (err == 0) {
            committed_ = true;
            return TCommitted::Renamed;
        }
        if (err == EEXIST && now == nullptr)
            return TCommitted::Occupied;
        // A folder that lets us rewrite the file but not rename in it.
        if (!replacesFile || (err != EACCES && err != EPERM))
            throw EFCreateError(place.path, err);
    }
    // Reached when a copy was chosen above, or when the rename over a regular file was refused.
    // committed_ stays false, so the destructor removes the temporary file.
    CopyInto(place);
    return TCommitted::CopiedInPlace;
}

bool TReplacingFile::CommitNew(const TFilePlace& place)
{
    if (!besideTarget_)
        throw EFCreateError(place.path, EACCES);
    if (!newFileMode_)
        (void)::fchmod(stream_->Handle(), NewFileMode());
    if (::renameat2(TempFolder(), tempName_.c_str(), place.Dir(), place.name.c_str(), RENAME_NOREPLACE) == 0) {
        committed_ = true;
        return true;
    }
    // committed_ is still false here, so the data are kept and the caller may go on to Commit.
    if (errno == EEXIST)
        return false;
    throw EFCreateError(place.path, errno);
}

void TReplacingFile::CopyInto(const TFilePlace& place)
{
    const std::string& target = place.path;
    // There is no O_TRUNC: the old content must survive until the space check below has passed.
    TFd out(InjectedFault(TFileOp::Open) ? -1
                                         : ::openat(place.Dir(), place.name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (out.get() < 0)
        throw EFCreateError(target, errno);
    struct stat data {};
    if (::fstat(stream_->Handle(), &data) != 0)
        throw EWriteError(WithReason(target, SystemErrorText(errno)));

    // The space for the new length is taken before the first byte is
    // changed: a full disk then stops the copy before it begins, never
    // half-way with both names left holding part of each version. Where the
    // file system cannot reserve space, it must at least have room for what
    // the file grows by.
    const off_t length = data.st_size;
    if (InjectedFault(TFileOp::Reserve))
        throw EWriteError(WithReason(target, SystemErrorText(errno)));
    // KEEP_SIZE leaves the visible length alone if the copy stops here. An empty file skips the
    // call, since fallocate refuses a length of 0.
    if (length > 0 && ::fallocate(out.get(), FALLOC_FL_KEEP_SIZE, 0, length) != 0) {
        const int err = errno;
        if (err != EOPNOTSUPP && err != ENOSYS)
            throw EWriteError(WithReason(target, SystemErrorText(err)));
        struct stat old {};
        struct statvfs space {};
        if (::fstat(out.get(), &old) != 0 || ::fstatvfs(out.get(), &space) != 0)
            throw EWriteError(WithReason(target, SystemErrorText(errno)));
        const auto free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
        // The lengths are compared first because a negative difference would turn into a huge
        // unsigned number. With 1000 free blocks of 4096 bytes, growing by 5,000,000 bytes exceeds
        // 4,096,000 and is refused.
        if (length > old.st_size && static_cast<std::uint64_t>(length - old.st_size) > free)
            throw EWriteError(WithReason(target, SystemErrorText(ENOSPC)));
    }
    std::array<char, 65536> buffer;
    off_t offset = 0;
    for (;;) {
        // Reading by offset makes the copy start at byte 0 wherever the stream's position stands.
        const ssize_t got = InjectedFault(TFileOp::Read) ? -1 : ::pread(stream_->Handle(), buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw EReadError(WithReason(tempPath_, SystemErrorText(errno)));
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = InjectedFault(TFileOp::Write) ? -1 : ::pwrite(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done),
                                         offset + done);
            if (put < 0 && errno == EINTR)
                continue;
            // A write that takes nothing counts as a full disk, else this loop could spin forever.
            if (put <= 0)
                throw EWriteError(WithReason(target, SystemErrorText(put < 0 ? errno : ENOSPC)));
            done += put;
        }
        offset += got;
    }
    // offset is now the number of bytes copied: 60 bytes written over a file of 100 leave 40 old
    // ones, cut off here.
    if (::ftruncate(out.get(), offset) != 0)
        throw EWriteError(WithReason(target, SystemErrorText(errno)));
    // Set after the last write and the truncation, which would each change the modification time
    // again.
    const struct timespec times[2] = {{0, UTIME_OMIT}, data.st_mtim};
    if (!InjectedFault(TFileOp::SetTime))
        (void)::futimens(out.get(), times);
    // Some file systems report a failed write only at close, so its result decides whether the
    // copy succeeded.
    if (const int err = out.Close(); err != 0)
        throw EWriteError(WithReason(target, SystemErrorText(err)));
}

int ReplaceRefusal(const TPlaceStat& now)
{
    if (!now.resolves)
        return 0;  // nothing there, or a dangling link, which the rename replaces
    // The tests look at what a link leads to, so a link to a folder is refused like the folder
    // itself.
    if (S_ISDIR(now.target.st_mode))
        return EISDIR;
    if (!S_ISREG(now.target.st_mode))
        return EINVAL;
    if ((now.target.st_mode & S_IWUSR) == 0)
        return EACCES;
    return 0;
}

void CheckReplaceable(const TPlaceStat& now, const std::string& path)
{
    if (const int err = ReplaceRefusal(now); err != 0)
        throw EFCreateError(path, err);
}

}  // namespace backup
