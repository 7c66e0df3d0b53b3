// What a walk that goes on past damage found: the entries that lost data,
// the archive's bytes that could not be read or belong to no entry, and the
// entries lost whole. Filled by the salvage walk's readers (the restore with
// salvage, verify) and, for the one place it stopped or passed over, by the
// plain restore.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace backup {

// Why a file whose every chunk was read counts as damaged all the same.
inline constexpr char kChecksumDisagrees[] =
    "its data do not agree with its checksum: a chunk was changed since the backup";

// Bytes of a file that are lost: in a file written beside its place they
// are zeros. A length that is not exact is the least that was lost (the
// last chunk of a file, whose size nothing gives).
struct TLostRange {
    std::int64_t offset = 0;
    std::int64_t length = 0;  // -1: from offset to the end, however far that was
    bool exact = true;
};

struct TDamagedEntry {
    std::string name;  // as stored
    std::vector<TLostRange> lost;
    std::string why;          // the first damage, in words
    std::string writtenAs;    // restore: where what is left of it went ("" when it was not written)
    std::int64_t soundBytes = 0;  // bytes that came back
    // Every chunk was read, but the bytes disagree with the attributes
    // entry's checksum (lost is then empty: which bytes are wrong is unknown).
    bool checksumFails = false;
};

// What the attributes entry let the walk check.
enum class TChecksumState {
    NoEntry,   // none was met: nothing to hold the files to
    Checked,   // read whole: every whole file with a checksum was held to it
    Damaged,   // met, but damaged or unreadable: no checksum could be checked
};

// Bytes of the archive: unreadable, damaged, or belonging to no entry.
struct TDamagedRegion {
    std::string volume;       // the volume's file name
    std::int64_t offset = 0;  // in that volume
    std::int64_t length = 0;  // -1: the whole volume is missing or unreadable from offset on
    std::string what;
};

struct TDamageReport {
    std::vector<TDamagedEntry> entries;
    std::vector<TDamagedRegion> regions;
    // Entries nothing of which could be read, by name where one could be read
    // (an entry head found whole, or the file-details list); unnamedLost
    // counts those of which no name is known.
    std::vector<std::string> lostEntries;
    std::int32_t unnamedLost = 0;
    std::int32_t filesWhole = 0;  // files found with every chunk sound (and their checksum, where known)
    TChecksumState checksums = TChecksumState::NoEntry;
    std::int32_t checksummed = 0;  // files whose bytes agreed with their checksum
    // Where a plain restore stopped at damage (empty when it did not).
    std::string stopVolume;
    std::int64_t stopOffset = -1;
    std::string stopEntry;
    std::string stopWhat;

    bool Any() const
    {
        return !entries.empty() || !regions.empty() || !lostEntries.empty() || unnamedLost != 0 ||
               !stopVolume.empty();
    }
    std::int64_t UnreadableBytes() const
    {
        std::int64_t n = 0;
        for (const TDamagedRegion& r : regions)
            n += r.length > 0 ? r.length : 0;
        return n;
    }
};

// "0-16383, 32768-49151, from 65536 on": a damaged entry's lost ranges.
std::string LostRangesText(const std::vector<TLostRange>& lost);

}  // namespace backup
