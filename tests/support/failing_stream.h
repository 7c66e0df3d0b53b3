// A stream wrapper that fails on purpose, to reach every error path of an
// operation: after a given number of successful writes (or reads) every
// further one raises the platform's error, as a full disk or a bad sector would.
#pragma once

#include "platform/exceptions.h"
#include "platform/stream.h"

#include <cstddef>
#include <limits>

namespace testutil {

class FailingStream : public backup::TStream {
public:
    static constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

    // Wraps inner (not owned). The first writesOk writes and readsOk reads pass.
    explicit FailingStream(backup::TStream& inner, std::size_t writesOk = kNever, std::size_t readsOk = kNever)
        : inner_(inner), writesLeft_(writesOk), readsLeft_(readsOk)
    {
    }

    std::size_t Read(void* buffer, std::size_t n) override
    {
        if (readsLeft_ == 0)
            throw backup::EReadError("injected read failure");
        if (readsLeft_ != kNever)
            --readsLeft_;
        ++reads;
        return inner_.Read(buffer, n);
    }
    std::size_t Write(const void* buffer, std::size_t n) override
    {
        if (writesLeft_ == 0)
            throw backup::EWriteError("injected write failure");
        if (writesLeft_ != kNever)
            --writesLeft_;
        ++writes;
        return inner_.Write(buffer, n);
    }
    std::int64_t Seek(std::int64_t offset, backup::TSeekOrigin origin) override { return inner_.Seek(offset, origin); }
    std::int64_t Size() override { return inner_.Size(); }

    std::size_t writes = 0;  // writes that went through
    std::size_t reads = 0;

private:
    backup::TStream& inner_;
    std::size_t writesLeft_;
    std::size_t readsLeft_;
};

}  // namespace testutil
