// The walker's salvage mode: a walk that goes on past damage.
//
// A chunk that fails its check is lost alone and the walk goes on with the
// next record, as long as that record is plausible (else the damaged
// record's own length is suspect). Where the structure itself is damaged (a
// name or record length that cannot be right, a missing marker, bytes that
// belong to no entry, an end record with data after it, a cut volume), the
// walk looks forward for the next sound entry start (resync_scan.h) and goes
// on from there. A missing or unreadable volume is passed over to the next
// one that exists; the piece of a file that opens a volume whose beginning
// is lost is passed over. Later volumes are looked for beside the volume
// in hand.
//
// Every chunk is decoded on the caller's thread; the volume is read through
// a bounded window, so memory stays bounded, and no byte is scanned twice.
#pragma once

#include "format/archive_format.h"
#include "run/damage_report.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace backup {

struct TSalvageEntry {
    std::string name;
    std::int32_t date = 0;
    std::string volume;       // where its head is
    std::int64_t offset = 0;  // of its name length in that volume
    bool foundByScan = false; // the scan found it past damage
};

class ISalvageSink {
public:
    virtual ~ISalvageSink() = default;
    // Only when the header could be read.
    virtual void Header(const TArchiveHeader&) {}
    virtual void BeginEntry(const TSalvageEntry& entry) = 0;
    // A sound chunk: the entry's next bytes.
    virtual void Chunk(const std::uint8_t* data, std::size_t size) = 0;
    // Bytes of the entry in hand that are lost, from its next byte on; a
    // length of -1 ends the entry's data.
    virtual void Lost(const TLostRange& range, const std::string& why) = 0;
    // The entry in hand ends. doubtfulTail: its segment ended soundly, but
    // damage follows and its last chunk was a whole one (or it had none):
    // the file may have gone on past it.
    virtual void EndEntry(bool doubtfulTail) = 0;
    virtual void Region(const TDamagedRegion& region) = 0;
    // An entry head with a sound name and date whose data could not be found.
    virtual void LostEntry(const std::string& name) = 0;
    // Asked before a later volume is opened, with the name it is looked for
    // under, which the host may change (another folder); false stops the
    // walk. Where the archive says it goes on, the next volume is asked for
    // whether it is there or not: a yes without it passes it over.
    virtual bool WantVolume(unsigned volume, std::string& name) = 0;
    // Asked before every record; false stops the walk (a cancel).
    virtual bool Continues() = 0;
};

}  // namespace backup
