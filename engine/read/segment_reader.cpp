#include "read/segment_reader.h"

#include "component/backup.h"
#include "platform/exceptions.h"

#include <algorithm>
#include <cstdlib>

namespace backup {

namespace {

std::int32_t LittleEndian32(const std::uint8_t* p)
{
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

bool TSegmentReadAhead::Fill()
{
    if (here_ != nullptr)
        return true;
    while ((more_ || cutShort_) && !pipeline_.Full()) {
        if (pipeline_.Empty() && !cutShort_) {
            TChunkJob& here = codec_.HereJob();
            ReadRecord(here);
            if (!more_ && !cutShort_) {
                // The segment's last record, with none before it in flight.
                RunJob(here, codec_.HereCodec());
                here_ = &here;
                return true;
            }
            TChunkJob& job = pipeline_.NewJob();
            job.kind = TJobKind::Decode;
            job.length = here.length;
            job.inputSize = here.inputSize;
            job.end = here.end;
            std::copy_n(here.input.begin(), here.inputSize, job.input.begin());
            pipeline_.Submit();
            continue;
        }
        ReadRecord(pipeline_.NewJob());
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
    job.error = nullptr;
    job.end = offset_;
    if (cutShort_) {
        job.recordFault = TRecordFault::CutShort;
        job.error = std::make_exception_ptr(EReadError());
        cutShort_ = false;
        return;
    }
    if (next_ > kChunkSize || next_ < -kChunkSize) {
        // Refused before anything of it is read (INT32_MIN included).
        job.recordFault = TRecordFault::BadLength;
        more_ = false;
        return;
    }
    const auto size = static_cast<std::size_t>(std::abs(next_));
    job.inputSize = size;
    std::size_t got = 0;
    try {
        got = source_.Read(job.input.data(), size + 4);
    } catch (const EStreamError&) {
        job.recordFault = TRecordFault::CutShort;
        job.error = std::current_exception();
    }
    offset_ += static_cast<std::int64_t>(got);
    job.end += static_cast<std::int64_t>(size);
    more_ = false;
    if (job.recordFault != TRecordFault::None) {
    } else if (got < size) {
        job.recordFault = TRecordFault::CutShort;
        job.error = std::make_exception_ptr(EReadError());
    } else if (got < size + 4) {
        cutShort_ = true;  // the chunk is whole; the length after it is not
    } else {
        next_ = LittleEndian32(job.input.data() + size);
        more_ = next_ != 0;
    }
}

void TSegmentReadAhead::StopAfter(const TChunkJob& job)
{
    if (offset_ != job.end)
        source_.Seek(job.end - offset_, TSeekOrigin::soCurrent);
    offset_ = job.end;
}

// ---------------------------------------------------------------------------
// TSegmentReader

void TSegmentReader::Read(TStream& source, TStream* target, bool decode)
{
    ReadMarker(source);
    ReadChunks(source, target, decode, decode && dynamic_cast<TFileStream*>(target) != nullptr);
}

void TSegmentReader::ReadMarker(TStream& source)
{
    std::uint8_t marker[4];
    source.ReadBuffer(marker, sizeof marker);
    if (!IsSegmentMarker(marker))
        throw EBackupError(TBackupFile::ErrorMessage(5));
}

void TSegmentReader::ReadChunks(TStream& source, TStream* target, bool decode, bool reportProgress)
{
    if (!decode) {
        Skip(source);
        return;
    }
    TSegmentReadAhead records(source, codec_);
    const TDropJobsOnExit dropJobs(records.Pipeline());
    while (records.Fill()) {
        const TChunkJob& job = records.Front();
        // A payload can never exceed one chunk; a longer one is damage.
        if (job.recordFault == TRecordFault::BadLength)
            throw EBackupError(TBackupFile::ErrorMessage(5));
        if (job.recordFault == TRecordFault::CutShort)
            std::rethrow_exception(job.error);
        // A stream that stops short, runs on past its payload or would decode
        // to more than a chunk is as damaged as one that fails its check: the
        // writer only stores whole streams. What it gave still goes out.
        if (!job.Stored() && (job.decoded.failed || !job.decoded.complete))
            run_.Fail(6);
        const std::size_t decoded = job.Size();
        if (target != nullptr && decoded != 0)
            target->WriteBuffer(job.Data(), decoded);
        records.PopFront();
        host_.ProcessMessages();
        if (reportProgress) {
            run_.bytesProcessed += static_cast<std::int64_t>(decoded);
            run_.Progress();
        }
        if (!run_.Continues()) {
            records.StopAfter(job);
            return;
        }
    }
    host_.ProcessMessages();  // after the end-of-segment record too
}

void TSegmentReader::Skip(TStream& source)
{
    std::int32_t length = 0;
    do {
        length = ReadInt32(source);
        if (length != 0) {
            // Refused before the position moves (INT32_MIN included).
            if (length > kChunkSize || length < -kChunkSize)
                throw EBackupError(TBackupFile::ErrorMessage(5));
            source.Seek(length > 0 ? length : -static_cast<std::int64_t>(length), TSeekOrigin::soCurrent);
        }
        host_.ProcessMessages();
    } while (length != 0 && run_.Continues());
}

}  // namespace backup
