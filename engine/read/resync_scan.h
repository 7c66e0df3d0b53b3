// Reading a volume byte by byte where its structure cannot be trusted, and
// finding the next place where a sound entry begins.
//
// TByteWindow gives the bytes of one volume by their offset through a
// bounded buffer: the reader only ever goes forward, except back to an
// anchor it set (the start of the record in hand), so the buffer holds at
// most a record and a look ahead.
//
// TResyncScan looks forward from an offset for an entry start: a bounded
// name length, a name without a NUL byte, a date that names a day (or the
// "no date" value), the segment marker, and a first record that is the
// segment's end, a stored chunk, or a zlib stream that decodes whole. It also
// knows a continuation record or an end-of-archive record that ends the
// volume. The scan is linear: every offset is looked at once, the bytes
// searched for NULs are searched once, and a chunk is decoded only where it
// does not overlap one that was decoded before in the same scan.
#pragma once

#include "format/archive_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace backup {

class TStream;
class TCodecContext;
struct TChunkJob;

class TByteWindow {
public:
    // The source stands at offset 0 of its volume.
    explicit TByteWindow(TStream* source);

    // Makes the bytes [offset, offset + n) available, as far as the volume
    // has them; returns how many are. offset may not lie before the anchor.
    // A read error ends the volume there (ReadFailed tells).
    std::size_t Have(std::int64_t offset, std::size_t n);
    const std::uint8_t* At(std::int64_t offset) const { return buf_.data() + (offset - base_); }
    std::int32_t Int32At(std::int64_t offset) const;
    // Bytes before offset are no longer needed.
    void Anchor(std::int64_t offset) { anchor_ = offset; }
    // The volume's end once it was reached (else -1).
    std::int64_t End() const { return eof_ ? base_ + static_cast<std::int64_t>(size_) : -1; }
    bool AtEnd(std::int64_t offset) { return Have(offset, 1) == 0; }
    bool ReadFailed() const { return readFailed_; }

private:
    TStream* source_;
    std::vector<std::uint8_t> buf_;
    std::int64_t base_ = 0;  // the offset of buf_[0]
    std::size_t size_ = 0;   // bytes held
    std::int64_t anchor_ = 0;
    bool eof_ = false;
    bool readFailed_ = false;
};

// The most a scan needs ahead of an offset: a name length, the longest
// name, date, marker and one whole chunk record with the length after it.
constexpr std::size_t kScanAhead = 4 + kMaxTextLength + 4 + 4 + 4 + kChunkSize + 4;

enum class TFoundKind {
    None,          // the volume ends before anything was found
    Entry,         // a sound entry begins at the offset
    Continuation,  // a continuation record that ends the volume
    End,           // an end-of-archive record that ends the volume
};

struct TFound {
    TFoundKind kind = TFoundKind::None;
    std::int64_t offset = 0;
};

// A DOS date-time a writer could have stored: a real one or "none".
bool PlausibleDate(std::int32_t dos);
// A compressed chunk's first two bytes: a zlib header of a deflate stream.
bool ZlibHeader(const std::uint8_t* p);

class TResyncScan {
public:
    TResyncScan(TByteWindow& window, TCodecContext& codec);

    // The first entry start, continuation or end record at or after from.
    TFound Find(std::int64_t from);
    // Whether the record at offset (a chunk record length) can begin a
    // segment's records: the end record, a stored chunk, or a compressed one
    // whose payload decodes whole (decoded only when allowed, see above).
    bool SoundFirstRecord(std::int64_t offset);

private:
    bool NoNulIn(std::int64_t from, std::int64_t to);
    bool EntryAt(std::int64_t p);
    bool EndsVolumeAt(std::int64_t p, TFoundKind& kind);

    TByteWindow& window_;
    TCodecContext& codec_;
    std::int64_t nul_ = -1;          // a NUL byte found at or after the last query's start
    std::int64_t searchedTo_ = 0;    // no NUL in [last query's start, searchedTo_) but nul_
    std::int64_t decodedTo_ = 0;     // chunks before this were decoded already
};

// Decodes one compressed record's payload on the caller's thread into job;
// true when it is a sound chunk with data.
bool DecodeSound(TCodecContext& codec, const std::uint8_t* payload, std::int32_t length, TChunkJob*& job);

}  // namespace backup
