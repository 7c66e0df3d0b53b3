/*
 * Walks an archive item by item on top of reader_, handing out each segment's chunks with a
 * verdict or seeking past them. After a file's head come ReadDate and ReadMarker, then NextChunk
 * until null, or SkipSegment. inSegment_ gates both, while records_ holds the read-ahead, made at
 * the first chunk asked for.
 */
#include "read/archive_walker.h"

#include "codec/chunk_codec.h"
#include "codec/chunk_pipeline.h"
#include "run/run_error.h"

#include <cstdlib>

namespace backup {

TChunkVerdict JudgeChunk(const TChunkJob& job)
{
    // The order matters: a bad length leaves no payload to judge, and a stored chunk has no
    // decoding result. A failed decode that gave 0 bytes is Damaged; Empty needs a complete
    // stream.
    if (job.recordFault == TRecordFault::BadLength)
        return TChunkVerdict::BadLength;
    if (job.Stored())
        return TChunkVerdict::Sound;
    if (job.decoded.failed || !job.decoded.complete)
        return TChunkVerdict::Damaged;
    return job.decoded.size == 0 ? TChunkVerdict::Empty : TChunkVerdict::Sound;
}

TArchiveWalker::TArchiveWalker(const std::string& archiveName, TStream* hostStream, TCodecContext& codec)
    : reader_(archiveName, hostStream), codec_(codec)
{
}

TArchiveWalker::~TArchiveWalker() = default;

TArchiveHeader TArchiveWalker::ReadHeader()
{
    return reader_.ReadHeader();
}

void TArchiveWalker::ReadHeaderFields(TArchiveHeader& header)
{
    reader_.ReadHeaderFields(header);
}

TEntryHead TArchiveWalker::NextHead()
{
    return reader_.ReadEntryHead();
}

std::int32_t TArchiveWalker::ReadDate()
{
    return reader_.ReadDateTime();
}

bool TArchiveWalker::ReadMarker()
{
    std::uint8_t marker[4];
    Stream().ReadBuffer(marker, sizeof marker);
    inSegment_ = IsSegmentMarker(marker);
    return inSegment_;
}

bool TArchiveWalker::ChangeVolume(const std::string& continuationName, const TVolumeRequest& request)
{
    // The read-ahead was made over the volume about to be closed, so it must go first.
    EndSegment();
    return reader_.ChangeVolume(continuationName, request);
}

const TChunkView* TArchiveWalker::NextChunk()
{
    if (!inSegment_)
        return nullptr;
    if (!records_) {
        records_ = std::make_unique<TSegmentReadAhead>(Stream(), codec_);
        records_->SetDigest(digest_);
    }
    // The last view points into the front record, which is therefore popped only now, when the
    // caller is done with it.
    if (taken_) {
        records_->PopFront();
        taken_ = false;
    }
    if (!records_->Fill()) {
        EndSegment();
        return nullptr;
    }
    const TChunkJob& job = records_->Front();
    taken_ = true;
    if (job.recordFault == TRecordFault::CutShort) {
        EndSegment();
        throw job.fault.empty() ? EReadError() : EReadError::Retold(job.fault);
    }
    view_.verdict = JudgeChunk(job);
    view_.length = job.length;
    view_.stored = job.Stored();
    view_.data = job.Data();
    view_.size = view_.verdict == TChunkVerdict::BadLength ? 0 : job.Size();
    return &view_;
}

void TArchiveWalker::SkipSegment(const std::function<bool()>& afterRecord)
{
    if (!inSegment_)
        return;
    std::int32_t length = 0;
    // Whether the next length is still to be read (else it was read ahead).
    bool readLength = records_ == nullptr;
    if (records_) {
        // What was read ahead of the reader is forgotten; the skip goes on
        // from the first record not yet read.
        taken_ = false;
        try {
            // Abandon gives the length of the first unread record, already taken from the source,
            // so the loop must not read it again; 0 means the end record was reached.
            length = records_->Abandon();
        } catch (...) {
            EndSegment();
            throw;
        }
        records_.reset();
        if (length == 0) {
            EndSegment();
            return;
        }
    }
    TStream& source = Stream();
    do {
        if (readLength)
            length = ReadInt32(source);
        readLength = true;
        if (length != 0) {
            // Refused before the position moves (INT32_MIN included).
            if (length > kChunkSize || length < -kChunkSize) {
                EndSegment();
                throw InvalidArchive();
            }
            source.Seek(length > 0 ? length : -static_cast<std::int64_t>(length), TSeekOrigin::soCurrent);
        }
        // Stopping here leaves inSegment_ set; after a payload the source stands at the next
        // length, where another skip can go on.
        if (afterRecord && !afterRecord())
            return;
    } while (length != 0);
    EndSegment();
}

void TArchiveWalker::DigestChunks(TSha256* digest)
{
    // Kept here as well because records_ is made anew for later segments.
    digest_ = digest;
    if (records_)
        records_->SetDigest(digest);
}

void TArchiveWalker::StopAfterChunk()
{
    if (records_ && taken_)
        records_->StopAfter(records_->Front());
    // inSegment_ stays true, so SkipSegment can pass over the rest, reading lengths straight from
    // the source.
    records_.reset();
    taken_ = false;
}

void TArchiveWalker::EndSegment()
{
    records_.reset();
    taken_ = false;
    inSegment_ = false;
}

}  // namespace backup
