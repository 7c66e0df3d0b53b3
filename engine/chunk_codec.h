// The chunk codec: one chunk of at most 16384 bytes <-> one chunk record.
//
// Every chunk is a zlib stream of its own (RFC 1950, window 15 bits, memory
// level 8, default strategy), or the raw bytes when that stream does not fit
// into 16384 bytes. The encoder and decoder here are pure: bytes and a level
// in, a record out, and back; they keep one zlib stream each and reset it
// between chunks, which gives the same bytes as a fresh stream without the
// cost of setting one up per chunk. The component's EncodeChunk and
// ReadSegment add the run state (error codes, progress) around them.
#pragma once

#include "archive_format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <zlib.h>

namespace backup {

enum class TChunkKind { Compressed, Stored, Failed };

struct TEncodedChunk {
    TChunkKind kind = TChunkKind::Failed;
    std::int32_t length = 0;             // the record's length field
    const std::uint8_t* record = nullptr;  // length field and payload, ready to write
    std::size_t recordSize = 0;          // 4 + payload size; 0 when Failed
};

class TChunkEncoder {
public:
    explicit TChunkEncoder(int zlibLevel);
    ~TChunkEncoder();
    TChunkEncoder(const TChunkEncoder&) = delete;
    TChunkEncoder& operator=(const TChunkEncoder&) = delete;

    int Level() const { return level_; }
    // Encodes n bytes (0 to 16384). The record stays valid until the next call.
    TEncodedChunk Encode(const std::uint8_t* data, std::size_t n);

private:
    z_stream zs_{};
    bool ready_ = false;
    int level_;
    std::array<std::uint8_t, kMaxChunkRecord> record_{};
};

struct TDecodedChunk {
    std::size_t size = 0;  // bytes produced, also after a failure
    bool failed = false;   // inflate gave a negative result
    // The payload was exactly one zlib stream, ended and checked. Anything
    // less is damage: the writer only ever stores whole streams.
    bool complete = false;
};

class TChunkDecoder {
public:
    TChunkDecoder();
    ~TChunkDecoder();
    TChunkDecoder(const TChunkDecoder&) = delete;
    TChunkDecoder& operator=(const TChunkDecoder&) = delete;

    // Inflates one compressed payload with a single call into out, which has
    // room for 16384 bytes. A stream that stops short or would decode to more
    // yields what was produced, without a failure.
    TDecodedChunk Inflate(const std::uint8_t* payload, std::size_t n, std::uint8_t* out);

private:
    z_stream zs_{};
    bool ready_ = false;
};

// The working set of one component: the codec streams and two chunk buffers,
// made once and reused for every chunk.
class TCodecContext {
public:
    TChunkEncoder& Encoder(int zlibLevel);
    TChunkDecoder& Decoder();
    std::uint8_t* Input() { return input_.data(); }
    std::uint8_t* Output() { return output_.data(); }

private:
    std::unique_ptr<TChunkEncoder> encoder_;
    std::unique_ptr<TChunkDecoder> decoder_;
    std::array<std::uint8_t, kChunkSize> input_{};
    std::array<std::uint8_t, kChunkSize> output_{};
};

}  // namespace backup
