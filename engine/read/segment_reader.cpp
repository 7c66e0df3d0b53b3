#include "read/segment_reader.h"

#include "run/run_error.h"
#include "platform/stream.h"

namespace backup {

void TSegmentReader::ReadSegment(TStream* target, bool decode)
{
    ReadMarker();
    // A file target is a restore's, whose bytes count into the progress; a
    // memory target (the catalogue's) does not.
    ReadChunks(target, decode, decode && dynamic_cast<TFileStream*>(target) != nullptr);
}

void TSegmentReader::ReadMarker()
{
    if (!walker_.ReadMarker())
        throw InvalidArchive();
}

void TSegmentReader::ReadChunks(TStream* target, bool decode, bool reportProgress)
{
    if (!decode) {
        walker_.SkipSegment([this] {
            state_.Pump();
            return state_.Continues();
        });
        return;
    }
    dropped_ = false;
    while (const TChunkView* chunk = walker_.NextChunk()) {
        // A payload can never exceed one chunk; a longer one is damage.
        if (chunk->verdict == TChunkVerdict::BadLength)
            throw InvalidArchive();
        if ((chunk->verdict == TChunkVerdict::Damaged || chunk->verdict == TChunkVerdict::Empty) && !dropped_) {
            if (target != nullptr && onDamage_ && state_.Continues() && onDamage_()) {
                dropped_ = true;
                target = nullptr;
            } else {
                state_.Fail(TErrorCode::CompressionError);
            }
        }
        if (target != nullptr && chunk->size != 0) {
            target->WriteBuffer(chunk->data, chunk->size);
            storedChunks_ += chunk->stored ? 1 : 0;
        }
        state_.Pump();
        if (reportProgress) {
            state_.Counts().bytesProcessed += static_cast<std::int64_t>(chunk->size);
            state_.Progress();
        }
        if (!state_.Continues()) {
            walker_.StopAfterChunk();
            return;
        }
    }
    state_.Pump();  // after the end-of-segment record too
}

}  // namespace backup
