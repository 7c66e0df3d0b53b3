// The chunk codec: one chunk of at most 16384 bytes <-> one chunk record.
//
// Every chunk is a zlib stream of its own (RFC 1950), or the raw bytes when
// that stream does not fit into 16384 bytes. The encoder and decoder here are
// pure: bytes and a level in, a record out, and back. Two back ends make the
// same format: zlib, the reference, and libdeflate, about twice as fast either
// way. zlib keeps one stream each and resets it between chunks, which gives
// the same bytes as a fresh stream without the cost of setting one up per
// chunk. The segment reader (read/segment_reader.h) and the backup's entry writer add
// the run state (error codes, progress) around them.
#pragma once

#include "format/archive_format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <zlib.h>

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace backup {

enum class TCodecBackEnd { Zlib, Libdeflate };

// The back end the build chose (the CMake option BACKUP_CODEC).
TCodecBackEnd DefaultBackEnd();
// Whether this build carries the back end at all.
bool BackEndAvailable(TCodecBackEnd backEnd);

enum class TChunkKind { Compressed, Stored, Failed };

struct TEncodedChunk {
    TChunkKind kind = TChunkKind::Failed;
    std::int32_t length = 0;             // the record's length field
    const std::uint8_t* record = nullptr;  // length field and payload, ready to write
    std::size_t recordSize = 0;          // 4 + payload size; 0 when Failed
};

class TChunkEncoder {
public:
    // Level 0 always goes to zlib: its stored blocks are the format's
    // reference, and there is nothing to gain in speed.
    explicit TChunkEncoder(int zlibLevel, TCodecBackEnd backEnd = DefaultBackEnd());
    ~TChunkEncoder();
    TChunkEncoder(const TChunkEncoder&) = delete;
    TChunkEncoder& operator=(const TChunkEncoder&) = delete;

    int Level() const { return level_; }
    // Encodes n bytes (0 to 16384). The record stays valid until the next call.
    TEncodedChunk Encode(const std::uint8_t* data, std::size_t n) { return EncodeInto(data, n, record_.data()); }
    // The same into record, which has room for kMaxChunkRecord bytes.
    TEncodedChunk EncodeInto(const std::uint8_t* data, std::size_t n, std::uint8_t* record);

private:
    std::size_t Deflate(const std::uint8_t* data, std::size_t n, std::uint8_t* payload, bool& failed);

    z_stream zs_{};
    bool ready_ = false;
    libdeflate_compressor* fast_ = nullptr;
    int level_;
    TCodecBackEnd backEnd_;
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
    explicit TChunkDecoder(TCodecBackEnd backEnd = DefaultBackEnd());
    ~TChunkDecoder();
    TChunkDecoder(const TChunkDecoder&) = delete;
    TChunkDecoder& operator=(const TChunkDecoder&) = delete;

    // Inflates one compressed payload into out, which has room for 16384
    // bytes. A stream that stops short or would decode to more yields what was
    // produced, without a failure. libdeflate gives nothing for a stream it
    // refuses, so such a chunk is decoded again with zlib: what it produced
    // before the damage still reaches the target.
    TDecodedChunk Inflate(const std::uint8_t* payload, std::size_t n, std::uint8_t* out);

private:
    TDecodedChunk InflateWithZlib(const std::uint8_t* payload, std::size_t n, std::uint8_t* out);

    z_stream zs_{};
    bool ready_ = false;
    libdeflate_decompressor* fast_ = nullptr;
};

class TChunkPipeline;
struct TChunkJob;
class TWorkerCodec;

// What a run codes chunks with: the workers that encode and decode ahead
// (made on first use, again when the thread count changes) and, for a chunk
// decoded on the caller's thread, a job and a codec made once and reused.
// Each worker keeps a TWorkerCodec of its own (chunk_pipeline.h); this is
// the caller's.
class TCodecContext {
public:
    TCodecContext();
    ~TCodecContext();
    TCodecContext(const TCodecContext&) = delete;
    TCodecContext& operator=(const TCodecContext&) = delete;

    // Threads for the pipeline: 0 for every core, 1 for none besides the caller's.
    void SetThreads(unsigned threads) { threads_ = threads; }
    unsigned Threads() const { return threads_; }
    TChunkPipeline& Pipeline();
    TChunkJob& HereJob();
    TWorkerCodec& HereCodec();

private:
    std::unique_ptr<TChunkPipeline> pipeline_;
    std::unique_ptr<TChunkJob> hereJob_;
    std::unique_ptr<TWorkerCodec> hereCodec_;
    unsigned threads_ = 0;
};

}  // namespace backup
