// One walk over every volume of an archive, decoding every chunk: what
// `bck list` prints and what `bck verify` judges.
#pragma once

#include "format/archive_format.h"
#include "volume_prompt.h"

#include <cstdint>
#include <functional>
#include <string>

namespace bck {

struct TWalkedEntry {
    std::string name;
    std::int32_t dosTime = -1;
    std::int64_t size = 0;  // decoded bytes over all its volumes
};

struct TWalkReport {
    backup::TArchiveHeader header;
    std::int32_t files = 0;  // file entries; the file-details list is not counted
    std::int64_t bytes = 0;  // their decoded bytes
    std::int64_t decodedAll = 0;  // with the file-details list: what the header's total counts
    unsigned volumes = 0;
    std::int64_t chunks = 0;
    std::int64_t storedChunks = 0;  // kept raw, so nothing could check them
    // The end-of-archive record was reached, nothing followed it, and every
    // chunk before it decoded as a sound zlib stream or a stored chunk.
    bool complete = false;
    std::string fault;        // the first fault, naming its entry where there is one
    std::string faultVolume;  // the volume in which it was found
};

struct TWalkOptions {
    // Also hold the archive to what it says of itself: the header's counts,
    // the file-details list and every date-time must agree with the entries.
    bool strict = false;
    // The archive as a stream (standard input) when the name is ":STREAM".
    backup::TStream* input = nullptr;
    // Every file as it begins, then its decoded data chunk by chunk.
    std::function<void(const TWalkedEntry&)> onEntryStart;
    std::function<void(const std::uint8_t* data, std::size_t size)> onData;
    std::function<void(const TWalkedEntry&)> onEntry;  // every file, once all its volumes were read
    std::function<void(unsigned percent, const std::string& name)> onProgress;
    std::function<bool()> interrupted;
};

TWalkReport WalkArchive(const std::string& archiveName, TVolumePrompt& prompt, const TWalkOptions& options);

}  // namespace bck
