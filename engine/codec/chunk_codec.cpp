#include "codec/chunk_codec.h"

#include "codec/chunk_pipeline.h"

#include <array>
#include <cmath>
#include <cstring>
#ifdef BACKUP_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace backup {

namespace {

void PutLength(std::uint8_t* p, std::int32_t value)
{
    const auto u = static_cast<std::uint32_t>(value);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
    p[2] = static_cast<std::uint8_t>(u >> 16);
    p[3] = static_cast<std::uint8_t>(u >> 24);
}

// Shannon entropy in bits per byte of the byte counts of n bytes:
// log2(n) - sum(c log2 c) / n.
double Entropy(const std::uint32_t (&counts)[256], std::size_t n)
{
    // c log2 c for the counts of a sample, worked out once.
    static const std::array<float, 1025> kSampleTerms = [] {
        std::array<float, 1025> t{};
        for (std::size_t c = 2; c < t.size(); ++c)
            t[c] = static_cast<float>(static_cast<double>(c) * std::log2(static_cast<double>(c)));
        return t;
    }();
    double sum = 0;
    for (const std::uint32_t c : counts)
        sum += c < kSampleTerms.size() ? kSampleTerms[c] : static_cast<double>(c) * std::log2(static_cast<double>(c));
    return std::log2(static_cast<double>(n)) - sum / static_cast<double>(n);
}

// True for a full chunk whose bytes are as good as random (data that is
// compressed or encrypted already): deflate cannot make it shorter, so the
// chunk would be stored after all, and a compressor spends as long failing
// as it spends on text. A sparse sample rules out most data at once; the
// rest is judged by all its bytes. Below the threshold even text of flat
// statistics gains from Huffman codes; above it only long repeats could
// help, and a chunk stored for want of them stays a valid record.
bool LooksIncompressible(const std::uint8_t* data, std::size_t n)
{
    constexpr std::size_t kStride = 16;
    std::uint32_t sample[256] = {};
    for (std::size_t i = 0; i < n; i += kStride)
        ++sample[data[i]];
    if (Entropy(sample, (n + kStride - 1) / kStride) < 7.5)
        return false;
    std::uint32_t counts[4][256] = {};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++counts[0][data[i]];
        ++counts[1][data[i + 1]];
        ++counts[2][data[i + 2]];
        ++counts[3][data[i + 3]];
    }
    for (; i < n; ++i)
        ++counts[0][data[i]];
    for (int b = 0; b < 256; ++b)
        counts[0][b] += counts[1][b] + counts[2][b] + counts[3][b];
    return Entropy(counts[0], n) >= 7.985;
}

}  // namespace

TCodecBackEnd DefaultBackEnd()
{
#if defined(BACKUP_HAVE_LIBDEFLATE) && !defined(BACKUP_CODEC_ZLIB)
    return TCodecBackEnd::Libdeflate;
#else
    return TCodecBackEnd::Zlib;
#endif
}

bool BackEndAvailable(TCodecBackEnd backEnd)
{
#ifdef BACKUP_HAVE_LIBDEFLATE
    (void)backEnd;
    return true;
#else
    return backEnd == TCodecBackEnd::Zlib;
#endif
}

TChunkEncoder::TChunkEncoder(int zlibLevel, TCodecBackEnd backEnd) : level_(zlibLevel), backEnd_(backEnd)
{
#ifdef BACKUP_HAVE_LIBDEFLATE
    if (backEnd == TCodecBackEnd::Libdeflate && zlibLevel != 0) {
        // zlib's default level is 6.
        fast_ = libdeflate_alloc_compressor(zlibLevel < 0 ? 6 : zlibLevel);
        ready_ = fast_ != nullptr;
        return;
    }
#endif
    backEnd_ = TCodecBackEnd::Zlib;
    ready_ = deflateInit(&zs_, zlibLevel) == Z_OK;
}

TChunkEncoder::~TChunkEncoder()
{
#ifdef BACKUP_HAVE_LIBDEFLATE
    if (fast_ != nullptr) {
        libdeflate_free_compressor(fast_);
        return;
    }
#endif
    if (ready_)
        deflateEnd(&zs_);
}

