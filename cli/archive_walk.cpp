/*
 * Reads an archive from its header to its end-of-archive record, decodes the chunks on the way and
 * reports counts, sizes and the first fault found. WalkArchive makes one TWalk, whose Run opens
 * the archive and calls Step until that returns false. Each Step reads one entry head and then
 * starts a file, carries the current one on to another volume, or ends the walk. An entry is
 * finished by Flush only when the next file or the end record appears, since a continuation may
 * still add data to it. Strict walks also hold the entries against the file-details list and the
 * header's totals.
 */
#include "archive_walk.h"

#include "read/archive_reader.h"
#include "codec/chunk_codec.h"
#include "format/details_lines.h"
#include "pipe_streams.h"
#include "platform/dos_time.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace bck {

using namespace backup;

namespace {

// Good for one walk: the totals and the collected details lines are never reset, so a second Run
// would add to the first. The prompt and the options are kept by reference and must outlive it.
class TWalk {
public:
    TWalk(TVolumePrompt& prompt, const TWalkOptions& options) : prompt_(prompt), options_(options) {}

    TWalkReport Run(const std::string& archiveName);

private:
    // False when the walk must stop (a fault, a refused volume, Ctrl-C).
    bool Step();
    bool Segment();
    // False, with the fault, when the finished entry disagrees with its
    // file-details line (strict walks only).
    bool Flush();
    bool CheckTotals();
    bool Fault(const std::string& what);
    std::string Concerning(const std::string& what) const;

    TVolumePrompt& prompt_;
    const TWalkOptions& options_;
    TWalkReport report_;
    std::unique_ptr<TArchiveReader> reader_;
    TCodecContext codec_;
    // Empty before the first file and after a Flush that succeeds. While it is set, Concerning
    // puts its name in front of a fault.
    std::optional<TWalkedEntry> current_;
    std::int64_t decodedAll_ = 0;  // the details list included, as in TotalSize
    std::vector<std::string> detailsLines_;  // of the file-details list, in a strict walk
    std::unique_ptr<TDetailsLineSink> detailsSink_;
    bool sawDetails_ = false;
    // Index of the next line to match: files are held against the list in archive order, not
    // looked up by name.
    std::size_t nextDetail_ = 0;
};


TWalkReport TWalk::Run(const std::string& archiveName)
{
    try {
        reader_ = std::make_unique<TArchiveReader>(archiveName, options_.input);
        report_.header = reader_->ReadHeader();
    } catch (const EArchiveReadError& e) {
        // The reader may not exist yet if its constructor threw, so the volume given is the name
        // that was asked for.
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
    report_.decodedAll = decodedAll_;
    return report_;
}

// False ends the loop in Run after a fault and after a sound end alike; report_.complete tells the
// two apart.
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
        // Flush goes first, so that the last entry is counted and checked before the totals are.
        // It also clears current_, so faults found from here on name no entry.
        if (!Flush())
            return false;
        TStream& s = reader_->Stream();
        // A pipe has no size: a byte more is enough to tell.
        auto* pipe = dynamic_cast<TForwardReadStream*>(&s);
        if (pipe != nullptr ? pipe->MoreFollows() : s.Position() < s.Size())
            return Fault("data follow the end-of-archive record");
        if (options_.strict && !CheckTotals())
            return false;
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
        if (!Flush())
            return false;
        // Set before the date-time is read, so that a fault in those bytes already names this
        // entry.
        current_ = TWalkedEntry{head.name, -1, 0};
        try {
            current_->dosTime = reader_->ReadDateTime();
        } catch (const EReadError&) {
            return Fault("the archive ends inside the entry");
        }
        // The details list's own date-time is that of a temporary file: it means nothing.
        if (options_.strict && head.name != kFileListName && current_->dosTime != kInvalidDosTime &&
            !DosToDateTime(current_->dosTime))
            return Fault("its date-time " + std::to_string(current_->dosTime) + " is no valid DOS date-time");
        // The Flush above has set sawDetails_ if a list has just ended, so two lists in a row are
        // caught too.
        if (options_.strict && head.name == kFileListName && sawDetails_)
            return Fault("a second file-details list");
        if (options_.onEntryStart && head.name != kFileListName)
            options_.onEntryStart(*current_);
        return Segment();
    }
    return false;
}

