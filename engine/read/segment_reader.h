// A run's reading of the data segments the walker comes to: decoded into a
// target, or passed over, with the run's rules. A wrong marker or an
// impossible length is "Invalid archive type" (thrown); a damaged chunk
// fails the run as a compression error after what it gave went out; the
// host is pumped after every record, and a restore's target counts into the
// progress; a cancel stops the reading after the record in hand.
#pragma once

#include "read/archive_walker.h"
#include "run/run_state.h"

#include <cstdint>
#include <functional>

namespace backup {

class TStream;

class TSegmentReader {
public:
    TSegmentReader(TArchiveWalker& walker, TRunState& state) : walker_(walker), state_(state) {}

    // The marker, then the chunk records up to the end-of-segment record.
    // Only a file target reports progress.
    void ReadSegment(TStream* target, bool decode);
    // Throws "Invalid archive type" unless a segment's marker comes next.
    void ReadMarker();
    // The records of the segment begun. Only a restore's target reports progress.
    void ReadChunks(TStream* target, bool decode, bool reportProgress = false);

    // Asked at a damaged chunk of a target: true drops the target (nothing
    // more goes to it, the rest of the segment is passed over) in place of
    // the compression error. Unset: the error.
    void OnDamage(std::function<bool()> skip) { onDamage_ = std::move(skip); }
    // The last ReadChunks dropped its target at damage.
    bool DroppedTarget() const { return dropped_; }
    // Chunks kept raw that went to a target so far: they carry no check of
    // their own, only a file's checksum vouches for them.
    std::int64_t StoredChunks() const { return storedChunks_; }

private:
    TArchiveWalker& walker_;
    TRunState& state_;
    std::function<bool()> onDamage_;
    bool dropped_ = false;
    std::int64_t storedChunks_ = 0;
};

}  // namespace backup
