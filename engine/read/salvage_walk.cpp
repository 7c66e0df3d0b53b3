#include "read/salvage_walk.h"

#include "codec/chunk_codec.h"
#include "codec/chunk_pipeline.h"
#include "platform/file_system.h"
#include "read/archive_walker.h"
#include "read/resync_scan.h"
#include "run/run_error.h"

#include <cstring>
#include <memory>

namespace backup {

namespace {

enum class THeadKind { Entry, Continuation, End, Damaged, VolumeEnds };

struct THead {
    THeadKind kind = THeadKind::Damaged;
    std::string name;
    std::int32_t date = 0;
    std::int64_t records = 0;  // Entry: where its chunk records begin
    bool namedDamage = false;  // Damaged: the name and date were sound, the marker not
    std::string why;
};

enum class TSegmentEnd {
    End,         // the end-of-segment record was read; at is after it
    Structural,  // a record that cannot be right at at
    VolumeEnds,  // the volume ends inside the segment
    Stopped,
};

class TSalvageWalk {
public:
    TSalvageWalk(TArchiveReader& reader, TCodecContext& codec, ISalvageSink& sink)
        : reader_(reader), codec_(codec), sink_(sink)
    {
    }

    void Run();

private:
    void OpenWindow();
    std::int64_t Header();
    THead Head(std::int64_t at);
    // The records of a segment from at; decode false passes them over.
    TSegmentEnd Records(std::int64_t& at, bool decode);
    // The entry in hand ends; doubtful when damage follows its sound end.
    void EndPending(bool damageFollows);
    void LoseTail(const std::string& why);
    // From the damage at regionStart, the next sound place at or after from.
    bool Resync(std::int64_t regionStart, std::int64_t from, std::int64_t& at, const std::string& what);
    // Past the end of the volume in hand: the next one that exists, opened.
    // continues: the entry in hand goes on in the very next volume.
    bool NextVolume(bool continues, std::int64_t& at);
    void AddRegion(std::int64_t offset, std::int64_t length, const std::string& what)
    {
        sink_.Region({reader_.VolumeFileName(), offset, length, what});
    }

