#include "read/attributes_at_end.h"

#include "codec/chunk_codec.h"
#include "format/archive_format.h"
#include "format/attributes_entry.h"
#include "platform/buffered_read_stream.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace backup {

namespace {

// The entry's head: the length of its name, and the name.
constexpr char kHead[] = "\x09\x00\x00\x00" "FILE:ATTR";
constexpr std::size_t kHeadSize = sizeof kHead - 1;
static_assert(kHeadSize == 4 + sizeof kAttributesName - 1);

// The volume is looked through backward in blocks of this size.
constexpr std::int64_t kBlock = 1 << 20;

// The data of the segment at offset (right after an entry's date) when it is
// sound and the end-of-archive record follows it as the volume's last bytes.
std::optional<std::string> SegmentToEnd(TFileStream& volume, std::int64_t offset, std::int64_t size)
{
    try {
        volume.Seek(offset, TSeekOrigin::soBeginning);
        TBufferedReadStream in(volume);
        std::uint8_t marker[4];
        in.ReadBuffer(marker, sizeof marker);
        if (!IsSegmentMarker(marker))
            return std::nullopt;
        TChunkDecoder decoder;
        std::vector<std::uint8_t> payload(kChunkSize), chunk(kChunkSize);
        std::string data;
        for (;;) {
            const std::int32_t length = ReadInt32(in);
            if (length == 0)
                break;
            if (length < -kChunkSize || length > kChunkSize)
                return std::nullopt;
            const auto n = static_cast<std::size_t>(length < 0 ? -length : length);
            in.ReadBuffer(payload.data(), n);
            const std::uint8_t* bytes = payload.data();
            std::size_t got = n;
            if (length > 0) {
                // A whole zlib stream that ends and checks, of one chunk at most.
                const TDecodedChunk decoded = decoder.Inflate(payload.data(), n, chunk.data());
                if (decoded.failed || !decoded.complete || decoded.size == 0)
                    return std::nullopt;
                bytes = chunk.data();
                got = decoded.size;
            }
            if (data.size() + got > kMaxAttributesEntry)
                return std::nullopt;
            data.append(reinterpret_cast<const char*>(bytes), got);
        }
        if (ReadInt32(in) != 0 || in.Position() != size)
            return std::nullopt;
        return data;
    } catch (const Exception&) {
        return std::nullopt;  // the data end, or cannot be read
    }
}

}  // namespace

std::optional<std::string> ReadAttributesAtEnd(TFileStream& volume, std::int64_t budget)
{
    try {
        const std::int64_t size = volume.Size();
        const std::int64_t floor = std::max<std::int64_t>(0, size - budget);
        std::vector<char> block(static_cast<std::size_t>(kBlock) + kHeadSize);
        // Heads that begin in [from, end), the last one first.
        for (std::int64_t end = size; end > floor;) {
            const std::int64_t from = std::max(floor, end - kBlock);
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size - from, block.size()));
            volume.Seek(from, TSeekOrigin::soBeginning);
            const std::size_t got = volume.ReadAtLeast(block.data(), want, want);
            for (auto at = static_cast<std::size_t>(end - from); at > 0;) {
                const void* found = ::memrchr(block.data(), kHead[0], at);
                if (found == nullptr)
                    break;
                at = static_cast<std::size_t>(static_cast<const char*>(found) - block.data());
                if (at + kHeadSize > got || std::memcmp(block.data() + at, kHead, kHeadSize) != 0)
                    continue;
                const std::int64_t date = from + static_cast<std::int64_t>(at + kHeadSize);
                if (std::optional<std::string> data = SegmentToEnd(volume, date + 4, size))
                    return data;
            }
            end = from;
        }
    } catch (const Exception&) {
    }
    return std::nullopt;
}

}  // namespace backup
