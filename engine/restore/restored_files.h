// The files a restore run put in place, and how each takes its name: the
// same for the plain and the salvage restore.
//
// A file's data take the target's name only once they are whole
// (replacing_file.h). Where nothing stood at the target when the file was
// begun, they take it only while nothing stands there still, with no second
// look; where something stood, or has come since, what stands there now is
// looked at first, and an archive volume or what cannot be replaced refuses
// the file. When the file's record in the attributes entry is known by then
// (the entry read before the walk, or after it for a salvage's files waiting
// for their checksums), the file gets its attributes on its open descriptor
// just before it takes the name; the pass at the end is left with its hard
// links, and with the files whose data were copied into an existing file.
#pragma once

#include "restore/attributes_apply.h"

#include "platform/file_place.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace backup {

class TReplacingFile;

class TRestoredFiles {
public:
    // isVolume: whether what stands at a place is a volume of the archive read.
    TRestoredFiles(TApplyOptions options, std::vector<std::string>& warnings,
                   std::function<bool(const TPlaceStat&)> isVolume);
    ~TRestoredFiles();
    TRestoredFiles(const TRestoredFiles&) = delete;
    TRestoredFiles& operator=(const TRestoredFiles&) = delete;

    // The attributes entry's records, known before the files take their
    // names (they must stay while they are used here); nullptr: none.
    void Know(const std::vector<TAttrRecord>* records);
    // The record of a stored file among them, or nullptr. Where a name has
    // more than one, the first.
    const TAttrRecord* RecordOf(const std::string& storedName) const;

    // Gives file the name of place; vacant: nothing stood there when the
    // file was begun, and place is the one looked at then; record: its
    // attributes (RecordOf). The file joins Files(), with checksum. Throws
    // EFCreateError or EWriteError naming the place, EBackupError when a
    // volume of the archive stands there.
    void Commit(TReplacingFile& file, const TFilePlace& place, bool vacant, const std::string& storedName,
                const TAttrRecord* record, std::string checksum = {});

    // What Commit does where nothing stood, for a thread of its own: the
    // data's status as they were made (fstat), the owner looked up before
    // (TAttributesApplier::OwnerOf), warnings into the caller's list and
    // refused extended attributes in xattrError (GiveFileWith). False when
    // something stands there now: the data then wait under their own name
    // for Commit, which looks.
    static bool CommitVacant(TReplacingFile& file, const struct stat& data, const TFilePlace& place,
                             const std::string& storedName,
                             const TAttrRecord& record, const TFileOwner& owner, bool asRoot, std::string checksum,
                             TRestoredFile& made, std::vector<std::string>& warnings, int& xattrError);
    // A file CommitVacant named joins Files().
    void Add(TRestoredFile file) { files_.push_back(std::move(file)); }
    TAttributesApplier& Applier() { return applier_; }

    std::vector<TRestoredFile>& Files() { return files_; }

    // The entry the walk met at the end (nullptr: none). When it is not
    // the one known, the files lose what that one gave them and get their
    // records among these.
    void Settle(const std::vector<TAttrRecord>* records);
    // The pass at the end over Files() (TAttributesApplier::Finish).
    void Finish();

private:
    TAttributesApplier applier_;
    const std::vector<TAttrRecord>* known_ = nullptr;
    std::function<bool(const TPlaceStat&)> isVolume_;
    std::unordered_map<std::string_view, const TAttrRecord*> records_;
    std::vector<TRestoredFile> files_;
    const bool takesAll_;  // no filter: every file of the archive may come
};

}  // namespace backup
