// Reading the chunk records of one data segment ahead into decode jobs.
//
// A record is read with one read that takes its payload and the length field
// of the next record (from the buffer of a volume file, mostly); up to the
// pipeline's capacity of records are read ahead and decoded on the workers,
// and the caller takes them back in order. A record read while none is in
// flight that ends its segment (the only chunk of most files) is decoded on
// the caller's thread instead: there is nothing to overlap it with, and a
// worker would cost a wake-up and a wait. A length over one chunk or data
// that end inside a record become a job of their own, so the caller meets
// the fault in its place after the chunks before it.
#pragma once

#include "codec/chunk_codec.h"
#include "codec/chunk_pipeline.h"
#include "platform/stream.h"

#include <cstdint>

namespace backup {

class TSegmentReadAhead {
public:
    // source stands after the segment marker; the first length is read here
    // (the platform's read error when it cannot be).
    TSegmentReadAhead(TStream& source, TCodecContext& codec);
    // Drops the jobs still in flight.
    ~TSegmentReadAhead();
    TSegmentReadAhead(const TSegmentReadAhead&) = delete;
    TSegmentReadAhead& operator=(const TSegmentReadAhead&) = delete;

    // Reads records into jobs while the pipeline has room. False once no job
    // is in flight and the end-of-segment record was read.
    bool Fill();
    // The oldest record, decoded; then PopFront. Only after Fill gave true.
    const TChunkJob& Front();
    void PopFront();

    // Stops reading ahead and forgets the jobs in flight. What is left of
    // the segment begins at the source's position, with the length field
    // given here (already read): 0 when the segment ended. Throws the read
    // error when that length could not be read whole, and "Invalid archive
    // type" when a length read ahead was impossible.
    std::int32_t Abandon();
    // Leaves the source right after the record of job, the last one taken,
    // as if nothing after it had been read, and forgets the jobs in flight.
    // Where the source cannot go back (a pipe) it stays where it is.
    void StopAfter(const TChunkJob& job);
    // Records read from here on are also added to digest once decoded, in
    // order (see TChunkPipeline); nullptr: none.
    void SetDigest(TSha256* digest) { digest_ = digest; }

private:
    void ReadRecord(TChunkJob& job);

    TStream& source_;
    TCodecContext& codec_;
    TChunkPipeline& pipeline_;
    TChunkJob* here_ = nullptr;  // decoded on this thread, not yet taken
    TSha256* digest_ = nullptr;
    std::int32_t next_ = 0;      // the length field of the next record
    bool more_ = false;          // records remain to be read
    bool cutShort_ = false;      // the next length could not be read whole
    bool badLength_ = false;     // a length read was impossible
    bool readFailed_ = false;    // the data ended or failed inside a record
    std::int64_t offset_ = 0;    // bytes read since the first length
};

}  // namespace backup
