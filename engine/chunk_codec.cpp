/*
 * Turns chunks of bytes into length-prefixed records and back, and moves those records to and from
 * archive streams. EncodeChunk takes an encoder from the shared codec context and writes the
 * finished record. ReadSegment checks the marker, then reads records until a zero length or until
 * FContinue is cleared. The sign of the length tells the reader what follows: positive for a zlib
 * stream, negative for raw bytes. Codec failures become error code 6 and a cleared FContinue,
 * while a bad marker or length throws.
 */
#include "chunk_codec.h"

#include <cstring>

namespace backup {

namespace {

// Writes the low byte first, whatever the host's byte order. Converting to unsigned keeps the
// two's complement pattern, so -16384 (0xFFFFC000) is stored as 00 C0 FF FF.
void PutLength(std::uint8_t* p, std::int32_t value)
{
    const auto u = static_cast<std::uint32_t>(value);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
    p[2] = static_cast<std::uint8_t>(u >> 16);
    p[3] = static_cast<std::uint8_t>(u >> 24);
}

}  // namespace

TChunkEncoder::TChunkEncoder(int zlibLevel) : level_(zlibLevel)
{
    // A failed setup is only remembered here; Encode then returns a chunk of kind Failed.
    ready_ = deflateInit(&zs_, zlibLevel) == Z_OK;
}

TChunkEncoder::~TChunkEncoder()
{
    if (ready_)
        deflateEnd(&zs_);
}

TEncodedChunk TChunkEncoder::Encode(const std::uint8_t* data, std::size_t n)
{
    TEncodedChunk chunk;
    if (!ready_ || n > static_cast<std::size_t>(kChunkSize))
        return chunk;

    // The payload goes behind four bytes kept for the length, so the record can be written in one
    // piece.
    std::uint8_t* payload = record_.data() + 4;
    zs_.next_in = const_cast<Bytef*>(data);
    zs_.avail_in = static_cast<uInt>(n);
    zs_.next_out = payload;
    // Capping the output at one chunk makes deflate return Z_OK instead of Z_STREAM_END when the
    // stream is too long, which selects the stored form below.
    zs_.avail_out = kChunkSize;
    const int rc = deflate(&zs_, Z_FINISH);

    if (rc == Z_STREAM_END) {
        chunk.kind = TChunkKind::Compressed;
        chunk.length = static_cast<std::int32_t>(zs_.total_out);
    } else if (rc == Z_OK) {
        // The zlib stream did not fit into one chunk: store the bytes as they are.
        chunk.kind = TChunkKind::Stored;
        chunk.length = -static_cast<std::int32_t>(n);
        if (n != 0)
            std::memcpy(payload, data, n);
    }
    if (chunk.kind != TChunkKind::Failed) {
        PutLength(record_.data(), chunk.length);
        chunk.record = record_.data();
        // The size counts the length field too: 16384 stored bytes give length -16384 and a record
        // of 16388 bytes.
        chunk.recordSize = 4 + (chunk.length < 0 ? n : static_cast<std::size_t>(chunk.length));
    }
    // The reset also drops a stream left unfinished by the stored case and zeroes total_out for
    // the next chunk. If it fails, clearing ready_ keeps the destructor from ending the stream
    // twice.
    if (deflateReset(&zs_) != Z_OK) {
        deflateEnd(&zs_);
        ready_ = false;
    }
    return chunk;
}

TChunkDecoder::TChunkDecoder()
{
    ready_ = inflateInit(&zs_) == Z_OK;
}

TChunkDecoder::~TChunkDecoder()
{
    if (ready_)
        inflateEnd(&zs_);
}

TDecodedChunk TChunkDecoder::Inflate(const std::uint8_t* payload, std::size_t n, std::uint8_t* out)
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
    // This must be read before inflateReset, which sets total_out back to zero.
    chunk.size = zs_.total_out;
    chunk.failed = rc < 0;
    chunk.complete = rc == Z_STREAM_END && zs_.avail_in == 0;
    if (inflateReset(&zs_) != Z_OK) {
        inflateEnd(&zs_);
        ready_ = false;
    }
    return chunk;
}

