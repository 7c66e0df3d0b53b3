#include "read/damage_tally.h"

#include "format/attributes_entry.h"
#include "format/details_lines.h"
#include "platform/exceptions.h"

#include <algorithm>
#include <unordered_set>

namespace backup {

namespace {

// No further line of the name.
constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);

}  // namespace

std::string LostRangesText(const std::vector<TLostRange>& lost)
{
    std::string text;
    for (const TLostRange& r : lost) {
        if (!text.empty())
            text += ", ";
        if (r.length < 0)
            text += "from " + std::to_string(r.offset) + " on";
        else if (!r.exact)
            text += "from " + std::to_string(r.offset) + " (at least " + std::to_string(r.length) + " bytes)";
        else
            text += std::to_string(r.offset) + "-" + std::to_string(r.offset + r.length - 1);
    }
    return text;
}

TDamageTally::TDamageTally(TDamageReport& report) : report_(report) {}

TDamageTally::~TDamageTally() = default;

void TDamageTally::BeginEntry(const TSalvageEntry& entry)
{
    const bool first = first_;
    first_ = false;
    current_ = entry;
    bytes_ = 0;
    damage_ = TDamagedEntry{entry.name, {}, {}, {}, 0};
    if (entry.name == kFileListName) {
        // Only a list that comes first is the archive's.
        inDetails_ = first;
        if (inDetails_)
            detailsSink_ = std::make_unique<TDetailsLineSink>(detailsLines_);
        return;
    }
    if (entry.name == kAttributesName) {
        // Describes the files; no file of its own to write or to count.
        inFile_ = false;
        inAttributes_ = true;
        attributesSound_ = true;
        attributesBytes_.clear();
        return;
    }
    inFile_ = true;
    FileBegins(entry);
}

void TDamageTally::Chunk(const std::uint8_t* data, std::size_t size)
{
    if (inAttributes_) {
        attributesSound_ = attributesSound_ && attributesBytes_.size() + size <= kMaxAttributesEntry;
        if (attributesSound_)
            attributesBytes_.append(reinterpret_cast<const char*>(data), size);
        return;
    }
    if (inDetails_ && detailsSink_) {
        try {
            detailsSink_->WriteBuffer(data, size);
        } catch (const Exception&) {
            detailsSink_.reset();
            detailsLines_.clear();
        }
    }
    if (!inFile_)
        return;
    hash_.Update(data, size);
    FileData(bytes_, data, size);
    bytes_ += static_cast<std::int64_t>(size);
    damage_.soundBytes += static_cast<std::int64_t>(size);
}

void TDamageTally::Lost(const TLostRange& range, const std::string& why)
{
    if (inDetails_) {
        // A damaged list bounds and names nothing; it is told as damage.
        detailsSink_.reset();
        detailsLines_.clear();
        if (report_.entries.empty() || report_.entries.back().name != kFileListName)
            report_.entries.push_back({kFileListName, {}, why, {}, 0});
        report_.entries.back().lost.push_back(range);
        return;
    }
    if (inAttributes_) {
        // Told as damage as the list is; the files' verdicts go with it.
        attributesSound_ = false;
        if (report_.entries.empty() || report_.entries.back().name != kAttributesName)
            report_.entries.push_back({kAttributesName, {}, why, {}, 0});
        report_.entries.back().lost.push_back(range);
        return;
    }
    if (!inFile_)
        return;
    TLostRange r = range;
    if (r.length < 0 || !r.exact) {
        // The list's size settles how much was lost at the end.
        if (const std::optional<std::int64_t> size = ListedSize(current_.name); size && *size >= r.offset) {
            const std::int64_t rest = *size - r.offset;
            if (r.length < 0 || rest >= r.length)
                r = {r.offset, rest, true};
        }
    }
    if (r.length == 0 && r.exact)
        r.exact = false;  // nothing known lost, yet damage was there
    if (damage_.why.empty())
        damage_.why = why;
    damage_.lost.push_back(r);
    FileLost(r);
    if (r.length > 0)
        bytes_ += r.length;
}

