// The strict walk over every volume of an archive that list, verify and
// compare make: every chunk decoded and judged, and, when strict, the archive
// held to what it says of itself (the header's counts, the file-details
// list, every date-time). It stops at the first fault and names it.
#pragma once

#include "format/archive_format.h"
#include "format/attributes_entry.h"
#include "run/run_events.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace backup {

class TStream;

struct TCheckedEntry {
    std::string name;
    std::int32_t dosTime = -1;
    std::int64_t size = 0;  // decoded bytes over all its volumes
};

struct TArchiveCheck {
    TArchiveHeader header;
    std::int32_t files = 0;        // file entries; the file-details list is not counted
    std::int64_t bytes = 0;        // their decoded bytes
    std::int64_t decodedAll = 0;   // with the file-details list: what the header's total counts
    unsigned volumes = 0;
    std::int64_t chunks = 0;
    std::int64_t storedChunks = 0;  // kept raw, so nothing could check them
    // The end-of-archive record was reached, nothing followed it, and every
    // chunk before it decoded as a sound zlib stream or a stored chunk.
    bool complete = false;
    std::string fault;        // the first fault, naming its entry where there is one
    std::string faultEntry;   // that entry, if any
    std::string faultVolume;  // the volume in which it was found
    bool volumeRefused = false;  // the fault: the host refused the next volume
    bool interrupted = false;    // the fault: the host cancelled the walk
    // The attributes entry, read whole and sound (never counted as a file).
    bool hasAttributes = false;
    std::vector<TAttrRecord> attributes;
    // Files whose data agreed with their checksum (checksums asked for).
    std::int32_t checksummed = 0;
};

// How a fault is told: "entry "NAME": what", or what alone.
std::string FaultConcerning(const std::string& entry, bool hasEntry, const std::string& what);

struct TCheckOptions {
    std::string archiveName;      // volume 1, or ":STREAM" for inStream
    TStream* inStream = nullptr;  // the host's, read from where it stands
    // Also hold the archive to what it says of itself.
    bool strict = false;
    // Hold every file's data to its checksum in the attributes entry.
    bool checksums = false;
    // Every file as it begins, then its decoded data chunk by chunk, then the
    // file once all its volumes were read.
    std::function<void(const TCheckedEntry&)> onEntryStart;
    std::function<void(const std::uint8_t* data, std::size_t size)> onData;
    std::function<void(const TCheckedEntry&)> onEntry;
};

// The host is pumped before every entry (a cancel there ends the walk with
// the fault "interrupted"), progress is told after every chunk and later
// volumes are asked for through the events.
TArchiveCheck CheckArchive(const TCheckOptions& options, const TRunContext& context);

}  // namespace backup
