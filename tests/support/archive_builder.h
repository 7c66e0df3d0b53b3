// Hand-made archives for the readers' tests: the header, entries whose data
// are encoded with the engine's chunk encoder, continuation records that split
// a file over volumes, and raw bytes wherever a test wants damage.
#pragma once

#include "component/backup.h"
#include "test_util.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

// A whole data segment: the marker, one record per chunk of 16384 bytes, the
// end-of-segment record.
Bytes EncodeSegment(const Bytes& data, backup::TCompressionLevel level = backup::clFastest);

class ArchiveBuilder {
public:
    explicit ArchiveBuilder(std::string title = {}, backup::TCompressionLevel level = backup::clFastest);

    // Header values other than the computed ones (data bytes and file entries).
    ArchiveBuilder& totals(std::int32_t totalSize, std::int32_t fileCount);
    // The "FILE:LIST" entry with this text.
    ArchiveBuilder& details(const std::string& text);
    // One file entry. The data continue in a new volume after each of the
    // given chunk counts (0 splits before the first chunk).
    ArchiveBuilder& file(const std::string& name, std::int32_t dos, const Bytes& data,
                         const std::vector<int>& splitAfterChunks = {});
    // An entry's name and date-time only; the test adds the segment with raw().
    ArchiveBuilder& entry(const std::string& name, std::int32_t dos);
    ArchiveBuilder& raw(const Bytes& bytes);
    // Ends the current volume with a continuation record to the next one.
    ArchiveBuilder& nextVolume();
    ArchiveBuilder& end();

    // Volume 1 (with its header) and the later volumes.
    std::vector<Bytes> volumes() const;
    Bytes single() const { return volumes().front(); }
    // Writes volume 1 as path and the later ones beside it (.002, .003, ...).
    void writeTo(const std::string& path) const;

private:
    Bytes& current() { return bodies_.back(); }

    std::string title_;
    backup::TCompressionLevel level_;
    std::int64_t dataBytes_ = 0;
    std::int32_t files_ = 0;
    bool fixedTotals_ = false;
    std::int32_t totalSize_ = 0;
    std::int32_t fileCount_ = 0;
    std::vector<Bytes> bodies_{Bytes{}};
};

}  // namespace testutil
