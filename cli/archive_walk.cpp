#include "archive_walk.h"

#include "archive_reader.h"
#include "chunk_codec.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace bck {

using namespace backup;

namespace {

class TWalk {
public:
    TWalk(TVolumePrompt& prompt, const TWalkOptions& options) : prompt_(prompt), options_(options) {}

    TWalkReport Run(const std::string& archiveName);

private:
    // False when the walk must stop (a fault, a refused volume, Ctrl-C).
    bool Step();
    bool Segment();
    void Flush();
    bool Fault(const std::string& what);
    std::string Concerning(const std::string& what) const;

    TVolumePrompt& prompt_;
    const TWalkOptions& options_;
    TWalkReport report_;
    std::unique_ptr<TArchiveReader> reader_;
    TCodecContext codec_;
    std::optional<TWalkedEntry> current_;
    std::int64_t decodedAll_ = 0;  // the details list included, as in TotalSize
};

TWalkReport TWalk::Run(const std::string& archiveName)
{
    try {
        reader_ = std::make_unique<TArchiveReader>(archiveName, nullptr);
        report_.header = reader_->ReadHeader();
    } catch (const EArchiveReadError& e) {
        report_.fault = WithReason(e.what(), e.Reason());
        report_.faultVolume = archiveName;
        return report_;
    }
    try {
        while (Step()) {
        }
    } catch (const Exception& e) {
        // A damaged continuation record, a volume that cannot be opened.
        Fault(e.what());
    }
    report_.volumes = reader_->VolumesOpened();
    return report_;
}

bool TWalk::Step()
{
    if (options_.interrupted && options_.interrupted())
        return Fault("interrupted");
    TEntryHead head;
    try {
        head = reader_->ReadEntryHead();
    } catch (const EReadError&) {
        return Fault(current_ ? "the archive ends after this entry, before its end-of-archive record"
                              : "the archive ends before its end-of-archive record");
    }
    switch (head.kind) {
    case TEntryKind::NoEntry:
        return Fault("a negative entry-name length follows");
    case TEntryKind::End: {
        Flush();
        TStream& s = reader_->Stream();
        if (s.Position() < s.Size())
            return Fault("data follow the end-of-archive record");
        report_.complete = true;
        return false;
    }
    case TEntryKind::Continuation:
        if (!current_)
            return Fault("a continuation record \"" + head.name + "\" with no file before it");
        if (!reader_->ChangeVolume(head.name, [this](std::uint16_t diskId, const std::string& volume) {
                return prompt_.Ask(diskId, volume);
            }))
            return Fault(RefusedVolumeMessage(prompt_));
        return Segment();
    case TEntryKind::File:
        Flush();
        current_ = TWalkedEntry{head.name, -1, 0};
        try {
            current_->dosTime = reader_->ReadDateTime();
        } catch (const EReadError&) {
            return Fault("the archive ends inside the entry");
        }
        return Segment();
    }
    return false;
}

bool TWalk::Segment()
{
    const TSegmentScan scan = ScanSegment(reader_->Stream(), codec_, [this](std::size_t decoded) {
        decodedAll_ += static_cast<std::int64_t>(decoded);
        if (options_.onProgress && report_.header.totalSize > 0) {
            const std::int64_t percent = decodedAll_ * 100 / report_.header.totalSize;
            options_.onProgress(static_cast<unsigned>(std::clamp<std::int64_t>(percent, 0, 100)), current_->name);
        }
    });
    current_->size += scan.decodedBytes;
    if (!scan.fault.empty())
        return Fault(scan.fault);
    return true;
}

void TWalk::Flush()
{
    if (current_ && current_->name != kFileListName) {
        ++report_.files;
        report_.bytes += current_->size;
        if (options_.onEntry)
            options_.onEntry(*current_);
    }
    current_.reset();
}

bool TWalk::Fault(const std::string& what)
{
    report_.fault = Concerning(what);
    report_.faultVolume = reader_ != nullptr ? reader_->VolumeFileName() : std::string();
    return false;
}

std::string TWalk::Concerning(const std::string& what) const
{
    return current_ ? "entry \"" + current_->name + "\": " + what : what;
}

}  // namespace

TWalkReport WalkArchive(const std::string& archiveName, TVolumePrompt& prompt, const TWalkOptions& options)
{
    return TWalk(prompt, options).Run(archiveName);
}

}  // namespace bck
