/*
 * Makes file descriptors that cannot seek usable as archive streams by counting the bytes that
 * pass. Reads and writes loop until the whole request is met, and position_ then advances by what
 * was moved. A forward seek on the input is built on Read, which drops the bytes in between, while
 * the output accepts only a query of its position. Operations that a one-way stream cannot honour
 * throw the engine's read or write errors.
 */
#include "pipe_streams.h"

#include "platform/exceptions.h"
#include "platform/interrupt.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <unistd.h>

namespace bck {

using backup::TSeekOrigin;

// A pipe hands over whatever is ready, so one call may bring less than asked. Thus a count below n
// means the end of the data, not a slow sender.
std::size_t TForwardReadStream::Read(void* buffer, std::size_t n)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd_, p + done, n - done);
        if (got < 0) {
            // A signal that is no cancel just repeats the call; after a cancel the broken-off read
            // becomes an error, which ends the operation.
            if (errno == EINTR && !backup::InterruptRequested())
                continue;
            throw backup::EReadError(backup::WithReason("standard input", backup::SystemErrorText(errno)));
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    position_ += static_cast<std::int64_t>(done);
    return done;
}

std::size_t TForwardReadStream::Write(const void*, std::size_t)
{
    throw backup::EWriteError("standard input cannot be written");
}

std::int64_t TForwardReadStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    // soEnd becomes -1, which is below every position, so the next test refuses it.
    const std::int64_t target = origin == TSeekOrigin::soBeginning ? offset
                                : origin == TSeekOrigin::soCurrent ? position_ + offset
                                                                   : -1;
    if (target < position_)
        throw backup::EReadError("standard input cannot go back");
    // Skipping 40000 bytes takes reads of 16384, 16384 and 7232.
    std::uint8_t drop[16384];
    while (position_ < target) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(target - position_, sizeof drop));
        if (Read(drop, want) != want)
            break;  // the data end: the next full read reports it
    }
    return position_;
}

std::int64_t TForwardReadStream::Size()
{
    throw backup::EReadError("the size of standard input is not known");
}

bool TForwardReadStream::MoreFollows()
{
    std::uint8_t byte = 0;
    return Read(&byte, 1) == 1;
}

// ---------------------------------------------------------------------------

std::size_t TForwardWriteStream::Read(void*, std::size_t)
{
    throw backup::EReadError("standard output cannot be read");
}

std::size_t TForwardWriteStream::Write(const void* buffer, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t put = ::write(fd_, p + done, n - done);
        if (put < 0) {
            if (errno == EINTR && !backup::InterruptRequested())
                continue;
            throw backup::EWriteError(backup::WithReason("standard output", backup::SystemErrorText(errno)));
        }
        if (put == 0)
            break;
        done += static_cast<std::size_t>(put);
    }
    position_ += static_cast<std::int64_t>(done);
    return done;
}

std::int64_t TForwardWriteStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    // Only offset 0 from the current position or the end passes; on a stream that is only appended
    // to, both are position_.
    if (offset != 0 || origin == TSeekOrigin::soBeginning)
        throw backup::EWriteError("standard output cannot seek");
    return position_;
}

}  // namespace bck
