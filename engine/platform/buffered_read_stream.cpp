#include "platform/buffered_read_stream.h"

#include "platform/exceptions.h"

#include <algorithm>
#include <cstring>

namespace backup {

namespace {

// Enough for an archive's header and first entries.
constexpr std::size_t kFirstBlock = 16 * 1024;

}  // namespace

TBufferedReadStream::TBufferedReadStream(TFileStream& file, std::size_t capacity)
    : file_(file),
      capacity_(std::max<std::size_t>(capacity, 1)),
      buffer_(new std::uint8_t[capacity_]),
      block_(std::min(kFirstBlock, capacity_)),
      filePos_(file.Position())
{
}

std::size_t TBufferedReadStream::Read(void* buffer, std::size_t n)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::size_t first = std::min(n, end_ - next_);
    if (first != 0)
        std::memcpy(out, buffer_.get() + next_, first);
    next_ += first;
    if (first == n)
        return n;

    // The buffer is used up: read on, at least what is still wanted.
    const std::size_t want = n - first;
    const std::int64_t here = filePos_;
    std::size_t got = 0;
    try {
        if (want >= capacity_) {
            // Larger than the buffer: straight into the caller's.
            next_ = end_ = 0;
            got = file_.ReadAtLeast(out + first, want, want);
            filePos_ += static_cast<std::int64_t>(got);
            return first + got;
        }
        got = file_.ReadAtLeast(buffer_.get(), want, std::max(block_, want));
    } catch (const EStreamError&) {
        // What the failed call read is lost: put the file back where the
        // bytes handed out end, so that positions stay true.
        next_ = end_ = 0;
        filePos_ = here;
        try {
            file_.Seek(here, TSeekOrigin::soBeginning);
        } catch (const EStreamError&) {
        }
        throw;
    }
    filePos_ += static_cast<std::int64_t>(got);
    next_ = 0;
    end_ = got;
    block_ = std::min(block_ * 2, capacity_);
    const std::size_t second = std::min(want, got);
    std::memcpy(out + first, buffer_.get(), second);
    next_ = second;
    return first + second;
}

std::size_t TBufferedReadStream::Write(const void*, std::size_t)
{
    throw EWriteError(WithReason(file_.FileName(), "an archive being read is not written"));
}

std::int64_t TBufferedReadStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    const std::int64_t here = BufferStart() + static_cast<std::int64_t>(next_);
    const std::int64_t target = origin == TSeekOrigin::soBeginning ? offset
                                : origin == TSeekOrigin::soCurrent ? here + offset
                                                                   : Size() + offset;
    if (target >= BufferStart() && target <= filePos_) {
        next_ = static_cast<std::size_t>(target - BufferStart());
        return target;
    }
    // Outside what was read ahead: the file itself moves (and refuses what it refuses).
    const std::int64_t moved = file_.Seek(target, TSeekOrigin::soBeginning);
    filePos_ = moved;
    next_ = end_ = 0;
    return moved;
}

std::int64_t TBufferedReadStream::Size()
{
    return file_.Size();
}

}  // namespace backup
