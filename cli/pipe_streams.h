// The archive as "-": standard input or output, read or written front to back.
//
// A pipe cannot seek. The engine's readers only ever move forward when they
// pass over a chunk, so a forward seek is done by reading and dropping the
// bytes; asking to go back is a read error. The position is counted, so that
// the writer's and readers' Position() keep working.
#pragma once

#include "platform/stream.h"

namespace bck {

class TForwardReadStream : public backup::TStream {
public:
    explicit TForwardReadStream(int fd) : fd_(fd) {}

    std::size_t Read(void* buffer, std::size_t n) override;
    std::size_t Write(const void* buffer, std::size_t n) override;
    std::int64_t Seek(std::int64_t offset, backup::TSeekOrigin origin) override;
    // Unknown on a pipe: reading on to the end would take the data away.
    std::int64_t Size() override;

    // True when at least one more byte can be read (and drops it).
    bool MoreFollows() override;

private:
    int fd_;
    std::int64_t position_ = 0;
};

class TForwardWriteStream : public backup::TStream {
public:
    explicit TForwardWriteStream(int fd) : fd_(fd) {}

    std::size_t Read(void* buffer, std::size_t n) override;
    std::size_t Write(const void* buffer, std::size_t n) override;
    std::int64_t Seek(std::int64_t offset, backup::TSeekOrigin origin) override;
    std::int64_t Size() override { return position_; }

private:
    int fd_;
    std::int64_t position_ = 0;
};

}  // namespace bck
