// Gathers the attributes entry while a backup runs: what the walk met (folders,
// links, FIFOs, unchanged files) and, as each file's data are written, its
// status, extended attributes, hard-link group and checksum.
#pragma once

#include "backup/file_selection.h"
#include "format/attributes_entry.h"
#include "platform/file_attributes.h"

#include <cstdint>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace backup {

class TAttributesCollector {
public:
    // An item of the walk; a socket or a device is never stored and gives
    // a warning instead.
    void Met(const std::string& path, TFileSelector::TMet what, std::vector<std::string>& warnings);
    // A file whose data went whole into the archive, open as fd; checksum:
    // SHA-256 of the bytes stored.
    // st: the file's status as it was read to its end.
    void StoredFile(const std::string& path, int fd, const struct stat& st, std::string checksum);

    std::size_t Size() const { return records_.size(); }
    std::string Encode() const { return EncodeAttributes(records_); }

private:
    std::vector<TAttrRecord> records_;
    std::unordered_set<std::string> met_;
    std::map<std::pair<dev_t, ino_t>, std::uint32_t> linkGroups_;
    TOwnerNames names_;
};

}  // namespace backup
