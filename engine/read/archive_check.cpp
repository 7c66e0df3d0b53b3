/*
 * Walks an archive from its header to its end-of-archive record, decoding each chunk, and reports
 * what it holds or the first fault found. Run calls Step once per entry head; Step hands data to
 * Segment and a finished entry to Flush. Because an entry may go on in another volume, it counts
 * as finished only when the next file head or the end record arrives, and current_ holds it until
 * then. Checks against the header and the stored checksums wait for the end record. Faults are
 * recorded through Fault, which names whatever entry current_ holds.
 */
#include "read/archive_check.h"

#include "format/details_lines.h"
#include "read/archive_walker.h"
#include "run/damage_report.h"
#include "run/run_state.h"

#include "platform/dos_time.h"
#include "platform/sha256.h"
#include "platform/stream.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace backup {

// Takes hasEntry apart from the name, so that an entry whose name is empty is still told from no
// entry.
std::string FaultConcerning(const std::string& entry, bool hasEntry, const std::string& what)
{
    return hasEntry ? "entry \"" + entry + "\": " + what : what;
}

namespace {

// Good for one Run: counts, hash and list position are not set back. It keeps references to the
// options and the context, which must outlive it.
class TCheck {
public:
    TCheck(const TCheckOptions& options, const TRunContext& context)
        : options_(options), context_(context), state_(context, runReport_)
    {
    }

    TArchiveCheck Run();

private:
    // False when the walk must stop (a fault, a refused volume, a cancel).
    bool Step();
    bool Segment();
    // False, with the fault, when the finished entry disagrees with its
    // file-details line (strict walks only).
    bool Flush();
    bool CheckTotals();
    bool CheckChecksums();
    bool Fault(const std::string& what);

