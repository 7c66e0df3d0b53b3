// The folder of the last path asked about, held open.
//
// A selection lists the files of one folder together; with their folder in
// hand each is looked up by its own name instead of its whole path, so the
// system walks the folders above it once per folder rather than once per file.
#pragma once

#include "platform/unique_fd.h"

#include <memory>
#include <string>
#include <string_view>

namespace backup {

class TFolderCursor {
public:
    // The descriptor to look path up from, and in name what to look up
    // there (the end of path, so it ends in a NUL): its folder, held open,
    // and its last part. Where the folder cannot be opened, the current
    // folder and the whole path, so that the look-up itself meets the reason.
    int Folder(const std::string& path, std::string_view& name);
    // The folder Folder gave last, for a look-up on another thread that may
    // outlast the cursor's move to the next folder; empty for the current one.
    std::shared_ptr<const TFd> Held() const { return fd_; }

private:
    std::string dir_;  // with its trailing "/"
    std::shared_ptr<TFd> fd_;
};

}  // namespace backup
