// An archive reader for the tests, written straight from the byte layout and
// independent of the engine's own readers: it walks the volumes of an archive
// and records everything it meets, so tests can check the bytes to the letter.
#pragma once

#include "test_util.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace testutil {

struct WalkedEntry {
    std::string name;
    std::int32_t dosTime = 0;
    Bytes data;                              // all segments decoded, joined
    std::vector<std::int32_t> chunkLengths;  // every record's length field, in order
    std::vector<std::size_t> chunkSizes;     // decoded size of every chunk
    int segments = 0;
};

struct WalkedArchive {
    std::string title;
    std::int32_t totalSize = 0;
    std::int32_t fileCount = 0;
    std::vector<WalkedEntry> entries;
    std::vector<std::string> continuations;  // "NEXT:DISK002" ...
    std::vector<std::size_t> volumeEnds;     // where each continuation record ended its volume
    bool complete = false;                   // the end-of-archive record was met
    bool truncated = false;                  // the data ran out first
    std::size_t trailingBytes = 0;           // bytes after the end-of-archive record
};

// Walks volumes in order. Layout violations (a wrong marker, a record length
// beyond one chunk, a zlib payload that does not inflate, a chunk other than
// a file's last that is not 16384 bytes) raise std::runtime_error.
WalkedArchive WalkArchive(const std::vector<Bytes>& volumes);

// The volumes of an archive on disk: the name, then .002, .003 ... while they exist.
std::vector<Bytes> ReadVolumes(const std::string& archivePath);

}  // namespace testutil
