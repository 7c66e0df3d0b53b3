// Writing a file under a temporary name beside the file it will replace.
//
// A restore must never leave a damaged file under a target's name: a later
// "newer" or "no overwrite" restore would take it for a good one. So the data
// go to a temporary file in the target's folder, which takes the target's name
// only on Commit, in one rename. Until then an existing target stays as it
// was; a TReplacingFile that is destroyed without Commit removes its data.
#pragma once

#include "platform/stream.h"

#include <memory>
#include <string>

namespace backup {

class TReplacingFile {
public:
    // Makes the temporary file (safely, with a fresh name) in target's folder.
    // Throws EFCreateError when it cannot be made.
    explicit TReplacingFile(const std::string& target);
    ~TReplacingFile();
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;

    TFileStream& Stream() { return *stream_; }
    const std::string& TempName() const { return tempName_; }

    // A second stream on the same open file, for code that may close or
    // replace the stream it is given; this one stays open.
    std::unique_ptr<TFileStream> Duplicate() const;

    // Gives the file the permissions (and, where allowed, the owner) of the
    // file it replaces, or those of a new file, and renames it to target.
    // Throws EFCreateError when the rename fails; the data are removed then.
    void Commit(const std::string& target);

private:
    std::unique_ptr<TFileStream> stream_;
    std::string tempName_;
    bool committed_ = false;
};

// Throws EFCreateError unless path is free or names a regular file that its
// owner may write: a read-only file (no owner write permission) is never
// replaced, whoever runs the restore, and neither is a folder.
void CheckReplaceable(const std::string& path);

}  // namespace backup