    TArchiveReader& reader_;
    TCodecContext& codec_;
    ISalvageSink& sink_;
    std::unique_ptr<TByteWindow> window_;
    std::unique_ptr<TResyncScan> scan_;
    bool inEntry_ = false;      // an entry is in hand
    bool segmentEnded_ = false; // its segment ended soundly; what follows decides
    std::int64_t fileOffset_ = 0;
    std::int32_t lastChunk_ = 0;  // size of its last sound chunk
    bool done_ = false;
};

void TSalvageWalk::OpenWindow()
{
    window_ = std::make_unique<TByteWindow>(&reader_.Stream());
    scan_ = std::make_unique<TResyncScan>(*window_, codec_);
}

std::int64_t TSalvageWalk::Header()
{
    TByteWindow& w = *window_;
    if (w.Have(0, 4) == 4) {
        const std::int32_t title = w.Int32At(0);
        if (title >= 0 && title <= kMaxTextLength &&
            w.Have(0, static_cast<std::size_t>(title) + 12) == static_cast<std::size_t>(title) + 12) {
            TArchiveHeader header;
            header.title.assign(reinterpret_cast<const char*>(w.At(4)), static_cast<std::size_t>(title));
            header.totalSize = w.Int32At(4 + title);
            header.fileCount = w.Int32At(8 + title);
            if (header.fileCount >= 0) {
                sink_.Header(header);
                return 12 + title;
            }
        }
    }
    std::int64_t at = 0;
    if (!Resync(0, 0, at, "the archive header is damaged"))
        return -1;
    return at;
}

THead TSalvageWalk::Head(std::int64_t at)
{
    TByteWindow& w = *window_;
    w.Anchor(at);
    THead head;
    const std::size_t have = w.Have(at, 4);
    if (have == 0) {
        head.kind = THeadKind::VolumeEnds;
        return head;
    }
    if (have < 4) {
        head.why = "the volume ends inside a record";
        return head;
    }
    const std::int32_t length = w.Int32At(at);
    if (length == 0) {
        if (w.AtEnd(at + 4))
            head.kind = THeadKind::End;
        else
            head.why = "bytes that read as an end-of-archive record, with data after them";
        return head;
    }
    if (length < 0 || length > kMaxTextLength) {
        head.why = "an impossible entry-name length " + std::to_string(length);
        return head;
    }
    const auto n = static_cast<std::size_t>(length);
    const std::size_t got = w.Have(at, n + 12);
    if (length == kContinuationNameLength && got >= 16) {
        head.name.assign(reinterpret_cast<const char*>(w.At(at + 4)), n);
        if (IsContinuationName(head.name) && w.AtEnd(at + 16)) {
            head.kind = THeadKind::Continuation;
            return head;
        }
    }
    if (got < n + 12) {
        head.why = "the volume ends inside an entry head";
        return head;
    }
    // The name is looked at only as far as its first NUL and copied only
    // when it is sound: a wild length past bytes that are passed over then
    // costs no more than those bytes.
    if (std::memchr(w.At(at + 4), 0, n) != nullptr) {
        head.why = "an entry name with a NUL byte";
        return head;
    }
    head.date = w.Int32At(at + 4 + length);
    const bool marker = IsSegmentMarker(w.At(at + 8 + length));
    if (marker || PlausibleDate(head.date))
        head.name.assign(reinterpret_cast<const char*>(w.At(at + 4)), n);
    if (!marker) {
        head.namedDamage = PlausibleDate(head.date) && !IsContinuationName(head.name);
        head.why = "an entry whose data segment does not begin with its marker";
        return head;
    }
    head.kind = THeadKind::Entry;
    head.records = at + 12 + length;
    return head;
}

TSegmentEnd TSalvageWalk::Records(std::int64_t& at, bool decode)
{
    TByteWindow& w = *window_;
    for (;;) {
        if (!sink_.Continues())
            return TSegmentEnd::Stopped;
        w.Anchor(at);
        if (w.Have(at, 4) < 4)
            return TSegmentEnd::VolumeEnds;
        const std::int32_t length = w.Int32At(at);
        if (length == 0) {
            at += 4;
            return TSegmentEnd::End;
        }
        if (length < -kChunkSize || length > kChunkSize)
            return TSegmentEnd::Structural;
        const auto size = static_cast<std::size_t>(length < 0 ? -static_cast<std::int64_t>(length) : length);
        if (w.Have(at + 4, size) < size)
            return TSegmentEnd::VolumeEnds;
        const std::int64_t next = at + 4 + static_cast<std::int64_t>(size);
        if (!decode) {
            at = next;
            continue;
        }
        const std::uint8_t* data = w.At(at + 4);
        std::size_t decoded = size;
        bool sound = true;
        if (length > 0) {
            TChunkJob* job = nullptr;
            sound = DecodeSound(codec_, data, length, job);
            data = job->Data();
            decoded = job->Size();
        }
        if (sound) {
            sink_.Chunk(data, decoded);
            fileOffset_ += static_cast<std::int64_t>(decoded);
            lastChunk_ = static_cast<std::int32_t>(decoded);
            at = next;
            continue;
        }
        // Lost alone only when the record after it is plausible: else its
        // own length may be what is damaged.
        const std::size_t ahead = w.Have(next, 6);
        if (ahead < 4)
            return TSegmentEnd::Structural;
        const std::int32_t following = w.Int32At(next);
        const bool plausible = following == 0 || (following < 0 && following >= -kChunkSize) ||
                               (following > 0 && following <= kChunkSize && ahead == 6 && ZlibHeader(w.At(next + 4)));
        if (!plausible)
            return TSegmentEnd::Structural;
        const std::string why = "a chunk at offset " + std::to_string(at) + " of " + reader_.VolumeFileName() +
                                " is not a sound zlib stream";
        // A whole chunk unless it was the last, whose size nothing gives:
        // then at least what its damaged stream decoded to.
        if (following == 0)
            sink_.Lost({fileOffset_, static_cast<std::int64_t>(decoded), false}, why);
        else
            sink_.Lost({fileOffset_, kChunkSize, true}, why);
        fileOffset_ += following == 0 ? static_cast<std::int64_t>(decoded) : kChunkSize;
        lastChunk_ = following == 0 ? 0 : kChunkSize;
        at = next;
    }
}

void TSalvageWalk::LoseTail(const std::string& why)
{
    if (!inEntry_)
        return;
    sink_.Lost({fileOffset_, -1, false}, why);
    sink_.EndEntry(false);
    inEntry_ = segmentEnded_ = false;
}

void TSalvageWalk::EndPending(bool damageFollows)
{
    if (!inEntry_)
        return;
    sink_.EndEntry(damageFollows && lastChunk_ == kChunkSize);
    inEntry_ = segmentEnded_ = false;
}

bool TSalvageWalk::Resync(std::int64_t regionStart, std::int64_t from, std::int64_t& at, const std::string& what)
{
    const TFound found = scan_->Find(from);
    if (found.kind == TFoundKind::None) {
        const std::int64_t end = window_->End();
        AddRegion(regionStart, end >= regionStart ? end - regionStart : -1,
                  what + (window_->ReadFailed() ? "; the volume cannot be read past it" : ""));
        return false;
    }
    AddRegion(regionStart, found.offset - regionStart, what);
    at = found.offset;
    return true;
}

bool TSalvageWalk::NextVolume(bool continues, std::int64_t& at)
{
    if (reader_.FromHostStream())
        return false;
    const unsigned current = reader_.VolumesOpened();
    unsigned next = current + 1;
    if (next > kMaxVolumes)
        return false;
    // Beside the volume in hand, where the host may have shown it.
    std::string name = VolumeName(reader_.VolumeFileName(), next);
    bool asked = false;
    if (continues) {
        // The archive goes on: the next volume is asked for, there or not
        // (another medium, another folder).
        if (!sink_.WantVolume(next, name))
            return false;
        asked = FileExists(name);
        if (!asked) {
            sink_.Region({name, 0, -1, "the volume is missing"});
            ++next;
        }
    }
    if (!asked) {
        const std::string base = name;
        const unsigned first = next;
        while (next <= kMaxVolumes && !FileExists(VolumeName(base, next)))
            ++next;
        if (next > kMaxVolumes)
            return false;  // the archive ends here
        for (unsigned k = first; k < next; ++k)
            sink_.Region({VolumeName(base, k), 0, -1, "the volume is missing"});
        name = VolumeName(base, next);
        if (!sink_.WantVolume(next, name))
            return false;
    }
    try {
        if (!reader_.OpenVolume(next, name)) {
            sink_.Region({name, 0, -1, "the volume is missing"});
            return false;
        }
    } catch (const Exception& e) {
        sink_.Region({name, 0, -1, e.what()});
        return false;
    }
    OpenWindow();
    at = 0;
    const bool marker = window_->Have(0, 4) == 4 && IsSegmentMarker(window_->At(0));
    if (continues && next == current + 1 && inEntry_ && marker) {
        at = 4;
        return true;
    }
    LoseTail(next == current + 1 ? "the volume ends before the file does"
                                 : "the volume it goes on in is missing");
    if (!marker)
        return Resync(0, 0, at, "a volume that does not begin with a data segment");
    // The rest of a file whose beginning is lost: passed over.
    std::int64_t pos = 4;
    const TSegmentEnd end = Records(pos, false);
    if (end == TSegmentEnd::End) {
        AddRegion(0, pos, "the rest of a file whose beginning is lost");
        at = pos;
        return true;
    }
    if (end == TSegmentEnd::Stopped)
        return false;
    return Resync(0, pos + 1, at, "the rest of a file whose beginning is lost, damaged");
}

void TSalvageWalk::Run()
{
    OpenWindow();
    std::int64_t at = Header();
    if (at < 0 && !NextVolume(false, at))
        return;
    while (!done_ && sink_.Continues()) {
        if (inEntry_ && !segmentEnded_) {
            // The records of the entry in hand.
            const TSegmentEnd end = Records(at, true);
            if (end == TSegmentEnd::Stopped)
                return;
            if (end == TSegmentEnd::End) {
                segmentEnded_ = true;
                continue;
            }
            if (end == TSegmentEnd::VolumeEnds) {
                LoseTail("the volume ends inside its data");
                AddRegion(at, 0, "the volume ends inside a data segment");
                if (!NextVolume(false, at))
                    return;
                continue;
            }
            LoseTail("a damaged record in its data");
            if (!Resync(at, at + 1, at, "a chunk record that cannot be right") && !NextVolume(false, at))
                return;
            continue;
        }
        const THead head = Head(at);
        switch (head.kind) {
        case THeadKind::Entry:
            EndPending(false);
            inEntry_ = true;
            segmentEnded_ = false;
            fileOffset_ = 0;
            lastChunk_ = kChunkSize;  // a file with no chunk ends in doubt too
            sink_.BeginEntry({head.name, head.date, reader_.VolumeFileName(), at, false});
            at = head.records;
            break;
        case THeadKind::End:
            EndPending(false);
            done_ = true;
            break;
        case THeadKind::Continuation:
            if (inEntry_)
                segmentEnded_ = false;
            if (!NextVolume(inEntry_, at))
                done_ = true;
            break;
        case THeadKind::VolumeEnds:
            EndPending(true);
            AddRegion(at, 0, "the volume ends with no continuation or end-of-archive record");
            if (!NextVolume(false, at))
                done_ = true;
            break;
        case THeadKind::Damaged:
            EndPending(true);
            if (head.namedDamage)
                sink_.LostEntry(head.name);
            if (!Resync(at, at + 1, at, head.why) && !NextVolume(false, at))
                done_ = true;
            break;
        }
    }
    // The archive ended (or the walk stopped) with a file in hand.
    if (segmentEnded_)
        EndPending(true);
    else
        LoseTail("the archive ends before the file does");
}

}  // namespace

void TArchiveWalker::Salvage(ISalvageSink& sink)
{
    TSalvageWalk(reader_, codec_, sink).Run();
}

}  // namespace backup
