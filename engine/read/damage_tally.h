// The bookkeeping every reader of the salvage walk shares: the entry in
// hand with its lost ranges, the file-details list (read when it comes
// first, so that sizes settle a doubtful end and name the entries never
// met), and the damage report.
#pragma once

#include "read/salvage_walk.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace backup {

class TDetailsLineSink;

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

    // After the walk: the listed files never met are lost whole.
    void Finish();

    // A later verdict on the entry in hand (a checksum that fails, say):
    // it counts as damaged, with why, and is written as a damaged file.
    void MarkDamaged(const std::string& why);

protected:
    // What a reader does with a file's data (not the details list's).
    virtual void FileBegins(const TSalvageEntry&) {}
    virtual void FileData(std::int64_t, const std::uint8_t*, std::size_t) {}
    virtual void FileLost(const TLostRange&) {}
    // The file ends: whole, or damaged (entry filled in; the reader may set
    // its writtenAs). size: its bytes as far as they are known.
    virtual void FileEnds(bool /*whole*/, TDamagedEntry* /*entry*/, std::int64_t /*size*/) {}

    bool InFile() const { return inFile_; }
    const TSalvageEntry& Current() const { return current_; }

    TDamageReport& report_;

private:
    std::optional<std::int64_t> ListedSize(const std::string& name);

    TSalvageEntry current_;
    bool inFile_ = false;
    bool inDetails_ = false;
    bool first_ = true;
    TDamagedEntry damage_;
    std::int64_t bytes_ = 0;  // the next byte's offset in the file in hand
    std::vector<std::string> detailsLines_;
    std::unique_ptr<TDetailsLineSink> detailsSink_;
    std::unordered_map<std::string, std::size_t> listed_;  // name -> first line not met yet
    std::vector<bool> met_;
};

}  // namespace backup