bool TWalk::Segment()
{
    // The sink is made once and kept, so a list that runs over several volumes goes on in the same
    // one. Outside strict walks there is none: the list is still decoded and counted in
    // decodedAll_, but its text is dropped.
    if (options_.strict && current_->name == kFileListName && !detailsSink_)
        detailsSink_ = std::make_unique<TDetailsLineSink>(detailsLines_);
    TDetailsLineSink* details = current_->name == kFileListName ? detailsSink_.get() : nullptr;
    const TSegmentScan scan = ScanSegment(reader_->Stream(), codec_, [&](const TScannedChunk& chunk) {
        const std::size_t decoded = chunk.size;
        if (details != nullptr)
            details->WriteBuffer(chunk.data, decoded);  // throws at a bound
        else if (options_.onData && current_->name != kFileListName)
            options_.onData(chunk.data, decoded);
        decodedAll_ += static_cast<std::int64_t>(decoded);
        if (options_.onProgress && report_.header.totalSize > 0) {
            // With a header total of 200 bytes, 50 decoded bytes give 25 percent. A header that
            // states too little would lead past 100 (300 of 200 gives 150), hence the clamp.
            const std::int64_t percent = decodedAll_ * 100 / report_.header.totalSize;
            options_.onProgress(static_cast<unsigned>(std::clamp<std::int64_t>(percent, 0, 100)), current_->name);
        }
    });
    // Added, not assigned, because each continuation scans a further part of the same entry: 100
    // bytes on one volume and 40 on the next give 140.
    current_->size += scan.decodedBytes;
    report_.chunks += scan.chunks;
    report_.storedChunks += scan.storedChunks;
    if (!scan.fault.empty())
        return Fault(scan.fault);
    return true;
}

bool TWalk::Flush()
{
    if (!current_)
        return true;
    if (current_->name == kFileListName) {
        if (detailsSink_) {
            sawDetails_ = true;
            detailsSink_->Finish();
        }
        current_.reset();
        return true;
    }
    ++report_.files;
    report_.bytes += current_->size;
    // The callback comes before the comparison with the details line, so a caller is also handed
    // an entry that then fails it. On such a fault current_ stays set, which lets the message name
    // the entry.
    if (options_.onEntry)
        options_.onEntry(*current_);
    if (sawDetails_) {
        // The line is the name, a tab, a date-time and "=" with the size;
        // the name may itself hold tabs and "=", so it is matched whole.
        const std::string& name = current_->name;
        const std::string sizeText = "=" + std::to_string(current_->size);
        if (nextDetail_ >= detailsLines_.size())
            return Fault("the file-details list has no line for it");
        const std::string& line = detailsLines_[nextDetail_++];
        // For "a.txt" with 12 bytes the line must be longer than 5 + 3 characters, begin with
        // "a.txt" and a tab, and end in "=12". The "=" keeps a size of 112 from passing as 12.
        const bool agrees = line.size() > name.size() + sizeText.size() &&
                            line.compare(0, name.size() + 1, name + '\t') == 0 &&
                            line.compare(line.size() - sizeText.size(), sizeText.size(), sizeText) == 0;
        if (!agrees)
            return Fault("its file-details line \"" + line + "\" does not agree with it (" +
                         std::to_string(current_->size) + " bytes)");
    }
    current_.reset();
    return true;
}

bool TWalk::CheckTotals()
{
    // Each file flushed after the list has taken one line, so an index short of the end means
    // lines that no file claimed.
    if (sawDetails_ && nextDetail_ != detailsLines_.size())
        return Fault("the file-details list names " + std::to_string(detailsLines_.size()) + " files, the archive holds " +
                     std::to_string(report_.files));
    if (report_.header.fileCount != report_.files)
        return Fault("the header counts " + std::to_string(report_.header.fileCount) + " files, the archive holds " +
                     std::to_string(report_.files));
    if (report_.header.totalSize != decodedAll_)
        return Fault("the header gives a total of " + std::to_string(report_.header.totalSize) +
                     " bytes, the entries hold " + std::to_string(decodedAll_));
    return true;
}

// The result is always false, so a caller can record the fault and stop in one statement. A second
// call would overwrite the first fault, so callers must stop at once.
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
