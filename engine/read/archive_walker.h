// The one walk over an archive that every reader makes: restore, the
// catalogue, list, verify, compare and the dry run.
//
// It yields the header, then, item by item in the place of an entry, the
// entry's name, date and segment marker, then the entry's data as decoded
// chunks (read ahead and decoded on the workers) or passes them over; at a
// continuation record it opens the next volume. What a reader does with each
// entry is its own business; how a chunk is judged is decided here once.
#pragma once

#include "format/archive_format.h"
#include "read/archive_reader.h"
#include "read/segment_read_ahead.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace backup {

class TCodecContext;
class ISalvageSink;

// How a chunk stands.
enum class TChunkVerdict {
    Sound,
    // A compressed payload that is not exactly one zlib stream that ends,
    // passes its check and decodes to at most one chunk: the writer only
    // ever stores whole streams. What it decoded to is still given.
    Damaged,
    // A whole zlib stream of nothing: the writer never stores an empty chunk.
    Empty,
    BadLength,  // a length over one chunk: nothing of it was read
};

struct TChunkView {
    TChunkVerdict verdict = TChunkVerdict::Sound;
    const std::uint8_t* data = nullptr;  // the decoded bytes (a stored payload as it is)
    std::size_t size = 0;
    bool stored = false;       // kept raw: it carries no check value
    std::int32_t length = 0;   // the record's length field
};

class TArchiveWalker {
public:
    // Opens volume 1 (the file, or hostStream for ":STREAM"). Throws
    // EArchiveReadError when there is nothing to read.
    TArchiveWalker(const std::string& archiveName, TStream* hostStream, TCodecContext& codec);
    ~TArchiveWalker();
    TArchiveWalker(const TArchiveWalker&) = delete;
    TArchiveWalker& operator=(const TArchiveWalker&) = delete;

    TArchiveReader& Reader() { return reader_; }
    TStream& Stream() { return reader_.Stream(); }

    // The header. Throws EArchiveReadError when it is cut short or damaged.
    TArchiveHeader ReadHeader();
    // The same field by field into header, which keeps what was read before
    // a failure; the failure's own exception.
    void ReadHeaderFields(TArchiveHeader& header);
    // The next item in the place of an entry: a name length and the name.
    // The platform's read error when the data end.
    TEntryHead NextHead();
    std::int32_t ReadDate();
    // A segment's marker (after an entry's date, or at the start of a later
    // volume); false when the four bytes are not the marker. Only a sound
    // marker begins a segment.
    bool ReadMarker();
    // At a continuation record: the next volume, asked for through request
    // and opened; its segment's marker comes next. False when the request
    // was refused.
    bool ChangeVolume(const std::string& continuationName, const TVolumeRequest& request);

    // The next chunk of the segment begun, judged; nullptr once its
    // end-of-segment record was read. The view stays valid until the next
    // call. The platform's read error when the data end inside the segment.
    const TChunkView* NextChunk();
    // Passes over the rest of the segment, however much of it was taken,
    // without decoding it. afterRecord runs after every record (the end
    // record too); false from it stops there. Throws "Invalid archive type"
    // for an impossible length, the read error when the data end.
    void SkipSegment(const std::function<bool()>& afterRecord);
    // Stops reading the segment ahead: the source is left right after the
    // chunk last handed out (where it can go back), and what is left of the
    // segment can still be passed over.
    void StopAfterChunk();
    // The chunks handed out from here on are added to digest as well, in
    // order, on whichever of the pipeline's threads is free; nullptr: none.
    // It must outlive the chunks read while it is set.
    void DigestChunks(TSha256* digest);

    // The salvage mode (salvage_walk.h): the whole archive from volume 1,
    // going on past damage, told to sink. Instead of the calls above.
    void Salvage(ISalvageSink& sink);

private:
    void EndSegment();

    TArchiveReader reader_;
    TCodecContext& codec_;
    std::unique_ptr<TSegmentReadAhead> records_;
    TSha256* digest_ = nullptr;
    bool inSegment_ = false;
    bool taken_ = false;  // the front record was handed out: pop it first
    TChunkView view_;
};

// One chunk's verdict.
TChunkVerdict JudgeChunk(const TChunkJob& job);

}  // namespace backup