TChunkEncoder& TCodecContext::Encoder(int zlibLevel)
{
    // A change of level replaces the encoder, which ends the life of references to the old one and
    // of records it returned.
    if (!encoder_ || encoder_->Level() != zlibLevel)
        encoder_ = std::make_unique<TChunkEncoder>(zlibLevel);
    return *encoder_;
}

TChunkDecoder& TCodecContext::Decoder()
{
    if (!decoder_)
        decoder_ = std::make_unique<TChunkDecoder>();
    return *decoder_;
}

}  // namespace backup

// ---------------------------------------------------------------------------
// The component's steps around the codec: error codes, progress, message pumping.

#include "backup.h"
#include "platform/exceptions.h"

namespace backup {

std::int32_t TBackupFile::EncodeChunk(const std::uint8_t* data, std::int32_t n, TStream& archive)
{
    const TEncodedChunk chunk = Codec().Encoder(ZlibLevel(CompressionLevel)).Encode(data, static_cast<std::size_t>(n));
    if (chunk.kind == TChunkKind::Failed) {
        FErrorCode = 6;
        FContinue = false;
    }
    // FContinue may already have been false on entry, so even a well encoded chunk is then dropped
    // and 0 returned.
    if (!FContinue)
        return 0;
    archive.WriteBuffer(chunk.record, chunk.recordSize);
    return static_cast<std::int32_t>(chunk.recordSize);
}

void TBackupFile::ReadSegment(TStream& Source, TStream* Target, bool Decode)
{
    ReadSegmentMarker(Source);
    // Only file targets (a restore) report progress; the catalogue's target does not.
    ReadSegmentChunks(Source, Target, Decode, Decode && dynamic_cast<TFileStream*>(Target) != nullptr);
}

void TBackupFile::ReadSegmentMarker(TStream& Source)
{
    std::uint8_t marker[4];
    Source.ReadBuffer(marker, sizeof marker);
    if (!IsSegmentMarker(marker))
        throw EBackupError(ErrorMessage(5));
}

void TBackupFile::ReadSegmentChunks(TStream& Source, TStream* Target, bool Decode, bool reportProgress)
{
    TCodecContext& codec = Codec();
    std::int32_t length = 0;
    do {
        length = ReadInt32(Source);
        std::size_t decoded = 0;
        if (length != 0) {
            // A payload can never exceed one chunk; a longer one (INT32_MIN
            // included) is damage, refused before anything is read.
            if (length > kChunkSize || length < -kChunkSize)
                throw EBackupError(ErrorMessage(5));
            const bool compressed = length > 0;
            // Negating is free of overflow because the range check has already refused INT32_MIN.
            const auto size = static_cast<std::size_t>(compressed ? length : -length);
            if (Decode) {
                Source.ReadBuffer(codec.Input(), size);
                const std::uint8_t* bytes = codec.Input();
                decoded = size;
                if (compressed) {
                    const TDecodedChunk chunk = codec.Decoder().Inflate(codec.Input(), size, codec.Output());
                    // A stream that stops short, runs on past its payload or
                    // would decode to more than a chunk is as damaged as one
                    // that fails its check: the writer only stores whole streams.
                    if (chunk.failed || !chunk.complete) {
                        FErrorCode = 6;
                        FContinue = false;
                    }
                    bytes = codec.Output();
                    // A damaged chunk does not leave the loop here: the bytes it did yield are
                    // still written to the target, and the loop ends at its condition.
                    decoded = chunk.size;
                }
                if (Target != nullptr && decoded != 0)
                    Target->WriteBuffer(bytes, decoded);
            } else {
                // Without decoding, the payload is passed over unread and decoded stays 0.
                Source.Seek(static_cast<std::int64_t>(size), TSeekOrigin::soCurrent);
            }
        }
        Host().ProcessMessages();
        if (length != 0 && reportProgress) {
            FBytesProcessed += static_cast<std::int64_t>(decoded);
            FireProgress(FCurrentFile);
        }
    } while (length != 0 && FContinue);
}

}  // namespace backup