    const TCheckOptions& options_;
    const TRunContext& context_;
    // Must stay declared before state_, whose construction is given it.
    TRunReport runReport_;
    TRunState state_;
    TArchiveCheck report_;
    std::unique_ptr<TArchiveWalker> walker_;
    // The entry being read. It outlives a change of volume, and must still be set when a fault
    // about it is recorded.
    std::optional<TCheckedEntry> current_;
    TDetailsLines detailsLines_;  // of the file-details list, in a strict walk
    std::unique_ptr<TDetailsLineSink> detailsSink_;
    bool sawDetails_ = false;
    // Index of the list line that the next file must agree with; lines and files are matched in
    // order.
    std::size_t nextDetail_ = 0;
    // What the progress counts against: the header's total, or the list's
    // where the header says "2 GiB or more".
    TTotalSize progressTotal_;
    // The attributes entry's bytes while it is read; every file's digest.
    std::string attributesBytes_;
    bool attributesFit_ = true;
    // One hash for all files in turn: Final starts it over, and the bytes of the details list and
    // the attributes entry never enter it.
    TSha256 hash_;
    // Kept until the end record, when the attributes entry with the stored checksums has been
    // read, wherever it stood.
    std::vector<std::pair<std::string, std::string>> digests_;
};

bool IsAttributes(const std::string& name)
{
    return name == kAttributesName;
}

// A header that cannot be read ends the run at once, with the archive's own name as the volume,
// since there may be no walker to ask. Later exceptions become faults, and what was counted up to
// then stays in the report.
TArchiveCheck TCheck::Run()
{
    context_.control.Begin();
    try {
        walker_ = std::make_unique<TArchiveWalker>(options_.archiveName, options_.inStream, context_.codec);
        report_.header = walker_->ReadHeader();
        progressTotal_ = HeaderTotalSays(report_.header.totalSize);
    } catch (const EArchiveReadError& e) {
        report_.fault = WithReason(e.what(), e.Reason());
        report_.faultVolume = options_.archiveName;
        return report_;
    }
    try {
        while (Step()) {
        }
    } catch (const Exception& e) {
        // A damaged continuation record, a volume that cannot be opened.
        Fault(e.what());
    }
    report_.volumes = walker_->Reader().VolumesOpened();
    return report_;
}

bool TCheck::Step()
{
    // Pump comes before the question, so that a cancel it brings in takes effect at this entry.
    // The interrupted flag tells this ending from damage, though both fill in the fault.
    state_.Pump();
    if (!state_.Continues()) {
        report_.interrupted = true;
        return Fault("interrupted");
    }
    TEntryHead head;
    try {
        head = walker_->NextHead();
    } catch (const EReadError&) {
        // current_ is still the last entry here, as no later head has finished it, so the message
        // can say where the data stop.
        return Fault(current_ ? "the archive ends after this entry, before its end-of-archive record"
                              : "the archive ends before its end-of-archive record");
    }
    switch (head.kind) {
    case TEntryKind::NoEntry:
        return Fault("a negative entry-name length follows");
    case TEntryKind::End:
        // The last entry has no file head after it, so it is finished here. That also empties
        // current_, and the faults below then concern the archive and not that entry.
        if (!Flush())
            return false;
        if (walker_->Stream().MoreFollows())
            return Fault("data follow the end-of-archive record");
        if (!CheckChecksums())
            return false;
        if (options_.strict && !CheckTotals())
            return false;
        // Reached only when each check asked for has passed; every other way out leaves it unset.
        report_.complete = true;
        return false;
    case TEntryKind::Continuation: {
        // With no entry open there is nothing that the continued data could belong to.
        if (!current_)
            return Fault("a continuation record \"" + head.name + "\" with no file before it");
        const bool changed = walker_->ChangeVolume(
            head.name, [this](std::uint16_t diskId, std::string& volume) { return state_.RequestVolume(diskId, volume); });
        if (!changed) {
            report_.volumeRefused = true;
            return Fault("the next volume was not given");
        }
        // The data go on in the same current_, so size and hash run across the volumes; no Flush
        // comes between.
        return Segment();
    }
    case TEntryKind::File:
        if (!Flush())
            return false;
        // Set before the date is read, so that an archive ending there is reported against this
        // entry.
        current_ = TCheckedEntry{head.name, -1, 0};
        try {
            current_->dosTime = walker_->ReadDate();
        } catch (const EReadError&) {
            return Fault("the archive ends inside the entry");
        }
        // The details list's own date-time is that of a temporary file: it means nothing.
        if (options_.strict && head.name != kFileListName && current_->dosTime != kInvalidDosTime &&
            !DosToDateTime(current_->dosTime))
            return Fault("its date-time " + std::to_string(current_->dosTime) + " is no valid DOS date-time");
        // sawDetails_ is set once the first list is finished, which the Flush above has done by
        // now.
        if (options_.strict && head.name == kFileListName && sawDetails_)
            return Fault("a second file-details list");
        if (options_.onEntryStart && head.name != kFileListName && !IsAttributes(head.name))
            options_.onEntryStart(*current_);
        return Segment();
    }
    return false;
}

// Reads one data segment of current_. An entry split over volumes comes here once per segment, so
// nothing gathered for the entry may be reset here.
bool TCheck::Segment()
{
    const bool isDetails = current_->name == kFileListName;
    const bool isAttributes = IsAttributes(current_->name);
    // Made once and kept, so that a list split over volumes goes on in the same sink.
    if (options_.strict && isDetails && !detailsSink_)
        detailsSink_ = std::make_unique<TDetailsLineSink>(detailsLines_);
    TDetailsLineSink* details = isDetails ? detailsSink_.get() : nullptr;
    try {
        if (!walker_->ReadMarker())
            return Fault("the data segment does not begin with its marker");
        // Counts within the segment: after a change of volume the first chunk is "chunk 1" again.
        std::int64_t index = 0;
        while (const TChunkView* chunk = walker_->NextChunk()) {
            const std::string which = "chunk " + std::to_string(++index);
            if (chunk->verdict == TChunkVerdict::BadLength)
                return Fault(which + " has an impossible length " + std::to_string(chunk->length));
            if (chunk->verdict == TChunkVerdict::Damaged)
                return Fault(which + " is not a sound zlib stream");
            if (chunk->verdict == TChunkVerdict::Empty)
                return Fault(which + " decodes to nothing");
            // Counts chunks of every entry, the details list and the attributes entry included,
            // unlike the file and byte counts.
            ++report_.chunks;
            if (chunk->stored)
                ++report_.storedChunks;
            current_->size += static_cast<std::int64_t>(chunk->size);
            if (isAttributes) {
                // Once false it stays false, or a small chunk after one too large would be joined
                // on with a gap. The rest is still walked but not kept, which bounds the memory;
                // Flush reports the fault.
                attributesFit_ = attributesFit_ && attributesBytes_.size() + chunk->size <= kMaxAttributesEntry;
                if (attributesFit_)
                    attributesBytes_.append(reinterpret_cast<const char*>(chunk->data), chunk->size);
                // Skips the hash and decodedAll, so the header's total is compared without these
                // bytes.
                continue;  // counted nowhere
            }
            if (details != nullptr)
                details->WriteBuffer(chunk->data, chunk->size);  // throws at a bound
            else if (options_.onData && !isDetails)
                options_.onData(chunk->data, chunk->size);
            if (options_.checksums && !isDetails)
                hash_.Update(chunk->data, chunk->size);
            // Includes the details list as well as the files, and is what CheckTotals holds
            // against the header.
            report_.decodedAll += static_cast<std::int64_t>(chunk->size);
            const std::int64_t total = progressTotal_.bytes;
            if (total > 0) {
                // Not 100 before the end while the total is only a least value.
                const std::int64_t most = progressTotal_.atLeast ? 99 : 100;
                // A header total that is too small must not give more than most: 1500 bytes
                // decoded of a stated 1000 work out at 150 and are shown as 100. Whether the total
                // is right is judged only at the end.
                const std::int64_t percent = std::clamp<std::int64_t>(report_.decodedAll * 100 / total, 0, most);
                state_.Progress(current_->name, static_cast<std::uint8_t>(percent));
            }
        }
    } catch (const EReadError&) {
        return Fault("the archive ends inside a data segment");
    }
    return true;
}

// Finishes current_, if there is one, and empties it. On a fault it is left set, so that the fault
// names it. The details list and the attributes entry return early and are not counted as files.
bool TCheck::Flush()
{
    if (!current_)
        return true;
    if (current_->name == kFileListName) {
        if (detailsSink_) {
            sawDetails_ = true;
            detailsSink_->Finish();
            // The header gave only a least value; the sizes in the list can now give the total for
            // the progress of what follows.
            if (progressTotal_.atLeast)
                progressTotal_ = ArchiveTotal(report_.header.totalSize,
                                              DetailsListTotal(detailsLines_, detailsSink_->Bytes()));
        }
        current_.reset();
        return true;
    }
    if (IsAttributes(current_->name)) {
        try {
            // Thrown into the catch below, so that an entry too large is reported just as one that
            // cannot be decoded.
            if (!attributesFit_)
                throw EBackupError("The attributes entry is larger than " + std::to_string(kMaxAttributesEntry) + " bytes");
            report_.attributes = DecodeAttributes(attributesBytes_);
            report_.hasAttributes = true;
        } catch (const std::exception& e) {
            return Fault(e.what());
        }
        // Clearing would keep the memory; the swap gives it back.
        std::string().swap(attributesBytes_);
        current_.reset();
        return true;
    }
    // Called for an empty file too, so that digests_ has an entry for each file.
    if (options_.checksums)
        digests_.emplace_back(current_->name, hash_.Final());
    ++report_.files;
    report_.bytes += current_->size;
    // Called before the list is compared, so the receiver may also get an entry that then turns
    // out to disagree.
    if (options_.onEntry)
        options_.onEntry(*current_);
    if (sawDetails_) {
        // The line is the name, a tab, a date-time and "=" with the size;
        // the name may itself hold tabs and "=", so it is matched whole.
        const std::string& name = current_->name;
        const std::string sizeText = "=" + std::to_string(current_->size);
        if (nextDetail_ >= detailsLines_.size())
            return Fault("the file-details list has no line for it");
        const std::string_view line = detailsLines_[nextDetail_++];
        // The length test keeps the two matches from overlapping. For "a.txt" with 12 bytes the
        // line needs at least 9 characters: the name, its tab and "=12". The "=" belongs to the
        // match, so a size of 2 does not agree with a line ending in "=12". The date-time between
        // them is not compared.
        const bool agrees = line.size() > name.size() + sizeText.size() &&
                            line.compare(0, name.size() + 1, name + '\t') == 0 &&
                            line.compare(line.size() - sizeText.size(), sizeText.size(), sizeText) == 0;
        if (!agrees)
            return Fault("its file-details line \"" + std::string(line) + "\" does not agree with it (" +
                         std::to_string(current_->size) + " bytes)");
    }
    current_.reset();
    return true;
}

// Called after the last Flush, when the counts are final. A list with lines left over is reported
// before the header's own count, so a missing file shows as a disagreement with the list.
bool TCheck::CheckTotals()
{
    if (sawDetails_ && nextDetail_ != detailsLines_.size())
        return Fault("the file-details list names " + std::to_string(detailsLines_.size()) + " files, the archive holds " +
                     std::to_string(report_.files));
    if (report_.header.fileCount != report_.files)
        return Fault("the header counts " + std::to_string(report_.header.fileCount) + " files, the archive holds " +
                     std::to_string(report_.files));
    // Exact below the boundary, saturated from it on.
    if (report_.header.totalSize != HeaderTotal(report_.decodedAll))
        return Fault("the header gives a total of " + std::to_string(report_.header.totalSize) +
                     " bytes, the entries hold " + std::to_string(report_.decodedAll));
    return true;
}

bool TCheck::CheckChecksums()
{
    // Without an attributes entry there is nothing to compare with, which is no fault.
    if (!options_.checksums || !report_.hasAttributes)
        return true;
    // Points into report_.attributes, which must not change while the map is in use. If a path
    // occurs twice, emplace keeps the first record.
    std::unordered_map<std::string, const std::string*> stored;
    for (const TAttrRecord& r : report_.attributes)
        if (r.kind == TAttrKind::File && !r.checksum.empty())
            stored.emplace(r.path, &r.checksum);
    for (const auto& [name, digest] : digests_) {
        const auto it = stored.find(name);
        // A file without a stored checksum is passed over and not counted in checksummed, so that
        // count can be lower than the number of files.
        if (it == stored.end())
            continue;
        if (*it->second != digest) {
            // Flush has emptied current_ long before; it is set again only to let Fault name the
            // file.
            current_ = TCheckedEntry{name, -1, 0};
            return Fault(kChecksumDisagrees);
        }
        ++report_.checksummed;
    }
    return true;
}

// Always returns false, so that a caller can record the fault and stop the walk in one statement.
// Call it before current_ is reset, or the entry's name is lost.
bool TCheck::Fault(const std::string& what)
{
    report_.faultEntry = current_ ? current_->name : std::string();
    report_.fault = FaultConcerning(report_.faultEntry, current_.has_value(), what);
    // The walker is asked at the moment of the fault, so the name is that of the volume being read
    // then.
    report_.faultVolume = walker_ != nullptr ? walker_->Reader().VolumeFileName() : std::string();
    return false;
}

}  // namespace

// Each call uses a TCheck of its own, so nothing carries over from one archive to the next.
TArchiveCheck CheckArchive(const TCheckOptions& options, const TRunContext& context)
{
    return TCheck(options, context).Run();
}

}  // namespace backup
