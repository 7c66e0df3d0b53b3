/*
 * Keeps appended bytes in a memory buffer and spills them to an unnamed temporary file in blocks.
 * The file holds the first size_ - pending_.size() bytes and pending_ the rest, so pending_.size()
 * == size_ means that nothing has reached the disk. Read and Overwrite work in memory while that
 * holds; otherwise they flush first and then use the file alone. File access gives explicit
 * offsets, so pos_ is the only reading position.
 */
#include "platform/spool_file.h"

#include "platform/exceptions.h"
#include "platform/fault_point.h"
#include "platform/file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {

namespace {

constexpr std::size_t kBlock = 256 * 1024;

}  // namespace

TSpoolFile::TSpoolFile()
{
    const std::string dir = TempFolder();
    fd_.Reset(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd_.get() >= 0)
        return;
    // The second way, for a file system that refuses O_TMPFILE. When this fails too, fd_ stays
    // empty and Flush does nothing.
    try {
        const TTempFile named = CreateTempFile(dir, ".bck-spool-");
        fd_.Reset(named.fd);
        ::unlink(named.path.c_str());
    } catch (const EStreamError&) {
        // Kept in memory.
    }
}

void TSpoolFile::WriteAt(std::int64_t at, const char* data, std::size_t n)
{
    while (n > 0) {
        const ssize_t put = InjectedFault(TFileOp::Write) ? -1 : ::pwrite(fd_.get(), data, n, at);
        if (put < 0 && errno == EINTR)
            continue;
        // A write that takes no bytes counts as a full disk; going round again could loop for
        // ever.
        if (put <= 0)
            throw EWriteError(WithReason(TempFolder(), SystemErrorText(put < 0 ? errno : ENOSPC)));
        data += put;
        n -= static_cast<std::size_t>(put);
        at += put;
    }
}

void TSpoolFile::Flush()
{
    if (pending_.empty() || fd_.get() < 0)
        return;
    // The buffer belongs at the end: with size_ 300000 and 37856 bytes pending, it goes to offset
    // 262144. It is cleared only after the whole write, so a failed flush loses nothing and the
    // next one writes to the same place.
    WriteAt(size_ - static_cast<std::int64_t>(pending_.size()), pending_.data(), pending_.size());
    pending_.clear();
}

void TSpoolFile::Append(const void* data, std::size_t n)
{
    pending_.append(static_cast<const char*>(data), n);
    size_ += static_cast<std::int64_t>(n);
    if (pending_.size() >= kBlock)
        Flush();
}

// The range must lie within what was appended, as size_ is not changed here. The flush puts a
// range that straddles file and buffer wholly into the file.
void TSpoolFile::Overwrite(std::int64_t at, const void* data, std::size_t n)
{
    if (size_ != static_cast<std::int64_t>(pending_.size()))
        Flush();
    if (fd_.get() < 0 || size_ == static_cast<std::int64_t>(pending_.size()))
        pending_.replace(static_cast<std::size_t>(at), n, static_cast<const char*>(data), n);
    else
        WriteAt(at, static_cast<const char*>(data), n);
    // The bytes read ahead may include the old ones.
    readAhead_.clear();
}

std::size_t TSpoolFile::Write(const void* buffer, std::size_t n)
{
    Append(buffer, n);
    return n;
}

std::size_t TSpoolFile::Read(void* buffer, std::size_t n)
{
    // What never left memory is read from there: a small list never
    // touches the disk.
    if (size_ != static_cast<std::int64_t>(pending_.size()))
        Flush();
    auto* out = static_cast<char*>(buffer);
    if (fd_.get() < 0 || size_ == static_cast<std::int64_t>(pending_.size())) {
        // Seek may have gone past the end; that reads as nothing.
        const std::size_t take = pos_ < size_ ? std::min(n, static_cast<std::size_t>(size_ - pos_)) : 0;
        std::memcpy(out, pending_.data() + pos_, take);
        pos_ += static_cast<std::int64_t>(take);
        return take;
    }
    std::size_t done = 0;
    while (done < n && pos_ < size_) {
        const std::int64_t ahead = readAt_ + static_cast<std::int64_t>(readAhead_.size());
        if (pos_ >= readAt_ && pos_ < ahead) {
            const auto from = static_cast<std::size_t>(pos_ - readAt_);
            const std::size_t take = std::min(n - done, readAhead_.size() - from);
            std::memcpy(out + done, readAhead_.data() + from, take);
            done += take;
            pos_ += static_cast<std::int64_t>(take);
            continue;
        }
        // Fills the window anew from pos_, never past size_: at 524288 of 600000 bytes it takes
        // 75712.
        readAhead_.resize(static_cast<std::size_t>(std::min<std::int64_t>(kBlock, size_ - pos_)));
        readAt_ = pos_;
        std::size_t got = 0;
        while (got < readAhead_.size()) {
            const ssize_t r = InjectedFault(TFileOp::Read)
                                  ? -1
                                  : ::pread(fd_.get(), readAhead_.data() + got, readAhead_.size() - got,
                                            readAt_ + static_cast<std::int64_t>(got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                // A half-filled window must not serve a later Read.
                readAhead_.clear();
                throw EReadError(WithReason(TempFolder(), r < 0 ? SystemErrorText(errno) : "a file set aside ends early"));
            }
            got += static_cast<std::size_t>(r);
        }
    }
    return done;
}

std::int64_t TSpoolFile::Seek(std::int64_t offset, TSeekOrigin origin)
{
    const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos_ : size_;
    std::int64_t target = 0;
    // Only overflow and a negative position are refused.
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        throw EReadError("seek outside a file set aside");
    pos_ = target;
    return target;
}

}  // namespace backup
