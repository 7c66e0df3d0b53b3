// The archives a scheduled set keeps in its destination folder, as chains.
//
// Each run writes an archive of its own, named from the set and the local
// date and time of the run, so that no run replaces an earlier archive:
//   STEM-YYYYMMDD-HHMMSS-full.bck   every file of the set
//   STEM-YYYYMMDD-HHMMSS-incr.bck   the files changed since the run before
// A chain is a full archive and the incremental ones that follow it; to get
// everything back, its archives are restored oldest first. An archive that
// did not verify after it was written is kept for inspection, renamed
// STEM-YYYYMMDD-HHMMSS-full.damaged.bck (or -incr.damaged.bck): its files
// were marked as backed up, so the chain is broken and the next run is full.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace backup {

enum class TArchiveKind { Full, Incremental };

struct TChainArchive {
    std::string fileName;  // in the destination folder
    std::string stamp;     // "YYYYMMDD-HHMMSS"
    TArchiveKind kind = TArchiveKind::Full;
    bool damaged = false;

    bool operator==(const TChainArchive&) const = default;
};

// "full" or "incremental".
const char* ArchiveKindName(TArchiveKind kind);

// The name of the archive a run of the set with this stem writes at when.
std::string ChainArchiveName(const std::string& stem, std::time_t when, TArchiveKind kind);
// The archive's name once it failed its check: ".damaged" before ".bck".
std::string DamagedArchiveName(const std::string& fileName);
// The archive a file name stands for, when it is one of the set's.
std::optional<TChainArchive> ParseChainArchiveName(const std::string& stem, const std::string& fileName);

// The set's archives in folder, oldest first. Throws EScheduleError when the
// folder cannot be read.
std::vector<TChainArchive> ListChainArchives(const std::string& folder, const std::string& stem);

// Full when there is no sound full archive, when an archive after the
// newest one is damaged, or when fullEvery - 1 incremental ones follow it
// already; incremental otherwise.
TArchiveKind NextArchiveKind(const std::vector<TChainArchive>& archives, int fullEvery);

// What pruning deletes to keep the newest `keep` chains that begin with a
// sound full archive: every archive older than the oldest of them (damaged
// ones and incremental ones without a full before them included).
std::vector<TChainArchive> ArchivesToPrune(const std::vector<TChainArchive>& archives, int keep);

}  // namespace backup
