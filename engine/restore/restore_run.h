// One Restore run: reads an archive entry by entry and writes its files
// under the target folder (see restore_run.cpp for the rules it keeps).
#pragma once

#include "read/archive_reader.h"
#include "format/archive_volumes.h"
#include "run/run_state.h"
#include "read/segment_reader.h"

#include "platform/file_place.h"
#include "restore/replacing_file.h"
#include "restore/target_folders.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace backup {

class TBackupFile;

class TRestoreRun {
public:
    // component: its restore properties, events and counters; maxFileSize:
    // what a restored file may grow to before it counts as damage.
    TRestoreRun(TBackupFile& component, TRunState& run, TCodecContext& codec, std::string targetPath,
                std::int64_t maxFileSize);

    // The run itself, once the archive is known to exist or is a stream.
    // The outcome is in the run state; true when it went through whole.
    bool Run(const std::string& archiveName);

private:
    // Reads the segment marker after an entry's date; false when it is wrong.
    // Only a sound one shows that the file before the entry is complete.
    bool ReadMarker();
    // Throws "Invalid archive type" when the entry's marker was wrong.
    void RequireMarker() const;
    void CheckNothingFollows();
    void FileEntry(const std::string& storedName, std::int32_t date);
    // The place of the file in hand, its folder made; false after reporting
    // why there is none.
    bool MakePlace(const std::string& storedName, TFilePlace& place);
    void WriteFirstSegment(const TFilePlace& place, const TPlaceStat& now);
    void ContinuationRecord(const std::string& name);
    // OnFileRestored and the stored date, after every segment written.
    void FinishSegment();
    void CommitPending();
    bool Decide(const TTargetFolders::TResult& where, std::int32_t storedDate) const;
    bool IsArchiveVolume(const TPlaceStat& now) const;
    // Reports an entry that is passed over and skips its data.
    void PassOver(const std::string& message);
    void Report(const std::string& message);
    // With KeepGoing a target that cannot be written is passed over; a
    // damaged or unreadable archive still ends the run.
    bool PassesOver(const std::exception& e) const;

    TBackupFile& f_;
    TRunState& run_;
    TSegmentReader segments_;
    const std::int64_t maxFileSize_;
    const std::string targetPath_;
    TTargetFolders folders_;
    std::unique_ptr<TArchiveReader> reader_;
    TFileIdSet archiveVolumes_;  // as they were before the run
    std::int32_t date_ = 0;      // of the file in hand, given back after every piece
    bool markerOk_ = true;       // of the entry in hand
    // The file being restored, from its first segment until it is complete,
    // and the name it will take.
    std::unique_ptr<TReplacingFile> pending_;
    TFilePlace pendingPlace_;
    std::string pendingName_;
    std::int64_t pendingBytes_ = 0;
    unsigned passedOver_ = 0;
};

}  // namespace backup
