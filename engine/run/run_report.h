// What a run did: its counts, its error and the entries it passed over. A run
// fills the report as it goes, so that a caller holds what was counted also
// when the run ends by an exception.
#pragma once

#include "run/damage_report.h"
#include "run/run_error.h"

#include <cstdint>
#include <string>
#include <vector>

namespace backup {

enum class TFailureKind {
    Refused,      // the entry cannot go where it would (its name, a link, a folder)
    ReadFailed,   // a source that cannot be read
    WriteFailed,  // a target that cannot be written
    Damaged,      // a restore's file whose data in the archive are damaged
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

// Restore into one folder without the stored folders: a second entry of a
// name already restored there. The mode decides it; the report tells it.
struct TNameClash {
    std::string target;   // where both would go
    std::string first;    // the stored name met first
    std::string second;   // the stored name met later
    bool secondKept = false;  // its copy took the name
    bool firstKept = false;   // else: the first one's copy stands there (neither: no copy was restored)
};

// What a backup's walk passed over on purpose, by kind.
enum class TLeftOutKind : std::uint8_t {
    CacheFolder,  // a folder tagged CACHEDIR.TAG, or the user's cache folder
    Trash,        // a Trash folder
    Excluded,     // a name or path that an exclude pattern matches
    Hidden,       // a dot-folder, when hidden folders are skipped
    Socket,
    Device,
    Pipe,
};

struct TLeftOut {
    TLeftOutKind kind = TLeftOutKind::Excluded;
    std::string path;  // a folder's ends in "/"
};

// "cache folder", "Trash folder", "excluded", "hidden folder", "socket",
// "device", "pipe"; plural with many.
const char* LeftOutKindName(TLeftOutKind kind, bool many = false);
// "left out: 3 cache folders, 2 sockets", the kinds in the order above; ""
// when nothing was left out.
std::string LeftOutSummary(const std::vector<TLeftOut>& leftOut);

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
    // Restore: the damage met (a salvage) or where it stopped the run.
    TDamageReport damage;
    // Restore: names that met in one folder (without the stored folders).
    std::vector<TNameClash> clashes;
    // Backup: what the walk left out on purpose, in the order met.
    std::vector<TLeftOut> leftOut;
    // Things the host should say although the run went through: the state
    // store could not be written, a socket or a device met by a backup's
    // walk, attributes a file system refused at a restore.
    std::vector<std::string> warnings;
};

}  // namespace backup
