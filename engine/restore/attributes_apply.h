// What the attributes entry describes, given to what a restore made.
//
// Files are written private (0600). A file whose record is known before it
// takes its name gets its attributes then, on its open descriptor
// (GiveFile; restored_files.h). The rest comes in one pass once every file
// was written (Finish): files not given theirs yet are found again by name,
// opened without following a link and checked to be the very file the run
// wrote before anything is set on them. In this order: hard links linked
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
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace backup {

// What a restore keeps of every file it restored, for the pass at the end.
// A restore of millions of files keeps millions of these: where the record
// says the same (its path is the stored name, its checksum that of the bytes
// written), it is not kept twice.
struct TRestoredFile {
    TRestoredFile() = default;
    TRestoredFile(const std::string& storedName, std::string target, dev_t dev, ino_t ino, int fallbackMode,
                  std::string checksum, const TAttrRecord* record, bool given);

    // The name in the archive and the SHA-256 of the bytes written ("" when
    // not taken).
    const std::string& StoredName() const;
    const std::string& Checksum() const;
    // Another record, or none: what the old one stood for is kept first.
    void SetRecord(const TAttrRecord* other);

    std::string target;
    dev_t dev = 0;
    ino_t ino = 0;
    // The mode a restore without the entry gives it; -1: leave it.
    int fallbackMode = -1;
    // Its record in the attributes entry (restored_files.h), or nullptr;
    // SetRecord changes it.
    const TAttrRecord* record = nullptr;
    // Its attributes were given before it took its name: the pass at the
    // end leaves it be but for its hard links.
    bool given = false;

private:
    // What the record does not say, apart: most files have no such part.
    struct TOwn {
        std::string storedName;  // "": the record's path
        std::string checksum;
    };
    TOwn& Own();

    std::unique_ptr<TOwn> own_;
    bool checksumOfRecord_ = false;  // the record's checksum is it
};

struct TApplyOptions {
    std::string targetPath;  // normalised; "" for the stored places
    bool fullPath = false;
    TRestoreMode mode = rmAll;
    std::function<bool(const std::string&)> takes;
    bool asRoot = false;     // owners and set-ID bits are given back
};

// The owner a file is given, looked up on the applier's thread.
struct TFileOwner {
    uid_t uid = 0;
    gid_t gid = 0;
};

// What GiveFile does, for a thread of its own: the owner looked up before
// (OwnerOf), given only asRoot; warnings into the caller's list, and the
// error of extended attributes that were refused in xattrError, for
// XattrsRefused on the applier's thread.
void GiveFileWith(int fd, const TAttrRecord& record, const TFileOwner& owner, bool asRoot, const std::string& shown,
                  const struct stat* now, std::vector<std::string>& warnings, int& xattrError);

// What a restore run with these options and target folder applies.
TApplyOptions ApplyOptionsOf(const TRestoreOptions& options, const std::string& targetPath);

// One for a run: it keeps the owners' names it looked up and tells once
// that a file system refuses extended attributes. Whatever cannot be done
// is told in warnings; nothing here fails the run.
class TAttributesApplier {
public:
    TAttributesApplier(TApplyOptions options, std::vector<std::string>& warnings);
    ~TAttributesApplier();
    TAttributesApplier(const TAttributesApplier&) = delete;
    TAttributesApplier& operator=(const TAttributesApplier&) = delete;

    // A file's data, open under a name of their own (shown in warnings as
    // shown): extended attributes and ACLs, owner (as root), mode (set-ID
    // bits as root only) and time, as record says. now: the data's status,
    // when known, so that what is right already is not set again.
    void GiveFile(int fd, const TAttrRecord& record, const std::string& shown, const struct stat* now);
    // For GiveFileWith: the owner the record names, as found on this system
    // (its numbers where the names are unknown); nothing when not as root.
    TFileOwner OwnerOf(const TAttrRecord& record);
    // Told once a run: a file system refused a file's extended attributes.
    void XattrsRefused(const std::string& shown, int err);
    bool AsRoot() const;

    // The pass at the end. records: the entry's, which the files' records
    // point into, or nullptr for an archive without one. A file without a
    // record gets its fallback mode.
    void Finish(const std::vector<TAttrRecord>* records, std::vector<TRestoredFile>& restored);

private:
    class TImpl;
    std::unique_ptr<TImpl> impl_;
};

}  // namespace backup
