/*
 * Searches a stream byte by byte for the next place where an archive's structure can be picked up
 * again. TResyncScan::Find tries each offset as the start of an entry, then as the end of the
 * volume, with the costly tests last: the search of the name for NULs and the trial decoding.
 * TByteWindow reads the source strictly forward and keeps what lies from the anchor on, so bytes
 * may be looked at only after Have has reported them held. The scan remembers what it has searched
 * and decoded, which works only while the offsets asked about do not go back.
 */
#include "read/resync_scan.h"

#include "codec/chunk_codec.h"
#include "codec/chunk_pipeline.h"
#include "platform/dos_time.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

#include <algorithm>
#include <cstring>

namespace backup {

namespace {

constexpr std::size_t kWindowSize = 256 * 1024;

}  // namespace

TByteWindow::TByteWindow(TStream* source) : source_(source), buf_(kWindowSize)
{
    // Without a source the window starts out ended, so Have never reaches the reads through
    // source_.
    if (source_ == nullptr)
        eof_ = true;
}

// Little-endian and unchecked: the caller must have had all four bytes confirmed by Have.
std::int32_t TByteWindow::Int32At(std::int64_t offset) const
{
    const std::uint8_t* p = At(offset);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// Returns how many of the n bytes from offset on are held, fewer when the source ends first. A
// call may shift or grow the buffer, so pointers into it must be taken afresh afterwards.
std::size_t TByteWindow::Have(std::int64_t offset, std::size_t n)
{
    const std::int64_t held = base_ + static_cast<std::int64_t>(size_);
    if (offset >= base_ && offset + static_cast<std::int64_t>(n) <= held)
        return n;
    if (offset < base_)
        return 0;  // dropped already: a caller that went back past its anchor
    if (eof_)
        return offset >= held ? 0 : static_cast<std::size_t>(std::min<std::int64_t>(held - offset, n));
    // Keep from the anchor, if it lies before offset and within what is held.
    std::int64_t keep = std::clamp(anchor_, base_, offset);
    if (keep >= held) {
        // Nothing held is kept: pass over the bytes up to keep.
        base_ = held;
        size_ = 0;
        while (base_ < keep && !eof_) {
            std::size_t got = 0;
            try {
                // Bounded by keep, so that no byte from keep on is thrown away with the skipped
                // ones.
                got = source_->Read(buf_.data(), static_cast<std::size_t>(std::min<std::int64_t>(keep - base_, buf_.size())));
            } catch (const Exception&) {
                readFailed_ = true;
            }
            // A read that throws leaves got at 0 and ends the window as a true end does; only
            // readFailed_ tells them apart.
            if (got == 0)
                eof_ = true;
            base_ += static_cast<std::int64_t>(got);
        }
        if (eof_)
            return 0;
    } else if (keep > base_) {
        const auto drop = static_cast<std::size_t>(keep - base_);
        std::memmove(buf_.data(), buf_.data() + drop, size_ - drop);
        size_ -= drop;
        base_ = keep;
    }
    // Counted from base_, as the kept bytes before offset take room too: base 100, offset 300 and
    // n 50 need 250 bytes.
    const auto need = static_cast<std::size_t>(offset - base_) + n;
    if (buf_.size() < need)
        buf_.resize(need);
    while (size_ < need && !eof_) {
        std::size_t got = 0;
        try {
            got = source_->Read(buf_.data() + size_, buf_.size() - size_);
        } catch (const Exception&) {
            // A medium that fails here: the volume ends for this walk.
            readFailed_ = true;
        }
        if (got == 0)
            eof_ = true;
        size_ += got;
    }
    const std::int64_t now = base_ + static_cast<std::int64_t>(size_);
    return offset >= now ? 0 : static_cast<std::size_t>(std::min<std::int64_t>(now - offset, n));
}

bool PlausibleDate(std::int32_t dos)
{
    return dos == kInvalidDosTime || UnpackDosTime(dos).has_value();
}

// Needs two held bytes. 78 9C passes: method 8, window code 7, bit 0x20 clear, and 0x789C = 30876
// = 31 * 996.
bool ZlibHeader(const std::uint8_t* p)
{
    // Deflate with a window of at most 32 KiB, no preset dictionary, a valid check.
    return (p[0] & 0x0F) == 8 && (p[0] >> 4) <= 7 && (p[1] & 0x20) == 0 && ((p[0] << 8) | p[1]) % 31 == 0;
}

// length must be positive and fit the job's input. job is set even when decoding fails, and points
// to the codec's own job, not a copy.
bool DecodeSound(TCodecContext& codec, const std::uint8_t* payload, std::int32_t length, TChunkJob*& job)
{
    TChunkJob& here = codec.HereJob();
    here.kind = TJobKind::Decode;
    here.length = length;
    here.inputSize = static_cast<std::size_t>(length);
    here.fault.clear();
    here.recordFault = TRecordFault::None;
    std::memcpy(here.input.data(), payload, here.inputSize);
    RunJob(here, codec.HereCodec());
    job = &here;
    return !here.decoded.failed && here.decoded.complete && here.decoded.size != 0;
}

TResyncScan::TResyncScan(TByteWindow& window, TCodecContext& codec) : window_(window), codec_(codec) {}

bool TResyncScan::NoNulIn(std::int64_t from, std::int64_t to)
{
    // Queries come with from never going back: the bytes searched once
    // are not searched again.
    if (nul_ >= from && nul_ < to)
        return false;
    // The bytes from from up to the last NUL found were searched already, so a NUL at or past to
    // proves the range free of them.
    if (nul_ >= to)
        return true;
    std::int64_t at = std::max(from, searchedTo_);
    while (at < to) {
        const std::size_t n = window_.Have(at, static_cast<std::size_t>(to - at));
        if (n == 0)
            return false;
        const void* hit = std::memchr(window_.At(at), 0, n);
        if (hit != nullptr) {
            nul_ = at + (static_cast<const std::uint8_t*>(hit) - window_.At(at));
            searchedTo_ = nul_ + 1;
            return false;
        }
        at += static_cast<std::int64_t>(n);
        searchedTo_ = at;
    }
    return true;
}

bool TResyncScan::SoundFirstRecord(std::int64_t offset)
{
    if (window_.Have(offset, 4) < 4)
        return false;
    const std::int32_t length = window_.Int32At(offset);
    if (length == 0)
        return true;
    if (length < -kChunkSize || length > kChunkSize)
        return false;
    const auto size = static_cast<std::size_t>(length < 0 ? -static_cast<std::int64_t>(length) : length);
    // The four extra bytes are the next record's length: with -500 at offset 1000 the data fill
    // 1004-1503 and the next length stands at 1504.
    if (window_.Have(offset + 4, size + 4) < size + 4)
        return false;
    const std::int32_t next = window_.Int32At(offset + 4 + static_cast<std::int64_t>(size));
    if (next < -kChunkSize || next > kChunkSize)
        return false;
    if (length < 0)
        return true;  // stored: nothing to check but its bounds
    if (!ZlibHeader(window_.At(offset + 4)))
        return false;
    // A chunk overlapping one decoded before in this scan is not decoded
    // again: so the decoding stays linear in the bytes scanned.
    if (offset < decodedTo_)
        return false;
    // Moved on before the outcome is known: a chunk that fails to decode also rules out compressed
    // candidates that start inside it.
    decodedTo_ = offset + 4 + static_cast<std::int64_t>(size);
    TChunkJob* job = nullptr;
    return DecodeSound(codec_, window_.At(offset + 4), length, job);
}

// The caller must hold four bytes at p. With p 1000 and a name of 9 bytes, the name starts at
// 1004, the date at 1013, the marker at 1017 and the first record at 1021.
bool TResyncScan::EntryAt(std::int64_t p)
{
    const std::int32_t length = window_.Int32At(p);
    if (length < 1 || length > kMaxTextLength)
        return false;
    const std::int64_t date = p + 4 + length;
    const std::int64_t marker = date + 4;
    if (window_.Have(p, static_cast<std::size_t>(length) + 12) < static_cast<std::size_t>(length) + 12)
        return false;
    if (!IsSegmentMarker(window_.At(marker)))
        return false;
    if (!PlausibleDate(window_.Int32At(date)))
        return false;
    if (!NoNulIn(p + 4, date))
        return false;
    return SoundFirstRecord(marker + 4);
}

bool TResyncScan::EndsVolumeAt(std::int64_t p, TFoundKind& kind)
{
    const std::int32_t length = window_.Int32At(p);
    if (length == 0) {
        if (!window_.AtEnd(p + 4))
            return false;
        kind = TFoundKind::End;
        return true;
    }
    // One byte more than the name is asked for and must not be there: a continuation counts only
    // as the volume's last bytes.
    if (length != kContinuationNameLength ||
        window_.Have(p + 4, kContinuationNameLength + 1) != static_cast<std::size_t>(kContinuationNameLength))
        return false;
    const auto* name = reinterpret_cast<const char*>(window_.At(p + 4));
    const std::size_t prefix = std::strlen(kNextDiskPrefix);
    if (std::memcmp(name, kNextDiskPrefix, prefix) != 0)
        return false;
    for (std::size_t i = prefix; i < static_cast<std::size_t>(kContinuationNameLength); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    kind = TFoundKind::Continuation;
    return true;
}

TFound TResyncScan::Find(std::int64_t from)
{
    for (std::int64_t p = from;; ++p) {
        // Set before any look ahead, so that longer lookups in EntryAt cannot drop the bytes at p
        // that EndsVolumeAt reads again.
        window_.Anchor(p);
        const std::size_t have = window_.Have(p, kScanAhead);
        if (have < 4)
            return {TFoundKind::None, window_.End() >= 0 ? window_.End() : p};
        // Stays Entry unless EndsVolumeAt succeeds, as that writes kind only when it returns true.
        TFoundKind kind = TFoundKind::Entry;
        if (EntryAt(p) || EndsVolumeAt(p, kind))
            return {kind, p};
    }
}

}  // namespace backup
