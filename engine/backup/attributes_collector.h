// Gathers the attributes entry while a backup runs: what the walk met (folders,
// links, FIFOs, unchanged files) and, as each file's data are written, its
// status, extended attributes, hard-link group and checksum. Each record is
// encoded as it comes and set aside on disk, so a large tree costs no memory
// for it.
#pragma once

#include "backup/file_selection.h"
#include "format/attributes_entry.h"
#include "platform/file_attributes.h"
#include "platform/spool_file.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace backup {

class TAttributesCollector {
public:
    TAttributesCollector();

    // An item of the walk; a socket or a device is never stored and gives
    // a warning instead.
    void Met(const std::string& path, TFileSelector::TMet what, std::vector<std::string>& warnings);
    // A file whose data went whole into the archive; checksum: SHA-256 of
    // the bytes stored; st and xattrs: as it was read to its end.
    void StoredFile(const std::string& path, const struct stat& st, std::string checksum, std::vector<TXattr> xattrs);

    std::uint32_t Size() const { return count_; }
    // The entry's bytes, to be read from the start; the collector takes no
    // more records afterwards.
    std::unique_ptr<TSpoolFile> Take();

private:
    void Append();

    std::unique_ptr<TSpoolFile> encoded_;  // the entry's head, to be completed, and every record
    std::string recordBytes_;             // the record in hand, encoded
    std::uint32_t count_ = 0;
    TAttrRecord record_;   // the record in hand, its buffers used again
    std::unordered_set<std::string> met_;
    std::map<std::pair<dev_t, ino_t>, std::uint32_t> linkGroups_;
    TOwnerNames names_;
};

}  // namespace backup
