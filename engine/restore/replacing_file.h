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

#include "platform/file_place.h"
#include "platform/stream.h"

#include <functional>
#include <memory>
#include <string>

namespace backup {

class TReplacingFile {
public:
    // Makes the temporary file (safely, with a fresh name) in the place's
    // folder, or in the system's temporary folder when that folder takes no
    // new names but the place holds a file that may be rewritten. replaces:
    // a file stood at the place when it was looked at; the data are then
    // kept private until Commit gives them that file's permissions, else they
    // have a new file's permissions from the start. Throws EFCreateError
    // naming the place when neither is possible.
    // keepPrivate: the data stay private (0600) past Commit too, and
    // FinalMode gives the mode Commit would have given (-1: the existing
    // file's, kept in place); the caller gives the file its mode later.
    // prefix: of the temporary name ("" for the restore's own).
    // privateMode: what "private" means for keepPrivate data made where
    // nothing stood: a caller that will give the file a mode of its own,
    // and no other owner, may make it with that mode at once (less the
    // umask), which often spares it the change of mode.
    TReplacingFile(const TFilePlace& place, bool replaces, bool keepPrivate = false, const std::string& prefix = {},
                   unsigned privateMode = 0600);
    ~TReplacingFile();
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;

    TFileStream& Stream() { return *stream_; }
    const std::string& TempName() const { return tempPath_; }
    // True when the data are kept beside the target (a rename is possible).
    bool BesideTarget() const { return besideTarget_; }

    // A second stream on the same open file, for code that may close or
    // replace the stream it is given; this one stays open.
    std::unique_ptr<TFileStream> Duplicate() const;

    enum class TCommitted {
        Renamed,        // the data took the name
        CopiedInPlace,  // the data were copied into the file there
        Occupied,       // something stands there now: look, and commit again
    };
    // Puts the data at place, given what stands there now: by rename, with
    // the permissions (and, where allowed, the owner) of the file it
    // replaces or those of a new file; or by a copy in place as told above,
    // with the temporary file's modification time. now: looked at just
    // before; nullptr when nothing stood there when the file was begun and
    // it was not looked at since. Where nothing stands, the rename takes
    // the name only while that holds: Occupied when something does (with
    // now == nullptr; else the rename fails). give, when set, is called
    // with the data's descriptor just before a rename, after the owner and
    // permissions above: it may give them attributes of their own. Throws
    // EFCreateError or EWriteError naming the place.
    TCommitted Commit(const TFilePlace& place, const TPlaceStat* now, const std::function<void(int fd)>& give = {});
    // Gives the data the name of place only where nothing stands, with a
    // new file's permissions: false when something does. Throws
    // EFCreateError naming the place when the data are not beside it or
    // the rename fails otherwise.
    bool CommitNew(const TFilePlace& place);
    int FinalMode() const { return finalMode_; }

    // Data closed by Park: where they wait under their temporary name.
    struct TParked {
        std::string tempName;  // in the target's folder, or a whole path
        std::string tempPath;
        bool besideTarget = true;
        bool newFileMode = false;
        bool keepPrivate = false;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    // Closes the data and keeps them under their temporary name, so that a
    // file waiting for its commit holds no descriptor; the object then owns
    // nothing, and whoever keeps the TParked owns the data (Resume takes
    // them up again, and its result removes them unless committed).
    TParked Park();
    // The parked data, opened again in the folder of place (the target's)
    // or by their path; throws EFOpenError when what stands under the
    // temporary name is not the very file parked.
    static std::unique_ptr<TReplacingFile> Resume(const TFilePlace& place, const TParked& parked);

private:
    TReplacingFile() = default;

    void CopyInto(const TFilePlace& place);
    int TempFolder() const;

    std::unique_ptr<TFileStream> stream_;
    std::shared_ptr<const TFd> tempFolder_;  // none: tempName_ is a whole path
    std::string tempName_;
    std::string tempPath_;
    bool besideTarget_ = true;
    bool newFileMode_ = false;  // made with a new file's permissions
    bool committed_ = false;
    bool keepPrivate_ = false;
    int finalMode_ = -1;
};

// Why what stands at a place cannot be replaced, as the system's error
// number: EISDIR for a folder, EINVAL for anything else that is no regular
// file, EACCES for a read-only file (no owner write permission, whoever runs
// the restore); 0 when it can (nothing there, a dangling link, a regular
// file its owner may write).
int ReplaceRefusal(const TPlaceStat& now);
// Throws EFCreateError naming path when ReplaceRefusal gives a reason.
void CheckReplaceable(const TPlaceStat& now, const std::string& path);

}  // namespace backup
