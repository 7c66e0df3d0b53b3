// The last step of a restore: what the attributes entry describes, applied
// once every file was written (the entry comes after them).
//
// Files were written private (0600) and are found again by name, opened
// without following a link and checked to be the very file the run wrote
// before anything is set on them. Then, in this order: hard links linked
// again, files' owners (as root), modes (set-ID bits as root only) and
// times, FIFOs, symbolic links (made under a fresh name and renamed into
// place, never followed), and last the folders' modes and times, deepest
// first. Below a chosen folder every name is resolved beneath it with no
// link followed, so nothing is made or changed through a link, the
// archive's own ones included.
#pragma once

#include "format/attributes_entry.h"
#include "run/run_options.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace backup {

struct TRestoredFile {
    std::string storedName;
    std::string target;
    dev_t dev = 0;
    ino_t ino = 0;
    // The mode a restore without the entry gives it; -1: leave it.
    int fallbackMode = -1;
    // The SHA-256 of the bytes written, "" when not taken.
    std::string checksum;
};

struct TApplyOptions {
    std::string targetPath;  // normalised; "" for the stored places
    bool fullPath = false;
    TRestoreMode mode = rmAll;
    std::function<bool(const std::string&)> takes;
    bool asRoot = false;     // owners and set-ID bits are given back
};

// What a restore run with these options and target folder applies.
TApplyOptions ApplyOptionsOf(const TRestoreOptions& options, const std::string& targetPath);

// records: the entry's, or nullptr for an archive without one (the files
// then get the modes a restore always gave them). Whatever cannot be done
// is told in warnings; nothing here fails the run.
void ApplyAttributes(const TApplyOptions& options, const std::vector<TAttrRecord>* records,
                     std::vector<TRestoredFile>& restored, std::vector<std::string>& warnings);

}  // namespace backup