// The zlib stream of n bytes into payload; 0 when it does not fit into one chunk.
std::size_t TChunkEncoder::Deflate(const std::uint8_t* data, std::size_t n, std::uint8_t* payload, bool& failed)
{
#ifdef BACKUP_HAVE_LIBDEFLATE
    if (fast_ != nullptr)
        return libdeflate_zlib_compress(fast_, data, n, payload, kChunkSize);
#endif
    zs_.next_in = const_cast<Bytef*>(data);
    zs_.avail_in = static_cast<uInt>(n);
    zs_.next_out = payload;
    zs_.avail_out = kChunkSize;
    const int rc = deflate(&zs_, Z_FINISH);
    const std::size_t size = rc == Z_STREAM_END ? static_cast<std::size_t>(zs_.total_out) : 0;
    failed = rc != Z_STREAM_END && rc != Z_OK;
    if (deflateReset(&zs_) != Z_OK) {
        deflateEnd(&zs_);
        ready_ = false;
    }
    return size;
}

TEncodedChunk TChunkEncoder::EncodeInto(const std::uint8_t* data, std::size_t n, std::uint8_t* record)
{
    TEncodedChunk chunk;
    if (!ready_ || n > static_cast<std::size_t>(kChunkSize))
        return chunk;

    std::uint8_t* payload = record + 4;
    bool failed = false;
    const std::size_t size =
        n == static_cast<std::size_t>(kChunkSize) && LooksIncompressible(data, n) ? 0 : Deflate(data, n, payload, failed);
    if (failed)
        return chunk;
    if (size != 0) {
        chunk.kind = TChunkKind::Compressed;
        chunk.length = static_cast<std::int32_t>(size);
    } else {
        // The zlib stream did not fit into one chunk: store the bytes as they are.
        chunk.kind = TChunkKind::Stored;
        chunk.length = -static_cast<std::int32_t>(n);
        if (n != 0)
            std::memcpy(payload, data, n);
    }
    PutLength(record, chunk.length);
    chunk.record = record;
    chunk.recordSize = 4 + (chunk.length < 0 ? n : static_cast<std::size_t>(chunk.length));
    return chunk;
}

TChunkDecoder::TChunkDecoder(TCodecBackEnd backEnd)
{
#ifdef BACKUP_HAVE_LIBDEFLATE
    if (backEnd == TCodecBackEnd::Libdeflate)
        fast_ = libdeflate_alloc_decompressor();
#else
    (void)backEnd;
#endif
    ready_ = inflateInit(&zs_) == Z_OK;
}

TChunkDecoder::~TChunkDecoder()
{
#ifdef BACKUP_HAVE_LIBDEFLATE
    if (fast_ != nullptr)
        libdeflate_free_decompressor(fast_);
#endif
    if (ready_)
        inflateEnd(&zs_);
}

TDecodedChunk TChunkDecoder::Inflate(const std::uint8_t* payload, std::size_t n, std::uint8_t* out)
{
#ifdef BACKUP_HAVE_LIBDEFLATE
    if (fast_ != nullptr) {
        std::size_t used = 0;
        std::size_t produced = 0;
        if (libdeflate_zlib_decompress_ex(fast_, payload, n, out, kChunkSize, &used, &produced) == LIBDEFLATE_SUCCESS &&
            used == n) {
            TDecodedChunk chunk;
            chunk.size = produced;
            chunk.complete = true;
            return chunk;
        }
    }
#endif
    return InflateWithZlib(payload, n, out);
}

TDecodedChunk TChunkDecoder::InflateWithZlib(const std::uint8_t* payload, std::size_t n, std::uint8_t* out)
{
    TDecodedChunk chunk;
    if (!ready_) {
        chunk.failed = true;
        return chunk;
    }
    zs_.next_in = const_cast<Bytef*>(payload);
    zs_.avail_in = static_cast<uInt>(n);
    zs_.next_out = out;
    zs_.avail_out = kChunkSize;
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    chunk.size = zs_.total_out;
    chunk.failed = rc < 0;
    chunk.complete = rc == Z_STREAM_END && zs_.avail_in == 0;
    if (inflateReset(&zs_) != Z_OK) {
        inflateEnd(&zs_);
        ready_ = false;
    }
    return chunk;
}

TCodecContext::TCodecContext() = default;
TCodecContext::~TCodecContext() = default;

TChunkPipeline& TCodecContext::Pipeline()
{
    if (!pipeline_ || pipeline_->Threads() != ResolveThreads(threads_))
        pipeline_ = std::make_unique<TChunkPipeline>(threads_);
    return *pipeline_;
}

TChunkJob& TCodecContext::HereJob()
{
    if (!hereJob_)
        hereJob_ = std::make_unique<TChunkJob>();
    return *hereJob_;
}

TWorkerCodec& TCodecContext::HereCodec()
{
    if (!hereCodec_)
        hereCodec_ = std::make_unique<TWorkerCodec>();
    return *hereCodec_;
}

}  // namespace backup
