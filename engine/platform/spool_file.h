// Bytes set aside on disk while a run goes.
//
// What a backup gathers as it walks (the file-details list, the attributes
// entry, the files it will mark) grows with the tree: for millions of files it
// would not fit well in memory. It goes into a file in the system's temporary
// folder that has no name, so no other process can open it and nothing is
// left behind however the process ends; where that folder's file system
// cannot make such a file, one is made (readable by its owner alone) and its
// name removed at once; where nothing can be made there at all, the bytes
// stay in memory, as a run needs no temporary folder. Appends are buffered;
// reads go from the position, as from any stream, once everything is appended.
#pragma once

#include "platform/stream.h"
#include "platform/unique_fd.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace backup {

class TSpoolFile : public TStream {
public:
    TSpoolFile();

    void Append(const void* data, std::size_t n);
    void Append(std::string_view text) { Append(text.data(), text.size()); }
    // Writes over bytes appended before (a count put ahead of what it counts).
    void Overwrite(std::int64_t at, const void* data, std::size_t n);

    std::size_t Read(void* buffer, std::size_t n) override;
    // Appends at the end, whatever the position.
    std::size_t Write(const void* buffer, std::size_t n) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return size_; }

private:
    void Flush();
    void WriteAt(std::int64_t at, const char* data, std::size_t n);

    TFd fd_;                 // none: everything stays in pending_
    std::string pending_;    // appended, not yet written
    std::int64_t size_ = 0;  // everything appended
    std::int64_t pos_ = 0;   // where reading goes on
    // What was read ahead, for many small reads: from readAt_ on.
    std::string readAhead_;
    std::int64_t readAt_ = 0;
};

}  // namespace backup