void TDamageTally::EndEntry(bool doubtfulTail)
{
    if (inDetails_) {
        inDetails_ = false;
        if (detailsSink_) {
            detailsSink_->Finish();
            detailsSink_.reset();
            // Each line knows the next of its name, so that every entry of
            // a name takes the next line of it at once.
            met_.assign(detailsLines_.size(), false);
            nextOfName_.assign(detailsLines_.size(), kNoLine);
            for (std::size_t i = detailsLines_.size(); i-- > 0;) {
                TFileDetails d;
                if (!ParseFileDetailsLine(detailsLines_[i], d))
                    continue;
                const auto [it, first] = listed_.try_emplace(std::move(d.path), i);
                if (!first) {
                    nextOfName_[i] = it->second;
                    it->second = i;
                }
            }
        }
        return;
    }
    if (inAttributes_) {
        EndAttributes();
        return;
    }
    if (!inFile_)
        return;
    inFile_ = false;
    std::string digest = hash_.Final();
    const std::optional<std::int64_t> listed = ListedSize(current_.name);
    if (auto it = listed_.find(current_.name); it != listed_.end()) {
        met_[it->second] = true;
        // A second entry of the same name takes the next line of that name.
        const std::size_t next = nextOfName_[it->second];
        if (next != kNoLine)
            it->second = next;
        else
            listed_.erase(it);
    }
    if (doubtfulTail && damage_.lost.empty() && !(listed && *listed == bytes_)) {
        // The file may go on past its last sound chunk.
        TLostRange r{bytes_, -1, false};
        if (listed && *listed > bytes_)
            r = {bytes_, *listed - bytes_, true};
        damage_.why = "damage follows its last chunk: the file may go on past it";
        damage_.lost.push_back(r);
        FileLost(r);
    }
    const bool whole = damage_.lost.empty();
    std::int64_t size = bytes_;
    if (listed && !whole)
        size = std::max(size, *listed);
    if (whole) {
        ++report_.filesWhole;
        whole_.push_back({current_.name, std::move(digest), size});
        FileEnds(true, nullptr, size);
        return;
    }
    report_.entries.push_back(damage_);
    FileEnds(false, &report_.entries.back(), size);
}

void TDamageTally::EndAttributes()
{
    inAttributes_ = false;
    // A later entry of the name is the one that counts, as for a plain restore.
    attributes_.reset();
    report_.checksums = TChecksumState::Damaged;
    if (attributesSound_) {
        try {
            attributes_ = DecodeAttributes(attributesBytes_);
            report_.checksums = TChecksumState::Checked;
        } catch (const std::exception& e) {
            // Damage that still decoded: no checksum in it can be trusted.
            report_.entries.push_back({kAttributesName, {}, e.what(), {}, 0});
        }
    }
    std::string().swap(attributesBytes_);
}

void TDamageTally::JudgeChecksums()
{
    std::unordered_map<std::string, const std::string*> stored;
    if (attributes_)
        for (const TAttrRecord& r : *attributes_)
            if (r.kind == TAttrKind::File && !r.checksum.empty())
                stored.emplace(r.path, &r.checksum);
    for (std::size_t i = 0; i < whole_.size(); ++i) {
        TWholeFile& file = whole_[i];
        const auto it = stored.find(file.name);
        if (it == stored.end()) {
            FileJudged(i, nullptr);
        } else if (*it->second == file.digest) {
            ++report_.checksummed;
            FileJudged(i, nullptr);
        } else {
            --report_.filesWhole;
            TDamagedEntry entry{std::move(file.name), {}, kChecksumDisagrees, {}, file.size};
            entry.checksumFails = true;
            report_.entries.push_back(std::move(entry));
            FileJudged(i, &report_.entries.back());
        }
    }
    std::vector<TWholeFile>().swap(whole_);
}

void TDamageTally::Region(const TDamagedRegion& region)
{
    // Neighbouring pieces of one region are told as one.
    if (!report_.regions.empty()) {
        TDamagedRegion& last = report_.regions.back();
        if (last.volume == region.volume && last.length >= 0 && region.length >= 0 &&
            last.offset + last.length == region.offset && last.what == region.what) {
            last.length += region.length;
            return;
        }
    }
    report_.regions.push_back(region);
}

void TDamageTally::LostEntry(const std::string& name)
{
    if (name == kAttributesName) {
        // Its head was found, its data not: the checksums are gone with it.
        if (!attributes_)
            report_.checksums = TChecksumState::Damaged;
        return;
    }
    report_.lostEntries.push_back(name);
    if (auto it = listed_.find(name); it != listed_.end()) {
        met_[it->second] = true;
        listed_.erase(it);
    }
}

void TDamageTally::Finish()
{
    JudgeChecksums();
    // Every name once, however many lines or lost heads name it.
    std::unordered_set<std::string> named(report_.lostEntries.begin(), report_.lostEntries.end());
    for (std::size_t i = 0; i < met_.size(); ++i) {
        TFileDetails d;
        if (!met_[i] && ParseFileDetailsLine(detailsLines_[i], d) && named.insert(d.path).second)
            report_.lostEntries.push_back(std::move(d.path));
    }
}

std::optional<std::int64_t> TDamageTally::ListedSize(const std::string& name)
{
    const auto it = listed_.find(name);
    if (it == listed_.end())
        return std::nullopt;
    return DetailsLineSize(detailsLines_[it->second]);
}

}  // namespace backup
