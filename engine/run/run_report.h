// What a run did: its counts, its error and the entries it passed over. A run
// fills the report as it goes, so that a caller holds what was counted also
// when the run ends by an exception.
#pragma once

#include "run/run_error.h"

#include <cstdint>
#include <string>
#include <vector>

namespace backup {

enum class TFailureKind {
    Refused,      // the entry cannot go where it would (its name, a link, a folder)
    ReadFailed,   // a source that cannot be read
    WriteFailed,  // a target that cannot be written
};

struct TEntryFailure {
    TFailureKind kind = TFailureKind::ReadFailed;
    std::string name;     // the source, or the target, it concerns
    std::string message;  // the whole message, naming it
};

struct TRunCounts {
    std::int32_t fileCount = 0;      // files the archive holds (or will hold)
    std::int64_t totalSize = 0;      // their bytes, with the file-details list
    // totalSize is only the least the total can be: a restore of an archive
    // whose header says "2 GiB or more" and that has no file-details list.
    bool totalAtLeast = false;
    std::int32_t filesDone = 0;      // files written whole
    std::int64_t bytesProcessed = 0; // source bytes read (backup) or decoded (restore)
    std::int64_t bytesWritten = 0;   // archive bytes written (backup)
};

// The share of totalSize that writing saved, in whole percent rounded half
// to even (negative when the archive came out larger); 0 when it is 0.
std::int32_t CompressionRate(const TRunCounts& counts);
// bytesProcessed against totalSize, rounded half to even, within 0 to 100;
// 100 when totalSize is 0. At most 99 while the total is only a least
// value: the run's last report gives the 100.
std::uint8_t ProgressPercent(const TRunCounts& counts);

struct TRunReport {
    bool completed = false;  // the run went through whole
    TRunCounts counts;
    TRunError error;
    // The entries passed over (a failure the host chose to skip, a name
    // refused), in order.
    std::vector<TEntryFailure> skipped;
    // Backup: the entries that matched no existing file, in the order given.
    std::vector<std::string> unmatched;
    unsigned volumes = 0;  // volumes written or read
    // What the run passed over without failing (a socket or a device met
    // by a backup's walk, attributes a file system refused at a restore).
    std::vector<std::string> warnings;
};

}  // namespace backup
