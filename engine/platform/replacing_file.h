// Writing a file under a temporary name, to replace its target only when whole.
//
// A restore must never leave a damaged file under a target's name: a later
// "newer" or "no overwrite" restore would take it for a good one. So the data
// go to a temporary file, which takes the target's place only on Commit. Until
// then an existing target stays as it was; a TReplacingFile that is destroyed
// without Commit removes its data.
//
// Commit renames the temporary file over the target where that loses nothing.
// Where a rename would lose something (the target has other hard links, its
// owner cannot be given to a new file, or its folder takes no new names), the
// complete data are copied into the existing file in place instead, which
// keeps its links, owner and permissions.
#pragma once

#include "platform/stream.h"

#include <memory>
#include <string>

namespace backup {

class TReplacingFile {
public:
    // Makes the temporary file (safely, with a fresh name) in target's folder,
    // or in the system's temporary folder when that folder takes no new names
    // but target is an existing file that may be rewritten. Throws
    // EFCreateError naming target when neither is possible.
    explicit TReplacingFile(const std::string& target);
    ~TReplacingFile();
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;

    TFileStream& Stream() { return *stream_; }
    const std::string& TempName() const { return tempName_; }
    // True when the data are kept beside the target (a rename is possible).
    bool BesideTarget() const { return besideTarget_; }

    // A second stream on the same open file, for code that may close or
    // replace the stream it is given; this one stays open.
    std::unique_ptr<TFileStream> Duplicate() const;

    // Puts the data in target's place: by rename, with the permissions (and,
    // where allowed, the owner) of the file it replaces or those of a new
    // file; or by a copy in place as told above, with the temporary file's
    // modification time. Throws EFCreateError or EWriteError naming target.
    void Commit(const std::string& target);

private:
    void CopyInto(const std::string& target);

    std::unique_ptr<TFileStream> stream_;
    std::string tempName_;
    bool besideTarget_ = true;
    bool committed_ = false;
};

// Throws EFCreateError unless path is free or names a regular file that its
// owner may write: a read-only file (no owner write permission) is never
// replaced, whoever runs the restore, and neither is a folder.
void CheckReplaceable(const std::string& path);

}  // namespace backup
