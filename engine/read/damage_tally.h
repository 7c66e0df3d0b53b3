// The bookkeeping every reader of the salvage walk shares: the entry in
// hand with its lost ranges, the file-details list (read when it comes
// first, so that sizes settle a doubtful end and name the entries never
// met), the attributes entry (read at the end, so that every whole file is
// held to its checksum then), and the damage report.
//
// A stored chunk carries no check of its own, and a damaged zlib stream may
// still decode: where the archive has the attributes entry, a file whose
// bytes disagree with its checksum is damaged like one that lost a chunk.
#pragma once

#include "format/attributes_entry.h"
#include "format/details_lines.h"
#include "platform/sha256.h"
#include "read/salvage_walk.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace backup {


class TDamageTally : public ISalvageSink {
public:
    explicit TDamageTally(TDamageReport& report);
    ~TDamageTally() override;

    void BeginEntry(const TSalvageEntry& entry) override;
    void Chunk(const std::uint8_t* data, std::size_t size) override;
    void Lost(const TLostRange& range, const std::string& why) override;
    void EndEntry(bool doubtfulTail) override;
    void Region(const TDamagedRegion& region) override;
    void LostEntry(const std::string& name) override;

    // After the walk: every whole file held to its checksum (FileJudged
    // tells each), then the listed files never met are lost whole.
    void Finish();

    // The attributes entry's records, once it was read whole and sound;
    // nullptr when the archive had none or it was damaged.
    const std::vector<TAttrRecord>* Attributes() const { return attributes_ ? &*attributes_ : nullptr; }

protected:
    // What a reader does with a file's data (not the details list's).
    virtual void FileBegins(const TSalvageEntry&) {}
    virtual void FileData(std::int64_t, const std::uint8_t*, std::size_t) {}
    virtual void FileLost(const TLostRange&) {}
    // The file ends: whole, or damaged (entry filled in; the reader may set
    // its writtenAs). size: its bytes as far as they are known.
    virtual void FileEnds(bool /*whole*/, TDamagedEntry* /*entry*/, std::int64_t /*size*/) {}
    // Each whole file's verdict at Finish, in the order their FileEnds came
    // (index counts the whole files from 0): damaged is its new entry in
    // the report when its bytes disagree with its checksum, nullptr when
    // they agree or no checksum is known.
    virtual void FileJudged(std::size_t /*index*/, TDamagedEntry* /*damaged*/) {}

    bool InFile() const { return inFile_; }
    const TSalvageEntry& Current() const { return current_; }

    TDamageReport& report_;

private:
    std::optional<std::int64_t> ListedSize(const std::string& name);
    void EndAttributes();
    void JudgeChecksums();

    struct TWholeFile {
        std::string name;
        std::string digest;
        std::int64_t size = 0;
    };

    TSalvageEntry current_;
    bool inFile_ = false;
    bool inDetails_ = false;
    bool first_ = true;
    TDamagedEntry damage_;
    std::int64_t bytes_ = 0;  // the next byte's offset in the file in hand
    TDetailsLines detailsLines_;
    std::unique_ptr<TDetailsLineSink> detailsSink_;
    std::unordered_map<std::string, std::size_t> listed_;  // name -> first line not met yet
    std::vector<std::size_t> nextOfName_;  // line -> the next line of the same name (or none)
    std::vector<bool> met_;
    TSha256 hash_;  // of the file in hand's bytes
    std::vector<TWholeFile> whole_;
    bool inAttributes_ = false;
    bool attributesSound_ = false;
    std::string attributesBytes_;
    std::optional<std::vector<TAttrRecord>> attributes_;
};

}  // namespace backup
