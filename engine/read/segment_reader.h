// Reading the chunk records of one data segment ahead into decode jobs.
//
// Every reader of data segments (restore, the catalogue, list and verify)
// goes through this one loop. A record is read with one read that takes its
// payload and the length field of the next record (from the buffer of a
// volume file, mostly); up to the pipeline's capacity of records are read
// ahead and decoded on the workers, and the caller takes them back in order.
// A record read while none is in flight that ends its segment (the only
// chunk of most files) is decoded on the caller's thread instead: there is
// nothing to overlap it with, and a worker would cost a wake-up and a wait.
// A length over one chunk or data that end inside a record become a job of
// their own, so the caller meets the fault in its place after the chunks
// before it.
#pragma once

#include "codec/chunk_codec.h"
#include "codec/chunk_pipeline.h"
#include "run/host.h"
#include "platform/stream.h"
#include "run/run_state.h"

#include <cstdint>

namespace backup {

class TSegmentReadAhead {
public:
    // source stands after the segment marker; the first length is read here
    // (the platform's read error when it cannot be).
    TSegmentReadAhead(TStream& source, TCodecContext& codec);

    // Reads records into jobs while the pipeline has room. False once no job
    // is in flight and the end-of-segment record was read.
    bool Fill();
    // The oldest record, decoded; then PopFront. Only after Fill gave true.
    const TChunkJob& Front();
    void PopFront();
    TChunkPipeline& Pipeline() { return pipeline_; }
    // Leaves the source right after the record of job, the last one taken,
    // as if nothing after it had been read.
    void StopAfter(const TChunkJob& job);

private:
    void ReadRecord(TChunkJob& job);

    TStream& source_;
    TCodecContext& codec_;
    TChunkPipeline& pipeline_;
    TChunkJob* here_ = nullptr;  // decoded on this thread, not yet taken
    std::int32_t next_ = 0;      // the length field of the next record
    bool more_ = false;          // records remain to be read
    bool cutShort_ = false;      // the next length could not be read whole
    std::int64_t offset_ = 0;    // bytes read since the first length
};

// A run's reading of data segments: decoded into a target, or passed over.
// A wrong marker or an impossible length is "Invalid archive type" (thrown);
// a damaged chunk fails the run with code 6 after what it gave went out.
// The host is pumped after every record, and a restore's target counts
// into the progress.
class TSegmentReader {
public:
    TSegmentReader(TRunState& run, TCodecContext& codec, IHost& host) : run_(run), codec_(codec), host_(host) {}

    // The marker, then the chunk records up to the end-of-segment record.
    // Only file targets (a restore) report progress; a catalogue's does not.
    void Read(TStream& source, TStream* target, bool decode);
    void ReadMarker(TStream& source);
    // Decoding, the records are read ahead and decoded on the workers; on a
    // cancel or a damaged chunk the source is left right after that chunk's
    // record, as when reading one record at a time.
    void ReadChunks(TStream& source, TStream* target, bool decode, bool reportProgress = false);

private:
    void Skip(TStream& source);

    TRunState& run_;
    TCodecContext& codec_;
    IHost& host_;
};

}  // namespace backup
