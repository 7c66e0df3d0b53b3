/*
 * Reads one data segment's records ahead of the caller and hands them back decoded, in order. The
 * source usually stands one length field further than the record just read, because that field is
 * already held in next_. Fill turns records into jobs, Front and PopFront deliver them, and
 * StopAfter or Abandon ends the segment early. more_ and cutShort_ decide whether Fill has another
 * job to make; badLength_ and readFailed_ keep a fault for Abandon to throw.
 */
#include "read/segment_read_ahead.h"

#include "format/archive_format.h"
#include "run/run_error.h"
#include "platform/exceptions.h"
#include "platform/sha256.h"

#include <algorithm>
#include <cstdlib>

namespace backup {

namespace {

std::int32_t LittleEndian32(const std::uint8_t* p)
{
    // Widened to unsigned first: a top byte of 0x80 or more shifted by 24 as an int would reach
    // the sign bit.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

TSegmentReadAhead::TSegmentReadAhead(TStream& source, TCodecContext& codec)
    : source_(source), codec_(codec), pipeline_(codec.Pipeline())
{
    next_ = ReadInt32(source_);
    more_ = next_ != 0;
}

TSegmentReadAhead::~TSegmentReadAhead()
{
    pipeline_.Drop();
}

bool TSegmentReadAhead::Fill()
{
    if (here_ != nullptr)
        return true;
    // cutShort_ keeps the loop going for one more job, which carries the fault behind the whole
    // chunk before it.
    while ((more_ || cutShort_) && !pipeline_.Full()) {
        // Whether a record is the last is known only once it has been read, so it goes into the
        // spare job first.
        if (pipeline_.Empty() && !cutShort_) {
            TChunkJob& here = codec_.HereJob();
            ReadRecord(here);
            if (!more_ && !cutShort_) {
                // The segment's last record, with none before it in flight
                // (so every digest before it was taken).
                RunJob(here, codec_.HereCodec());
                if (digest_ != nullptr && !here.Faulty())
                    digest_->Update(here.Data(), here.Size());
                here_ = &here;
                return true;
            }
            TChunkJob& job = pipeline_.NewJob();
            job.kind = TJobKind::Decode;
            job.length = here.length;
            job.inputSize = here.inputSize;
            job.recordFault = here.recordFault;
            job.end = here.end;
            job.digest = digest_;
            // The four bytes past inputSize stay behind; ReadRecord has already moved them into
            // next_.
            std::copy_n(here.input.begin(), here.inputSize, job.input.begin());
            pipeline_.Submit();
            continue;
        }
        TChunkJob& job = pipeline_.NewJob();
        ReadRecord(job);
        job.digest = digest_;
        pipeline_.Submit();
    }
    return !pipeline_.Empty();
}

const TChunkJob& TSegmentReadAhead::Front()
{
    return here_ != nullptr ? *here_ : pipeline_.Front();
}

void TSegmentReadAhead::PopFront()
{
    if (here_ != nullptr)
        here_ = nullptr;
    else
        pipeline_.PopFront();
}

void TSegmentReadAhead::ReadRecord(TChunkJob& job)
{
    job.kind = TJobKind::Decode;
    job.length = next_;
    job.inputSize = 0;
    job.fault.clear();
    job.recordFault = TRecordFault::None;
    job.end = offset_;
    if (cutShort_) {
        job.recordFault = TRecordFault::CutShort;
        cutShort_ = false;
        readFailed_ = true;
        return;
    }
    if (next_ > kChunkSize || next_ < -kChunkSize) {
        // Refused before anything of it is read (INT32_MIN included).
        job.recordFault = TRecordFault::BadLength;
        // With an impossible length the start of the next record is unknown, so reading ends here.
        badLength_ = true;
        more_ = false;
        return;
    }
    const auto size = static_cast<std::size_t>(std::abs(next_));
    job.inputSize = size;
    std::size_t got = 0;
    try {
        // The extra four bytes always belong to the segment, since even its last chunk is followed
        // by a zero length.
        got = source_.Read(job.input.data(), size + 4);
    } catch (const EStreamError& e) {
        job.recordFault = TRecordFault::CutShort;
        job.fault = e.what();
    }
    offset_ += static_cast<std::int64_t>(got);
    job.end += static_cast<std::int64_t>(size);
    more_ = false;
    if (job.recordFault != TRecordFault::None) {
        readFailed_ = true;
    } else if (got < size) {
        job.recordFault = TRecordFault::CutShort;
        readFailed_ = true;
    } else if (got < size + 4) {
        cutShort_ = true;  // the chunk is whole; the length after it is not
    } else {
        next_ = LittleEndian32(job.input.data() + size);
        more_ = next_ != 0;
    }
}

void TSegmentReadAhead::StopAfter(const TChunkJob& job)
{
    // Zero or negative. With three records of 100 bytes read, offset_ is 312 and the first job's
    // end is 100, so the source goes back 212 bytes, to the second record's length field.
    const std::int64_t back = job.end - offset_;
    here_ = nullptr;
    pipeline_.Drop();
    more_ = cutShort_ = false;
    if (back == 0)
        return;
    try {
        source_.Seek(back, TSeekOrigin::soCurrent);
        offset_ = job.end;
    } catch (const EStreamError&) {
    }
}

std::int32_t TSegmentReadAhead::Abandon()
{
    // The flags are copied before they are cleared, so the object is reset even when this throws.
    // A read failure wins over a bad length.
    here_ = nullptr;
    pipeline_.Drop();
    const bool readFailed = readFailed_ || cutShort_;
    const bool badLength = badLength_;
    const std::int32_t next = more_ ? next_ : 0;
    cutShort_ = badLength_ = readFailed_ = more_ = false;
    if (readFailed)
        throw EReadError();
    if (badLength)
        throw InvalidArchive();
    return next;
}

}  // namespace backup
