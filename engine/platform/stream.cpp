/*
 * Implements the streams over file descriptors and over memory, with the exact-length helpers that
 * both share. ReadBuffer and WriteBuffer call the virtual Read and Write and turn a short count
 * into an exception. File calls loop until the count is met, the data end or the system fails;
 * EINTR is retried unless an interrupt was requested. The fault points stand in front of the
 * system calls, so an injected failure takes the same error path as a real one.
 */
#include "platform/stream.h"

#include "platform/interrupt.h"

#include "platform/exceptions.h"
#include "platform/fault_point.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {

// Finds the size by seeking to the end and back, so it needs a stream that can seek. TFileStream
// and TMemoryStream replace it with ways that leave the position alone.
std::int64_t TStream::Size()
{
    const std::int64_t here = Position();
    const std::int64_t end = Seek(0, TSeekOrigin::soEnd);
    SetPosition(here);
    return end;
}

void TStream::ReadBuffer(void* buffer, std::size_t n)
{
    if (n != 0 && Read(buffer, n) != n)
        throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, std::size_t n)
{
    // A short count comes without a system error, so the full disk it stands for is named here.
    if (n != 0 && Write(buffer, n) != n)
        throw EWriteError(SystemErrorText(ENOSPC));
}

// ---------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, TMode mode) : fileName_(fileName)
{
    switch (mode) {
    case TMode::OpenRead:
    case TMode::OpenReadNoFollow:
    case TMode::OpenRegular:
    case TMode::OpenWrite: {
        // A FIFO or device opened for a set file must not block the open.
        const int flags = (mode == TMode::OpenWrite ? O_WRONLY : O_RDONLY) |
                          (mode == TMode::OpenRegular ? O_NONBLOCK : 0) |
                          (mode == TMode::OpenReadNoFollow ? O_NOFOLLOW : 0) | O_CLOEXEC;
        fd_ = InjectedFault(TFileOp::Open) ? -1 : ::open(fileName.c_str(), flags);
        if (fd_ < 0)
            throw EFOpenError(fileName, errno);
        // Opening a folder read-only succeeds on Linux, so the kind of file is checked afterwards.
        // Asking the open descriptor rather than the name means that the answer is about the very
        // file opened.
        struct stat st {};
        int err = ::fstat(fd_, &st) != 0 ? errno : 0;
        if (err == 0 && S_ISDIR(st.st_mode))
            err = EISDIR;
        else if (err == 0 && mode == TMode::OpenRegular && !S_ISREG(st.st_mode))
            err = EINVAL;
        // The destructor does not run when a constructor throws, so the descriptor is closed here.
        if (err != 0) {
            ::close(fd_);
            fd_ = -1;
            throw EFOpenError(fileName, err);
        }
        stampAtOpen_ = StampOfStat(st);
        break;
    }
    case TMode::Create:
        fd_ = InjectedFault(TFileOp::Open) ? -1 : ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0)
            throw EFCreateError(fileName, errno);
        break;
    }
}

TFileStream::TFileStream(int fd, std::string fileName) : fd_(fd), fileName_(std::move(fileName)) {}

TFileStream::~TFileStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void TFileStream::Close()
{
    if (fd_ < 0)
        return;
    const int fd = fd_;
    // Given up before the close, so that neither a second Close nor the destructor closes a number
    // that may by then belong to another file.
    fd_ = -1;
    // After EINTR the descriptor is gone on Linux; only other errors mean lost data.
    if (InjectedFault(TFileOp::Close)) {
        const int err = errno;  // the close below may change it
        ::close(fd);
        throw EWriteError(WithReason(fileName_, SystemErrorText(err)));
    }
    if (::close(fd) != 0 && errno != EINTR)
        throw EWriteError(WithReason(fileName_, SystemErrorText(errno)));
}

std::size_t TFileStream::Read(void* buffer, std::size_t n)
{
    return ReadAtLeast(buffer, n, n);
}

// Asks for up to most bytes each time but stops once least are there. With least 4 and most 4096,
// calls that give 3 and then 100 bytes return 103. Read passes n for both and so fills the buffer
// unless the data end.
std::size_t TFileStream::ReadAtLeast(void* buffer, std::size_t least, std::size_t most)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < least) {
        const ssize_t got = InjectedFault(TFileOp::Read) ? -1 : ::read(fd_, p + done, most - done);
        if (got < 0) {
            // A requested interrupt ends the wait with EReadError; the count of bytes already read
            // is then lost to the caller.
            if (errno == EINTR && !InterruptRequested())
                continue;
            throw EReadError(WithReason(fileName_, SystemErrorText(errno)));
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::size_t TFileStream::Write(const void* buffer, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t put = InjectedFault(TFileOp::Write) ? -1 : ::write(fd_, p + done, n - done);
        if (put < 0) {
            if (errno == EINTR && !InterruptRequested())
                continue;
            throw EWriteError(WithReason(fileName_, SystemErrorText(errno)));
        }
        // Leaves a short count for the caller, which WriteBuffer reports as a full disk.
        if (put == 0)
            break;
        done += static_cast<std::size_t>(put);
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    // Fails on a pipe, which has no position; the error is an EReadError even when the stream is
    // being written.
    const off_t pos = InjectedFault(TFileOp::Seek) ? -1 : ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (pos < 0)
        throw EReadError(WithReason(fileName_, SystemErrorText(errno)));
    return pos;
}

std::int64_t TFileStream::Size()
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        throw EReadError(WithReason(fileName_, SystemErrorText(errno)));
    return st.st_size;
}

void TFileStream::SetSize(std::int64_t size)
{
    for (;;) {
        // An injected fault skips ftruncate, and errno then decides between another try and the
        // exception, as after a real failure.
        if (!InjectedFault(TFileOp::Write) && ::ftruncate(fd_, static_cast<off_t>(size)) == 0)
            return;
        if (errno != EINTR || InterruptRequested())
            throw EWriteError(WithReason(fileName_, SystemErrorText(errno)));
    }
}

// ---------------------------------------------------------------------------

std::size_t TMemoryStream::Read(void* buffer, std::size_t n)
{
    // Seek may leave the position past the end; reading there gives nothing.
    if (pos_ >= data_.size())
        return 0;
    const std::size_t count = std::min(n, data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, count);
    pos_ += count;
    return count;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t n)
{
    // Returns before the resize, so an empty write past the end does not grow the data.
    if (n == 0)
        return 0;
    // Writing past the end fills the gap with zeros: 2 bytes at position 10 of a 4-byte stream
    // make it 12 long, with bytes 4 to 9 zero.
    if (pos_ + n > data_.size())
        data_.resize(pos_ + n);
    std::memcpy(data_.data() + pos_, buffer, n);
    pos_ += n;
    return n;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                              : origin == TSeekOrigin::soCurrent ? static_cast<std::int64_t>(pos_)
                                                                 : Size();
    std::int64_t target = 0;
    // Checked before the sign, since an overflowed sum says nothing about the position meant. A
    // target past the end is allowed.
    if (__builtin_add_overflow(base, offset, &target))
        throw EReadError("seek past the end of what a memory stream can hold");
    if (target < 0)
        throw EReadError("seek before the start of a memory stream");
    pos_ = static_cast<std::size_t>(target);
    return target;
}

void TMemoryStream::Clear()
{
    data_.clear();
    pos_ = 0;
}

}  // namespace backup
