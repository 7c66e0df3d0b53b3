/*
 * Reads length-prefixed chunks ahead of their use and queues them as decode jobs. The constructor
 * takes the first length; after that Fill reads each chunk together with the length that follows
 * it, until a zero length, a fault or a full pipeline. Faults travel inside jobs, so they surface
 * in chunk order. StopAfter moves the source back to the end of the chunk where the consumer
 * stopped.
 */
#include "segment_reader.h"

#include "platform/exceptions.h"

#include <cstdlib>

namespace backup {

namespace {

std::int32_t LittleEndian32(const std::uint8_t* p)
{
    // Widened to unsigned first, so that shifting a high byte by 24 cannot overflow a signed int.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

TSegmentReadAhead::TSegmentReadAhead(TStream& source, TChunkPipeline& pipeline)
    : source_(source), pipeline_(pipeline)
{
    next_ = ReadInt32(source_);
    more_ = next_ != 0;
}

bool TSegmentReadAhead::Fill()
{
    while ((more_ || cutShort_) && !pipeline_.Full()) {
        TChunkJob& job = pipeline_.NewJob();
        job.kind = TJobKind::Decode;
        job.length = next_;
        job.end = offset_;
        if (cutShort_) {
            job.recordFault = TRecordFault::CutShort;
            job.error = std::make_exception_ptr(EReadError());
            cutShort_ = false;
        } else if (next_ > kChunkSize || next_ < -kChunkSize) {
            // Refused before anything of it is read (INT32_MIN included).
            job.recordFault = TRecordFault::BadLength;
            more_ = false;
        } else {
            // The sign is not part of the size: -100 and 100 both mean 100 bytes of input.
            const auto size = static_cast<std::size_t>(std::abs(next_));
            job.inputSize = size;
            std::size_t got = 0;
            try {
                // The input buffer must have room for four bytes beyond the chunk.
                got = source_.Read(job.input.data(), size + 4);
            } catch (const EStreamError&) {
                job.recordFault = TRecordFault::CutShort;
                job.error = std::current_exception();
            }
            offset_ += static_cast<std::int64_t>(got);
            // end leaves out the trailing length: from offset 0, a chunk of 100 bytes moves
            // offset_ to 104 but end to 100.
            job.end += static_cast<std::int64_t>(size);
            more_ = false;
            if (job.recordFault != TRecordFault::None) {
            } else if (got < size) {
                job.recordFault = TRecordFault::CutShort;
                job.error = std::make_exception_ptr(EReadError());
            } else if (got < size + 4) {
                // This job stays good; the next pass, let in by cutShort_ although more_ is false,
                // queues the fault as a job of its own.
                cutShort_ = true;  // the chunk is whole; the length after it is not
            } else {
                next_ = LittleEndian32(job.input.data() + size);
                more_ = next_ != 0;
            }
        }
        pipeline_.Submit();
    }
    return !pipeline_.Empty();
}

void TSegmentReadAhead::StopAfter(const TChunkJob& job)
{
    // Later chunks may already have been read, so the seek can go back over several of them; it is
    // skipped when the source already stands there.
    if (offset_ != job.end)
        source_.Seek(job.end - offset_, TSeekOrigin::soCurrent);
    offset_ = job.end;
}

}  // namespace backup
