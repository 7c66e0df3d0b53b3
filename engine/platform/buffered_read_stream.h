// An archive volume read through a large buffer.
//
// An archive is a run of small records (a length, then at most 16 KiB), read
// one field at a time; straight from the file each field would cost a system
// call. This stream reads the file ahead in blocks and hands its bytes out,
// and is otherwise the file: Position() is the place of the next byte handed
// out, a seek lands exactly where it would in the file (within what was read
// ahead it costs no system call), Size() is the file's. A read error of the
// file reaches the reader when it asks for the bytes that could not be read.
//
// Only for files the engine opened itself: bytes read ahead are taken from
// the file, which a host's stream, holding more than the archive, must not lose.
#pragma once

#include "platform/stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace backup {

class TBufferedReadStream : public TStream {
public:
    static constexpr std::size_t kCapacity = 256 * 1024;

    // Reads file (not owned; it must outlive this stream) from its current
    // position on. The first blocks are small and grow to capacity, so a
    // reader that wants only the front of an archive reads little more.
    explicit TBufferedReadStream(TFileStream& file, std::size_t capacity = kCapacity);

    std::size_t Read(void* buffer, std::size_t n) override;
    // Throws EWriteError: an archive being read is not written.
    std::size_t Write(const void* buffer, std::size_t n) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;

    TFileStream& File() { return file_; }

private:
    std::int64_t BufferStart() const { return filePos_ - static_cast<std::int64_t>(end_); }

    TFileStream& file_;
    const std::size_t capacity_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t next_ = 0;       // the next byte to hand out
    std::size_t end_ = 0;        // bytes in the buffer
    std::size_t block_;          // the size of the next read ahead
    std::int64_t filePos_ = 0;   // the file's position: just after the buffer
};

}  // namespace backup
